// What this installation tells the service about itself, decided in one place: the platform and
// the device names sent at sign-in, e-mail verification and device registration.
import { host_bridge } from './host';

/** "windows" inside the desktop host (the service knows the desktop program by this value), else "web". */
export function client_platform(): 'windows' | 'web' {
  return host_bridge() ? 'windows' : 'web';
}

function user_agent(): string {
  return (globalThis as { navigator?: Navigator }).navigator?.userAgent ?? '';
}

/** Whether the browser engine says it runs on Windows: texts that name the system follow it. */
export function runs_on_windows(ua: string | null = user_agent()): boolean {
  return !!ua && /windows nt/i.test(ua);
}

// What Windows calls its notifications, and what they are on every other desktop.
const PLATFORM_WORDS: ReadonlyArray<readonly [string, string]> = [
  ['Windows-Toasts', 'Desktop-Benachrichtigungen'],
  ['Phishing-Toasts', 'Desktop-Benachrichtigungen bei Phishing'],
  ['+ Toasts', '+ Desktop-Benachrichtigungen'],
];

/** A text as this system says it: the words of Windows' notifications only on Windows. */
export function platform_text(text: string, on_windows: boolean = runs_on_windows()): string {
  if (on_windows) return text;
  return PLATFORM_WORDS.reduce((t, [windows, elsewhere]) => t.split(windows).join(elsewhere), text);
}

/**
 * A readable name for this device, from the browser engine's user agent: "Windows-PC", the phone
 * or tablet it names, "Linux-PC" for a Linux desktop (the host's own engine says "X11; Linux"),
 * else "Neues Gerät". The portal's device list shows it.
 */
export function default_device_name(ua: string | null = user_agent()): string {
  if (!ua) return 'Neues Gerät';
  if (runs_on_windows(ua)) return 'Windows-PC';
  const m = /iPhone|iPad|Macintosh|Android[^;)]+/i.exec(ua);
  if (m) return m[0].trim();
  if (/linux/i.test(ua)) return 'Linux-PC';
  return 'Neues Gerät';
}

/** The device name the e-mail verification sends (it signs the user in on this device). */
export const VERIFY_DEVICE_NAME = 'Kivora Desktop';


import { afterEach, describe, expect, it, vi } from 'vitest';
import { install_fake_host, uninstall_fake_host } from '../core/testing';
import { listen_notification_link, notify_desktop } from './monitor';

const PHISHING = { title: 'Phishing erkannt: Bank', body: 'Konto gesperrt', link: '/inbox/7', message_id: 7, quarantined: false };
const SUMMARY = { title: '+2 weitere gefährliche Mails', body: 'A, B', link: '/inbox' };

afterEach(() => {
  uninstall_fake_host();
  vi.unstubAllGlobals();
});

describe('notify_desktop', () => {
  it('inside the host hands over the link and the buttons, and waits for the host', async () => {
    const fake = install_fake_host();
    let answer!: () => void;
    fake.handlers.notify_show = () => new Promise<null>((r) => (answer = () => r(null)));
    let done = false;
    const shown = notify_desktop(PHISHING).then(() => (done = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(done).toBe(false);
    answer();
    await shown;
    fake.handlers.notify_show = () => null;
    await notify_desktop(SUMMARY);
    await notify_desktop({ ...PHISHING, quarantined: true });
    // One dangerous mail is critical (the desktop neither files it away nor silences it); a summary is not.
    expect(fake.calls.map((c) => c.args)).toEqual([
      { ...PHISHING_ARGS, actions: [OPEN, QUARANTINE], urgency: 'critical' },
      { title: SUMMARY.title, body: SUMMARY.body, link: '/inbox', actions: [], urgency: 'normal' },
      { ...PHISHING_ARGS, actions: [OPEN], urgency: 'critical' },
    ]);
  });

  it('in a browser a click brings the window up and hands the link to the page', async () => {
    const made: Array<{ onclick: (() => void) | null; close: () => void; title: string }> = [];
    class FakeNotification {
      static permission = 'granted';
      onclick: (() => void) | null = null;
      close = vi.fn();
      constructor(public title: string) {
        made.push(this);
      }
    }
    const focus = vi.fn();
    vi.stubGlobal('Notification', FakeNotification);
    vi.stubGlobal('focus', focus);
    const links: string[] = [];
    const stop = listen_notification_link((l) => links.push(l));
    await notify_desktop(PHISHING);
    made[0]!.onclick!();
    stop();
    await notify_desktop(SUMMARY);
    made[1]!.onclick!();
    expect(links).toEqual(['/inbox/7']);
    expect(focus).toHaveBeenCalledTimes(2);
    expect(made[0]!.close).toHaveBeenCalled();
  });
});

const PHISHING_ARGS = { title: PHISHING.title, body: PHISHING.body, link: '/inbox/7' };
const OPEN = { id: 'open', label: 'Öffnen' };
const QUARANTINE = { id: 'quarantine', label: 'In Quarantäne' };

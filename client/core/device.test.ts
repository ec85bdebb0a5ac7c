import { afterEach, describe, expect, it } from 'vitest';
import { client_platform, default_device_name } from './device';
import { install_fake_host, uninstall_fake_host } from './testing';

afterEach(() => uninstall_fake_host());

describe('what this installation tells the service', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'Windows-PC'],
    ['mozilla/5.0 (windows nt 6.1)', 'Windows-PC'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36', 'Android 14'],
    ['Mozilla/5.0 (Linux; U; Android 4.4.2 ) Safari', 'Android 4.4.2'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'iPhone'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Macintosh'],
    // The desktop host's own engine (WebKitGTK) and a browser on a Linux desktop.
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', 'Linux-PC'],
    ['Mozilla/5.0 (X11; FreeBSD amd64; rv:120.0) Gecko/20100101 Firefox/120.0', 'Neues Gerät'],
    ['', 'Neues Gerät'],
    [null, 'Neues Gerät'],
  ])('user agent %j gives %j', (ua, name) => {
    expect(default_device_name(ua)).toBe(name);
  });

  it('platform is "windows" inside the host (what the service expects of the desktop program), else "web"', () => {
    expect(client_platform()).toBe('web');
    install_fake_host();
    expect(client_platform()).toBe('windows');
  });
});

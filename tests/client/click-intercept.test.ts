// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

const script = readFileSync(resolve(__dirname, '../../src/host-scripts/click-intercept.js'), 'utf8');
const invoke = vi.fn(() => Promise.resolve(null));
let cancelledBeforeUs = false;

beforeAll(() => {
  // The test document never follows a link (no network in tests).
  const nav = (window as unknown as { happyDOM: { settings: { navigation: Record<string, boolean> } } }).happyDOM
    .settings.navigation;
  nav.disableMainFrameNavigation = true;
  nav.disableChildPageNavigation = true;
  nav.disableChildFrameNavigation = true;
  Object.defineProperty(window, 'kivoraHost', { value: Object.freeze({ invoke }), configurable: true });
  // The host injects it once per document, before the page's own scripts.
  new Function(script)();
  // Registered after the script, so it sees the script's verdict; then stops the test document from
  // following any link (no network in tests).
  window.addEventListener('click', (e) => {
    cancelledBeforeUs = e.defaultPrevented;
    e.preventDefault();
  });
});

beforeEach(() => {
  invoke.mockClear();
  document.body.innerHTML = '';
});

function link(href: string, target?: string): HTMLAnchorElement {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.innerHTML = '<span>Portal</span>';
  document.body.append(a);
  return a;
}

// Whether the click was cancelled by the time the page's last handler ran.
function click(el: Element, init: MouseEventInit = {}): { defaultPrevented: boolean } {
  cancelledBeforeUs = false;
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
  return { defaultPrevented: cancelledBeforeUs };
}

describe('new-window link clicks', () => {
  it.each([
    ['https://app.kivora.example/portal/', '_blank', {}],
    ['http://example.com/', '_BLANK', {}],
    ['mailto:support@kivora.example', '_blank', {}],
    ['tel:+4930123', '_blank', {}],
    ['https://example.com/', undefined, { ctrlKey: true }],
    ['https://example.com/', undefined, { shiftKey: true }],
  ])('%s (target %s) goes to the opener and the document stays', (href, target, mods) => {
    const ev = click(link(href, target).querySelector('span')!, mods);
    expect(ev.defaultPrevented).toBe(true);
    expect(invoke).toHaveBeenCalledWith('open_external', { url: new URL(href).href });
  });

  it.each([
    ['plain link', 'https://example.com/', undefined, {}],
    ['other scheme', 'file:///etc/passwd', '_blank', {}],
    ['javascript', 'javascript:alert(1)', '_blank', {}],
    ['middle button', 'https://example.com/', '_blank', { button: 1 }],
    ['meta held', 'https://example.com/', '_blank', { metaKey: true }],
    ['alt held', 'https://example.com/', '_blank', { altKey: true }],
    ['other target', 'https://example.com/', '_self', {}],
  ])('%s is left alone', (_what, href, target, init) => {
    const ev = click(link(href, target), init);
    expect(ev.defaultPrevented).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('leaves a click the page has cancelled', () => {
    const a = link('https://example.com/', '_blank');
    a.addEventListener('click', (e) => e.preventDefault());
    click(a);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('ignores clicks outside links and links without an address', () => {
    const div = document.createElement('div');
    document.body.append(div);
    const bare = document.createElement('a');
    bare.target = '_blank';
    document.body.append(bare);
    expect(click(div).defaultPrevented).toBe(false);
    expect(click(bare).defaultPrevented).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });
});

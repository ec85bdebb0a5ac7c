// @vitest-environment happy-dom
import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { Alert, Badge, Button, Input, LogoMark, ModalFrame, SkeletonList, tabs_that_fit, ToggleChip } from '.';
import { createRef } from 'preact';

let host: HTMLElement;
function mount(node: preact.ComponentChild): HTMLElement {
  host = document.createElement('div');
  document.body.appendChild(host);
  render(node, host);
  return host;
}
afterEach(() => {
  render(null, host);
  host.remove();
});

describe('components', () => {
  it('a busy button is disabled and shows spinner, no-break space and the busy text', () => {
    const el = mount(
      <Button variant="primary" size="lg" block busy busyText="Anmelden …">
        Anmelden
      </Button>,
    ).querySelector('button')!;
    expect(el.disabled).toBe(true);
    expect(el.className).toBe('kv-btn kv-btn-primary kv-btn-lg kv-btn-block');
    expect(el.querySelector('.kv-spinner')).not.toBeNull();
    expect(el.textContent).toBe('\u00a0Anmelden …');
  });

  // What a screen reader takes as the name: the text outside aria-hidden parts.
  const spoken = (el: Element): string =>
    [...el.childNodes].map((n) => (n.nodeType === 3 ? n.textContent : (n as Element).getAttribute('aria-hidden') === 'true' ? '' : spoken(n as Element))).join('');

  it.each([
    ['a worded busy text names the button', 'Verschiebe …', '\u00a0Verschiebe …'],
    ['a bare "…" keeps the label as the name', '…', '✓ Als sicher'],
  ])('busy button: %s and exposes aria-busy', (_, busyText, name) => {
    const el = mount(
      <Button busy busyText={busyText}>
        ✓ Als sicher
      </Button>,
    ).querySelector('button')!;
    expect(el.getAttribute('aria-busy')).toBe('true');
    expect(el.textContent).toContain(busyText);
    expect(spoken(el)).toBe(name);
  });

  // Chromium drops the focus of a button that becomes disabled to the page; `drop` plays that here.
  const drop = (other: HTMLElement) => {
    other.focus();
    other.blur();
  };
  it.each([
    ['nowhere', drop, true],
    ['moved on by the user', (other: HTMLElement) => other.focus(), false],
  ] as const)('a busy button gets the focus back when its call ends and the focus is %s', (_, meanwhile, back) => {
    const other = document.createElement('button');
    document.body.appendChild(other);
    const face = (busy: boolean) => (
      <Button busy={busy} busyText="…">
        ↻ Erneut scannen
      </Button>
    );
    const button = mount(face(false)).querySelector('button')!;
    button.focus();
    render(face(true), host);
    meanwhile(other);
    render(face(false), host);
    expect(document.activeElement === button).toBe(back);
    other.remove();
  });

  it.each([
    ['error', 'alert', '⚠', 'kv-alert kv-tone-err kv-alert-err'],
    ['success', 'status', '✓', 'kv-alert kv-tone-ok'],
    ['warning', null, '⚠', 'kv-alert kv-tone-warn'],
    ['info', null, 'ℹ', 'kv-alert kv-tone-muted'],
  ] as const)('%s alert: role %s, icon %s hidden from assistive technology', (variant, role, icon, cls) => {
    const el = mount(<Alert variant={variant}>Text</Alert>).firstElementChild!;
    expect(el.getAttribute('role')).toBe(role);
    expect(el.className).toBe(cls);
    const i = el.querySelector('[aria-hidden="true"]')!;
    expect(i.textContent).toBe(icon);
  });

  it('badge with dot; toggle chip shows its state by look and ✓', () => {
    const b = mount(<Badge tone="dangerous" dot>gefährlich</Badge>).firstElementChild!;
    expect(b.className).toBe('kv-badge kv-badge-dangerous');
    expect(b.firstElementChild!.className).toBe('kv-badge-dot');
    render(null, host);
    const c = mount(<ToggleChip on onToggle={() => undefined}>Nur Newsletter</ToggleChip>).querySelector('button')!;
    expect(c.className).toBe('kv-toggle-chip kv-toggle-chip--on');
    expect(c.getAttribute('aria-pressed')).toBe('true');
    expect(c.textContent).toBe('Nur Newsletter ✓');
  });

  it('the logo is an image named by its title, height in proportion', () => {
    const svg = mount(<LogoMark width={48} title="SOLVANE" />).querySelector('svg')!;
    expect(svg.getAttribute('role')).toBe('img');
    expect(svg.getAttribute('aria-label')).toBe('SOLVANE');
    expect(svg.querySelector('title')!.textContent).toBe('SOLVANE');
    expect(Number(svg.getAttribute('height'))).toBeCloseTo((48 * 1230) / 550, 5);
    expect(svg.querySelectorAll('.kv-mark-primary')).toHaveLength(4);
    expect(svg.querySelectorAll('.kv-mark-counter')).toHaveLength(4);
  });

  it('skeleton list: busy card list of four faded rows with the three bars', () => {
    const list = mount(<SkeletonList />).firstElementChild!;
    expect(list.getAttribute('aria-busy')).toBe('true');
    const rows = list.querySelectorAll('.kv-msg.kv-skel-row');
    expect(rows).toHaveLength(4);
    const widths = [...rows[0]!.querySelectorAll<HTMLElement>('.kv-skel')].map((b) => b.style.width);
    expect(widths).toEqual(['140px', '260px', '72px']);
  });

  it('modal frame: dialog with dots marking the current step; Input hands its element to inputRef', () => {
    const ref = createRef<HTMLInputElement>();
    const el = mount(
      <div>
        <ModalFrame title="Willkommen" step={1} steps={3} onSkip={() => undefined} skipLabel="Überspringen" />
        <Input inputRef={ref} id="kv-x" />
      </div>,
    );
    expect(el.querySelector('[role="dialog"]')!.getAttribute('aria-modal')).toBe('true');
    expect([...el.querySelectorAll('.kv-modal-dot')].map((d) => d.classList.contains('is-active'))).toEqual([false, true, false]);
    expect(ref.current?.id).toBe('kv-x');
  });

  it('a modal takes focus, makes the page behind it inert (later additions too), answers Escape, and gives all back on closing', async () => {
    const opener = document.createElement('button');
    const asleep = document.createElement('div');
    asleep.setAttribute('inert', '');
    document.body.append(opener, asleep);
    opener.focus();
    let escapes = 0;
    const el = mount(
      <ModalFrame title="Willkommen" onEscape={() => escapes++}>
        <button type="button">Weiter</button>
      </ModalFrame>,
    );
    const dialog = el.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(document.activeElement).toBe(dialog);
    expect(opener.hasAttribute('inert')).toBe(true);
    expect(el.hasAttribute('inert')).toBe(false);
    const late = document.createElement('button');
    document.body.appendChild(late);
    await new Promise((r) => setTimeout(r, 0));
    expect(late.hasAttribute('inert')).toBe(true);
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(escapes).toBe(1);
    render(null, host);
    expect(document.activeElement).toBe(opener);
    expect([opener, late, asleep].map((n) => n.hasAttribute('inert'))).toEqual([false, false, true]);
    opener.remove();
    asleep.remove();
    late.remove();
  });
});

describe('tabs that fit beside the "Mehr" button', () => {
  // Four tabs of 60 px, 2 px apart, 8 px of frame: all four need 254 px; "Mehr" takes 40 px more
  // and a gap, so three tabs with it need 234, two 172, one 110.
  it.each<[number, number]>([
    [300, 4],
    [254, 4],
    [253, 3],
    [234, 3],
    [233, 2],
    [172, 2],
    [171, 1],
    [110, 1],
    [109, 0], // only "Mehr" is left
    [0, 4], // not laid out yet (no room measured): everything shows
  ])('room %i px → %i tabs', (room, n) => {
    expect(tabs_that_fit([60, 60, 60, 60], 40, 2, 8, room)).toBe(n);
  });
});

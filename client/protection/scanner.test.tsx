// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { deferred, flush_tasks as flush, script_fetch, view_stage, type SentRequest } from '../core/testing';
import { ScannerView } from './scanner';
import { CLIPBOARD_NO_LINK_TEXT, mail_fill, read_scan_fill, SENDER_INVALID_TEXT, text_fill, url_fill, URL_REQUIRED_TEXT, NO_LINK_TEXT, type ScanFill } from './scanner_logic';
import { fill_of_drop } from './scan_drop';

const stage = view_stage();
const { text } = stage;

function type_url(value: string) {
  const input = stage.container.querySelector('#kv-scan-url') as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
const submit = () => stage.container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));

describe('scanner', () => {
  it('one scan at a time; its reply sets the result and the quota', async () => {
    const scan = deferred();
    const sent: SentRequest[] = [];
    script_fetch((req) => {
      sent.push(req);
      if (req.url.endsWith('scan/quota')) return { status: 200, body: { ok: true, used: 2, limit: 10, remaining: 8 } };
      return scan.promise;
    });
    render(<ScannerView />, stage.container);
    await flush();
    expect(text()).toContain('8 von 10 Scans heute übrig');
    type_url('https://a.example/login');
    await flush();
    submit();
    submit();
    await flush();
    expect(sent.filter((r) => r.url.endsWith('scan/url'))).toHaveLength(1);
    expect(text()).toContain('Prüfe …');
    scan.resolve({ status: 200, body: { result: { verdict: 'clean', score: 0, reasons: [] }, remaining: 7, limit: 10 } });
    await flush();
    expect(text()).toContain('7 von 10 Scans heute übrig');
    expect(text()).toContain('Scan-Ergebnis');
    expect(text()).toContain('Keine auffälligen Muster gefunden.');
    expect(text()).not.toContain('Score');
  });

  it('checks the address itself with its German text, which goes once the address is whole', async () => {
    script_fetch((req) => (req.url.endsWith('scan/quota') ? { status: 200, body: { ok: true, used: 0, limit: 10, remaining: 10 } } : new Error('no scan expected')));
    render(<ScannerView />, stage.container);
    await flush();
    // The engine's own check would stop "https://" with an English text before the program sees it.
    expect(stage.container.querySelector('form')!.noValidate).toBe(true);
    type_url('https://');
    await flush();
    submit();
    await flush();
    expect(text()).toContain(URL_REQUIRED_TEXT);
    type_url('https://a.example/');
    await flush();
    expect(text()).not.toContain(URL_REQUIRED_TEXT);
  });

  it('sends no mail whose sender is no address, and says so at the field', async () => {
    const sent: SentRequest[] = [];
    script_fetch((req) => {
      sent.push(req);
      return req.url.endsWith('scan/quota') ? { status: 200, body: { ok: true, used: 0, limit: 10, remaining: 10 } } : { status: 200, body: { result: { verdict: 'clean', score: 0, reasons: [] } } };
    });
    render(<ScannerView />, stage.container);
    await flush();
    (stage.container.querySelector('[role="tab"]:last-child, .kv-scan-modes button:last-child') as HTMLElement).click();
    await flush();
    const type = async (id: string, value: string) => {
      const input = stage.container.querySelector(id) as HTMLInputElement;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await flush();
    };
    await type('#kv-scan-from', 'kein-at');
    await type('#kv-scan-subject', 'Rechnung');
    submit();
    await flush();
    expect(text()).toContain(SENDER_INVALID_TEXT);
    expect(stage.container.querySelector('#kv-scan-from')!.getAttribute('aria-invalid')).toBe('true');
    expect(sent.filter((r) => r.url.endsWith('scan/email'))).toHaveLength(0);
    await type('#kv-scan-from', 'rechnung@example.com');
    expect(text()).not.toContain(SENDER_INVALID_TEXT);
    submit();
    await flush();
    const scans = sent.filter((r) => r.url.endsWith('scan/email'));
    expect(scans).toHaveLength(1);
    expect(JSON.parse(String(scans[0].body)).from_addr).toBe('rechnung@example.com');
  });

  describe('filled from outside', () => {
    const quota = { status: 200, body: { ok: true, used: 0, limit: 10, remaining: 10 } };
    const field = (id: string) => (stage.container.querySelector(id) as HTMLInputElement).value;

    it.each([
      ['a link', url_fill('https://bank.example/login'), { '#kv-scan-url': 'https://bank.example/login' }, null],
      ['a saved mail', mail_fill({ from: 'a@b.example', subject: 'Rechnung', body: 'Zeile 1\nZeile 2' }),
        { '#kv-scan-from': 'a@b.example', '#kv-scan-subject': 'Rechnung', '#kv-scan-body': 'Zeile 1\nZeile 2' }, null],
      ['a link that is no full URL', url_fill('bank.example/login'), { '#kv-scan-url': '' }, URL_REQUIRED_TEXT],
      ['a text without a link', text_fill('nur Text'), { '#kv-scan-url': '' }, null],
    ])('%s: the fields are filled, the focus waits on "Prüfen" and nothing is sent before it', async (_n, fill: ScanFill, fields, error) => {
      const sent: SentRequest[] = [];
      script_fetch((req) => (sent.push(req), req.url.endsWith('scan/quota') ? quota : { status: 200, body: { result: { verdict: 'clean', score: 0, reasons: [] } } }));
      render(<ScannerView fill={{ seq: 1, fill }} />, stage.container);
      await flush();
      for (const [id, value] of Object.entries(fields)) expect(field(id)).toBe(value);
      if (error) expect(text()).toContain(error);
      if (fill.hint) expect(text()).toContain(NO_LINK_TEXT);
      const usable = !error && !fill.hint;
      expect(document.activeElement?.textContent).toBe(usable ? 'Prüfen' : '');
      expect(sent.filter((r) => !r.url.endsWith('scan/quota'))).toEqual([]);
      if (!usable) return;
      submit();
      await flush();
      expect(sent.filter((r) => !r.url.endsWith('scan/quota')).map((r) => r.url.split('/v1/')[1])).toEqual([fill.mode === 'url' ? 'scan/url' : 'scan/email']);
    });
  });
});

describe('what outside hands the scanner', () => {
  it('is cleaned of controls and direction marks and cut to the fields', () => {
    const f = mail_fill({ from: ' x@y.example\u202e ', subject: 'Rech\u0000nung\nneu', body: 'a\r\nb\u2066' + 'c'.repeat(30000) });
    expect(f.form.from).toBe('x@y.example');
    expect(f.form.subject).toBe('Rechnung neu');
    expect(f.form.body.startsWith('a\nbc')).toBe(true);
    expect(f.form.body).toHaveLength(20000);
    expect(read_scan_fill({ mode: 'email', error: 'Die Datei ist leer.' })).toMatchObject({ error: 'Die Datei ist leer.', form: { body: '' } });
    expect(read_scan_fill({ mode: 'clipboard', text: 'https://a.example' })?.form.url).toBe('https://a.example');
    for (const v of [null, 'x', { mode: 'shell' }, { mode: 'url' }]) expect(read_scan_fill(v)).toBeNull();
  });

  it.each([
    ['https://a.example/x', 'https://a.example/x'],
    ['Schau mal: https://bank.example/login?id=5. Dringend!', 'https://bank.example/login?id=5'],
    ['(siehe http://a.example/b)', 'http://a.example/b'],
    ['<https://a.example>\nhttps://b.example', 'https://a.example'],
    ['ftp://a.example und mailto:x@y.example', ''],
    ['https:// leer, dann HTTPS://B.example', 'HTTPS://B.example'],
    ['', ''],
  ])('the first web address of a text: %j', (text, address) => {
    const f = text_fill(text);
    expect(f.form.url).toBe(address);
    expect(f.hint).toBe(address ? null : NO_LINK_TEXT);
  });

  it('the clipboard the host hands over: its first link, else the hint that names the clipboard', () => {
    expect(read_scan_fill({ mode: 'clipboard', text: 'Bitte prüfen: https://vier.example/konto.' })?.form.url).toBe('https://vier.example/konto');
    expect(read_scan_fill({ mode: 'clipboard', text: 'nur Text' })?.hint).toBe(CLIPBOARD_NO_LINK_TEXT);
  });

  it('a drop: a saved mail goes to the host to be read, a text gives its first link', async () => {
    const sent: string[] = [];
    const file = new Blob(['From: a@b.example\n\nHallo']);
    const read = async (b64: string) => (sent.push(atob(b64)), { from: 'a@b.example', subject: '', body: 'Hallo' });
    const dropped = (files: Blob[], texts: Record<string, string>) => ({ files, getData: (t: string) => texts[t] ?? '' });
    expect((await fill_of_drop(dropped([file], {}), read))?.form.from).toBe('a@b.example');
    expect(sent).toEqual(['From: a@b.example\n\nHallo']);
    const refused = await fill_of_drop(dropped([file], {}), async () => Promise.reject(new Error('Die Datei ist keine E-Mail.')));
    expect(refused).toMatchObject({ mode: 'email', error: 'Die Datei ist keine E-Mail.' });
    expect((await fill_of_drop(dropped([], { 'text/uri-list': '# Kommentar\nhttps://a.example/x' }), read))?.form.url).toBe('https://a.example/x');
    expect((await fill_of_drop(dropped([], { 'text/plain': 'Siehe https://b.example/y.' }), read))?.form.url).toBe('https://b.example/y');
    expect(await fill_of_drop(dropped([], {}), read)).toBeNull();
  });
});

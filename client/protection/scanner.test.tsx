// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { deferred, flush_tasks as flush, script_fetch, view_stage, type SentRequest } from '../core/testing';
import { ScannerView } from './scanner';
import { SENDER_INVALID_TEXT, URL_REQUIRED_TEXT } from './scanner_logic';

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
});

// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { render } from 'preact';
import { deferred, flush_tasks as flush, script_fetch, view_stage, type SentRequest } from '../core/testing';
import { ScannerView } from './scanner';
import { URL_REQUIRED_TEXT } from './scanner_logic';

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
});

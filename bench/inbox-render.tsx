// Page side of the render benchmark: the inbox list with 25 rows and a message detail with 20
// reasons, each built from scratch against an instant stand-in service, timed until their rows
// are laid out. Bundled and driven by bench/inbox-render.mjs.
import '../client/theme/fonts.css';
import '../client/theme/theme.css';
import { options, render } from 'preact';
import { configure_transport } from '../client/core/transport';
import { InboxList } from '../client/protection/inbox';
import { MessageDetail } from '../client/protection/message_detail';

const REASON_KEYS = ['llm_analysis', 'sender_spoof', 'phish_keyword', 'suspicious_link', 'urgent_call_to_action', 'unknown_sender', 'brand_new_key'];
const now = Math.floor(Date.now() / 1000);
const verdicts = ['clean', 'suspicious', 'dangerous', '', 'clean'];

const messages = Array.from({ length: 25 }, (_, i) => ({
  id: 1000 + i,
  from_name: i % 4 === 0 ? '' : `Absender Nummer ${i}`,
  from_addr: `person${i}@domain${i % 6}.example`,
  subject: `Rechnung ${i}: bitte bis Freitag bestätigen — sonst wird das Konto gesperrt und alle Daten gelöscht`,
  scan_verdict: verdicts[i % verdicts.length],
  scan_score: (i * 17) % 100,
  received_at: now - i * 5400,
  quarantine_action_id: null,
}));

const detail = {
  id: 42,
  from_name: 'Service Team',
  from_addr: 'service@paypa1.example',
  subject: 'Ihr Konto wurde eingeschränkt',
  scan_verdict: 'dangerous',
  scan_score: 96,
  scan_status: 'done',
  scan_reasons: Array.from({ length: 20 }, (_, i) =>
    i === 0
      ? { rule: 'llm_analysis', description: 'Absender imitiert eine Bank.; Link führt auf fremde Domain.; Zeitdruck im Text.', score: 91 }
      : i % 5 === 0
        ? `Freitext-Grund ${i}`
        : { rule: REASON_KEYS[i % REASON_KEYS.length], description: `Detail ${i}`, score: (i * 7) % 60 },
  ),
  llm_feedback: null,
  sender_suggestion: { kind: 'blacklist', from_addr: 'service@paypa1.example', reason_text: 'Mehrfach als Phishing gemeldet' },
  body_preview: 'Sehr geehrter Kunde,\nbitte bestätigen Sie Ihre Daten innerhalb von 24 Stunden.',
  date_hdr: now - 3600,
  folder: 'INBOX',
  has_attachments: true,
  attachment_count: 2,
  campaign_count: 7,
  body_fingerprint: 'abc123',
};

function reply(body: unknown) {
  const text = JSON.stringify(body);
  return Promise.resolve({ status: 200, text: () => Promise.resolve(text) });
}

configure_transport({
  baseUrl: 'http://bench.invalid/wp-json/solvane-kivora/v1/',
  fetch: (url) => {
    const path = url.slice('http://bench.invalid/wp-json/solvane-kivora/v1/'.length);
    if (path === 'accounts') return reply({ ok: true, items: [{ id: 1, label: 'Privat', host: 'imap.one.example', status: 'active' }, { id: 2, label: 'Arbeit', host: 'imap.two.example', status: 'active' }] });
    if (path.startsWith('inbox/messages?')) return reply({ items: messages, total: 25 });
    if (path === 'rules') return reply({ ok: true, items: [{ kind: 'whitelist', match_type: 'from_domain', pattern: 'domain1.example' }] });
    if (path === 'inbox/messages/42') return reply({ item: detail });
    return Promise.resolve({ status: 404, text: () => Promise.resolve('{}') });
  },
});

// Effects normally wait for the next animation frame; running them at once measures the views'
// own work (loading, building, layout) instead of the display's frame clock.
(options as { requestAnimationFrame?: (cb: () => void) => void }).requestAnimationFrame = (cb) => queueMicrotask(cb);

const root = document.getElementById('root')!;

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 10000 && !test(); i++) {
    await new Promise<void>((r) => queueMicrotask(r));
    if (i % 200 === 199) await new Promise((r) => setTimeout(r, 0));
  }
  if (!test()) throw new Error("view did not finish");
}

async function once(kind: 'inbox' | 'detail'): Promise<number> {
  render(null, root);
  await new Promise((r) => setTimeout(r, 0));
  const t0 = performance.now();
  if (kind === 'inbox') {
    render(<InboxList onOpenMessage={() => {}} />, root);
    await until(() => root.querySelectorAll('.kv-msg[data-message-id]').length === 25);
  } else {
    render(<MessageDetail messageId={42} onBack={() => {}} onGone={() => {}} />, root);
    await until(() => root.querySelectorAll('.kv-reason-chip').length === 20);
  }
  root.getBoundingClientRect(); // style and layout of the new rows
  void document.body.offsetHeight;
  return performance.now() - t0;
}

(window as unknown as { runBench: (n: number, warmup: number) => Promise<unknown> }).runBench = async (n: number, warmup: number) => {
  const out: Record<string, number[]> = {};
  for (const kind of ['inbox', 'detail'] as const) {
    for (let i = 0; i < warmup; i++) await once(kind); // JIT and style caches
    const xs: number[] = [];
    for (let i = 0; i < n; i++) xs.push(await once(kind));
    out[kind] = xs;
  }
  return out;
};

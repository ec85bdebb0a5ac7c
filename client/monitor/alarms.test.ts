import { describe, expect, it } from 'vitest';
import { buttons_for, create_alarms, QUARANTINED_TEXT, type AlarmDeps } from './alarms';

function harness(opts: { hidden?: boolean; quarantine?: (id: number) => Promise<string | null> } = {}) {
  const log = {
    tray: [] as number[],
    notes: [] as Array<[string, string]>,
    quarantined: [] as number[],
    hidden: opts.hidden ?? true,
  };
  const deps: AlarmDeps = {
    tray_set_alert: (n) => log.tray.push(n),
    window_hidden: () => log.hidden,
    quarantine: async (id) => {
      log.quarantined.push(id);
      return opts.quarantine ? opts.quarantine(id) : null;
    },
    notify: (title, body) => log.notes.push([title, body]),
    message_of_link: (link) => (/^\/inbox\/(\d+)$/.exec(link) ? Number(link.slice(7)) : null),
  };
  return { log, alerts: create_alarms(deps) };
}

const mails = (...ids: number[]) => ids.map((id) => ({ id, subject: `Betreff ${id}` }));

describe('tray attention', () => {
  it('counts what was announced while hidden until the window is shown', () => {
    const { log, alerts } = harness();
    alerts.announced(mails(1, 2));
    alerts.announced(mails(3));
    alerts.announced(mails(3));
    expect(log.tray).toEqual([2, 3]);
    alerts.window_shown();
    alerts.window_shown();
    expect(log.tray).toEqual([2, 3, 0]);
    alerts.announced(mails(4));
    expect(log.tray).toEqual([2, 3, 0, 1]);
  });

  it('a window in sight raises no attention', () => {
    const { log, alerts } = harness({ hidden: false });
    alerts.announced(mails(1));
    alerts.window_shown();
    expect(log.tray).toEqual([]);
    expect(alerts.waiting).toBe(0);
  });
});

describe('notification buttons', () => {
  it('a message offers open and quarantine (unless already in quarantine), a summary only the click', () => {
    const note = { title: 't', body: 'b', link: '/inbox/1', message_id: 1, quarantined: false };
    expect(buttons_for(note).map((b) => b.label)).toEqual(['Öffnen', 'In Quarantäne']);
    expect(buttons_for({ ...note, quarantined: true }).map((b) => b.label)).toEqual(['Öffnen']);
    expect(buttons_for({ title: '+2 weitere gefährliche Mails', body: 'A', link: '/inbox' })).toEqual([]);
  });

  it('"In Quarantäne" quarantines without the window and confirms; the mail no longer waits', async () => {
    const { log, alerts } = harness();
    alerts.announced(mails(7, 8));
    await alerts.action({ action: 'quarantine', link: '/inbox/7' });
    expect(log.quarantined).toEqual([7]);
    expect(log.notes).toEqual([[QUARANTINED_TEXT, 'Betreff 7']]);
    expect(log.tray).toEqual([2, 1]);
  });

  it.each([
    ['already in quarantine', 'Diese Nachricht ist bereits in Quarantäne.'],
    ['no answer', 'Netzwerkfehler.'],
  ])('a failure (%s) shows its text and the mail keeps waiting', async (_name, text) => {
    const { log, alerts } = harness({ quarantine: async () => text });
    alerts.announced(mails(7));
    await alerts.action({ action: 'quarantine', link: '/inbox/7' });
    expect(log.notes).toEqual([[text, 'Betreff 7']]);
    expect(log.tray).toEqual([1]);
  });

  it.each([
    ['another action', { action: 'open', link: '/inbox/7' }],
    ['a link to no message', { action: 'quarantine', link: '/inbox' }],
    ['no link', { action: 'quarantine' }],
    ['no object', 'quarantine'],
    ['nothing', null],
  ])('ignores %s', async (_name, payload) => {
    const { log, alerts } = harness();
    await alerts.action(payload);
    expect(log.quarantined).toEqual([]);
    expect(log.notes).toEqual([]);
  });
});

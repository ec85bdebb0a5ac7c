// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { h, render } from 'preact';
import { PACKAGE_MANAGER_TEXT, UpdateBanner } from './banner';
import { progress_percent, progress_text, type UpdateProgress } from './progress';
import { create_update_flow, install_failed_text, type HostProgressEvent, type UpdateDeps } from './update';

describe('progress figure', () => {
  it.each([
    [0, 0, null],
    [500, 0, null],
    [0, 1000, 0],
    [5, 1000, 1],
    [4, 1000, 0],
    [994, 1000, 99],
    [995, 1000, 100],
    [999, 1000, 100],
    [1500, 1000, 100],
    [1, 3, 33],
    [1, 8, 13],
  ])('%i of %i', (downloaded, total, expected) => {
    expect(progress_percent({ downloaded, total })).toBe(expected);
  });

  it.each<[UpdateProgress, string]>([
    [{ phase: 'download', downloaded: 0, total: 0 }, 'Lade Update herunter … '],
    [{ phase: 'download', downloaded: 512, total: 1024 }, 'Lade Update herunter … 50 %'],
    [{ phase: 'install', downloaded: 1024, total: 1024 }, 'Installiere Update … App startet gleich neu.'],
  ])('%j', (p, text) => {
    expect(progress_text(p)).toBe(text);
  });

  it('failure message', () => {
    expect(install_failed_text('signature mismatch')).toBe('Update fehlgeschlagen: signature mismatch');
    expect(install_failed_text('')).toBe('Update fehlgeschlagen: unbekannter Fehler');
  });
});

function fake(opts: { inHost?: boolean; query?: () => Promise<unknown>; events?: HostProgressEvent[]; installError?: string }) {
  const log: string[] = [];
  const deps: UpdateDeps = {
    in_host: () => opts.inHost ?? true,
    async update_query() {
      log.push('query');
      return opts.query ? opts.query() : { available: true, version: '0.33.0', currentVersion: '0.32.0', rid: 7 };
    },
    async update_install(handle, on_event) {
      log.push(`install ${handle.rid}`);
      for (const e of opts.events ?? []) on_event(e);
      if (opts.installError) throw new Error(opts.installError);
    },
    async relaunch_app() {
      log.push('relaunch');
    },
    warn: (...a) => log.push(`warn ${a[0]}`),
    error: (...a) => log.push(`error ${a[0]}`),
  };
  return { deps, log };
}

describe('update flow', () => {
  it('offers the update with the host figures', async () => {
    const { deps } = fake({
      query: async () => ({ available: true, version: '0.33.0', currentVersion: '0.32.0', body: 'Neu', date: '2026-12-01', rid: 1 }),
    });
    expect(await create_update_flow(deps).check_for_update()).toEqual({
      version: '0.33.0',
      currentVersion: '0.32.0',
      notes: 'Neu',
      date: '2026-12-01',
      packageManaged: false,
    });
  });

  it('says when the package manager brings the update, and the banner then offers no install', async () => {
    const { deps } = fake({ query: async () => ({ available: true, version: '0.33.0', rid: 1, packageManaged: true }) });
    const offer = (await create_update_flow(deps).check_for_update())!;
    expect(offer.packageManaged).toBe(true);
    const container = document.createElement('div');
    render(h(UpdateBanner, { offer, progress: null, onInstall: () => undefined, onDismiss: () => undefined }), container);
    expect(container.textContent).toContain(PACKAGE_MANAGER_TEXT);
    expect([...container.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Später']);
  });

  it.each([
    ['outside the host', { inHost: false }, []],
    ['nothing offered', { query: async () => null }, ['query']],
    ['not marked available', { query: async () => ({ available: false, version: '0.33.0' }) }, ['query']],
    [
      'query fails',
      {
        query: async () => {
          throw new Error('manifest: missing signature');
        },
      },
      ['query', 'warn update check failed'],
    ],
  ])('no offer when %s', async (_name, opts, log) => {
    const f = fake(opts);
    expect(await create_update_flow(f.deps).check_for_update()).toBeNull();
    expect(f.log).toEqual(log);
  });

  it('reports download progress, then the install phase, then relaunches', async () => {
    const f = fake({
      events: [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 400 } },
        { event: 'Progress', data: {} },
        { event: 'Progress', data: { chunkLength: 599 } },
        { event: 'Finished', data: {} },
      ],
    });
    const flow = create_update_flow(f.deps);
    await flow.check_for_update();
    const seen: UpdateProgress[] = [];
    expect(await flow.install_update((p) => seen.push(p))).toEqual({ ok: true });
    expect(seen).toEqual([
      { phase: 'download', downloaded: 0, total: 1000 },
      { phase: 'download', downloaded: 400, total: 1000 },
      { phase: 'download', downloaded: 400, total: 1000 },
      { phase: 'download', downloaded: 999, total: 1000 },
      { phase: 'install', downloaded: 999, total: 1000 },
    ]);
    expect(f.log).toEqual(['query', 'install 7', 'relaunch']);
  });

  it('a failed install keeps the pending update for the retry', async () => {
    const f = fake({ installError: 'Signatur ungültig', events: [{ event: 'Started', data: {} }] });
    const flow = create_update_flow(f.deps);
    await flow.check_for_update();
    const seen: UpdateProgress[] = [];
    expect(await flow.install_update((p) => seen.push(p))).toEqual({ ok: false, reason: 'Signatur ungültig' });
    expect(await flow.install_update(() => undefined)).toEqual({ ok: false, reason: 'Signatur ungültig' });
    expect(seen).toEqual([{ phase: 'download', downloaded: 0, total: 0 }]);
    expect(f.log).toEqual(['query', 'install 7', 'error update install failed', 'install 7', 'error update install failed']);
  });

  it('without a pending update asks once more, and gives no_update when nothing is offered', async () => {
    const f = fake({ query: async () => null });
    expect(await create_update_flow(f.deps).install_update(() => undefined)).toEqual({ ok: false, reason: 'no_update' });
    expect(f.log).toEqual(['query']);
  });
});

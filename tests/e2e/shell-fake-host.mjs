// A stand-in for the desktop host's bridge, injected into the page before its scripts run
// (page.addInitScript). It keeps the settings file in the page's sessionStorage so that a reload
// plays a restart of the program, records every operation, and lets the test send host events.
//
//   await context.addInitScript(fake_host_script, { serviceBaseUrl, portalBaseUrl, ... });
//   await page.evaluate(() => window.__fakeHost.emit('deep-link-url', 'kivora://…'));
//   await page.evaluate(() => window.__fakeHost.calls)

export function fake_host_script(opts) {
  const KEY = '__fake_host_settings';
  const load = () => JSON.parse(sessionStorage.getItem(KEY) || '{}');
  const save = (s) => sessionStorage.setItem(KEY, JSON.stringify(s));
  if (opts.settings && !sessionStorage.getItem(KEY)) save(opts.settings);
  const listeners = new Map();
  const calls = [];
  const emit = (event, payload) => {
    for (const fn of listeners.get(event) || []) {
      try {
        fn(payload);
      } catch (e) {
        console.error('listener failed', e);
      }
    }
  };
  const ops = {
    settings_open: () => null,
    settings_get: ({ key }) => {
      const s = load();
      return key in s ? { exists: true, value: s[key] } : { exists: false, value: null };
    },
    settings_put: ({ key, value }) => {
      const s = load();
      s[key] = value;
      save(s);
      return null;
    },
    settings_remove: ({ key }) => {
      const s = load();
      const existed = key in s;
      delete s[key];
      save(s);
      return existed;
    },
    // The host's own dialog, played by the browser's, which the tests answer.
    confirm: ({ message }) => window.confirm(message),
    open_external: ({ url }) => {
      if (!/^(https?|mailto|tel):/i.test(String(url))) throw new Error(`refused: ${url}`);
      return null;
    },
    // Start at login lives beside the settings file, so that it too survives a reload.
    autostart_state: () => sessionStorage.getItem('__fake_host_autostart') === '1',
    autostart_set: ({ enabled }) => {
      if (opts.autostartError) throw new Error(opts.autostartError);
      sessionStorage.setItem('__fake_host_autostart', enabled ? '1' : '0');
      return null;
    },
    update_query: () => opts.update || null,
    update_install: () =>
      new Promise((_resolve, reject) => {
        const steps = opts.installEvents || [];
        let i = 0;
        const next = () => {
          if (i < steps.length) {
            emit('update-progress', steps[i++]);
            setTimeout(next, opts.installStepMs ?? 150);
          } else if (opts.installError) {
            reject(new Error(opts.installError));
          }
          // Without an error the install "restarts the program": the promise never settles.
        };
        setTimeout(next, 0);
      }),
    relaunch_app: () => new Promise(() => {}),
    pending_deep_link: () => (opts.pendingLink ? [opts.pendingLink] : null),
    alarm_status: () => ({ offline: false, line: '' }),
    page_view_set: () => null,
    page_view_resume: () => null,
    page_held_keep: () => null,
    page_held_resume: () => null,
    page_unsaved_set: () => null,
    scan_fill_take: () => null,
    window_start_drag: () => null,
    window_toggle_maximize: () => null,
  };
  const host = {
    invoke(op, args = {}) {
      calls.push({ op, args });
      const fn = ops[op];
      if (!fn) return Promise.reject(new Error(`operation not permitted: ${op}`));
      try {
        return Promise.resolve(fn(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
    config: Object.freeze({
      serviceBaseUrl: opts.serviceBaseUrl,
      portalBaseUrl: opts.portalBaseUrl,
      version: '0.32.0',
      appId: 'e2e.kivora',
    }),
  };
  Object.defineProperty(window, 'kivoraHost', { value: Object.freeze(host), writable: false, configurable: false });
  window.__fakeHost = { calls, emit, settings: load, listeners };
}

// The component gallery in both colour schemes: screenshots for review, and the theme rules that
// a screenshot alone would not prove.
import assert from 'node:assert/strict';

async function open_gallery(t) {
  await t.page.goto(`${t.galleryUrl}/index.html`);
  await t.page.waitForSelector('.kv-shell');
  await t.page.evaluate(() => document.fonts.ready);
}

const look = (page) =>
  page.evaluate(() => {
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    return {
      bg: css('body', 'backgroundColor'),
      primaryBg: css('.kv-btn-primary', 'backgroundColor'),
      primaryFg: css('.kv-btn-primary', 'color'),
      markPrimary: css('.kv-mark-primary', 'fill'),
      markCounter: css('.kv-mark-counter', 'fill'),
      scheme: css('html', 'colorScheme'),
    };
  });

export const tests = [
  {
    name: 'screenshots in light and dark',
    async run(t) {
      assert.ok(t.galleryUrl, 'client/gallery-dist is missing: run the client build');
      await open_gallery(t);
      await t.page.screenshot({ path: t.out('gallery-light.png'), fullPage: true });
      await t.page.emulateMedia({ colorScheme: 'dark' });
      await t.page.waitForTimeout(400);
      await t.page.screenshot({ path: t.out('gallery-dark.png'), fullPage: true });
      assert.deepEqual(t.pageErrors, []);
    },
  },
  {
    name: 'a change of the system scheme switches every token at once, logo and primary buttons included',
    async run(t) {
      await open_gallery(t);
      assert.deepEqual(await look(t.page), {
        bg: 'rgb(246, 248, 250)',
        primaryBg: 'rgb(31, 35, 40)',
        primaryFg: 'rgb(255, 255, 255)',
        markPrimary: 'rgb(31, 35, 40)',
        markCounter: 'rgb(246, 248, 250)',
        scheme: 'light',
      });
      await t.page.emulateMedia({ colorScheme: 'dark' }); // no reload: the page follows live
      await t.page.waitForTimeout(400); // buttons fade their colours over --kv-t-fast
      assert.deepEqual(await look(t.page), {
        bg: 'rgb(13, 17, 23)',
        primaryBg: 'rgb(240, 246, 252)',
        primaryFg: 'rgb(13, 17, 23)',
        markPrimary: 'rgb(230, 237, 243)',
        markCounter: 'rgb(13, 17, 23)',
        scheme: 'dark',
      });
    },
  },
  {
    name: 'local fonts load; long subjects are cut instead of widening the row; active nav item keeps its weight',
    async run(t) {
      await open_gallery(t);
      const r = await t.page.evaluate(() => {
        const subject = document.querySelector('.kv-msg .kv-msg-subject');
        const row = subject.closest('.kv-msg');
        const items = [...document.querySelectorAll('.kv-nav-item')];
        return {
          fonts: ['14px "IBM Plex Sans"', '600 14px "IBM Plex Sans"', '24px "Bebas Neue"', '12px "JetBrains Mono"'].map((f) => document.fonts.check(f)),
          loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).sort(),
          cut: subject.scrollWidth > subject.clientWidth && getComputedStyle(subject).textOverflow === 'ellipsis',
          rowFits: row.getBoundingClientRect().width <= row.parentElement.getBoundingClientRect().width + 0.5,
          weights: items.map((i) => getComputedStyle(i).fontWeight),
          activeShadow: getComputedStyle(items[0]).boxShadow !== 'none',
        };
      });
      assert.deepEqual(r.fonts, [true, true, true, true]);
      assert.ok(r.loaded.includes('IBM Plex Sans 400') && r.loaded.includes('Bebas Neue 400'), r.loaded.join(', '));
      assert.equal(r.cut, true);
      assert.equal(r.rowFits, true);
      assert.deepEqual(new Set(r.weights).size, 1);
      assert.equal(r.activeShadow, true);
    },
  },
  {
    name: 'busy button: disabled, spinner turning every 720 ms, no-break space before the text',
    async run(t) {
      await open_gallery(t);
      const r = await t.page.evaluate(() => {
        const b = [...document.querySelectorAll('button.kv-btn')].find((x) => x.textContent.includes('Speichern …'));
        const s = b.querySelector('.kv-spinner');
        const cs = getComputedStyle(s);
        return { disabled: b.disabled, text: b.textContent, duration: cs.animationDuration, iteration: cs.animationIterationCount, w: s.offsetWidth, opacity: getComputedStyle(b).opacity };
      });
      assert.deepEqual(r, { disabled: true, text: '\u00a0Speichern …', duration: '0.72s', iteration: 'infinite', w: 16, opacity: '0.55' });
    },
  },
];

'use strict';
// The client frame in headless Chromium, served from loopback: a clean start,
// the language switch, the Escape rules, the recovery word fields, the
// service worker's cache and the layout at the two supported window sizes.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, newPage } = require('./lib/browser');
const { startStaticServer } = require('./lib/static-server');

let server;
let browser;

before(async () => {
  server = await startStaticServer();
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// Opens the page and waits until start-up has shown the login screen and the
// translation table is in.
async function open(options = {}) {
  const opened = await newPage(browser, null, options);
  const outside = [];
  opened.page.on('request', (req) => {
    if (!req.url().startsWith(server.url) && !req.url().startsWith('data:')) outside.push(req.url());
  });
  await opened.page.goto(server.url, { waitUntil: 'load' });
  await opened.page.waitForFunction(() => window.vismoApp &&
    document.getElementById('screenLogin').classList.contains('active') &&
    document.documentElement.lang !== '' && window.i18n.t('app.title') !== 'app.title', null, { timeout: 15000 });
  return { ...opened, outside };
}

test('the page starts on the login screen without errors or outside requests', async () => {
  const { page, context, errors, outside } = await open();
  try {
    assert.deepEqual(errors, []);
    assert.deepEqual(outside, [], 'fonts and images come from the page itself');
    const state = await page.evaluate(async () => ({
      active: [...document.querySelectorAll('.screen.active')].map((s) => s.id),
      same: window.app === window.vismoApp,
      title: document.title,
      lang: document.documentElement.lang,
      font: (await document.fonts.load('900 16px Orbitron')).length > 0 &&
        (await document.fonts.load('14px Inter')).length > 0,
    }));
    assert.deepEqual(state.active, ['screenLogin']);
    assert.equal(state.same, true);
    assert.equal(state.title, 'VISMO - Chat Cifrata');
    assert.equal(state.lang, 'it');
    assert.equal(state.font, true);
    assert.equal(await page.isVisible('#btnLogin'), true);
  } finally {
    await context.close();
  }
});

test('switching to English and back rewrites the page, and a reload keeps the choice', async () => {
  const { page, context, errors } = await open();
  try {
    await page.click('.lang-btn[data-lang="en"]');
    await page.waitForFunction(() => document.title === 'VISMO - Encrypted Chat');
    assert.equal(await page.textContent('#btnLogin .btn-text'), 'ENTER');
    assert.equal(await page.getAttribute('#nicknameInput', 'placeholder'), 'Your nickname');
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.evaluate(() => localStorage.getItem('vismo_lang')), 'en');
    assert.match(await page.getAttribute('.lang-btn[data-lang="en"]', 'class'), /\bactive\b/);

    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.equal(await page.textContent('.tagline'), 'END-TO-END ENCRYPTION');

    await page.click('.lang-btn[data-lang="it"]');
    // After the reload the title is still the markup's Italian one: wait for the table.
    await page.waitForFunction(() => document.documentElement.lang === 'it');
    assert.equal(await page.title(), 'VISMO - Chat Cifrata');
    assert.equal(await page.textContent('#btnLogin .btn-text'), 'ENTRA');
    assert.equal(await page.evaluate(() => localStorage.getItem('vismo_lang')), 'it');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('Escape closes open windows on the main screen, and not on the chat screen', async () => {
  const { page, context, errors } = await open();
  const hidden = (id) => page.evaluate((i) => document.getElementById(i).classList.contains('hidden'), id);
  try {
    await page.evaluate(() => {
      vismoApp.showScreen('main');
      vismoApp.showTorModal();
      vismoApp.showModal('aboutModal');
    });
    assert.equal(await hidden('torModal'), false);
    await page.keyboard.press('Escape');
    assert.equal(await hidden('torModal'), true);
    assert.equal(await hidden('aboutModal'), true);

    await page.evaluate(() => {
      vismoApp.showScreen('chat');
      vismoApp.showModal('verifyModal');
    });
    const panicBefore = await page.evaluate(() => document.getElementById('chatMessages').classList.contains('panic-mode'));
    await page.keyboard.press('Escape');
    assert.equal(await hidden('verifyModal'), false, 'Escape on the chat screen leaves windows open');
    const hasPanic = await page.evaluate(() => typeof vismoApp.togglePanicMode === 'function');
    if (hasPanic) {
      const panicAfter = await page.evaluate(() => document.getElementById('chatMessages').classList.contains('panic-mode'));
      assert.notEqual(panicAfter, panicBefore, 'Escape hides the messages');
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('typing or pasting several words into a recovery field spreads them over the next fields', async () => {
  const { page, context, errors } = await open();
  try {
    await page.evaluate(() => vismoApp.showRecoveryModal());
    const fields = page.locator('#recoveryModal .mnemonic-input');
    await fields.nth(2).click();
    await page.keyboard.insertText('abandon ability able');
    const values = await page.$$eval('#recoveryModal .mnemonic-input', (els) => els.map((e) => e.value));
    assert.deepEqual(values.slice(0, 6), ['', '', 'abandon', 'ability', 'able', '']);
    const focused = await page.evaluate(() => [...document.querySelectorAll('#recoveryModal .mnemonic-input')].indexOf(document.activeElement));
    assert.equal(focused, 5);

    // Space in a field moves to the next instead of typing.
    await page.keyboard.type('about');
    await page.keyboard.press('Space');
    await page.keyboard.type('above');
    const after = await page.$$eval('#recoveryModal .mnemonic-input', (els) => els.map((e) => e.value));
    assert.deepEqual(after.slice(5, 7), ['about', 'above']);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('the service worker keeps the page shell in the "vismo-v235" cache', async () => {
  const { page, context, errors } = await open({ serviceWorkers: 'allow' });
  try {
    const cached = await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      // The worker fills its cache on install; wait for the fill to settle.
      for (let i = 0; i < 50; i++) {
        const cache = await caches.open('vismo-v235');
        if ((await cache.keys()).length >= 9) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      const names = await caches.keys();
      const cache = await caches.open('vismo-v235');
      const paths = (await cache.keys()).map((r) => new URL(r.url).pathname);
      return { names, paths };
    });
    assert.deepEqual(cached.names, ['vismo-v235']);
    for (const p of ['/', '/index.html', '/chat.css', '/crypto.js', '/i18n.js', '/lang/it.json', '/lang/en.json', '/img/logo.svg', '/img/icon-192.png']) {
      assert.ok(cached.paths.includes(p), `${p} is cached`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('every screen fits the window at 800x700 and 1050x1000', async () => {
  for (const viewport of [{ width: 800, height: 700 }, { width: 1050, height: 1000 }]) {
    const { page, context, errors } = await open({ viewport });
    try {
      for (const screen of ['login', 'main', 'chat', 'sphere']) {
        const fit = await page.evaluate((name) => {
          vismoApp.showScreen(name);
          const el = vismoApp.screens[name];
          const over = [...el.querySelectorAll('button, input, textarea')]
            .filter((b) => b.offsetParent !== null)
            .filter((b) => {
              const r = b.getBoundingClientRect();
              return r.right > window.innerWidth + 1 || r.left < -1;
            })
            .map((b) => b.id || b.className);
          return { over, scroll: document.documentElement.scrollWidth <= window.innerWidth };
        }, screen);
        assert.deepEqual(fit.over, [], `${screen} at ${viewport.width}x${viewport.height}`);
        assert.equal(fit.scroll, true);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  }
});

test('the settings window moves by its header while its backdrop still covers the window', async () => {
  const { page, context, errors } = await open();
  try {
    await page.evaluate(() => vismoApp.showSettingsModal());
    const before = await page.locator('#settingsModal').boundingBox();
    const header = await page.locator('#settingsModal .modal-header').boundingBox();
    await page.mouse.move(header.x + 40, header.y + 10);
    await page.mouse.down();
    await page.mouse.move(header.x + 140, header.y + 60, { steps: 4 });
    await page.mouse.up();
    const after = await page.locator('#settingsModal').boundingBox();
    assert.equal(Math.round(after.x - before.x), 100);
    assert.equal(Math.round(after.y - before.y), 50);
    const backdrop = await page.locator('#settingsModal .modal-backdrop').boundingBox();
    assert.deepEqual([backdrop.x, backdrop.y, backdrop.width, backdrop.height], [0, 0, 1050, 1000]);

    // A press on the close button is a click, not a drag.
    await page.click('#btnSettingsClose');
    assert.equal(await page.evaluate(() => document.getElementById('settingsModal').classList.contains('hidden')), true);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

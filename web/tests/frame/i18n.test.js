'use strict';
// The translation object: start-up, switching, lookups and the page rewrite.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { installPage, WEB } = require('../lib/page');

const IT = JSON.parse(fs.readFileSync(path.join(WEB, 'lang', 'it.json'), 'utf8'));
const EN = JSON.parse(fs.readFileSync(path.join(WEB, 'lang', 'en.json'), 'utf8'));

// Silence the expected warnings about missing keys and failed tables.
function quiet(t) {
  t.mock.method(console, 'warn', () => {});
  t.mock.method(console, 'error', () => {});
}

test('first start with nothing stored: Italian, stored, Italian button active', async (t) => {
  const page = installPage();
  t.after(() => page.restore());
  await page.i18n.init();
  assert.equal(page.i18n.getLang(), 'it');
  assert.equal(page.window.localStorage.getItem('vismo_lang'), 'it');
  assert.equal(page.document.documentElement.lang, 'it');
  assert.ok(page.document.querySelector('.lang-btn[data-lang="it"]').classList.contains('active'));
  assert.ok(!page.document.querySelector('.lang-btn[data-lang="en"]').classList.contains('active'));
  assert.match(page.requests[0], /^lang\/it\.json\?v=\d+$/, 'the query defeats caches');
});

test('an unsupported stored language falls back to Italian and stores it', async (t) => {
  quiet(t);
  const page = installPage({ storage: { vismo_lang: 'fr' } });
  t.after(() => page.restore());
  await page.i18n.init();
  assert.deepEqual(page.requests.map((u) => u.split('?')[0]), ['lang/fr.json', 'lang/it.json']);
  assert.equal(page.i18n.getLang(), 'it');
  assert.equal(page.window.localStorage.getItem('vismo_lang'), 'it');
  assert.equal(page.i18n.t('toast.connectionLost'), 'Connessione persa');
});

test('a stored English starts in English and rewrites every kind of marked element', async (t) => {
  const page = installPage({ storage: { vismo_lang: 'en' } });
  t.after(() => page.restore());
  await page.i18n.init();
  const doc = page.document;
  assert.equal(doc.documentElement.lang, 'en');
  assert.equal(doc.querySelector('#btnLogin .btn-text').textContent, 'ENTER');
  assert.equal(doc.getElementById('nicknameInput').placeholder, EN.login.nicknamePlaceholder);
  assert.equal(doc.getElementById('btnCall').title, EN.chat.audioCall);
  assert.equal(doc.querySelector('.btn-toggle-password').getAttribute('aria-label'), EN.accessibility.showPassword);
  assert.ok(doc.querySelector('.lang-btn[data-lang="en"]').classList.contains('active'));
  // The title changes only on a switch, never at start-up.
  assert.equal(doc.title, '');
});

test('switching to English and back rewrites the page and the window title', async (t) => {
  const page = installPage();
  t.after(() => page.restore());
  await page.i18n.init();
  await page.i18n.setLanguage('en');
  assert.equal(page.document.title, 'VISMO - Encrypted Chat');
  assert.equal(page.window.localStorage.getItem('vismo_lang'), 'en');
  assert.equal(page.document.querySelector('.tagline').textContent, 'END-TO-END ENCRYPTION');
  await page.i18n.setLanguage('it');
  assert.equal(page.document.title, 'VISMO - Chat Cifrata');
  assert.equal(page.document.querySelector('.tagline').textContent, 'CRITTOGRAFIA END-TO-END');
  assert.equal(page.document.documentElement.lang, 'it');
});

test('choosing the active or an unsupported language does nothing, not even a request', async (t) => {
  const page = installPage();
  t.after(() => page.restore());
  await page.i18n.init();
  const before = page.requests.length;
  await page.i18n.setLanguage('it');
  await page.i18n.setLanguage('fr');
  await page.i18n.setLanguage('');
  assert.equal(page.requests.length, before);
  assert.equal(page.document.title, '');
});

test('t fills placeholders, returns the key for anything missing, and a group for a group key', async (t) => {
  quiet(t);
  const page = installPage();
  t.after(() => page.restore());
  const { i18n } = page;
  assert.equal(i18n.t('toast.copied'), 'toast.copied', 'before a table is loaded the key comes back');
  await i18n.init();
  const cases = [
    [['screenShare.startedBy', { name: 'anna' }], 'anna sta condividendo lo schermo'],
    [['sphere.expiringMessage', { minutes: 2 }], 'Questa sfera scadrà tra 2 minuti'],
    [['screenShare.viewingFrom', { name: '{name}' }], 'Schermo di {name}'],
    [['screenShare.startedBy', {}], '{name} sta condividendo lo schermo'],
    [['screenShare.startedBy', { other: 'x' }], '{name} sta condividendo lo schermo'],
    [['toast.copied'], 'Copiato!'],
    [['toast.noSuchKey'], 'toast.noSuchKey'],
    [['nogroup.copied'], 'nogroup.copied'],
    [['toast.copied.deeper'], 'toast.copied.deeper'],
    [['toast.constructor'], 'toast.constructor'],
    [[''], ''],
  ];
  for (const [args, want] of cases) assert.equal(i18n.t(...args), want, args[0]);
  assert.deepEqual(i18n.t('modal'), IT.modal);
});

test('an element whose key is missing keeps the markup text', async (t) => {
  quiet(t);
  const page = installPage({
    body: '<span id="a" data-i18n="toast.copied">x</span><span id="b" data-i18n="nope.nothing">keep</span>' +
      '<input id="c" placeholder="p" data-i18n-placeholder="nope.none">',
  });
  t.after(() => page.restore());
  await page.i18n.init();
  assert.equal(page.document.getElementById('a').textContent, 'Copiato!');
  assert.equal(page.document.getElementById('b').textContent, 'keep');
  assert.equal(page.document.getElementById('c').placeholder, 'p');
});

test('when even Italian cannot be loaded the previous table stays', async (t) => {
  quiet(t);
  const page = installPage({ storage: { vismo_lang: 'en' }, missing: ['lang/it.json'] });
  t.after(() => page.restore());
  await page.i18n.init();
  assert.equal(page.i18n.t('toast.copied'), 'Copied!');
  await page.i18n.loadLanguage('fr');
  assert.deepEqual(page.requests.slice(1).map((u) => u.split('?')[0]), ['lang/fr.json', 'lang/it.json']);
  assert.equal(page.i18n.t('toast.copied'), 'Copied!');
  assert.equal(page.i18n.getLang(), 'en');
  assert.equal(page.window.localStorage.getItem('vismo_lang'), 'en');
});

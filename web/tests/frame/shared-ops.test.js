'use strict';
// The application object's shared operations, on the real start page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { installPage, importWebModule } = require('../lib/page');

async function setup(options) {
  const page = installPage(options);
  const { VismoApp, applyMixin } = await importWebModule('core.js');
  const app = new VismoApp();
  app.initScreens();
  return { page, app, VismoApp, applyMixin };
}

test('a newer toast replaces the text and kind at once; the first timer still hides it', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { page, app } = await setup();
  t.after(() => page.restore());
  const toast = page.document.getElementById('toast');
  const text = toast.querySelector('.toast-msg');
  const icon = toast.querySelector('.toast-icon');

  app.showToast('first');
  assert.equal(toast.className, 'toast error show');
  assert.equal(text.textContent, 'first');
  assert.equal(icon.textContent, '⚠️');

  t.mock.timers.tick(1000);
  app.showToast('second', 'success');
  assert.equal(toast.className, 'toast success show');
  assert.equal(text.textContent, 'second');
  assert.equal(icon.textContent, '✓');

  t.mock.timers.tick(1999);
  assert.ok(toast.classList.contains('show'));
  t.mock.timers.tick(1);
  assert.ok(!toast.classList.contains('show'), 'hidden three seconds after the first toast');
});

test('toast kinds carry their icons, and the message is never markup', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const toast = page.document.getElementById('toast');
  for (const [kind, icon] of [['error', '⚠️'], ['warning', '⚠️'], ['success', '✓'], ['info', '']]) {
    app.showToast('<img src=x onerror=alert(1)>', kind, 10);
    assert.equal(toast.querySelector('.toast-icon').textContent, icon, kind);
    assert.equal(toast.querySelector('.toast-msg').textContent, '<img src=x onerror=alert(1)>');
    assert.equal(toast.querySelector('img'), null);
  }
});

test('sanitizeMediaUrl keeps blob: and http(s) URLs and refuses the rest', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const cases = [
    ['  blob:http://127.0.0.1/8f1c  ', 'blob:http://127.0.0.1/8f1c'],
    ['https://example.org/a.png', 'https://example.org/a.png'],
    ['HTTP://Example.org/A.png', 'HTTP://Example.org/A.png'],
    ['data:image/png;base64,AAAA', null],
    ['https://example.org/?u=data:text/html,x', null],
    ['https://example.org/?u=DATA:text/html,x', null],
    ['ftp://example.org/a.png', null],
    ['javascript:alert(1)', null],
    ['https://example.org/#javascript:alert(1)', null],
    ['  JavaScript:alert(1)', null],
    ['', null],
    [null, null],
    [42, null],
    [undefined, null],
  ];
  for (const [input, want] of cases) {
    assert.equal(app.sanitizeMediaUrl(input), want, String(input));
  }
});

test('escapeHtml makes text safe as element text and inside quoted attributes', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const cases = [
    ['<b>"x" & \'y\'</b>', '&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;&lt;/b&gt;'],
    ['plain', 'plain'],
    ['&amp;', '&amp;amp;'],
    [null, ''],
    [7, '7'],
  ];
  for (const [input, want] of cases) assert.equal(app.escapeHtml(input), want);
  // The escaped text survives a round trip through an attribute unchanged.
  const div = page.document.createElement('div');
  const hostile = '"><img src=x onerror=alert(1)>';
  div.innerHTML = `<span title="${app.escapeHtml(hostile)}">${app.escapeHtml(hostile)}</span>`;
  assert.equal(div.querySelector('span').getAttribute('title'), hostile);
  assert.equal(div.querySelector('span').textContent, hostile);
  assert.equal(div.querySelector('img'), null);
});

test('formatAudioDuration writes whole minutes and two-digit seconds', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const cases = [
    [65.9, '1:05'], [0, '0:00'], [-3, '0:00'], [undefined, '0:00'], [null, '0:00'],
    [NaN, '0:00'], [Infinity, '0:00'], [0.4, '0:00'], [9, '0:09'], [59.99, '0:59'], [600, '10:00'], [3725, '62:05'],
  ];
  for (const [seconds, want] of cases) assert.equal(app.formatAudioDuration(seconds), want, String(seconds));
});

test('the liquid-blue theme is stored by toggleTheme and restored at start-up', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const body = page.document.body;
  const button = page.document.getElementById('btnThemeToggle');

  app.toggleTheme();
  assert.ok(body.classList.contains('theme-liquid-blue'));
  assert.ok(button.classList.contains('active'));
  assert.equal(page.window.localStorage.getItem('vismo-theme'), 'liquid-blue');

  app.toggleTheme();
  assert.ok(!body.classList.contains('theme-liquid-blue'));
  assert.ok(!button.classList.contains('active'));
  assert.equal(page.window.localStorage.getItem('vismo-theme'), 'default');
});

test('loadThemePreference turns liquid blue on only for the stored value "liquid-blue"', async () => {
  for (const [stored, on] of [['liquid-blue', true], ['default', false], [null, false], ['LIQUID-BLUE', false]]) {
    const storage = stored === null ? {} : { 'vismo-theme': stored };
    const { page, app } = await setup({ storage });
    try {
      app.loadThemePreference();
      assert.equal(page.document.body.classList.contains('theme-liquid-blue'), on, String(stored));
      assert.equal(page.document.getElementById('btnThemeToggle').classList.contains('active'), on);
    } finally {
      page.restore();
    }
  }
});

test('applyMixin copies functions only, and a later mixin replaces an earlier method', async (t) => {
  const { page, VismoApp, applyMixin } = await setup();
  t.after(() => page.restore());
  class Probe extends VismoApp {}
  applyMixin(Probe, { formatFileSize: () => 'media', answer: 42, hello() { return 'first'; } });
  applyMixin(Probe, { hello() { return 'second'; } });
  const probe = new Probe();
  assert.equal(probe.formatFileSize(10), 'media', 'a mixin wins over the class method');
  assert.equal(probe.hello(), 'second', 'the later mixin wins');
  assert.equal(Probe.prototype.answer, undefined, 'non-functions are ignored');
  assert.equal(new VismoApp().formatFileSize(1536), '1.5 KB', 'the base class is untouched');
});

test('showScreen keeps exactly one screen active, and none for an unknown name', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const active = () => [...page.document.querySelectorAll('.screen.active')].map((s) => s.id);
  assert.deepEqual(active(), ['screenLogin'], 'the login screen is active in the markup');
  for (const [name, id] of [['main', 'screenMain'], ['chat', 'screenChat'], ['sphere', 'screenSphere'], ['login', 'screenLogin']]) {
    app.showScreen(name);
    assert.deepEqual(active(), [id]);
  }
  app.showScreen('nowhere');
  assert.deepEqual(active(), []);
});

test('modals open and close by id; a missing id is ignored; closing the welcome stores the flag', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const pairs = [
    ['showTorModal', 'hideTorModal', 'torModal'],
    ['showChangePasswordModal', 'hideChangePasswordModal', 'changePasswordModal'],
    ['showRecoveryModal', 'hideRecoveryModal', 'recoveryModal'],
    ['showEditModal', 'hideEditModal', 'editMessageModal'],
    ['showSettingsModal', 'hideSettingsModal', 'settingsModal'],
  ];
  for (const [show, hide, id] of pairs) {
    const el = page.document.getElementById(id);
    assert.ok(el.classList.contains('hidden'), `${id} starts hidden`);
    app[show]();
    assert.ok(!el.classList.contains('hidden'), show);
    app[hide]();
    assert.ok(el.classList.contains('hidden'), hide);
  }
  app.showModal('noSuchModal');
  app.hideModal('noSuchModal');

  app.showModal('welcomeModal');
  app.hideWelcomeModal();
  assert.ok(page.document.getElementById('welcomeModal').classList.contains('hidden'));
  assert.equal(page.window.localStorage.getItem('vismo_welcomed'), '1');
});

test('the voice player has 35 bars and never takes a script or data URL as its source', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const host = page.document.createElement('div');
  host.innerHTML = app.createCustomAudioPlayer('blob:http://127.0.0.1/abc', 65.9);
  const player = host.querySelector('.audio-player');
  assert.match(player.id, /^audio_\d+_[0-9a-z]{9}$/);
  assert.equal(player.dataset.src, 'blob:http://127.0.0.1/abc');
  assert.equal(host.querySelectorAll('.waveform-bar').length, 35);
  assert.equal(host.querySelector('.audio-duration').textContent, '1:05');
  assert.equal(host.querySelector('.audio-time').textContent, '0:00');
  assert.equal(host.querySelector('.audio-element').getAttribute('preload'), 'metadata');

  for (const hostile of ['javascript:alert(1)', 'data:audio/wav;base64,AA', 'blob:x" onerror="alert(1)']) {
    host.innerHTML = app.createCustomAudioPlayer(hostile, 3);
    const audio = host.querySelector('.audio-element');
    assert.ok(!audio.hasAttribute('onerror'), hostile);
    assert.ok(!/javascript|data:/i.test(audio.getAttribute('src')), hostile);
  }
});

test('starting a second voice player pauses the first and removes its mark', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const list = page.document.getElementById('chatMessages');
  list.innerHTML = app.createCustomAudioPlayer('blob:http://127.0.0.1/one', 2) +
    app.createCustomAudioPlayer('blob:http://127.0.0.1/two', 2);
  const [first, second] = list.querySelectorAll('.audio-player');
  const [audioOne, audioTwo] = list.querySelectorAll('.audio-element');
  // The DOM library has no media pipeline: record play and pause instead.
  for (const audio of [audioOne, audioTwo]) {
    let paused = true;
    Object.defineProperty(audio, 'paused', { get: () => paused });
    audio.play = () => { paused = false; return Promise.resolve(); };
    audio.pause = () => { paused = true; };
  }

  app.toggleAudioPlayer(first.id);
  assert.ok(first.classList.contains('playing'));
  assert.equal(audioOne.paused, false);

  app.toggleAudioPlayer(second.id);
  assert.ok(second.classList.contains('playing'));
  assert.ok(!first.classList.contains('playing'));
  assert.ok(!first.querySelector('.audio-play-btn').classList.contains('playing'));
  assert.equal(audioOne.paused, true);

  app.toggleAudioPlayer(second.id);
  assert.ok(!second.classList.contains('playing'), 'a second press pauses');
  assert.equal(audioTwo.paused, true);
});

test('progress lights the bars in proportion and a reset clears them', async (t) => {
  const { page, app } = await setup();
  t.after(() => page.restore());
  const list = page.document.getElementById('chatMessages');
  list.innerHTML = app.createCustomAudioPlayer('blob:http://127.0.0.1/one', 10);
  const player = list.querySelector('.audio-player');
  const audio = list.querySelector('.audio-element');
  Object.defineProperty(audio, 'duration', { value: 10, configurable: true });
  Object.defineProperty(audio, 'currentTime', { value: 5, writable: true, configurable: true });

  app.updateAudioProgress(player.id);
  assert.equal(player.querySelectorAll('.waveform-bar.active').length, 17); // floor(0.5 * 35)
  assert.equal(player.querySelector('.audio-time').textContent, '0:05');
  assert.equal(player.querySelector('.audio-duration').textContent, '0:10');

  app.resetAudioProgress(player.id);
  assert.equal(player.querySelectorAll('.waveform-bar.active').length, 0);
  assert.equal(player.querySelector('.audio-time').textContent, '0:00');
});

test('deployment settings fill the Tor window and the about box as text, with web links only', async (t) => {
  const { page, app } = await setup();
  t.after(() => {
    delete globalThis.VismoConfig;
    page.restore();
  });
  globalThis.VismoConfig = {
    onionAddress: 'abcdefghijklmnop.onion',
    torBrowserUrl: 'javascript:alert(1)',
    makerCredits: [
      { name: 'Studio <b>Uno</b>', url: 'https://uno.example/' },
      { name: 'Due', url: 'javascript:alert(2)' },
      { url: 'https://nameless.example/' },
    ],
    serviceWebsite: 'https://vismo.example/',
  };
  app.applyDeploymentSettings();
  const doc = page.document;
  assert.equal(doc.getElementById('torAddress').textContent, 'abcdefghijklmnop.onion');
  assert.equal(doc.getElementById('torDownloadLink').getAttribute('href'), null, 'a script URL is never a link');
  const credits = [...doc.getElementById('aboutCredits').children];
  assert.deepEqual(credits.map((c) => [c.tagName, c.textContent, c.getAttribute('href')]), [
    ['A', 'Studio <b>Uno</b>', 'https://uno.example/'],
    ['SPAN', 'Due', null],
  ]);
  assert.equal(credits[0].target, '_blank');
  const site = doc.getElementById('aboutWebsite');
  assert.equal(site.textContent, 'vismo.example');
  assert.ok(!site.classList.contains('hidden'));
});

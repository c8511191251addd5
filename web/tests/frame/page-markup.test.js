'use strict';
// The start page's markup: unique ids, every element the start-up binds,
// every window of the inventory starting hidden, the script order and the
// manifest.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Window } = require('happy-dom');
const { WEB } = require('../lib/page');

const HTML = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');

function parse() {
  const window = new Window({ url: 'http://127.0.0.1:8000/' });
  const doc = new window.DOMParser().parseFromString(HTML, 'text/html');
  return { window, doc };
}

test('element ids are unique', () => {
  const ids = [...HTML.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  const seen = new Set();
  const twice = ids.filter((id) => (seen.has(id) ? true : (seen.add(id), false)));
  assert.deepEqual(twice, []);
});

test('every element that start-up binds by id is in the page', () => {
  const core = fs.readFileSync(path.join(WEB, 'js', 'core.js'), 'utf8');
  const bound = new Set([
    ...[...core.matchAll(/this\.bind(?:Key|Backdrop)?\('([A-Za-z0-9]+)'/g)].map((m) => m[1]),
    ...[...core.matchAll(/getElementById\('([A-Za-z0-9]+)'\)/g)].map((m) => m[1]),
  ]);
  assert.ok(bound.size > 80, `found ${bound.size} ids`);
  const { window, doc } = parse();
  const missing = [...bound].filter((id) => !doc.getElementById(id));
  window.close();
  assert.deepEqual(missing, []);
});

test('every window of the inventory is in the page and starts hidden', () => {
  const windows = [
    'requestModal', 'verifyModal', 'tofuModal', 'identityChangeModal', 'welcomeModal', 'aboutModal',
    'recoveryModal', 'changePasswordModal', 'settingsModal', 'messageContextMenu', 'editMessageModal',
    'incomingCallModal', 'outgoingCallModal', 'activeCallOverlay', 'safetyModal', 'torModal',
    'confirmEndChatModal', 'confirmDeleteMsgModal', 'mediaViewer', 'sphereCallModal', 'screenShareView',
    'createSphereModal', 'sphereInviteReceivedModal', 'sphereGeoModal', 'deleteIdentityModal',
    'emojiPicker', 'sphereMembersModal', 'sphereInfoModal', 'profilePopup', 'metricsPanel',
    'typingIndicator', 'recordingIndicator', 'sphereCallActive',
  ];
  const { window, doc } = parse();
  try {
    for (const id of windows) {
      const el = doc.getElementById(id);
      assert.ok(el, id);
      assert.ok(el.classList.contains('hidden'), `${id} starts hidden`);
    }
    // A full-window layer is a modal with a backdrop and a card.
    for (const el of doc.querySelectorAll('.modal')) {
      assert.ok(el.querySelector(':scope > .modal-backdrop'), `${el.id} has a backdrop`);
      assert.ok(el.querySelector(':scope > .modal-content'), `${el.id} has a card`);
    }
    const screens = [...doc.querySelectorAll('.screen')].map((s) => [s.id, s.classList.contains('active')]);
    assert.deepEqual(screens, [['screenLogin', true], ['screenMain', false], ['screenChat', false], ['screenSphere', false]]);
    const toast = doc.getElementById('toast');
    assert.ok(toast.querySelector('.toast-msg'));
    assert.equal(doc.getElementById('nicknameInput').getAttribute('maxlength'), '20');
    assert.equal(doc.getElementById('targetNickname').getAttribute('maxlength'), '20');
    assert.equal(doc.getElementById('sphereNameInput').getAttribute('maxlength'), '30');
    assert.equal(doc.querySelectorAll('#recoveryModal .mnemonic-input').length, 12);
    assert.equal(doc.getElementById('appVersion').textContent, 'v1.0.9');
    assert.equal(doc.title, 'VISMO - Chat Cifrata');
  } finally {
    window.close();
  }
});

test('scripts load in start-up order: settings and bridges in the head, the rest at the end', () => {
  const { window, doc } = parse();
  const describe = (s) => s.getAttribute('src') ? `${s.type === 'module' ? 'module ' : ''}${s.getAttribute('src').split('?')[0]}` : 'inline';
  const head = [...doc.head.querySelectorAll('script')].map(describe);
  const body = [...doc.body.querySelectorAll('script')].map(describe);
  const inline = [...doc.body.querySelectorAll('script:not([src])')].map((s) => s.textContent);
  window.close();
  assert.deepEqual(head, ['config.js', 'inline', 'js/native-audio.js', 'js/native-location.js']);
  assert.deepEqual(body, ['crypto.js', 'module js/main.js', 'inline', 'i18n.js', 'inline']);
  assert.match(inline[0], /serviceWorker\.register\('sw\.js'\)/);
  assert.match(inline[1], /i18n\.init\(\)/);
});

test('the manifest describes the installed application', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(WEB, 'manifest.json'), 'utf8'));
  assert.deepEqual(manifest, {
    id: '/vismo/',
    start_url: '/vismo/',
    scope: '/vismo/',
    name: 'Vismo - Encrypted Chat',
    short_name: 'Vismo',
    description: 'Chat E2E cifrata end-to-end',
    display: 'standalone',
    background_color: '#000000',
    theme_color: '#00d4ff',
    orientation: 'portrait-primary',
    lang: 'it-IT',
    icons: [
      { src: '/img/icon-192.png', sizes: '192x192', type: 'image/png', purpose: 'any' },
      { src: '/img/icon-512.png', sizes: '512x512', type: 'image/png', purpose: 'any' },
    ],
  });
});

test('the page names no outside host; addresses come from the settings file', () => {
  const files = ['index.html', 'i18n.js', 'sw.js', ...fs.readdirSync(path.join(WEB, 'js')).map((f) => `js/${f}`)];
  const allowed = [/^https?:\/\/www\.w3\.org\//];
  const found = [];
  for (const f of files) {
    if (!f.endsWith('.js') && !f.endsWith('.html')) continue;
    const text = fs.readFileSync(path.join(WEB, f), 'utf8');
    for (const m of text.matchAll(/\b(?:https?|wss?):\/\/[^\s'"`)<]+/g)) {
      if (!allowed.some((re) => re.test(m[0]))) found.push(`${f}: ${m[0]}`);
    }
  }
  assert.deepEqual(found, []);
});

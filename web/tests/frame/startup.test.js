'use strict';
// Start-up on the real page: the engine check, the element bindings, the
// document-wide keys and clicks, the recovery word fields and the window drag.
const test = require('node:test');
const assert = require('node:assert/strict');
const { installPage, importWebModule } = require('../lib/page');

// Operations of modules that are not loaded here: each records its calls.
const RECORDED = [
  'login', 'toggleMute', 'toggleSpeaker', 'acceptCall', 'rejectCall', 'sendMessage',
  'togglePanicMode', 'showMessageContextMenu', 'handleDrop', 'toggleSafetyFeature',
  'checkIfNewUser', 'initSafetyTools', 'initSphereState', 'filterContacts', 'hideSphereMembers',
  'saveActiveChats', 'forceLeaveSphere', 'connectWebSocket',
];

async function start(t, { crypto = true, shell = null, storage } = {}) {
  const page = installPage({ storage });
  const { VismoApp, applyMixin } = await importWebModule('core.js');
  const calls = [];
  const recorder = {};
  for (const name of RECORDED) {
    recorder[name] = function (...args) {
      calls.push([name, ...args]);
    };
  }
  class App extends VismoApp {}
  applyMixin(App, recorder);
  if (crypto) globalThis.vismoCrypto = {};
  if (shell) globalThis.vismoShell = shell;
  const app = new App();
  t.after(() => {
    delete globalThis.vismoCrypto;
    delete globalThis.vismoShell;
    page.restore();
  });
  await app.init();
  const { document, window } = page;
  const key = (target, init) => target.dispatchEvent(new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const click = (target, init = {}) => target.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, ...init }));
  const count = (name) => calls.filter((c) => c[0] === name).length;
  return { page, app, document, window, calls, key, click, count };
}

test('without the cryptography engine the page shows only the error line', async (t) => {
  const { document, calls } = await start(t, { crypto: false });
  assert.equal(document.body.textContent, 'Errore: modulo crittografico non caricato');
  assert.equal(document.body.children.length, 1);
  assert.equal(document.body.firstElementChild.style.color, 'red');
  assert.deepEqual(calls.map((c) => c[0]), ['initSphereState'], 'the sphere start-ups run first, nothing after');
});

test('start-up waits for the identity check, then shows the login screen', async (t) => {
  const { document, calls } = await start(t);
  const order = calls.map((c) => c[0]);
  assert.deepEqual(order, ['initSphereState', 'checkIfNewUser', 'initSafetyTools']);
  assert.ok(document.getElementById('screenLogin').classList.contains('active'));
});

test('one click on a call control runs its operation exactly once', async (t) => {
  const { document, click, count } = await start(t);
  for (const [id, name] of [['btnMute', 'toggleMute'], ['btnSpeaker', 'toggleSpeaker'],
    ['btnAcceptCall', 'acceptCall'], ['btnRejectCall', 'rejectCall'], ['btnLogin', 'login']]) {
    click(document.getElementById(id));
    assert.equal(count(name), 1, id);
  }
});

test('buttons of operations not built yet stay unbound and harmless', async (t) => {
  const { document, click, app } = await start(t);
  assert.equal(typeof app.initiateCall, 'undefined');
  for (const id of ['btnCall', 'btnEndChat', 'btnNewSphere', 'btnVoice', 'btnSettingsSave']) {
    assert.doesNotThrow(() => click(document.getElementById(id)), id);
  }
});

test('Escape on the main screen closes every open window, the menu and the picker', async (t) => {
  const { document, app, key, count } = await start(t);
  app.showScreen('main');
  for (const id of ['torModal', 'settingsModal', 'aboutModal', 'messageContextMenu', 'emojiPicker']) {
    document.getElementById(id).classList.remove('hidden');
  }
  key(document.body, { key: 'Escape' });
  for (const id of ['torModal', 'settingsModal', 'aboutModal', 'messageContextMenu', 'emojiPicker']) {
    assert.ok(document.getElementById(id).classList.contains('hidden'), id);
  }
  assert.equal(count('togglePanicMode'), 0);
});

test('Escape on the chat screen only toggles the panic mode and leaves windows open', async (t) => {
  const { document, app, key, count } = await start(t);
  app.showScreen('chat');
  app.showModal('verifyModal');
  key(document.body, { key: 'Escape' });
  key(document.body, { key: 'Escape' });
  assert.equal(count('togglePanicMode'), 2);
  assert.ok(!document.getElementById('verifyModal').classList.contains('hidden'));
});

test('Ctrl+Enter sends once per press, also when pressed in the message field', async (t) => {
  const { document, app, key, count } = await start(t);
  const input = document.getElementById('messageInput');
  app.showScreen('main');
  key(document.body, { key: 'Enter', ctrlKey: true });
  assert.equal(count('sendMessage'), 0, 'only on the chat screen');

  app.showScreen('chat');
  key(document.body, { key: 'Enter', ctrlKey: true });
  assert.equal(count('sendMessage'), 1);
  key(input, { key: 'Enter', ctrlKey: true });
  assert.equal(count('sendMessage'), 2, 'the field already sent this press');
  key(input, { key: 'Enter' });
  assert.equal(count('sendMessage'), 3);
  key(input, { key: 'Enter', shiftKey: true });
  assert.equal(count('sendMessage'), 3, 'Shift+Enter is a new line');
});

test('the delete confirmation is enabled exactly while the field reads ELIMINA', async (t) => {
  const { document, window } = await start(t);
  const field = document.getElementById('deleteConfirmInput');
  const button = document.getElementById('btnConfirmDelete');
  for (const [text, enabled] of [['ELIMIN', false], ['elimina', true], ['ElImInA', true], ['ELIMINA ', false], ['', false]]) {
    field.value = text;
    field.dispatchEvent(new window.Event('input', { bubbles: true }));
    assert.equal(button.disabled, !enabled, JSON.stringify(text));
  }
});

test('pasting three words into the third word field fills fields three to five and focuses the sixth', async (t) => {
  const { document, window, key } = await start(t);
  const fields = [...document.querySelectorAll('#recoveryModal .mnemonic-input')];
  assert.equal(fields.length, 12);
  const type = (index, text) => {
    fields[index].value = text;
    fields[index].dispatchEvent(new window.Event('input', { bubbles: true }));
  };
  type(2, ' abandon  ability\table ');
  assert.deepEqual(fields.slice(2, 6).map((f) => f.value), ['abandon', 'ability', 'able', '']);
  assert.equal(document.activeElement, fields[5]);

  type(10, 'zoo wrong wild extra');
  assert.deepEqual(fields.slice(10).map((f) => f.value), ['zoo', 'wrong'], 'words beyond the last field are dropped');
  assert.equal(document.activeElement, fields[11]);

  type(0, 'single');
  assert.equal(fields[0].value, 'single', 'one word stays as typed');

  fields[3].focus();
  key(fields[3], { key: ' ' });
  assert.equal(document.activeElement, fields[4], 'Space moves on');
  key(fields[4], { key: 'Tab' });
  assert.equal(document.activeElement, fields[5], 'Tab moves on');
  fields[11].focus();
  const ev = new window.KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
  fields[11].dispatchEvent(ev);
  assert.equal(ev.defaultPrevented, false, 'the last field types its space');
});

test('the password buttons switch their field between hidden and plain text', async (t) => {
  const { document, click } = await start(t);
  for (const id of ['passwordInput', 'currentPassword', 'newPassword']) {
    const field = document.getElementById(id);
    const button = document.querySelector(`.btn-toggle-password[data-target="${id}"]`);
    click(button);
    assert.equal(field.type, 'text', id);
    click(button);
    assert.equal(field.type, 'password', id);
  }
});

test('clicks outside close the profile popup, the emoji picker and the message menu', async (t) => {
  const { document, click } = await start(t);
  const popup = document.getElementById('profilePopup');
  const picker = document.getElementById('emojiPicker');
  const menu = document.getElementById('messageContextMenu');
  const emojiButton = document.getElementById('btnEmoji');

  picker.classList.remove('hidden');
  emojiButton.classList.add('active');
  click(picker.querySelector('.emoji-cat'));
  assert.ok(!picker.classList.contains('hidden'), 'a click inside the picker keeps it');
  popup.classList.remove('hidden');
  click(popup);
  assert.ok(!popup.classList.contains('hidden'), 'a click inside the popup keeps it');

  menu.classList.remove('hidden');
  click(document.getElementById('chatMessages'));
  for (const el of [popup, picker, menu]) assert.ok(el.classList.contains('hidden'), el.id);
  assert.ok(!emojiButton.classList.contains('active'));
});

test('a right click opens the message menu only on an own message', async (t) => {
  const { document, window, calls } = await start(t);
  const area = document.getElementById('chatMessages');
  area.innerHTML = '<div class="message sent" data-id="m1"><div class="message-bubble">mine</div></div>' +
    '<div class="message received" data-id="m2"><div class="message-bubble">theirs</div></div>';
  const menuEvent = (target) => {
    const ev = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    target.dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  assert.equal(menuEvent(area.querySelector('[data-id="m1"] .message-bubble')), true);
  assert.equal(menuEvent(area.querySelector('[data-id="m2"] .message-bubble')), false);
  const opened = calls.filter((c) => c[0] === 'showMessageContextMenu');
  assert.equal(opened.length, 1);
  assert.equal(opened[0][2], 'm1');
});

test('the safety switch names its feature; the info button flips the explanation', async (t) => {
  const { document, click, calls } = await start(t);
  const block = document.querySelector('.safety-feature.beacon');
  click(block.querySelector('.toggle-switch'));
  assert.deepEqual(calls.filter((c) => c[0] === 'toggleSafetyFeature'), [['toggleSafetyFeature', 'beacon']]);
  const info = block.querySelector('.feature-info');
  click(block.querySelector('.btn-info'));
  assert.ok(info.classList.contains('visible'));
  click(block.querySelector('.btn-info'));
  assert.ok(!info.classList.contains('visible'));
});

test('with the shell bridge, only a press on bare background in the top 50 px drags the window', async (t) => {
  let drags = 0;
  const { document, window } = await start(t, { shell: { startDragging() { drags++; return Promise.resolve(); } } });
  const press = (target, clientY, button = 0) => target.dispatchEvent(
    new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, clientY, button }));
  const cases = [
    [document.getElementById('screenLogin'), 10, 0, 1, 'background near the top'],
    [document.getElementById('screenLogin'), 50, 0, 1, 'exactly 50 px'],
    [document.getElementById('screenLogin'), 51, 0, 0, 'below the band'],
    [document.getElementById('btnLogin'), 10, 0, 0, 'a button'],
    [document.querySelector('#btnCall .icon'), 10, 0, 0, 'inside a button'],
    [document.getElementById('nicknameInput'), 10, 0, 0, 'an input'],
    [document.querySelector('.auth-card'), 10, 0, 0, 'the login card'],
    [document.getElementById('sidebar'), 10, 0, 0, 'a sidebar'],
    [document.getElementById('screenLogin'), 10, 2, 0, 'secondary button'],
  ];
  for (const [target, y, button, want, label] of cases) {
    const before = drags;
    press(target, y, button);
    assert.equal(drags - before, want, label);
  }
});

test('a refused window drag is only logged', async (t) => {
  const warned = [];
  t.mock.method(console, 'warn', (...args) => warned.push(args.join(' ')));
  const { document, window } = await start(t, {
    shell: { startDragging() { return Promise.reject(new Error('no window')); } },
  });
  document.getElementById('screenLogin').dispatchEvent(
    new window.MouseEvent('mousedown', { bubbles: true, clientY: 5, button: 0 }));
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(warned.length, 1);
});

test('the network coming back and going away is reported', async (t) => {
  const { window, document } = await start(t);
  const toast = document.getElementById('toast');
  window.dispatchEvent(new window.Event('offline'));
  assert.equal(toast.className, 'toast error show');
  assert.equal(toast.querySelector('.toast-msg').textContent, 'toast.connectionLost');
  window.dispatchEvent(new window.Event('online'));
  assert.equal(toast.className, 'toast success show');
  assert.equal(toast.querySelector('.toast-msg').textContent, 'toast.connectionRestored');
});

test('dragging a call window by its body moves it with the pointer', async (t) => {
  const { document, window } = await start(t);
  const pip = document.getElementById('activeCallOverlay');
  pip.classList.remove('hidden');
  const fire = (target, type, x, y) => target.dispatchEvent(
    new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }));
  fire(pip.querySelector('.call-info'), 'mousedown', 10, 10);
  fire(document, 'mousemove', 110, 60);
  assert.equal(pip.style.left, '100px');
  assert.equal(pip.style.top, '50px');
  assert.equal(pip.style.right, 'auto');
  fire(document, 'mouseup', 110, 60);
  fire(document, 'mousemove', 300, 300);
  assert.equal(pip.style.left, '100px', 'released');

  const before = pip.style.left;
  fire(document.getElementById('btnHangup'), 'mousedown', 10, 10);
  fire(document, 'mousemove', 400, 400);
  assert.equal(pip.style.left, before, 'a press on a call button never drags');
});

test('showing the window again clears the unread count of the open chat and saves', async (t) => {
  const { app, document, window, count } = await start(t);
  app.activeChats = { bob: { messages: [], unread: 3 }, eve: { messages: [], unread: 2 } };
  app.peerNickname = 'Bob';
  document.dispatchEvent(new window.Event('visibilitychange'));
  assert.equal(app.isTabVisible, true);
  assert.equal(app.activeChats.bob.unread, 0);
  assert.equal(app.activeChats.eve.unread, 2);
  assert.equal(count('saveActiveChats'), 1);
});

test('before unloading: leave an open sphere, save the chats, close the socket', async (t) => {
  const { app, window, calls, count } = await start(t);
  let closed = 0;
  app.ws = { readyState: 1, close() { closed++; } };
  window.dispatchEvent(new window.Event('beforeunload'));
  assert.deepEqual(calls.slice(-1).map((c) => c[0]), ['saveActiveChats']);
  assert.equal(count('forceLeaveSphere'), 0, 'no sphere, no leave');
  assert.equal(closed, 1);

  app.currentSphereData = { id: 'sphere_1' };
  window.dispatchEvent(new window.Event('beforeunload'));
  assert.deepEqual(calls.slice(-2).map((c) => c[0]), ['forceLeaveSphere', 'saveActiveChats']);
});

test('the network coming back reconnects a logged-in user unless a socket is open or opening', async (t) => {
  const { app, window, count } = await start(t);
  window.dispatchEvent(new window.Event('online'));
  assert.equal(count('connectWebSocket'), 0, 'nobody logged in');
  app.myNickname = 'anna';
  for (const [ws, want] of [[null, 1], [{ readyState: 3 }, 2], [{ readyState: 2 }, 3], [{ readyState: 1 }, 3], [{ readyState: 0 }, 3]]) {
    app.ws = ws;
    window.dispatchEvent(new window.Event('online'));
    assert.equal(count('connectWebSocket'), want, JSON.stringify(ws));
  }
});

test('a failing start-up step of a feature is logged and start-up goes on', async (t) => {
  const logged = [];
  t.mock.method(console, 'error', (...args) => logged.push(args.map(String).join(' ')));
  const page = installPage();
  const { VismoApp, applyMixin } = await importWebModule('core.js');
  class App extends VismoApp {}
  applyMixin(App, {
    loadActiveChats() { throw new Error('storage broken'); },
    async initSafetyTools() { throw new Error('later'); },
    async checkIfNewUser() { throw new Error('no key store'); },
  });
  globalThis.vismoCrypto = {};
  t.after(() => {
    delete globalThis.vismoCrypto;
    page.restore();
  });
  await new App().init();
  await new Promise((r) => setTimeout(r, 0));
  assert.ok(page.document.getElementById('screenLogin').classList.contains('active'));
  assert.equal(logged.length, 3, logged.join('\n'));
});

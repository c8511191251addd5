'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, installPage, makeApp } = require('./load');

function textMessages(n, from = 0) {
  return Array.from({ length: n }, (_, i) => ({ id: `m${from + i}`, type: 'text', content: `text ${from + i}`, timestamp: 1, sent: i % 2 === 0 }));
}

test('a chat keeps 500 messages in memory and 50 on disk, media stripped', async () => {
  const page = installPage();
  try {
    const { CommunicationMixin } = await loadModule('communication.js');
    const { ContactsMixin } = await loadModule('contacts.js');
    const app = makeApp(CommunicationMixin, ContactsMixin);
    for (const m of textMessages(501)) app.storeMessage('Bob', m);
    const mem = app.activeChats.bob.messages;
    assert.equal(mem.length, 500);
    assert.equal(mem[0].id, 'm1', 'the 501st message drops the oldest');

    app.storeMessage('bob', { id: 'img', type: 'image', content: 'data:image/png;base64,AAAA', timestamp: 2, sent: false });
    app.storeMessage('bob', { id: 'voice', type: 'audio', content: 'blob:http://x/1', timestamp: 3, sent: true });
    const disk = JSON.parse(localStorage.getItem('vismo_active_chats'));
    assert.equal(disk.bob.messages.length, 50);
    assert.deepEqual(disk.bob.messages.slice(-2).map((m) => m.content), ['[media]', '[media]']);
    assert.equal(disk.bob.messages[0].id, 'm453');
    // The chat in memory still holds the real contents.
    assert.equal(app.activeChats.bob.messages.at(-2).content, 'data:image/png;base64,AAAA');
  } finally {
    page.restore();
  }
});

test('stripping leaves other contents and fields alone', async () => {
  const { stripForStorage } = await loadModule('contacts.js');
  const chats = {
    ann: { fingerprint: 'AAAA', unread: 2, messages: [
      { id: 1, type: 'text', content: 'see data: below' },
      { id: 2, type: 'file', content: 'data:application/pdf;base64,AA' },
      { id: 3, type: 'image', content: 'https://example/x.png' },
    ] },
    empty: { fingerprint: null, unread: 0, messages: [] },
  };
  const out = stripForStorage(chats);
  assert.deepEqual(out.ann.messages.map((m) => m.content), ['see data: below', '[media]', 'https://example/x.png']);
  assert.equal(out.ann.unread, 2);
  assert.equal(out.ann.fingerprint, 'AAAA');
  assert.deepEqual(out.empty.messages, []);
  assert.equal(chats.ann.messages[1].content, 'data:application/pdf;base64,AA');
});

test('a full storage removes the stored chats; other write errors keep them', async () => {
  const page = installPage();
  const realStorage = globalThis.localStorage;
  try {
    const { ContactsMixin } = await loadModule('contacts.js');
    const app = makeApp(ContactsMixin);
    app.activeChats = { bob: { messages: textMessages(3), fingerprint: null, unread: 0 } };
    const cases = [
      [Object.assign(new Error('full'), { name: 'QuotaExceededError' }), null],
      [new Error('disk on fire'), '{"old":{"messages":[]}}'],
    ];
    for (const [failure, left] of cases) {
      const items = new Map([['vismo_active_chats', '{"old":{"messages":[]}}']]);
      globalThis.localStorage = {
        getItem: (k) => (items.has(k) ? items.get(k) : null),
        setItem: () => {
          throw failure;
        },
        removeItem: (k) => items.delete(k),
      };
      app.saveActiveChats();
      assert.equal(globalThis.localStorage.getItem('vismo_active_chats'), left, failure.message);
    }
  } finally {
    globalThis.localStorage = realStorage;
    page.restore();
  }
});

test('unreadable stored values start empty', async () => {
  const page = installPage('<div id="contactsList"></div>');
  try {
    const { ContactsMixin } = await loadModule('contacts.js');
    for (const [contacts, chats] of [['{nope', '[1,2'], ['{"a":1}', '"text"'], ['null', 'null']]) {
      localStorage.setItem('vismo_contacts', contacts);
      localStorage.setItem('vismo_active_chats', chats);
      const app = makeApp(ContactsMixin);
      app.loadActiveChats();
      app.loadContacts();
      assert.deepEqual(app.contacts, [], contacts);
      assert.deepEqual(app.activeChats, {}, chats);
      assert.equal(document.getElementById('contactsList').textContent, 'Nessun contatto');
    }
  } finally {
    page.restore();
  }
});

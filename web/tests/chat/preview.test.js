'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, installPage, makeApp } = require('./load');

test('the last-message preview of a chat', async () => {
  const { chatPreview } = await loadModule('contacts.js');
  const t = (k) => (k === 'chat.encryptedChat' ? 'Chat Crittografata' : k);
  const last = (m) => ({ messages: [{ type: 'text', content: 'earlier' }, m] });
  const thirty = 'x'.repeat(30);
  const cases = [
    [last({ type: 'audio', content: 'blob:1' }), null, '🎤 Messaggio vocale'],
    [last({ type: 'text', media_type: 'audio', content: '[media]' }), null, '🎤 Messaggio vocale'],
    [last({ type: 'image', content: '[media]' }), null, '📷 Foto'],
    [last({ type: 'video', content: '[media]' }), null, '🎬 Video'],
    [last({ type: 'text', content: thirty }), null, thirty],
    [last({ type: 'text', content: thirty + 'y' }), null, thirty + '...'],
    // A file or an empty text falls back to the contact's last message.
    [last({ type: 'file', content: 'data:x' }), { lastMessage: 'from the contact' }, 'from the contact'],
    [last({ type: 'text', content: '' }), { lastMessage: 'y'.repeat(31) }, 'y'.repeat(30) + '...'],
    [{ messages: [] }, { lastMessage: '' }, 'Chat Crittografata'],
    [undefined, undefined, 'Chat Crittografata'],
  ];
  for (const [entry, contact, want] of cases) assert.equal(chatPreview(entry, contact, t), want);
});

test('the active chats list shows at most ten chats, as text', async () => {
  const page = installPage('<div id="activeChatsList"></div>');
  try {
    const { ContactsMixin } = await loadModule('contacts.js');
    const { CommunicationMixin } = await loadModule('communication.js');
    const app = makeApp(CommunicationMixin, ContactsMixin);
    const list = document.getElementById('activeChatsList');
    app.renderActiveChatsList();
    assert.equal(list.textContent, 'Nessuna chat attiva');

    for (let i = 0; i < 11; i++) app.addContact(`<b>user${i}</b>`);
    app.storeMessage('<b>user10</b>', { id: 'x', type: 'text', content: 'newest of all', timestamp: 1, sent: false });
    app.peerNickname = '<B>USER1</B>';
    app.renderActiveChatsList();
    const items = list.querySelectorAll('.active-chat-item');
    assert.equal(items.length, 10);
    assert.ok(!list.textContent.includes('newest of all'), 'the eleventh contact is not listed');
    assert.equal(list.querySelectorAll('b').length, 0, 'nicknames are inserted as text');
    assert.ok(items[1].classList.contains('current'));
  } finally {
    page.restore();
  }
});

'use strict';
// Two people on two devices (two browser contexts) against the real service:
// identities, a chat request, sealed messages both ways, typing signs,
// presence, logout and login again, a reload that keeps the lists, and
// deleting a chat.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./chat-helpers.js');

const PASSWORD = 'Tr0ub4dour&3';

test('two users meet, chat and come back', { timeout: 240000 }, async (t) => {
  const { service, browser } = await h.startServiceAndBrowser(t);
  const alice = await h.openUser(browser, service.origin);
  const bob = await h.openUser(browser, service.origin);
  let aliceFp;

  await t.test('the network coming back before any login only shows its notice', async () => {
    await alice.evaluate(() => window.dispatchEvent(new Event('online')));
    await h.waitToast(alice, 'Connessione ripristinata');
    assert.equal(await alice.evaluate(() => window.vismoApp.ws), null);
  });

  await t.test('a new identity shows its twelve words once', async () => {
    await h.submitLogin(alice, 'Alice', PASSWORD);
    await h.waitScreen(alice, 'screenMain');
    await h.waitShown(alice, 'welcomeModal');
    const words = await alice.$$eval('#mnemonicGrid .mnemonic-word .word-text', (els) => els.map((e) => e.textContent));
    assert.equal(words.length, 12);
    assert.ok(words.every((w) => /^[a-z]+$/.test(w)));
    aliceFp = await alice.textContent('#myFingerprint');
    assert.match(aliceFp, /^([0-9A-F]{4}-){7}[0-9A-F]{4}$/);
    assert.equal(await alice.textContent('#welcomeFingerprint'), aliceFp);
    assert.equal(await alice.evaluate(() => localStorage.getItem('vismo_nickname')), 'alice');
    await alice.click('#btnCloseWelcome');
    await h.waitConnected(alice);
    await h.login(bob, 'bob', PASSWORD);
  });

  await t.test('asking for oneself is refused in any letter case', async () => {
    await h.requestChat(alice, 'ALICE');
    await h.waitToast(alice, 'Non puoi chattare con te stesso!');
    assert.equal(await alice.evaluate(() => window.vismoApp.pendingRequest), null);
  });

  await t.test('a request shows the waiting card and, once accepted, the chat on both sides', async () => {
    await h.requestChat(alice, 'bob');
    await h.waitShown(alice, 'waitingInfo');
    assert.equal(await alice.textContent('#waitingFor'), 'bob');
    // The service names the sender as she logged in.
    await h.waitRequestFrom(bob, 'Alice');
    // Peers see the fingerprint of the identity key's SPKI encoding.
    const aliceSeen = await alice.evaluate(async () => vismoCrypto.calculateFingerprint(await vismoCrypto.exportIdentityPublicKey()));
    assert.equal(await bob.textContent('#requesterFp'), aliceSeen);
    assert.equal(await h.isShown(bob, 'requestCount'), false);
    await bob.click('#btnAcceptRequest');
    await h.waitScreen(bob, 'screenChat');
    await h.waitScreen(alice, 'screenChat');
    await h.waitShown(alice, 'waitingInfo', false);
    assert.equal(await h.isShown(bob, 'requestModal'), false);
    assert.equal(await alice.textContent('#peerName'), 'bob');
    assert.equal(await bob.textContent('#peerName'), 'Alice');
    assert.equal(await bob.evaluate(() => window.vismoApp.peerFingerprint), aliceSeen);
  });

  await t.test('text travels sealed both ways and is shown as text and stored', async () => {
    await h.recordFrames(alice);
    const text = 'ciao <b>bob</b> & "tutti"';
    await h.sendText(alice, text);
    await h.waitBubble(bob, 'received', text);
    assert.equal(await bob.$$eval('#chatMessages b', (els) => els.length), 0);
    assert.deepEqual(await h.bubbles(alice, 'sent'), [text]);
    assert.equal(await alice.inputValue('#messageInput'), '');

    const frames = await h.sentFrames(alice);
    const sent = frames.filter((f) => f.type === 'sealed_message');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].to_nickname, 'bob');
    assert.ok(!JSON.stringify(sent[0]).includes('ciao'), 'no plaintext on the wire');
    assert.ok(!JSON.stringify(sent[0]).includes('alice'), 'the sender is sealed');

    await h.sendText(bob, 'ciao alice');
    await h.waitBubble(alice, 'received', 'ciao alice');
    const stored = await h.storedChats(alice);
    assert.deepEqual(stored.bob.messages.map((m) => [m.content, m.sent]), [[text, true], ['ciao alice', false]]);
    assert.deepEqual(stored.bob.messages.map((m) => m.type), ['text', 'text']);
    assert.match(stored.bob.messages[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(stored.bob.fingerprint, await alice.evaluate(() => window.vismoApp.peerFingerprint));
    // The sealed path sends no read receipt.
    assert.equal(await alice.$$eval('.read-receipt.read', (els) => els.length), 0);
  });

  await t.test('typing signs show and clear on the other side', async () => {
    await alice.type('#messageInput', 'sto scriv');
    await h.waitShown(bob, 'typingIndicator');
    // The sign clears itself only when the typing stops for four seconds.
    await h.waitShown(bob, 'typingIndicator', false);
    await alice.fill('#messageInput', '');
  });

  await t.test('a lost socket comes back on the network event, once', async () => {
    await alice.evaluate(() => new Promise((resolve) => {
      const ws = window.vismoApp.ws;
      ws.addEventListener('close', resolve);
      ws.close();
    }));
    const replaced = await alice.evaluate(() => {
      const lost = window.vismoApp.ws;
      window.dispatchEvent(new Event('offline'));
      window.dispatchEvent(new Event('online'));
      const fresh = window.vismoApp.ws;
      // A second event while the new socket connects opens nothing more.
      window.dispatchEvent(new Event('online'));
      return fresh !== lost && window.vismoApp.ws === fresh;
    });
    assert.equal(replaced, true);
    await h.waitConnected(alice);
    await h.sendText(alice, 'di nuovo qui');
    await h.waitBubble(bob, 'received', 'di nuovo qui');
  });

  await t.test('logout, a wrong password, and the stored identity again', async () => {
    await bob.click('#btnNewChat');
    await h.waitScreen(bob, 'screenMain');
    await bob.click('#btnLogout');
    await h.waitScreen(bob, 'screenLogin');
    await h.waitToast(bob, 'Disconnesso');
    assert.equal(await bob.inputValue('#nicknameInput'), '');
    // The peer learns that bob went away.
    await alice.waitForFunction(() => window.vismoApp.peerOnline === false || !window.vismoCrypto.hasSession('bob'), null, h.WAIT);

    await h.submitLogin(bob, 'bob', 'wrong-password');
    await h.waitToast(bob, 'Password errata');
    assert.equal(await h.activeScreen(bob), 'screenLogin');
    assert.equal(await bob.evaluate(() => document.getElementById('btnLogin').disabled), false);

    await h.submitLogin(bob, 'Bob', PASSWORD);
    await h.waitScreen(bob, 'screenMain');
    await h.waitShown(bob, 'welcomeModal');
    assert.equal(await h.isShown(bob, 'mnemonicSection'), false);
    assert.equal(await bob.textContent('#welcomeNickname'), 'Bob');
    assert.equal(await bob.evaluate(() => document.querySelector('#welcomeModal .modal-content').classList.contains('returning')), true);
    await bob.click('#btnCloseWelcome');
    await h.waitConnected(bob);
    // Back online: the peer on screen is announced.
    await h.waitToast(alice, 'è online');
  });

  await t.test('a reload keeps contacts and recent chats', async () => {
    await alice.reload();
    await h.waitScreen(alice, 'screenLogin');
    assert.equal(await alice.inputValue('#nicknameInput'), 'alice');
    await h.login(alice, 'alice', PASSWORD);
    const contacts = await alice.$$eval('#contactsList .contact-item', (els) => els.map((e) => e.dataset.nickname));
    assert.deepEqual(contacts, ['bob']);
    const previews = await alice.$$eval('#activeChatsList .active-chat-item .contact-preview', (els) => els.map((e) => e.textContent));
    assert.deepEqual(previews, ['di nuovo qui']);
    assert.equal(await alice.evaluate(() => window.vismoCrypto.hasSession('bob')), false);
  });

  await t.test('deleting a chat forgets it and tells nobody', async () => {
    await alice.click('#contactsList .contact-item[data-nickname="bob"]');
    await h.acceptRequest(bob, 'alice');
    await h.waitScreen(alice, 'screenChat');
    // Bob's chat screen shows a fresh banner; history is kept in the list.
    await h.recordFrames(alice);
    await alice.click('#btnChatSidebarOpen');
    await alice.click('#activeChatsList .active-chat-item[data-nickname="bob"] .btn-delete-chat');
    await h.waitScreen(alice, 'screenMain');
    assert.equal(await alice.evaluate(() => window.vismoCrypto.hasSession('bob')), false);
    assert.deepEqual(await alice.$$eval('#contactsList .contact-item', (els) => els.length), 0);
    assert.equal((await h.storedChats(alice)).bob, undefined);
    assert.deepEqual(await alice.evaluate(() => JSON.parse(localStorage.getItem('vismo_contacts'))), []);
    assert.deepEqual(await h.sentFrames(alice), []);
    assert.equal(await h.activeScreen(bob), 'screenChat');
  });

  assert.deepEqual(h.exceptions(alice), []);
  assert.deepEqual(h.exceptions(bob), []);
});

'use strict';
// Three people against the real service: the queue of incoming requests
// with its counter, a withdrawn request, a refused one, and one user
// switching between two open chats.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./chat-helpers.js');

const PASSWORD = 'c0rrect-Horse';

async function queueLength(page) {
  return page.evaluate(() => window.vismoApp.pendingRequests.length);
}

async function waitQueue(page, n) {
  await page.waitForFunction((want) => window.vismoApp.pendingRequests.length === want, n, h.WAIT);
}

async function requestCounter(page) {
  return (await h.isShown(page, 'requestCount')) ? page.textContent('#requestCount') : null;
}

test('requests queue up, are withdrawn, refused, and chats are switched', { timeout: 240000 }, async (t) => {
  const { service, browser } = await h.startServiceAndBrowser(t);
  const tina = await h.openUser(browser, service.origin);
  const ugo = await h.openUser(browser, service.origin);
  const vera = await h.openUser(browser, service.origin);
  await h.login(tina, 'tina', PASSWORD);
  await h.login(ugo, 'ugo', PASSWORD);
  await h.login(vera, 'vera', PASSWORD);

  await t.test('a request to someone not connected ends at once', async () => {
    await h.requestChat(ugo, 'nessuno');
    await h.waitToast(ugo, 'Utente non online');
    await h.waitShown(ugo, 'waitingInfo', false);
    assert.equal(await ugo.evaluate(() => window.vismoApp.pendingRequest), null);
  });

  await t.test('three requests wait in arrival order with the counter', async () => {
    await h.requestChat(ugo, 'tina');
    await waitQueue(tina, 1);
    await h.requestChat(vera, 'tina');
    await waitQueue(tina, 2);
    // A second request of the same user is a second entry.
    await h.requestChat(ugo, 'tina');
    await waitQueue(tina, 3);
    assert.equal(await tina.textContent('#requesterName'), 'ugo');
    assert.equal(await requestCounter(tina), '+2 altre');
  });

  await t.test('a withdrawn request removes every entry of its sender', async () => {
    await h.waitShown(ugo, 'waitingInfo');
    await ugo.click('#btnCancelRequest');
    await waitQueue(tina, 1);
    await h.waitToast(tina, 'Richiesta annullata');
    assert.equal(await tina.textContent('#requesterName'), 'vera');
    assert.equal(await requestCounter(tina), null);
    assert.equal(await h.isShown(ugo, 'waitingInfo'), false);
    assert.equal(await ugo.evaluate(() => window.vismoApp.pendingRequest), null);
  });

  await t.test('a refused request closes the modal and tells the requester', async () => {
    await tina.click('#btnRejectRequest');
    await h.waitShown(tina, 'requestModal', false);
    assert.equal(await queueLength(tina), 0);
    await h.waitToast(vera, 'Richiesta rifiutata');
    await h.waitShown(vera, 'waitingInfo', false);
    assert.equal(await vera.evaluate(() => window.vismoApp.pendingRequest), null);
    assert.equal(await h.activeScreen(tina), 'screenMain');
  });

  await t.test('a user with two open chats switches between them', async () => {
    await h.openChat(ugo, 'ugo', tina, 'tina');
    await tina.click('#btnNewChat');
    await h.waitScreen(tina, 'screenMain');
    await h.openChat(vera, 'vera', tina, 'tina');
    assert.equal(await tina.textContent('#peerName'), 'vera');

    // A message from the chat that is not on screen is kept for later.
    await h.sendText(ugo, 'da ugo');
    await tina.waitForFunction(() => window.vismoApp.activeChats.ugo?.messages.some((m) => m.content === 'da ugo'),
      null, h.WAIT);
    assert.deepEqual(await h.bubbles(tina, 'received'), []);
    await tina.evaluate(() => window.vismoApp.openChatSidebar());
    assert.equal(await tina.textContent('#activeChatsList .active-chat-item[data-nickname="ugo"] .contact-unread'), '1');

    await h.sendText(vera, 'da vera');
    await h.waitBubble(tina, 'received', 'da vera');

    await tina.click('#activeChatsList .active-chat-item[data-nickname="ugo"]');
    await tina.waitForFunction(() => document.getElementById('peerName').textContent === 'ugo', null, h.WAIT);
    assert.deepEqual(await h.bubbles(tina, 'received'), ['da ugo']);
    assert.equal(await tina.$$eval('#activeChatsList .active-chat-item[data-nickname="ugo"] .contact-unread', (e) => e.length), 0);
    await h.sendText(tina, 'ciao ugo');
    await h.waitBubble(ugo, 'received', 'ciao ugo');

    await tina.click('#activeChatsList .active-chat-item[data-nickname="vera"]');
    await tina.waitForFunction(() => document.getElementById('peerName').textContent === 'vera', null, h.WAIT);
    assert.deepEqual(await h.bubbles(tina, 'received'), ['da vera']);
    await h.sendText(tina, 'ciao vera');
    await h.waitBubble(vera, 'received', 'ciao vera');
    // Each answer reached only its own chat.
    assert.deepEqual(await h.bubbles(ugo, 'received'), ['ciao ugo']);
    assert.deepEqual(await h.bubbles(vera, 'received'), ['ciao vera']);
  });

  for (const page of [tina, ugo, vera]) assert.deepEqual(h.exceptions(page), []);
});

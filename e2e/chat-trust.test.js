'use strict';
// Trust and sender checks against the real service: a changed identity key
// refused and accepted at the trust gate on both sides of a request, the
// unsealed fall-back with its read receipt, a forged sealed sender, and a
// nickname that is registered to another identity.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./chat-helpers.js');

const PASSWORD = 'Sesamo-Apriti-7';
const OLD_FP = 'AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111';

// Makes the page remember another key as the one first seen for `nick`.
async function rememberOtherKey(page, nick) {
  await page.evaluate(async ([n, fp]) => {
    await vismoCrypto.storage.init();
    await vismoCrypto.storage.saveFingerprint(n, fp);
  }, [nick, OLD_FP]);
}

async function storedTrust(page, nick) {
  return page.evaluate(async (n) => (await vismoCrypto.storage.getFingerprint(n))?.fingerprint, nick);
}

async function spkiFingerprint(page) {
  return page.evaluate(async () => vismoCrypto.calculateFingerprint(await vismoCrypto.exportIdentityPublicKey()));
}

test('trust gate, unsealed fall-back and sender checks', { timeout: 240000 }, async (t) => {
  const { service, browser } = await h.startServiceAndBrowser(t);
  const wanda = await h.openUser(browser, service.origin);
  const xeno = await h.openUser(browser, service.origin);
  await h.login(wanda, 'wanda', PASSWORD);
  await h.login(xeno, 'xeno', PASSWORD);
  const xenoFp = await spkiFingerprint(xeno);

  await t.test('a changed key refused at the gate answers with a rejection', async () => {
    await rememberOtherKey(wanda, 'xeno');
    await h.requestChat(xeno, 'wanda');
    await h.acceptRequest(wanda, 'xeno');
    await h.waitShown(wanda, 'tofuModal');
    assert.equal(await wanda.textContent('#tofuOldFp'), OLD_FP);
    assert.equal(await wanda.textContent('#tofuNewFp'), xenoFp);
    await wanda.click('#btnRejectTofu');
    await h.waitShown(wanda, 'tofuModal', false);
    await h.waitToast(xeno, 'Richiesta rifiutata');
    assert.equal(await wanda.evaluate(() => vismoCrypto.hasSession('xeno')), false);
    assert.equal(await h.activeScreen(wanda), 'screenMain');
    assert.equal(await storedTrust(wanda, 'xeno'), OLD_FP);
  });

  await t.test('a changed key accepted at the gate is remembered and the chat opens', async () => {
    await h.requestChat(xeno, 'wanda');
    await h.acceptRequest(wanda, 'xeno');
    await h.waitShown(wanda, 'tofuModal');
    await wanda.click('#btnAcceptTofu');
    await h.waitScreen(wanda, 'screenChat');
    await h.waitScreen(xeno, 'screenChat');
    assert.equal(await storedTrust(wanda, 'xeno'), xenoFp);
  });

  await t.test('without the peer\'s sealing key the message goes unsealed and is acknowledged', async () => {
    await h.sendText(wanda, 'sigillato');
    await h.waitBubble(xeno, 'received', 'sigillato');
    await h.recordFrames(wanda);
    await wanda.evaluate(() => {
      window.__xenoSealingKey = vismoCrypto.sessions.get('xeno').peerSealingPubKey;
      vismoCrypto.sessions.get('xeno').peerSealingPubKey = null;
      vismoCrypto.peerSealingPubKey = null;
    });
    await h.sendText(wanda, 'in chiaro al servizio? no, solo senza sigillo');
    await h.waitBubble(xeno, 'received', 'in chiaro al servizio? no, solo senza sigillo');
    const frames = await h.sentFrames(wanda);
    assert.deepEqual(frames.map((f) => f.type), ['encrypted_message']);
    assert.ok(!JSON.stringify(frames).includes('senza sigillo'));
    // One receipt marks every own message on screen as read.
    await wanda.waitForFunction(() => document.querySelectorAll('#chatMessages .read-receipt.read').length === 2, null, h.WAIT);
  });

  await t.test('a sealed message naming a sender without a session is dropped', async () => {
    // Wanda holds a live session with xeno and seals, under the name of
    // someone xeno has never met, a message that decrypts with that session.
    await wanda.evaluate(async () => {
      vismoCrypto.sessions.get('xeno').peerSealingPubKey = window.__xenoSealingKey;
      vismoCrypto.peerSealingPubKey = window.__xenoSealingKey;
      const enc = await vismoCrypto.encrypt(JSON.stringify({ id: crypto.randomUUID(), type: 'text', content: 'firmato yuri', timestamp: Date.now() }));
      const own = vismoCrypto.myNickname;
      vismoCrypto.myNickname = 'yuri';
      try {
        const envelope = await vismoCrypto.sealEnvelope('xeno', { ...enc, msg_id: 'forged' });
        window.vismoApp.ws.send(JSON.stringify({ type: 'sealed_message', to_nickname: 'xeno', sealed_envelope: envelope }));
      } finally {
        vismoCrypto.myNickname = own;
      }
    });
    // A later genuine message shows that the forged one has been handled.
    await h.sendText(wanda, 'autentico');
    await h.waitBubble(xeno, 'received', 'autentico');
    assert.ok(!(await h.bubbles(xeno, 'received')).includes('firmato yuri'));
    assert.equal(await xeno.evaluate(() => window.vismoApp.activeChats.yuri), undefined);
  });

  await t.test('another identity cannot take a registered nickname', async () => {
    const thief = await h.openUser(browser, service.origin);
    await h.submitLogin(thief, 'xeno', PASSWORD);
    await h.waitToast(thief, 'Nickname già in uso');
    assert.equal(await h.activeScreen(thief), 'screenLogin');
    assert.equal(await thief.evaluate(() => window.vismoApp.ws), null);
    assert.equal(await thief.evaluate(() => document.getElementById('btnLogin').disabled), false);
    // The new identity stays on that device, unregistered.
    assert.equal(await thief.evaluate(() => vismoCrypto.hasIdentity()), true);
    assert.deepEqual(h.exceptions(thief), []);
  });

  for (const page of [wanda, xeno]) assert.deepEqual(h.exceptions(page), []);
});

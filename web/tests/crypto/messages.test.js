'use strict';
// Live message encryption: IVs, authenticated data, checks and their order.

const test = require('node:test');
const assert = require('node:assert/strict');
const { makeUsers, connect } = require('./fixtures.js');

async function pair() {
  const [alice, bob] = await makeUsers('Alice', 'bob');
  await connect(alice, bob);
  return { alice, bob };
}

test('concurrent encryptions take counters in call order under one prefix', async () => {
  const { alice, bob } = await pair();
  const sent = await Promise.all(['a', 'b', 'c', 'd'].map((text) => alice.engine.encrypt(text)));
  assert.deepEqual(sent.map((m) => m.aad.messageCounter), [0, 1, 2, 3]);
  const prefix = Buffer.from(alice.engine.ivPrefix).toString('hex');
  sent.forEach((message, counter) => {
    const iv = Buffer.from(message.iv, 'base64');
    assert.equal(iv.length, 12);
    assert.equal(iv.subarray(0, 8).toString('hex'), prefix);
    assert.equal(iv.readUInt32BE(8), counter);
  });
  assert.deepEqual(Object.keys(sent[0].aad), ['from', 'messageCounter', 'protocolVersion', 'sessionId', 'timestamp', 'to']);
  assert.equal(sent[0].aad.from, 'Alice');
  assert.equal(sent[0].aad.to, 'bob');
  assert.equal(alice.engine.sendCounter, 4);
  assert.equal(alice.engine.sessions.get('bob').sendCounter, 4);
  // Delivered out of order, each is accepted once.
  for (const i of [0, 2, 3]) assert.equal(await bob.engine.decrypt(sent[i], 'Alice'), 'abcd'[i]);
  await assert.rejects(bob.engine.decrypt(sent[1], 'Alice'), { message: 'Replay attack detected' }, 'late counter 1 after 3');
});

test('replays are refused, also for counter 0', async () => {
  const { alice, bob } = await pair();
  const first = await alice.engine.encrypt('first');
  assert.equal(await bob.engine.decrypt(first, 'alice'), 'first');
  await assert.rejects(bob.engine.decrypt(first, 'alice'), { message: 'Replay attack detected' });
  assert.equal(bob.engine.sessions.get('alice').recvCounters.get(first.aad.sessionId), 0);
});

test('two copies decrypted at the same time: the second is refused', async () => {
  const { alice, bob } = await pair();
  const message = await alice.engine.encrypt('once');
  const results = await Promise.allSettled([bob.engine.decrypt(message, 'alice'), bob.engine.decrypt(structuredClone(message), 'alice')]);
  assert.deepEqual(results.map((r) => r.status), ['fulfilled', 'rejected']);
  assert.equal(results[1].reason.message, 'Replay attack detected');
  // A forged copy in flight does not cost the genuine message its delivery.
  const next = await alice.engine.encrypt('genuine');
  const forged = { ...next, ciphertext: Buffer.from('not the message at all').toString('base64') };
  const [bad, good] = await Promise.allSettled([bob.engine.decrypt(forged, 'alice'), bob.engine.decrypt(next, 'alice')]);
  assert.equal(bad.reason.message, 'Decryption failed - message tampered');
  assert.equal(good.value, 'genuine');
});

test('timestamp window: 300000 ms either way passes, 300001 fails', async () => {
  const { alice, bob } = await pair();
  const t = alice.clock.now();
  alice.clock.freeze(t);
  const cases = [
    [300000, true],
    [-300000, true],
    [300001, false],
    [-300001, false],
  ];
  for (const [skew, accepted] of cases) {
    const message = await alice.engine.encrypt(`skew ${skew}`);
    bob.clock.freeze(t + skew);
    const result = bob.engine.decrypt(message, 'alice');
    if (accepted) assert.equal(await result, `skew ${skew}`);
    else await assert.rejects(result, { message: 'Message outside timestamp window' }, `skew ${skew}`);
  }
  bob.clock.reset();
  const noTime = await alice.engine.encrypt('x');
  delete noTime.aad.timestamp;
  await assert.rejects(bob.engine.decrypt(noTime, 'alice'), { message: 'Message outside timestamp window' });
});

test('any change to the message or the order of its data fails as tampering', async () => {
  const { alice, bob } = await pair();
  const flip = (b64) => {
    const bytes = Buffer.from(b64, 'base64');
    bytes[bytes.length - 1] ^= 1;
    return bytes.toString('base64');
  };
  const cases = [
    ['from', (m) => ({ ...m, aad: { ...m.aad, from: 'Mallory' } })],
    ['to', (m) => ({ ...m, aad: { ...m.aad, to: 'carol' } })],
    ['protocolVersion', (m) => ({ ...m, aad: { ...m.aad, protocolVersion: '1.2' } })],
    ['timestamp', (m) => ({ ...m, aad: { ...m.aad, timestamp: m.aad.timestamp - 1 } })],
    ['messageCounter raised', (m) => ({ ...m, aad: { ...m.aad, messageCounter: m.aad.messageCounter + 7 } })],
    ['messageCounter not an integer', (m) => ({ ...m, aad: { ...m.aad, messageCounter: '0' } })],
    ['extra member', (m) => ({ ...m, aad: { ...m.aad, note: 1 } })],
    ['members reordered', (m) => ({ ...m, aad: Object.fromEntries(Object.entries(m.aad).reverse()) })],
    ['ciphertext', (m) => ({ ...m, ciphertext: flip(m.ciphertext) })],
    ['iv', (m) => ({ ...m, iv: flip(m.iv) })],
    ['ciphertext not Base64', (m) => ({ ...m, ciphertext: 'a*b' })],
    ['iv missing', (m) => ({ ...m, iv: undefined })],
  ];
  for (const [name, tamper] of cases) {
    const message = await alice.engine.encrypt(name);
    await assert.rejects(bob.engine.decrypt(tamper(message), 'alice'), { message: 'Decryption failed - message tampered' }, name);
    // A failure records nothing: the genuine message still passes.
    assert.equal(await bob.engine.decrypt(message, 'alice'), name);
  }
});

test('the sender picks the session; without one the current session decides', async () => {
  const [alice, bob, carol] = await makeUsers('alice', 'bob', 'carol');
  await connect(alice, bob);
  await connect(carol, bob); // bob's current peer is now carol
  const fromAlice = await alice.engine.encrypt('to bob');
  assert.equal(bob.engine.currentPeer, 'carol');
  assert.equal(await bob.engine.decrypt(fromAlice), 'to bob', 'aad.from names the sender');
  const again = await alice.engine.encrypt('second');
  await assert.rejects(bob.engine.decrypt(again, 'dave'), { message: 'Session ID mismatch' }, 'unknown sender: current session');
  assert.equal(await bob.engine.decrypt(again, 'ALICE'), 'second');

  const lonely = (await makeUsers('zed'))[0];
  await assert.rejects(lonely.engine.decrypt(again, 'alice'), { message: 'No session key' });
  await assert.rejects(lonely.engine.encrypt('x'), { message: 'No session key' });
  assert.equal(lonely.engine.sendCounter, 0);
});

test('the order of the checks decides which text a bad message gets', async () => {
  const { alice, bob } = await pair();
  const message = await alice.engine.encrypt('m');
  assert.equal(await bob.engine.decrypt(message, 'alice'), 'm');
  // Replayed, from another session and outside the window: the window comes first.
  bob.clock.shift(600000);
  await assert.rejects(bob.engine.decrypt({ ...message, aad: { ...message.aad, sessionId: 'x' } }, 'alice'), { message: 'Message outside timestamp window' });
  bob.clock.reset();
  await assert.rejects(bob.engine.decrypt({ ...message, aad: { ...message.aad, sessionId: 'x' } }, 'alice'), { message: 'Session ID mismatch' });
  await assert.rejects(bob.engine.decrypt({ ...message, ciphertext: '' }, 'alice'), { message: 'Replay attack detected' });
});

test('a session that has sent 2^32 messages refuses to reuse an IV', async () => {
  const { alice, bob } = await pair();
  alice.engine.sendCounter = 0xffffffff;
  const last = await alice.engine.encrypt('last');
  assert.equal(Buffer.from(last.iv, 'base64').readUInt32BE(8), 0xffffffff);
  assert.equal(await bob.engine.decrypt(last, 'alice'), 'last');
  await assert.rejects(alice.engine.encrypt('one too many'), { message: 'Message counter exhausted - start a new chat' });
  // A failed encryption releases the lock for the next one.
  alice.engine.sendCounter = 5;
  assert.equal((await alice.engine.encrypt('after')).aad.messageCounter, 5);
});

'use strict';
// Offline send keys: derivation at the handshake, wrapped storage, envelopes.

const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { makeUser, makeUsers, connect, liveKeyIndependently, aesGcmOpen } = require('./fixtures.js');
const { loadEngine, host } = require('./load-engine.js');

const HOUR = 3600000;

async function pair() {
  const [alice, bob] = await makeUsers('alice', 'Bob');
  await connect(alice, bob);
  return { alice, bob };
}

function canonical(value) {
  return JSON.stringify(Object.fromEntries(Object.keys(value).sort().map((k) => [k, value[k]])));
}

test('both sides derive the same key; an envelope opens on the other side only', async () => {
  const { alice, bob } = await pair();
  const a = await alice.engine.getOfflineKeyData('BOB');
  const b = await bob.engine.getOfflineKeyData('alice');
  assert.equal(a.peerId, 'bob');
  assert.equal(a.offlineCounter, 0);
  assert.equal(a.sessionId, alice.engine.sessions.get('bob').sessionId);
  assert.equal(a.peerFingerprint, await alice.engine.calculateFingerprint(alice.engine.sessions.get('bob').peerIdentityPubKey));
  const lifetime = a.expiresAt - a.savedAt; // derived a moment before the save
  assert.ok(lifetime <= 6 * HOUR && lifetime > 6 * HOUR - 5000, String(lifetime));

  const sent = await alice.engine.encryptOfflineEnvelope('bob', 'while you were away');
  assert.equal(await bob.engine.decryptOfflineEnvelope(sent.envelope, 'Alice'), 'while you were away');
  await assert.rejects(alice.engine.decryptOfflineEnvelope(sent.envelope, 'bob'), { message: 'Fingerprint mismatch - message not intended for this identity' });
  const back = await bob.engine.encryptOfflineEnvelope('alice', 'reply');
  assert.equal(await alice.engine.decryptOfflineEnvelope(back.envelope, 'bob'), 'reply');

  // The same key, derived independently from the session secret and the sorted SPKI fingerprints.
  const { secret } = await liveKeyIndependently(alice.engine.sessions.get('bob'), bob.engine.sessions.get('alice'));
  const fps = [a.peerFingerprint, b.peerFingerprint].sort();
  const osk = Buffer.from(nodeCrypto.hkdfSync('sha256', secret, Buffer.from('murk.fennel.dawn.q3x9'), `vismo.osk.v1|${fps[0]}|${fps[1]}`, 32));
  const opened = aesGcmOpen(osk, Buffer.from(sent.envelope.iv, 'base64'), Buffer.from(sent.envelope.ciphertext, 'base64'), Buffer.from(canonical(sent.envelope.aad)));
  assert.equal(opened.toString(), 'while you were away');

  // The stored record never holds those key bytes.
  const stored = JSON.stringify(host(a));
  assert.ok(!stored.includes(osk.toString('base64')) && !stored.includes(osk.toString('hex')));
  assert.notEqual(Buffer.from(a.wrappedOSK, 'base64').length, 32);
});

test('envelope format: counters, IV, AAD members and lifetime limits', async () => {
  const alice = await makeUser('alice', { stored: true });
  const bob = await makeUser('Bob');
  await connect(alice, bob);
  const keyExpiry = (await alice.engine.getOfflineKeyData('bob')).expiresAt;
  const t = alice.clock.now();
  alice.clock.freeze(t);
  const cases = [
    [undefined, t + 600000],
    [60000, t + 60000],
    [24 * HOUR, Math.min(t + 6 * HOUR, keyExpiry)],
  ];
  for (const [index, [lifetime, expiresAt]] of cases.entries()) {
    const { envelope, metadata } = await alice.engine.encryptOfflineEnvelope('bob', 'x', lifetime);
    const counter = index + 1;
    assert.equal(Buffer.from(envelope.iv, 'base64').readUInt32BE(8), counter);
    assert.deepEqual(host(envelope.aad), {
      type: 'offline_envelope',
      from: 'alice',
      to: 'bob',
      peerId: 'bob',
      expiresAt,
      offlineCounter: counter,
      protocolVersion: '1.3',
      peerFingerprint: (await alice.engine.getOfflineKeyData('bob')).peerFingerprint,
      timestamp: t,
    });
    assert.deepEqual(host(metadata), { from: 'alice', to: 'bob', expiresAt, isOffline: true, offlineCounter: counter });
  }
  // Never past the key's own end.
  alice.clock.freeze(keyExpiry - 1000);
  assert.equal((await alice.engine.encryptOfflineEnvelope('bob', 'x', 24 * HOUR)).metadata.expiresAt, keyExpiry);

  // After a reload no handshake has named the sender: `from` is null, and it still opens.
  const reloaded = loadEngine({ indexedDB: alice.device.indexedDB });
  await reloaded.vismoCrypto.unlockIdentity(alice.password);
  const afterReload = await reloaded.vismoCrypto.encryptOfflineEnvelope('bob', 'after reload');
  assert.equal(afterReload.envelope.aad.from, null);
  assert.equal(afterReload.metadata.offlineCounter, 5);
  assert.equal(await bob.engine.decryptOfflineEnvelope(afterReload.envelope, 'alice'), 'after reload');
});

test('receiving: member order is free, values are not; replays open until expiry', async () => {
  const { alice, bob } = await pair();
  const { envelope } = await alice.engine.encryptOfflineEnvelope('bob', 'hello', 60000);
  const reordered = { ...envelope, aad: Object.fromEntries(Object.entries(envelope.aad).reverse()) };
  assert.equal(await bob.engine.decryptOfflineEnvelope(reordered, 'alice'), 'hello');
  assert.equal(await bob.engine.decryptOfflineEnvelope(envelope, 'alice'), 'hello', 'opened again');

  const bobFingerprint = (await alice.engine.getOfflineKeyData('bob')).peerFingerprint;
  const cases = [
    ['type', { aad: { ...envelope.aad, type: 'message' } }, 'Not an offline envelope'],
    ['type and expired', { aad: { ...envelope.aad, type: 'x', expiresAt: 1 } }, 'Not an offline envelope'],
    ['no aad', { aad: undefined }, 'Not an offline envelope'],
    ['expired', { aad: { ...envelope.aad, expiresAt: 1 } }, 'Offline message expired'],
    ['fingerprint', { aad: { ...envelope.aad, peerFingerprint: bobFingerprint.replace(/^./, (c) => (c === '0' ? '1' : '0')) } }, 'Fingerprint mismatch - message not intended for this identity'],
    ['counter', { aad: { ...envelope.aad, offlineCounter: 2 } }, 'Offline envelope decryption failed - tampered or wrong key'],
    ['lifetime extended', { aad: { ...envelope.aad, expiresAt: envelope.aad.expiresAt + 1 } }, 'Offline envelope decryption failed - tampered or wrong key'],
    ['from', { aad: { ...envelope.aad, from: 'carol' } }, 'Offline envelope decryption failed - tampered or wrong key'],
    ['ciphertext', { ciphertext: Buffer.from('xx').toString('base64') }, 'Offline envelope decryption failed - tampered or wrong key'],
    ['iv', { iv: 'AAAAAAAAAAAAAAAA' }, 'Offline envelope decryption failed - tampered or wrong key'],
  ];
  for (const [name, change, message] of cases) {
    await assert.rejects(bob.engine.decryptOfflineEnvelope({ ...envelope, ...change }, 'alice'), { message }, name);
  }
  await assert.rejects(bob.engine.decryptOfflineEnvelope(envelope, 'carol'), { message: 'No offline key for sender - cannot decrypt' });
  bob.clock.shift(60001);
  await assert.rejects(bob.engine.decryptOfflineEnvelope(envelope, 'alice'), { message: 'Offline message expired' });
});

test('sending refuses missing, expired and invalidated keys', async () => {
  const { alice, bob } = await pair();
  await assert.rejects(alice.engine.encryptOfflineEnvelope('carol', 'x'), { message: 'No valid offline key for this peer' });

  // The trust record moved on (a changed key was accepted): the offline key goes.
  await alice.engine.acceptNewFingerprint('bob', '0000-0000-0000-0000-0000-0000-0000-0000');
  await assert.rejects(alice.engine.encryptOfflineEnvelope('bob', 'x'), { message: 'Peer identity changed - offline key invalidated' });
  assert.equal(await alice.engine.hasOfflineKey('bob'), false);

  // Expired while waiting for the counter.
  await bob.engine.encryptOfflineEnvelope('alice', 'x');
  const increment = bob.engine.storage.incrementOfflineCounter;
  bob.engine.storage.incrementOfflineCounter = async function (peer) {
    bob.clock.shift(7 * HOUR);
    return increment.call(this, peer);
  };
  await assert.rejects(bob.engine.encryptOfflineEnvelope('alice', 'x'), { message: 'OSK expired during encryption' });
  bob.engine.storage.incrementOfflineCounter = increment;
  await assert.rejects(bob.engine.encryptOfflineEnvelope('alice', 'x'), { message: 'No valid offline key for this peer' });
  assert.equal(await bob.engine.hasOfflineKey('alice'), false);
});

test('stored offline keys need the unlocked identity', async () => {
  const { alice, bob } = await pair();
  const { envelope } = await alice.engine.encryptOfflineEnvelope('bob', 'x');
  // A copy of Bob's database on a page where nobody has unlocked.
  const thief = loadEngine({ indexedDB: bob.device.indexedDB }).vismoCrypto;
  assert.equal(await thief.hasOfflineKey('alice'), true);
  await assert.rejects(thief.encryptOfflineEnvelope('alice', 'x'), { message: 'No valid offline key for this peer' });
  await assert.rejects(thief.decryptOfflineEnvelope(envelope, 'alice'), { message: 'No identity loaded' });
  // Another identity on the same store cannot open them either.
  await thief.recoverIdentity(thief.generateMnemonic(), 'pw');
  await assert.rejects(thief.encryptOfflineEnvelope('alice', 'x'), { message: 'No valid offline key for this peer' });
  await assert.rejects(thief.decryptOfflineEnvelope(envelope, 'alice'), { message: 'Fingerprint mismatch - message not intended for this identity' });

  // A record moved to another peer's name does not unwrap.
  const carolsCopy = host(await bob.engine.getOfflineKeyData('alice'));
  carolsCopy.peerId = 'carol';
  await bob.engine.storage._put('offlineKeys', carolsCopy);
  await assert.rejects(bob.engine.encryptOfflineEnvelope('carol', 'x'), { message: 'No valid offline key for this peer' });
});

test('a new handshake replaces the key; a failed derivation keeps the session', async () => {
  const { alice, bob } = await pair();
  await alice.engine.encryptOfflineEnvelope('bob', 'x');
  const old = await bob.engine.getOfflineKeyData('alice');
  const { envelope } = await alice.engine.encryptOfflineEnvelope('bob', 'old key');
  await connect(bob, alice);
  const renewed = await alice.engine.getOfflineKeyData('bob');
  assert.equal(renewed.offlineCounter, 0);
  assert.notEqual(renewed.sessionId, old.sessionId);
  await assert.rejects(bob.engine.decryptOfflineEnvelope(envelope, 'alice'), { message: 'Offline envelope decryption failed - tampered or wrong key' });

  const save = alice.engine.storage.saveOfflineKey;
  alice.engine.storage.saveOfflineKey = async () => {
    throw new Error('disk full');
  };
  const carol = (await makeUsers('carol'))[0];
  await connect(carol, alice);
  alice.engine.storage.saveOfflineKey = save;
  assert.ok(alice.engine.hasSession('carol'));
  assert.equal(await alice.engine.hasOfflineKey('carol'), false);
  assert.ok(alice.device.logs.some((line) => line.includes('disk full')));
  assert.equal(await carol.engine.decrypt(await alice.engine.encrypt('live still works'), 'alice'), 'live still works');
});

'use strict';
// Signed handshake, session derivation, trust on first use, session table.

const test = require('node:test');
const assert = require('node:assert/strict');
const { makeUser, makeUsers, connect, liveKeyIndependently, aesGcmOpen } = require('./fixtures.js');
const { host } = require('./load-engine.js');

function clone(value) {
  return JSON.parse(JSON.stringify(value));
}

test('a handshake gives both sides one session key and their own IV prefixes', async () => {
  const [alice, bob] = await makeUsers('Alice', 'Bob');
  const { half, accepted, completed } = await connect(alice, bob);

  // The half on the wire.
  assert.deepEqual(Object.keys(half), ['identityPubKey', 'sealingPubKey', 'ephemeralPubKey', 'signedHandshake']);
  assert.deepEqual(Object.keys(half.signedHandshake.payload).sort(), ['ephemeralPubKey', 'expiry', 'fromNickname', 'protocolVersion', 'sessionId', 'timestamp', 'toNickname']);
  const payload = half.signedHandshake.payload;
  assert.equal(payload.expiry - payload.timestamp, 300000);
  assert.equal(payload.protocolVersion, '1.3');
  assert.match(payload.sessionId, /^[0-9a-f]{32}$/);
  assert.equal(Buffer.from(half.ephemeralPubKey, 'base64').length, 65);
  assert.equal(Buffer.from(half.signedHandshake.signature, 'base64').length, 64);
  assert.equal(half.identityPubKey, await alice.engine.exportIdentityPublicKey());
  assert.equal(half.sealingPubKey, await alice.engine.exportSealingPublicKey());
  assert.equal(accepted.response.signedHandshake.payload.toNickname, 'Alice');
  assert.equal(accepted.response.signedHandshake.payload.sessionId, payload.sessionId);

  const a = alice.engine.sessions.get('bob');
  const b = bob.engine.sessions.get('alice');
  assert.equal(a.sessionId, b.sessionId);
  assert.notDeepEqual(Buffer.from(a.ivPrefix), Buffer.from(b.ivPrefix));
  assert.equal(a.peerSealingPubKey, await bob.engine.exportSealingPublicKey());
  assert.equal(b.peerIdentityPubKey, half.identityPubKey);
  assert.equal(alice.engine.currentPeer, 'bob');
  assert.equal(alice.engine.peerNickname, 'Bob');
  assert.equal(bob.engine.peerNickname, 'Alice');
  assert.equal(alice.engine.recvCounters, a.recvCounters);
  assert.equal(alice.engine._pendingSessionId, null);

  // Fingerprints are the SPKI form of the peer's key.
  assert.equal(accepted.peerFingerprint, await bob.engine.calculateFingerprint(half.identityPubKey));
  assert.equal(completed.peerFingerprint, await alice.engine.calculateFingerprint(accepted.response.identityPubKey));

  // Messages go both ways, and an independent derivation opens them.
  const toBob = await alice.engine.encrypt('ciao Bob');
  assert.equal(await bob.engine.decrypt(toBob, 'Alice'), 'ciao Bob');
  const toAlice = await bob.engine.encrypt('ciao Alice');
  assert.equal(await alice.engine.decrypt(toAlice), 'ciao Alice');
  const { live } = await liveKeyIndependently(a, b);
  const opened = aesGcmOpen(live, Buffer.from(toBob.iv, 'base64'), Buffer.from(toBob.ciphertext, 'base64'), Buffer.from(JSON.stringify(toBob.aad)));
  assert.equal(opened.toString(), 'ciao Bob');
});

test('acceptHandshake refuses altered, expired and misaddressed halves', async () => {
  const [alice, bob] = await makeUsers('alice', 'bob');
  const carol = await makeUser('carol');
  const fresh = () => alice.engine.createHandshake('alice', 'Bob');
  alice.clock.shift(-300001);
  const expired = await alice.engine.createHandshake('alice', 'bob');
  alice.clock.reset();

  const cases = [
    ['payload altered after signing', async () => { const h = await fresh(); h.signedHandshake.payload.sessionId = 'f'.repeat(32); return h; }, 'Invalid handshake signature'],
    ['another key', async () => ({ ...(await fresh()), identityPubKey: await carol.engine.exportIdentityPublicKey() }), 'Invalid handshake signature'],
    ['signature not Base64', async () => { const h = await fresh(); h.signedHandshake.signature = '!!'; return h; }, 'Invalid handshake signature'],
    ['no signed part', async () => ({ ...(await fresh()), signedHandshake: undefined }), 'Invalid handshake signature'],
    ['expired', async () => clone(expired), 'Handshake expired'],
    ['expired and altered: the signature is checked first', async () => { const h = clone(expired); h.signedHandshake.payload.timestamp += 1; return h; }, 'Invalid handshake signature'],
    ['for someone else', () => alice.engine.createHandshake('alice', 'bobby'), 'Handshake not for this user'],
  ];
  for (const [name, make, message] of cases) {
    await assert.rejects(bob.engine.acceptHandshake(await make(), 'bob'), { message }, name);
  }
  assert.equal(bob.engine.sessions.size, 0, 'no failure creates a session');
  await bob.engine.storage.init();
  assert.equal(await bob.engine.storage.getFingerprint('alice'), null, 'nor a trust record');

  // Case alone does not make another user.
  const shouted = await alice.engine.createHandshake('alice', 'BOB');
  await bob.engine.acceptHandshake(shouted, 'bob');
  assert.ok(bob.engine.hasSession('ALICE'));
});

test('completeHandshake: session id, expiry and peer checks', async () => {
  const [alice, bob, carol] = await makeUsers('alice', 'bob', 'carol');

  // No handshake pending.
  const stray = await bob.engine.acceptHandshake(await alice.engine.createHandshake('alice', 'bob'), 'bob');
  alice.engine.destroySession();
  await assert.rejects(alice.engine.completeHandshake(stray.response), { message: 'Session ID mismatch' });

  // An answer to an older request leaves the newer one pending.
  const older = await alice.engine.createHandshake('alice', 'bob');
  const olderAnswer = await bob.engine.acceptHandshake(older, 'bob');
  const newer = await alice.engine.createHandshake('alice', 'bob');
  await assert.rejects(alice.engine.completeHandshake(olderAnswer.response), { message: 'Session ID mismatch' });
  assert.equal(alice.engine._pendingSessionId, newer.signedHandshake.payload.sessionId);
  const altered = clone((await bob.engine.acceptHandshake(newer, 'bob')).response);
  const genuine = clone(altered);
  altered.signedHandshake.payload.fromNickname = 'mallory';
  await assert.rejects(alice.engine.completeHandshake(altered), { message: 'Invalid response signature' });
  await alice.engine.completeHandshake(genuine);
  assert.equal(alice.engine.sessions.get('bob').sessionId, newer.signedHandshake.payload.sessionId);

  // An expired answer ends the pending handshake.
  const late = await alice.engine.createHandshake('alice', 'bob');
  const lateAnswer = (await bob.engine.acceptHandshake(late, 'bob')).response;
  alice.clock.shift(300001);
  await assert.rejects(alice.engine.completeHandshake(lateAnswer), { message: 'Response expired' });
  alice.clock.reset();
  await assert.rejects(alice.engine.completeHandshake(lateAnswer), { message: 'Session ID mismatch' });

  // A third user who signs an answer for the pending id in their own name.
  const asked = await alice.engine.createHandshake('alice', 'bob');
  const payload = { ...(await carol.engine.acceptHandshake(asked, 'bob')).response.signedHandshake.payload, fromNickname: 'carol' };
  const forged = {
    identityPubKey: await carol.engine.exportIdentityPublicKey(),
    sealingPubKey: null,
    ephemeralPubKey: payload.ephemeralPubKey,
    signedHandshake: { payload, signature: await carol.engine.signPayload(payload) },
  };
  await assert.rejects(alice.engine.completeHandshake(forged), { message: 'Response does not match the requested chat' });
  assert.ok(!alice.engine.hasSession('carol'));
});

test('the signed ephemeral key counts, not the outer copy', async () => {
  const [alice, bob] = await makeUsers('alice', 'bob');
  const decoy = (await alice.engine.createHandshake('alice', 'bob')).ephemeralPubKey;
  const half = await alice.engine.createHandshake('alice', 'bob');
  const accepted = await bob.engine.acceptHandshake({ ...half, ephemeralPubKey: decoy }, 'bob');
  await alice.engine.completeHandshake({ ...accepted.response, ephemeralPubKey: decoy });
  assert.equal(await bob.engine.decrypt(await alice.engine.encrypt('same key'), 'alice'), 'same key');
});

test('trust on first use: new, verified, changed, accepted', async () => {
  const [alice, bob] = await makeUsers('alice', 'Bob');
  const firstSeen = alice.clock.now() - 1000;
  alice.clock.freeze(firstSeen);
  const first = await connect(bob, alice);
  assert.deepEqual(host(first.accepted.tofuResult), { status: 'new', newFingerprint: first.accepted.peerFingerprint });
  assert.deepEqual(host(first.completed.tofuResult), { status: 'new', newFingerprint: first.completed.peerFingerprint });
  alice.clock.reset();
  const again = await connect(bob, alice);
  assert.equal(again.accepted.tofuResult.status, 'verified');
  assert.equal(again.completed.tofuResult.status, 'verified');

  // Bob makes a new identity: a new key under the same name.
  await bob.engine.recoverIdentity(bob.engine.generateMnemonic(), 'another password');
  const changed = await connect(bob, alice);
  assert.deepEqual(host(changed.accepted.tofuResult), {
    status: 'changed',
    newFingerprint: changed.accepted.peerFingerprint,
    savedFingerprint: first.accepted.peerFingerprint,
    firstSeen,
  });
  assert.notEqual(changed.accepted.peerFingerprint, first.accepted.peerFingerprint);
  assert.ok(alice.engine.hasSession('bob'), 'the session is derived; the caller decides');
  assert.equal((await alice.engine.storage.getFingerprint('bob')).fingerprint, first.accepted.peerFingerprint, 'record left as it was');

  await alice.engine.acceptNewFingerprint('BOB', changed.accepted.peerFingerprint);
  const after = await connect(bob, alice);
  assert.equal(after.accepted.tofuResult.status, 'verified');
});

test('switching peers and tearing sessions down', async () => {
  const [alice, bob, carol] = await makeUsers('alice', 'bob', 'carol');
  await connect(alice, bob);
  await connect(carol, alice);
  assert.equal(alice.engine.currentPeer, 'carol');
  assert.equal(alice.engine.setCurrentPeer('nobody'), false);
  assert.equal(alice.engine.currentPeer, 'carol');

  // Send counters follow each session across switches.
  assert.equal(alice.engine.setCurrentPeer('BOB'), true);
  assert.equal(alice.engine.peerNickname, 'bob');
  assert.equal((await alice.engine.encrypt('1')).aad.messageCounter, 0);
  assert.equal((await alice.engine.encrypt('2')).aad.messageCounter, 1);
  alice.engine.setCurrentPeer('carol');
  assert.equal((await alice.engine.encrypt('3')).aad.messageCounter, 0);
  alice.engine.setCurrentPeer('bob');
  const third = await alice.engine.encrypt('4');
  assert.equal(third.aad.messageCounter, 2);
  assert.equal(third.aad.to, 'bob');

  assert.ok(await alice.engine.hasOfflineKey('bob'));
  alice.engine.destroySession('Bob');
  assert.equal(alice.engine.hasSession('bob'), false);
  assert.equal(alice.engine.setCurrentPeer('bob'), false);
  assert.equal(alice.engine.currentPeer, null);
  assert.equal(alice.engine.sessionKey, null);
  assert.equal(alice.engine.sendCounter, 0);
  assert.equal(alice.engine.recvCounters.size, 0);
  await assert.rejects(alice.engine.encrypt('x'), { message: 'No session key' });
  assert.equal(await alice.engine.hasOfflineKey('bob'), false, 'the offline key goes with the chat');

  // Destroying every session keeps the offline keys.
  alice.engine.destroySession();
  assert.equal(alice.engine.sessions.size, 0);
  assert.equal(await alice.engine.hasOfflineKey('carol'), true);

  // Tearing down the pending handshake's peer drops it.
  const pending = await alice.engine.createHandshake('alice', 'Bob');
  const answer = await bob.engine.acceptHandshake(pending, 'bob');
  alice.engine.destroySession('carol');
  assert.ok(alice.engine._pendingSessionId);
  alice.engine.destroySession('bob');
  await assert.rejects(alice.engine.completeHandshake(answer.response), { message: 'Session ID mismatch' });
});

test('canonical JSON signs the same text for any member order', async () => {
  const alice = await makeUser('alice');
  const key = await alice.engine.exportIdentityPublicKey();
  const signature = await alice.engine.signPayload({ b: 1, a: [{ y: 2, x: 'é/"' }] });
  assert.equal(await alice.engine.verifyPayload({ a: [{ x: 'é/"', y: 2 }], b: 1 }, signature, key), true);
  assert.equal(await alice.engine.verifyPayload({ a: [{ x: 'é/"', y: 3 }], b: 1 }, signature, key), false);
  for (const badKey of ['', 'AAAA', 'not base64', null]) {
    assert.equal(await alice.engine.verifyPayload({ b: 1 }, signature, badKey), false);
  }
});

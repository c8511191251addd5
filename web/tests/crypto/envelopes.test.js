'use strict';
// Sealed envelopes, group keys, files and the proof of key possession.

const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { makeUser, makeUsers, connect, aesGcmOpen } = require('./fixtures.js');
const { loadEngine, host } = require('./load-engine.js');

const subtle = nodeCrypto.webcrypto.subtle;

async function pair() {
  const [alice, bob] = await makeUsers('alice', 'bob');
  await connect(alice, bob);
  return { alice, bob };
}

test('a sealed envelope opens for the recipient with exactly what went in', async () => {
  const { alice, bob } = await pair();
  const inner = await alice.engine.encrypt('{"text":"hi"}');
  const payload = { ...inner, msg_id: 'd3b07384-d9a0-4c9b-8d4e-1f2a3b4c5d6e' };
  const t = alice.clock.now();
  alice.clock.freeze(t);
  const sealed = await alice.engine.sealEnvelope('BOB', payload);
  const again = await alice.engine.sealEnvelope('bob', payload);
  assert.deepEqual(Object.keys(sealed), ['ephemeralPubKey', 'ciphertext', 'iv']);
  for (const field of Object.keys(sealed)) assert.notEqual(sealed[field], again[field], field);
  assert.equal(Buffer.from(sealed.ephemeralPubKey, 'base64').length, 65);

  const opened = await bob.engine.unsealEnvelope(sealed);
  assert.deepEqual(host(opened), { from: 'alice', timestamp: t, payload: JSON.parse(JSON.stringify(payload)) });
  assert.equal(await bob.engine.decrypt(opened.payload, opened.from), '{"text":"hi"}');

  // Independently: ECDH with Bob's sealing key, HKDF "crix.wolder.k5m" / "sealed-sender-envelope".
  const jwk = await subtle.exportKey('jwk', bob.engine.sealingKeyPair.privateKey);
  const ecdh = nodeCrypto.createECDH('prime256v1');
  ecdh.setPrivateKey(Buffer.from(jwk.d, 'base64url'));
  const shared = ecdh.computeSecret(Buffer.from(sealed.ephemeralPubKey, 'base64'));
  const key = Buffer.from(nodeCrypto.hkdfSync('sha256', shared, Buffer.from('crix.wolder.k5m'), 'sealed-sender-envelope', 32));
  const text = aesGcmOpen(key, Buffer.from(sealed.iv, 'base64'), Buffer.from(sealed.ciphertext, 'base64')).toString();
  assert.equal(text, JSON.stringify({ from: 'alice', timestamp: t, payload }));
});

test('sealing and unsealing refusals', async () => {
  const alice = await makeUser('alice');
  const bob = await makeUser('bob', { stored: true });
  await connect(alice, bob);
  const sealed = await alice.engine.sealEnvelope('bob', { n: 1 });
  const other = await alice.engine.sealEnvelope('bob', { n: 2 });
  await assert.rejects(alice.engine.sealEnvelope('carol', {}), { message: 'No peer sealing key - cannot seal (old client?)' });
  alice.engine.sessions.get('bob').peerSealingPubKey = null;
  await assert.rejects(alice.engine.sealEnvelope('bob', {}), { message: 'No peer sealing key - cannot seal (old client?)' });

  const locked = loadEngine().vismoCrypto;
  await assert.rejects(locked.unsealEnvelope(sealed), { message: 'No sealing key - cannot unseal' });

  // Altered fields fail with the Web Crypto error itself.
  const flipped = Buffer.from(sealed.ciphertext, 'base64');
  flipped[0] ^= 1;
  await assert.rejects(bob.engine.unsealEnvelope({ ...sealed, ciphertext: flipped.toString('base64') }), (e) => e.name === 'OperationError');
  await assert.rejects(bob.engine.unsealEnvelope({ ...sealed, ephemeralPubKey: other.ephemeralPubKey }), (e) => e.name === 'OperationError');

  // After Bob logs in again, envelopes sealed to his earlier key no longer open.
  assert.deepEqual(host(await bob.engine.unsealEnvelope(sealed)).payload, { n: 1 });
  await bob.engine.unlockIdentity(bob.password);
  await assert.rejects(bob.engine.unsealEnvelope(sealed));
});

test('group messages: IV from the counter, keys travel as 32 raw bytes', async () => {
  const creator = loadEngine().vismoCrypto;
  const member = loadEngine().vismoCrypto;
  const { sphereKey, sphereKeyRaw } = await creator.generateSphereKey();
  assert.equal(Buffer.from(sphereKeyRaw, 'base64').length, 32);
  const joined = await member.importSphereKey(sphereKeyRaw);
  assert.ok(joined.extractable);

  const zero = await creator.encryptSphereMessage('ciao sfera', sphereKey, 0);
  const one = await creator.encryptSphereMessage('ciao sfera', sphereKey, 1);
  assert.equal(zero.counter, 0);
  assert.equal(await member.decryptSphereMessage(zero.ciphertext, joined, 0), 'ciao sfera');
  await assert.rejects(member.decryptSphereMessage(zero.ciphertext, joined, 1));
  // The IVs are 0^4 ‖ counter (64-bit): both texts open under those IVs only.
  const raw = Buffer.from(sphereKeyRaw, 'base64');
  for (const [message, counter] of [[zero, 0n], [one, 1n], [await creator.encryptSphereMessage('big', sphereKey, 2 ** 40), 2n ** 40n]]) {
    const iv = Buffer.alloc(12);
    iv.writeBigUInt64BE(counter, 4);
    assert.ok(aesGcmOpen(raw, iv, Buffer.from(message.ciphertext, 'base64')).length > 0);
  }
  for (const bad of [-1, 1.5, 2 ** 53, '3', null]) {
    await assert.rejects(creator.encryptSphereMessage('x', sphereKey, bad), { message: 'Invalid counter' }, String(bad));
  }
  for (const bad of [Buffer.alloc(16).toString('base64'), 'not base64']) {
    await assert.rejects(member.importSphereKey(bad));
  }
});

test('files: body is IV ‖ ciphertext ‖ tag; metadata is authenticated in its order', async () => {
  const { alice, bob } = await pair();
  const bytes = nodeCrypto.randomBytes(1000);
  const { encryptedBlob, iv, metadata } = await alice.engine.encryptFile(bytes, 'image', 'Holiday.photo.JPG');
  assert.equal(encryptedBlob.size, bytes.length + 28);
  assert.equal(encryptedBlob.type, 'application/octet-stream');
  const body = Buffer.from(await encryptedBlob.arrayBuffer());
  assert.equal(body.subarray(0, 12).toString('base64'), iv);
  assert.deepEqual(Object.keys(metadata), ['type', 'name', 'size', 'timestamp', 'from', 'to', 'sessionId']);
  assert.equal(metadata.size, 1000);
  assert.equal(metadata.to, 'bob');

  const wire = JSON.parse(JSON.stringify(metadata)); // as it travels beside the message
  const file = await bob.engine.decryptFile(body, wire, 'alice');
  assert.equal(file.type, 'image/jpeg');
  assert.deepEqual(Buffer.from(await file.arrayBuffer()), bytes);
  assert.equal((await bob.engine.decryptFile(new Uint8Array(body), wire)).size, 1000, 'sender taken from the metadata');

  const cases = [
    ['name', { ...wire, name: 'other.jpg' }],
    ['size', { ...wire, size: 999 }],
    ['order', Object.fromEntries(Object.entries(wire).reverse())],
    ['protocolVersion already present', { ...wire, protocolVersion: '1.2' }],
  ];
  for (const [name, changed] of cases) {
    await assert.rejects(bob.engine.decryptFile(body, changed, 'alice'), { message: 'File decryption failed - data tampered or wrong key' }, name);
  }
  const cut = body.subarray(0, 20);
  await assert.rejects(bob.engine.decryptFile(cut, wire, 'alice'), { message: 'File decryption failed - data tampered or wrong key' });

  const loner = (await makeUsers('zed'))[0].engine;
  await assert.rejects(loner.encryptFile(bytes, 'file', 'a.bin'), { message: 'No session key' });
  await assert.rejects(loner.decryptFile(body, wire, 'alice'), { message: 'No session key for decryption' });
});

test('media type by the last extension of the name', () => {
  const engine = loadEngine().vismoCrypto;
  const cases = [
    ['photo.JPG', 'image/jpeg'],
    ['a.jpeg', 'image/jpeg'],
    ['archive.tar.png', 'image/png'],
    ['png', 'image/png'],
    ['x.gif', 'image/gif'],
    ['x.webp', 'image/webp'],
    ['x.svg', 'image/svg+xml'],
    ['x.mp4', 'video/mp4'],
    ['x.webm', 'video/webm'],
    ['x.MOV', 'video/quicktime'],
    ['x.mp3', 'audio/mpeg'],
    ['x.wav', 'audio/wav'],
    ['x.ogg', 'audio/ogg'],
    ['x.m4a', 'audio/mp4'],
    ['x.aac', 'audio/aac'],
    ['png.exe', 'application/octet-stream'],
    ['file.', 'application/octet-stream'],
    ['', 'application/octet-stream'],
    [undefined, 'application/octet-stream'],
    ['x.constructor', 'application/octet-stream'],
  ];
  for (const [name, type] of cases) assert.equal(engine.getMimeType('image', name), type, String(name));
});

test('proof of key possession verifies with Node over the exact compact text', async () => {
  const alice = await makeUser('Alice');
  const before = alice.clock.now();
  const proof = await alice.engine.createKeyPossessionProof('register-identity', 'ÄLICE/"x"');
  assert.deepEqual(Object.keys(proof), ['purpose', 'nickname', 'timestamp', 'nonce', 'signature']);
  assert.equal(proof.purpose, 'register-identity');
  assert.equal(proof.nickname, 'älice/"x"');
  assert.ok(Number.isInteger(proof.timestamp) && proof.timestamp >= before);
  assert.equal(Buffer.from(proof.nonce, 'base64').length, 16);
  const signature = Buffer.from(proof.signature, 'base64');
  assert.equal(signature.length, 64);

  const text = `{"purpose":"register-identity","nickname":"älice/\\"x\\"","timestamp":${proof.timestamp},"nonce":"${proof.nonce}"}`;
  const key = nodeCrypto.createPublicKey({ key: Buffer.from(await alice.engine.exportIdentityPublicKey(), 'base64'), format: 'der', type: 'spki' });
  const verify = (data) => nodeCrypto.verify('sha256', Buffer.from(data, 'utf8'), { key, dsaEncoding: 'ieee-p1363' }, signature);
  assert.equal(verify(text), true);
  assert.equal(verify(text.replace('register-identity', 'ws-register')), false);

  const second = await alice.engine.createKeyPossessionProof('ws-register', 'alice');
  assert.notEqual(second.nonce, proof.nonce);
});

'use strict';
// Identity lifecycle: create, unlock, recover, change password, delete.

const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { loadEngine, host } = require('./load-engine.js');

const subtle = nodeCrypto.webcrypto.subtle;

async function storedRecord(engine) {
  return host(await engine.vismoCrypto.storage.loadIdentity());
}

// Opens a stored record with Node's own primitives: PBKDF2-SHA-256 310000,
// HKDF "korvane.wrap.v1", AES-256-GCM. Returns the PKCS#8 bytes.
function unwrapIndependently(record, password) {
  const master = nodeCrypto.pbkdf2Sync(Buffer.from(password, 'utf8'), Buffer.from(record.salt, 'base64'), 310000, 32, 'sha256');
  const key = Buffer.from(nodeCrypto.hkdfSync('sha256', master, Buffer.alloc(16), 'korvane.wrap.v1', 32));
  const data = Buffer.from(record.encryptedPrivateKey, 'base64');
  const decipher = nodeCrypto.createDecipheriv('aes-256-gcm', key, Buffer.from(record.iv, 'base64'));
  decipher.setAuthTag(data.subarray(data.length - 16));
  return Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]);
}

test('create, then unlock on a fresh page with the same password', async () => {
  const device = loadEngine();
  const engine = device.vismoCrypto;
  assert.equal(await engine.hasIdentity(), false);
  assert.equal(engine.getFingerprint(), null);
  assert.equal(await engine.exportSealingPublicKey(), null);
  await assert.rejects(engine.exportIdentityPublicKey(), { message: 'No identity loaded' });

  const created = await engine.createIdentity('correct horse');
  assert.equal(created.mnemonic.length, 12);
  assert.equal(engine.validateMnemonic(created.mnemonic).valid, true);
  assert.match(created.fingerprint, /^([0-9A-F]{4}-){7}[0-9A-F]{4}$/);
  assert.equal(await engine.hasIdentity(), true);

  const record = await storedRecord(device);
  assert.deepEqual(Object.keys(record).sort(), ['createdAt', 'encryptedPrivateKey', 'id', 'iv', 'publicKey', 'salt', 'version']);
  assert.equal(record.version, '1.3');
  assert.equal(Buffer.from(record.salt, 'base64').length, 16);
  assert.equal(Buffer.from(record.iv, 'base64').length, 12);
  assert.equal(Buffer.from(record.publicKey, 'base64').length, 91);
  assert.equal(record.publicKey, await engine.exportIdentityPublicKey());

  // The wrap opens with an independent implementation and holds the pair's private key.
  const pkcs8 = unwrapIndependently(record, 'correct horse');
  const privateKey = nodeCrypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' });
  const derivedPublic = nodeCrypto.createPublicKey(privateKey).export({ format: 'der', type: 'spki' });
  assert.equal(derivedPublic.toString('base64'), record.publicKey);

  // Own fingerprint: SHA-256 over the raw point, unlike the SPKI form peers see.
  const raw = Buffer.from(await subtle.exportKey('raw', engine.identityKeyPair.publicKey));
  const rawFingerprint = nodeCrypto.createHash('sha256').update(raw).digest('hex').slice(0, 32).toUpperCase().match(/.{4}/g).join('-');
  assert.equal(created.fingerprint, rawFingerprint);
  assert.notEqual(await engine.calculateFingerprint(record.publicKey), created.fingerprint);

  const reloaded = loadEngine({ indexedDB: device.indexedDB }).vismoCrypto;
  assert.equal(reloaded.getFingerprint(), null);
  assert.equal(await reloaded.unlockIdentity('correct horse'), created.fingerprint);
  assert.equal(reloaded.getFingerprint(), created.fingerprint);
  assert.equal(await reloaded.exportIdentityPublicKey(), record.publicKey);
});

test('unlock failures leave the record and the keys in memory as they were', async () => {
  const device = loadEngine();
  const engine = device.vismoCrypto;
  await assert.rejects(engine.unlockIdentity('anything'), { message: 'No identity found' });
  const { fingerprint } = await engine.createIdentity('pw');
  const before = await storedRecord(device);
  const pairBefore = engine.identityKeyPair;
  const sealingBefore = await engine.exportSealingPublicKey();

  await assert.rejects(engine.unlockIdentity('PW'), { message: 'Invalid password' });
  await assert.rejects(engine.unlockIdentity(''), { message: 'Invalid password' });
  assert.deepEqual(await storedRecord(device), before);
  assert.equal(engine.identityKeyPair, pairBefore);
  assert.equal(await engine.exportSealingPublicKey(), sealingBefore);
  assert.equal(engine.getFingerprint(), fingerprint);

  // A damaged record reads as a wrong password.
  const damaged = [
    ['ciphertext bit flipped', (r) => ({ ...r, encryptedPrivateKey: flipFirstBit(r.encryptedPrivateKey) })],
    ['iv not Base64', (r) => ({ ...r, iv: '***' })],
    ['salt replaced', (r) => ({ ...r, salt: Buffer.alloc(16).toString('base64') })],
  ];
  for (const [name, damage] of damaged) {
    const { id, ...fields } = damage(before);
    await engine.storage.saveIdentity(fields);
    await assert.rejects(engine.unlockIdentity('pw'), { message: 'Invalid password' }, name);
  }
});

function flipFirstBit(base64) {
  const bytes = Buffer.from(base64, 'base64');
  bytes[0] ^= 1;
  return bytes.toString('base64');
}

test('a new unlock makes a new sealing key, the identity stays', async () => {
  const engine = loadEngine().vismoCrypto;
  const { fingerprint } = await engine.createIdentity('pw');
  const first = await engine.exportSealingPublicKey();
  assert.equal(await engine.unlockIdentity('pw'), fingerprint);
  const second = await engine.exportSealingPublicKey();
  assert.notEqual(second, first);
  assert.equal(Buffer.from(second, 'base64').length, 91);
});

test('change password: new wrap, old password refused, same fingerprint', async () => {
  const device = loadEngine();
  const engine = device.vismoCrypto;
  const created = await engine.createIdentity('old pw');
  // Start from a recovered record: the change must drop recoveredAt.
  assert.equal(await engine.recoverIdentity(created.mnemonic.join(' '), 'old pw'), created.fingerprint);
  const recovered = await storedRecord(device);
  assert.equal(typeof recovered.recoveredAt, 'number');

  await assert.rejects(engine.changePassword('wrong', 'new pw'), { message: 'Password attuale non corretta' });
  assert.deepEqual(await storedRecord(device), recovered);

  device.clock.shift(5);
  const result = await engine.changePassword('old pw', 'new pw');
  assert.deepEqual(host(result), { changed: true, fingerprint: created.fingerprint });
  const changed = await storedRecord(device);
  assert.equal(changed.recoveredAt, undefined);
  assert.equal(changed.passwordChangedAt, changed.createdAt);
  assert.ok(changed.createdAt > recovered.createdAt);
  assert.equal(changed.publicKey, recovered.publicKey);
  for (const field of ['salt', 'iv', 'encryptedPrivateKey']) assert.notEqual(changed[field], recovered[field], field);

  const fresh = loadEngine({ indexedDB: device.indexedDB }).vismoCrypto;
  await assert.rejects(fresh.unlockIdentity('old pw'), { message: 'Invalid password' });
  assert.equal(await fresh.unlockIdentity('new pw'), created.fingerprint);
  await assert.rejects(loadEngine().vismoCrypto.changePassword('a', 'b'), { message: 'Password attuale non corretta' });
});

test('recovery rebuilds the identity only with the creation password', async () => {
  const first = loadEngine();
  const created = await first.vismoCrypto.createIdentity('pw one');
  const createdRecord = await storedRecord(first);

  const cases = [
    ['same phrase and password', created.mnemonic.join(' '), 'pw one', true],
    ['phrase as a list, in capitals', created.mnemonic.map((w) => w.toUpperCase()), 'pw one', false],
    ['another password', created.mnemonic, 'pw two', false],
  ];
  for (const [name, phrase, password, same] of cases) {
    const device = loadEngine();
    const fingerprint = await device.vismoCrypto.recoverIdentity(phrase, password);
    const record = await storedRecord(device);
    assert.equal(record.recoveredAt, record.createdAt, name);
    assert.equal(record.publicKey === createdRecord.publicKey, same, name);
    assert.equal(fingerprint === created.fingerprint, same, name);
  }

  const device = loadEngine();
  await device.vismoCrypto.createIdentity('keep');
  const kept = await storedRecord(device);
  const invalid = [
    [created.mnemonic.slice(0, 11), 'Mnemonic must be 12 words'],
    [[...created.mnemonic.slice(0, 11), 'Qwerty'], 'Invalid word: Qwerty'],
  ];
  for (const [phrase, message] of invalid) {
    await assert.rejects(device.vismoCrypto.recoverIdentity(phrase, 'pw one'), { message });
  }
  assert.deepEqual(await storedRecord(device), kept);
});

test('two wraps of one key with one password share nothing', async () => {
  const device = loadEngine();
  const { mnemonic } = await device.vismoCrypto.createIdentity('pw');
  const a = await storedRecord(device);
  await device.vismoCrypto.recoverIdentity(mnemonic, 'pw');
  const b = await storedRecord(device);
  assert.equal(a.publicKey, b.publicKey);
  for (const field of ['salt', 'iv', 'encryptedPrivateKey']) assert.notEqual(a[field], b[field], field);
});

test('deleteIdentity removes the record and the identity, keeps the sealing pair', async () => {
  const engine = loadEngine().vismoCrypto;
  await engine.createIdentity('pw');
  const sealing = await engine.exportSealingPublicKey();
  await engine.deleteIdentity();
  assert.equal(await engine.hasIdentity(), false);
  assert.equal(engine.getFingerprint(), null);
  assert.equal(engine.identityKeyPair, null);
  assert.equal(await engine.exportSealingPublicKey(), sealing);
  await assert.rejects(engine.unlockIdentity('pw'), { message: 'No identity found' });
  await assert.rejects(engine.createKeyPossessionProof('ws-register', 'me'), { message: 'No identity loaded' });
});

test('a failed save leaves the identity in memory as it was', async () => {
  const engine = loadEngine().vismoCrypto;
  const { fingerprint } = await engine.createIdentity('pw');
  const pair = engine.identityKeyPair;
  const save = engine.storage.saveIdentity;
  engine.storage.saveIdentity = async () => {
    throw new Error('QuotaExceededError');
  };
  await assert.rejects(engine.createIdentity('other'), { message: 'QuotaExceededError' });
  engine.storage.saveIdentity = save;
  assert.equal(engine.identityKeyPair, pair);
  assert.equal(engine.getFingerprint(), fingerprint);
});

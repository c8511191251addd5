'use strict';
// Recovery phrase, seed and identity key derivation, and the P-256 arithmetic.

const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { loadEngine, host, ENGINE_SOURCE } = require('./load-engine.js');

const { vismoCrypto: engine, P256Math } = loadEngine();

// Published BIP39 vectors (128-bit entropy, passphrase "TREZOR").
const BIP39_VECTORS = [
  ['00000000000000000000000000000000', 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about', 'c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a3c4ab7c81b2f001698e7463b04'],
  ['7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f', 'legal winner thank year wave sausage worth useful legal winner thank yellow', '2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1069be3a3a5bd381ee6260e8d9739fce1f607'],
  ['80808080808080808080808080808080', 'letter advice cage absurd amount doctor acoustic avoid letter advice cage above', 'd71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30fa280f12eb2e47ed2ac03b5c462a0358d18d69fe4f985ec81778c1b370b652a8'],
  ['ffffffffffffffffffffffffffffffff', 'zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong', 'ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee327651a14c34e18231052e48c069'],
  ['9e885d952ad362caeb4efe34a8e91bd2', 'ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic', '274ddc525802f7c828d8ef7ddbcdc5304e87ac3535913611fbbfa986d0c9e5476c91689f9c8a54fd55bd38606aa6a8595ad213d4c9c9f9aca3fb217069a41028'],
  ['c0ba5a8e914111210f2bd131f3d5e08d', 'scheme spot photo card baby mountain device kick cradle pact join borrow', 'ea725895aaae8d4c1cf682c1bfd2d358d52ed9f0f0591131b559e2724bb234fca05aa9c02c57407e04ee9dc3b454aa63fbff483a8b11de949624b9f1831a9612'],
  ['f30f8c1da665478f49b001d94c5fc452', 'vessel ladder alter error federal sibling chat ability sun glass valve picture', '2aaa9242daafcee6aa9d7269f17d4efe271e1b9a529178d7dc139cd18747090bf9d60295d0ce74309a78852a9caadf0af48aae1c6253839624076224374bc63f'],
];

test('published BIP39 vectors: entropy to words, words to seed', async () => {
  for (const [entropy, phrase, seed] of BIP39_VECTORS) {
    assert.equal(engine.entropyToMnemonic(Buffer.from(entropy, 'hex')).join(' '), phrase);
    assert.deepEqual(host(engine.validateMnemonic(phrase)), { valid: true });
    const derived = await engine.mnemonicToSeed(phrase, 'TREZOR');
    assert.equal(Buffer.from(derived).toString('hex'), seed);
  }
});

test('generated phrases are twelve list words that validate', () => {
  const seen = new Set();
  for (let i = 0; i < 20; i++) {
    const words = engine.generateMnemonic();
    assert.equal(words.length, 12);
    assert.deepEqual(host(engine.validateMnemonic(words)), { valid: true });
    seen.add(words.join(' '));
  }
  assert.equal(seen.size, 20);
});

test('validateMnemonic reports the first failing check', () => {
  const good = BIP39_VECTORS[4][1];
  const words = good.split(' ');
  const cases = [
    ['11 words', words.slice(0, 11).join(' '), 'Mnemonic must be 12 words'],
    ['13 words', good + ' abandon', 'Mnemonic must be 12 words'],
    ['empty text', '   ', 'Mnemonic must be 12 words'],
    // The count is checked before any word is looked up.
    ['11 words with an unknown one', ['Xyzzy', ...words.slice(1, 11)], 'Mnemonic must be 12 words'],
    ['unknown word keeps its case', ['Ozone', 'Drill', 'Grabb', ...words.slice(3)].join(' '), 'Invalid word: Grabb'],
    ['first unknown word wins', [...words.slice(0, 10), 'foo', 'bar'], 'Invalid word: foo'],
    ['last word replaced', [...words.slice(0, 11), 'abandon'].join(' '), 'Invalid checksum'],
  ];
  for (const [name, phrase, error] of cases) {
    assert.deepEqual(host(engine.validateMnemonic(phrase)), { valid: false, error }, name);
  }
  // White space of any kind and amount separates words; capitals are fine.
  assert.deepEqual(host(engine.validateMnemonic('  ' + words.join(' \t\n ').toUpperCase() + "\n")), { valid: true });
});

test('the seed uses the words as given and the NFKD form of words and password', async () => {
  const phrase = BIP39_VECTORS[1][1];
  const lowerSeed = await engine.mnemonicToSeed(phrase, 'pw');
  const upperSeed = await engine.mnemonicToSeed(phrase.toUpperCase(), 'pw');
  assert.notDeepEqual(Buffer.from(upperSeed), Buffer.from(lowerSeed));
  // A list and a text with extra white space give the same seed.
  assert.deepEqual(Buffer.from(await engine.mnemonicToSeed(`  ${phrase.replace(/ /g, '\n  ')} `, 'pw')), Buffer.from(lowerSeed));
  assert.deepEqual(Buffer.from(await engine.mnemonicToSeed(phrase.split(' '), 'pw')), Buffer.from(lowerSeed));
  // Composed and decomposed passwords are the same passphrase.
  const composed = await engine.mnemonicToSeed(phrase, 'caf\u00e9');
  const decomposed = await engine.mnemonicToSeed(phrase, 'cafe\u0301');
  assert.deepEqual(Buffer.from(composed), Buffer.from(decomposed));
  const expected = nodeCrypto.pbkdf2Sync(phrase, 'mnemoniccafe\u0301', 2048, 64, 'sha512');
  assert.deepEqual(Buffer.from(composed), expected);
  // No password is the empty passphrase.
  assert.deepEqual(Buffer.from(await engine.mnemonicToSeed(phrase)), nodeCrypto.pbkdf2Sync(phrase, 'mnemonic', 2048, 64, 'sha512'));
});

const G = {
  x: 0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296n,
  y: 0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5n,
};
const TWO_G = {
  x: 0x7cf27b188d034f7e8a52380304b51ac3c08969e277f21b35a60b48fc47669978n,
  y: 0x07775510db8ed040293d9ac69f7430dbba7dade63ce982299e04b79d227873d1n,
};
const THREE_G = {
  x: 0x5ecbe4d1a6330a44c8f7ef951d4bf165e6c6b721efada985fb41661bc6e7fd6cn,
  y: 0x8734640c4998ff7e374b06ce1a64a2ecd82ab036384fb83d9a79b127a27d5032n,
};

test('P256Math scalar multiplication gives the known points', () => {
  const cases = [
    [1n, G],
    [2n, TWO_G],
    [3n, THREE_G],
    [P256Math.n - 1n, { x: G.x, y: P256Math.p - G.y }],
    [P256Math.n - 2n, { x: TWO_G.x, y: P256Math.p - TWO_G.y }],
    [P256Math.n, null],
    [0n, null],
  ];
  for (const [k, want] of cases) {
    const got = P256Math.scalarMultiply(k);
    if (want === null) assert.equal(got, null, `k = ${k}`);
    else assert.deepEqual(host({ x: got.x, y: got.y }), want, `k = ${k}`);
  }
  assert.equal(P256Math.pointAdd(G, { x: G.x, y: P256Math.p - G.y }), null);
  assert.equal(P256Math.pointAdd(null, P256Math.G), P256Math.G);
  assert.deepEqual(host(P256Math.G), G);
  assert.equal(P256Math.modInverse(-3n, 7n), 2n);
});

test('P256Math agrees with OpenSSL for random scalars', () => {
  for (let i = 0; i < 5; i++) {
    const ecdh = nodeCrypto.createECDH('prime256v1');
    ecdh.generateKeys();
    const d = P256Math.bytesToBigInt(ecdh.getPrivateKey());
    const Q = P256Math.scalarMultiply(d);
    const raw = Buffer.concat([Buffer.from([4]), P256Math.bigIntToBytes(Q.x), P256Math.bigIntToBytes(Q.y)]);
    assert.deepEqual(raw, ecdh.getPublicKey());
    assert.ok(P256Math.isOnCurve(Q));
  }
});

test('identity keys from scalars: reduction modulo n and the zero scalar', async () => {
  const n = P256Math.n;
  for (const [name, scalar] of [['zero', 0n], ['n', n]]) {
    await assert.rejects(engine.scalarToIdentityKey(P256Math.bigIntToBytes(scalar)), { message: 'Invalid private key' }, name);
  }
  // n + 1 reduces to 1, so the public key is G itself.
  const pair = await engine.scalarToIdentityKey(P256Math.bigIntToBytes(n + 1n));
  const jwk = await nodeCrypto.webcrypto.subtle.exportKey('jwk', pair.publicKey);
  assert.equal(jwk.x, Buffer.from(P256Math.bigIntToBytes(G.x)).toString('base64url'));
  assert.equal(jwk.y, Buffer.from(P256Math.bigIntToBytes(G.y)).toString('base64url'));
  const privateJwk = await nodeCrypto.webcrypto.subtle.exportKey('jwk', pair.privateKey);
  assert.equal(privateJwk.d, Buffer.from(P256Math.bigIntToBytes(1n)).toString('base64url'));
  assert.deepEqual(pair.privateKey.usages, ['sign']);
  assert.deepEqual(pair.publicKey.usages, ['verify']);
  assert.ok(pair.privateKey.extractable && pair.publicKey.extractable);
});

test('seed to identity key matches an independent derivation', async () => {
  const phrase = BIP39_VECTORS[5][1];
  const seed = await engine.mnemonicToSeed(phrase, 'hunter2');
  const pair = await engine.seedToIdentityKey(seed);
  // HKDF-SHA-256(seed, 32 zero bytes, info) reduced modulo n, then d·G by OpenSSL.
  const okm = Buffer.from(nodeCrypto.hkdfSync('sha256', seed, Buffer.alloc(32), 'vismo.identity.ecdsa.p256.v1', 32));
  const d = BigInt('0x' + okm.toString('hex')) % P256Math.n;
  const ecdh = nodeCrypto.createECDH('prime256v1');
  ecdh.setPrivateKey(P256Math.bigIntToBytes(d));
  const raw = Buffer.from(await nodeCrypto.webcrypto.subtle.exportKey('raw', pair.publicKey));
  assert.deepEqual(raw, ecdh.getPublicKey());
  // A signature of the derived private key verifies under the derived public key.
  const data = Buffer.from('proof');
  const sig = await nodeCrypto.webcrypto.subtle.sign({ name: 'ECDSA', hash: 'SHA-256' }, pair.privateKey, data);
  assert.ok(await nodeCrypto.webcrypto.subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, pair.publicKey, sig, data));
});

test('fingerprints: format, SPKI text and key object agree, raw form differs', async () => {
  const pair = await nodeCrypto.webcrypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, ['sign', 'verify']);
  const spki = Buffer.from(await nodeCrypto.webcrypto.subtle.exportKey('spki', pair.publicKey));
  const raw = Buffer.from(await nodeCrypto.webcrypto.subtle.exportKey('raw', pair.publicKey));
  const want = nodeCrypto.createHash('sha256').update(spki).digest('hex').slice(0, 32).toUpperCase().match(/.{4}/g).join('-');
  const fromText = await engine.calculateFingerprint(spki.toString('base64'));
  assert.equal(fromText, want);
  assert.match(fromText, /^([0-9A-F]{4}-){7}[0-9A-F]{4}$/);
  assert.equal(await engine.calculateFingerprint(pair.publicKey), want);
  assert.equal(await engine.calculateFingerprint(new Uint8Array(spki)), want);
  assert.equal(await engine.calculateFingerprint(spki.buffer.slice(spki.byteOffset, spki.byteOffset + spki.length)), want);
  assert.notEqual(await engine.calculateFingerprint(raw), want);
  for (const bad of [42, null, undefined, { type: 'public' }]) {
    await assert.rejects(engine.calculateFingerprint(bad), { message: 'Invalid publicKeyData type for fingerprint' });
  }
  await assert.rejects(engine.calculateFingerprint('not base64!'));
});

test('a damaged word list stops the engine from loading', () => {
  const cases = [
    ['a word missing', (s) => s.replace(' zoo\n', '\n'), 'BIP39 wordlist corrupted: expected 2048 words, got 2047'],
    ['a word added', (s) => s.replace(' zoo\n', ' zoo zoo\n'), 'BIP39 wordlist corrupted: expected 2048 words, got 2049'],
    ['two words swapped', (s) => s.replace('abandon ability', 'ability abandon'), /^BIP39 wordlist corrupted: /],
  ];
  for (const [name, damage, message] of cases) {
    const source = damage(ENGINE_SOURCE);
    assert.notEqual(source, ENGINE_SOURCE, name);
    let engineAfter;
    assert.throws(() => {
      engineAfter = loadEngine({ source });
    }, { message }, name);
    assert.equal(engineAfter, undefined);
  }
});

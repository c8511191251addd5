'use strict';
// Users run different engines: one side on Node's Web Crypto, the other in
// headless Chromium (crypto.js loaded by a page from a loopback server, the
// way the app loads it). Every format must pass between the two byte for byte.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const nodeCrypto = require('node:crypto');
const { makeUser } = require('../web/tests/crypto/fixtures.js');
const { launchShell } = require('./lib/shell.js');
const { launchBrowser } = require('./lib/browser.js');

const ENGINE = fs.readFileSync(path.join(__dirname, '..', 'web', 'crypto.js'));
const PAGE = '<!doctype html><meta charset="utf-8"><title>crypto</title><script src="/crypto.js"></script>';

function serve() {
  const server = http.createServer((req, res) => {
    const body = req.url === '/' ? PAGE : req.url === '/crypto.js' ? ENGINE : null;
    if (body === null) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': req.url === '/' ? 'text/html; charset=utf-8' : 'text/javascript; charset=utf-8' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('a Node engine and a Chromium engine talk in every format', async (t) => {
  const server = await serve();
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    server.close();
  });
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  assert.equal(await page.evaluate(() => typeof vismoCrypto), 'object');

  const alice = await makeUser('Alice');
  const bobFingerprint = await page.evaluate(async () => (await vismoCrypto.createIdentity('bob password')).fingerprint);
  const bobKey = await page.evaluate(() => vismoCrypto.exportIdentityPublicKey());

  // Handshake: Chromium verifies Node's signature and Node verifies Chromium's.
  const half = await alice.engine.createHandshake('Alice', 'bob');
  const accepted = await page.evaluate(async (h) => {
    const r = await vismoCrypto.acceptHandshake(h, 'bob');
    return { response: r.response, status: r.tofuResult.status, peerFingerprint: r.peerFingerprint };
  }, half);
  assert.equal(accepted.status, 'new');
  assert.equal(accepted.peerFingerprint, await alice.engine.calculateFingerprint(half.identityPubKey));
  const completed = await alice.engine.completeHandshake(accepted.response);
  assert.equal(completed.peerFingerprint, await alice.engine.calculateFingerprint(bobKey));
  // Bob's own fingerprint is over the raw point, computed in Chromium.
  const raw = nodeCrypto.createPublicKey({ key: Buffer.from(bobKey, 'base64'), format: 'der', type: 'spki' }).export({ format: 'jwk' });
  const point = Buffer.concat([Buffer.from([4]), Buffer.from(raw.x, 'base64url'), Buffer.from(raw.y, 'base64url')]);
  assert.equal(bobFingerprint, nodeCrypto.createHash('sha256').update(point).digest('hex').slice(0, 32).toUpperCase().match(/.{4}/g).join('-'));

  // Sealed live messages, Node to Chromium and back.
  const text = JSON.stringify({ id: 'm1', type: 'text', content: 'ciao 😀 "quotes" / \\ \u0001', timestamp: 1 });
  const sealed = await alice.engine.sealEnvelope('bob', { ...(await alice.engine.encrypt(text)), msg_id: 'm1' });
  const opened = await page.evaluate(async (env) => {
    const inner = await vismoCrypto.unsealEnvelope(env);
    return { from: inner.from, msgId: inner.payload.msg_id, text: await vismoCrypto.decrypt(inner.payload, inner.from) };
  }, sealed);
  assert.deepEqual(opened, { from: 'Alice', msgId: 'm1', text });
  const reply = await page.evaluate(async () => vismoCrypto.sealEnvelope('alice', await vismoCrypto.encrypt('risposta')));
  const replyInner = await alice.engine.unsealEnvelope(reply);
  assert.equal(replyInner.from, 'bob');
  assert.equal(await alice.engine.decrypt(replyInner.payload, replyInner.from), 'risposta');

  // Offline envelopes under the key both derived.
  const offline = await alice.engine.encryptOfflineEnvelope('bob', 'sei offline?');
  assert.equal(await page.evaluate((env) => vismoCrypto.decryptOfflineEnvelope(env, 'Alice'), offline.envelope), 'sei offline?');
  const offlineReply = await page.evaluate(async () => (await vismoCrypto.encryptOfflineEnvelope('alice', 'ora sì')).envelope);
  assert.equal(await alice.engine.decryptOfflineEnvelope(offlineReply, 'bob'), 'ora sì');

  // A file encrypted in Chromium opens in Node.
  const file = await page.evaluate(async () => {
    const bytes = new Uint8Array(4096).map((_, i) => (i * 31) & 255);
    const { encryptedBlob, metadata } = await vismoCrypto.encryptFile(bytes, 'image', 'pic.png');
    return { body: vismoCrypto.arrayBufferToBase64(await encryptedBlob.arrayBuffer()), metadata };
  });
  const blob = await alice.engine.decryptFile(Buffer.from(file.body, 'base64'), file.metadata, 'bob');
  assert.equal(blob.type, 'image/png');
  assert.deepEqual(Buffer.from(await blob.arrayBuffer()), Buffer.from(new Uint8Array(4096).map((_, i) => (i * 31) & 255)));

  // A group message from Chromium under a key made there.
  const group = await page.evaluate(async () => {
    const { sphereKey, sphereKeyRaw } = await vismoCrypto.generateSphereKey();
    return { raw: sphereKeyRaw, message: await vismoCrypto.encryptSphereMessage('sfera', sphereKey, 41) };
  });
  const sphereKey = await alice.engine.importSphereKey(group.raw);
  assert.equal(await alice.engine.decryptSphereMessage(group.message.ciphertext, sphereKey, 41), 'sfera');

  // The same phrase and password give the same identity key in both engines.
  const phrase = alice.engine.generateMnemonic().join(' ');
  const nodeKey = await (async () => {
    const pair = await alice.engine.seedToIdentityKey(await alice.engine.mnemonicToSeed(phrase, 'pässword'));
    return Buffer.from(await nodeCrypto.webcrypto.subtle.exportKey('spki', pair.publicKey)).toString('base64');
  })();
  const pageKey = await page.evaluate(async (p) => {
    const pair = await vismoCrypto.seedToIdentityKey(await vismoCrypto.mnemonicToSeed(p, 'pässword'));
    return vismoCrypto.arrayBufferToBase64(await crypto.subtle.exportKey('spki', pair.publicKey));
  }, phrase);
  assert.equal(pageKey, nodeKey);

  // A proof made in Chromium verifies with Node over the exact compact text.
  const proof = await page.evaluate(() => vismoCrypto.createKeyPossessionProof('ws-register', 'BOB'));
  const signed = `{"purpose":"ws-register","nickname":"bob","timestamp":${proof.timestamp},"nonce":"${proof.nonce}"}`;
  const key = nodeCrypto.createPublicKey({ key: Buffer.from(bobKey, 'base64'), format: 'der', type: 'spki' });
  assert.ok(nodeCrypto.verify('sha256', Buffer.from(signed), { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(proof.signature, 'base64')));

  // The stored record reloads in Chromium: unlock after a page reload.
  await page.reload();
  assert.equal(await page.evaluate(() => vismoCrypto.unlockIdentity('bob password')), bobFingerprint);
  assert.equal(await page.evaluate(() => vismoCrypto.hasOfflineKey('alice')), true);
  assert.deepEqual(pageErrors, []);
});

test("the desktop shell's web view runs the engine it serves", async (t) => {
  // The shell's web engine is an older Chromium than Debian's; the engine the
  // app serves from its asset store must work there too.
  const shell = await launchShell();
  t.after(() => shell.close());
  const page = shell.page;
  await page.waitForFunction(() => typeof window.vismoCrypto === 'object', null, { timeout: 30000 });

  const alice = await makeUser('Alice');
  const bobKey = await page.evaluate(async () => {
    await vismoCrypto.createIdentity('bob password');
    return vismoCrypto.exportIdentityPublicKey();
  });
  const half = await alice.engine.createHandshake('Alice', 'bob');
  const answer = await page.evaluate(async (h) => (await vismoCrypto.acceptHandshake(h, 'bob')).response, half);
  await alice.engine.completeHandshake(answer);

  const sealed = await alice.engine.sealEnvelope('bob', await alice.engine.encrypt('ciao dalla shell'));
  const opened = await page.evaluate(async (env) => {
    const inner = await vismoCrypto.unsealEnvelope(env);
    return vismoCrypto.decrypt(inner.payload, inner.from);
  }, sealed);
  assert.equal(opened, 'ciao dalla shell');
  const reply = await page.evaluate(async () => vismoCrypto.sealEnvelope('alice', await vismoCrypto.encrypt('ricevuto')));
  const inner = await alice.engine.unsealEnvelope(reply);
  assert.equal(await alice.engine.decrypt(inner.payload, inner.from), 'ricevuto');

  const offline = await alice.engine.encryptOfflineEnvelope('bob', 'offline');
  assert.equal(await page.evaluate((env) => vismoCrypto.decryptOfflineEnvelope(env, 'alice'), offline.envelope), 'offline');

  const proof = await page.evaluate(() => vismoCrypto.createKeyPossessionProof('register-identity', 'Bob'));
  const signed = `{"purpose":"register-identity","nickname":"bob","timestamp":${proof.timestamp},"nonce":"${proof.nonce}"}`;
  const key = nodeCrypto.createPublicKey({ key: Buffer.from(bobKey, 'base64'), format: 'der', type: 'spki' });
  assert.ok(nodeCrypto.verify('sha256', Buffer.from(signed), { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(proof.signature, 'base64')));
});

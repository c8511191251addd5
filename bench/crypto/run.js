'use strict';
// Benchmark of the cryptography engine in headless Chromium: each operation
// against the bare Web Crypto cost of the same primitives, measured in the
// same page and the same run, interleaved so drift hits both alike.
//
//   node bench/crypto/run.js [--rounds N]
//
// Goals: unlock within 1.1x of a bare 310000-iteration PBKDF2; encrypt+seal
// and unseal+decrypt each under 1 ms median. Prints a table and writes
// bench/results/crypto.json.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.join(__dirname, '..', '..');
const ENGINE = fs.readFileSync(path.join(ROOT, 'web', 'crypto.js'));
const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 200;
const SLOW_ROUNDS = Math.max(3, Math.min(15, Math.round(ROUNDS / 20)));

const FLAGS = ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Runs in the page.
async function benchInPage({ rounds, slowRounds }) {
  const subtle = crypto.subtle;
  const enc = new TextEncoder();
  const ECDH = { name: 'ECDH', namedCurve: 'P-256' };
  const ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
  const SHA = { name: 'ECDSA', hash: 'SHA-256' };

  async function hkdfKey(bits, salt, info, usages) {
    const base = await subtle.importKey('raw', bits, 'HKDF', false, ['deriveKey']);
    return subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt, info: enc.encode(info) }, base, { name: 'AES-GCM', length: 256 }, false, usages);
  }
  async function time(fn) {
    const start = performance.now();
    await fn();
    return performance.now() - start;
  }
  const results = {};
  async function pairOf(name, n, engineOp, bareOp) {
    const engine = [];
    const bare = [];
    for (let i = 0; i < n; i++) {
      engine.push(await time(engineOp));
      bare.push(await time(bareOp));
    }
    results[name] = { engine, bare };
  }

  const alice = vismoCrypto;
  const bob = new VismoCrypto(new VismoStorage());

  // Identity creation: phrase, 2048-round PBKDF2-SHA-512 seed, HKDF, d·G in
  // script, imports, the 310000-round wrap and the save.
  await pairOf('create', slowRounds, () => alice.createIdentity('alice pw'), async () => {
    const pw = await subtle.importKey('raw', enc.encode('phrase'), 'PBKDF2', false, ['deriveBits']);
    await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-512', salt: enc.encode('mnemonic'), iterations: 2048 }, pw, 512);
    const pw2 = await subtle.importKey('raw', enc.encode('alice pw'), 'PBKDF2', false, ['deriveBits']);
    await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: crypto.getRandomValues(new Uint8Array(16)), iterations: 310000 }, pw2, 256);
  });
  await alice.createIdentity('alice pw');
  await pairOf('unlock', slowRounds, () => alice.unlockIdentity('alice pw'), async () => {
    const pw = await subtle.importKey('raw', enc.encode('alice pw'), 'PBKDF2', false, ['deriveBits']);
    await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: crypto.getRandomValues(new Uint8Array(16)), iterations: 310000 }, pw, 256);
  });
  // Both engines share this page's database: Bob's record replaces Alice's,
  // which is already unlocked in memory.
  await bob.createIdentity('bob pw');

  // Bare handshake primitives.
  const signer = await subtle.generateKey(ECDSA, true, ['sign', 'verify']);
  const spki = await subtle.exportKey('spki', signer.publicKey);
  const peerEph = await subtle.generateKey(ECDH, true, ['deriveBits']);
  const payload = enc.encode('{"ephemeralPubKey":"' + 'A'.repeat(88) + '","expiry":1,"fromNickname":"a","protocolVersion":"1.3","sessionId":"' + '0'.repeat(32) + '","timestamp":1,"toNickname":"b"}');
  const sig = await subtle.sign(SHA, signer.privateKey, payload);
  const bareHalf = async () => {
    const eph = await subtle.generateKey(ECDH, true, ['deriveBits']);
    await subtle.exportKey('raw', eph.publicKey);
    await subtle.sign(SHA, signer.privateKey, payload);
    return eph;
  };
  const bareDerive = async (eph) => {
    const key = await subtle.importKey('spki', spki, ECDSA, false, ['verify']);
    await subtle.verify(SHA, key, sig, payload);
    const raw = await subtle.exportKey('raw', peerEph.publicKey);
    const pub = await subtle.importKey('raw', raw, ECDH, false, []);
    const shared = await subtle.deriveBits({ name: 'ECDH', public: pub }, eph.privateKey, 256);
    const base = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveBits']);
    const secret = await subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: enc.encode('m') }, base, 256);
    await hkdfKey(secret, new Uint8Array(16), 'l', ['encrypt', 'decrypt']);
  };

  let half;
  let answer;
  await pairOf('handshake: create half', rounds, async () => {
    half = await alice.createHandshake('alice', 'bob');
  }, bareHalf);
  await pairOf('handshake: accept (verify, answer, derive)', rounds, async () => {
    half = await alice.createHandshake('alice', 'bob');
    const start = performance.now();
    answer = (await bob.acceptHandshake(half, 'bob')).response;
    return performance.now() - start;
  }, async () => bareDerive(await bareHalf()));
  // The accept row above timed the initiator's half too; time it alone.
  results['handshake: accept (verify, answer, derive)'].engine = [];
  for (let i = 0; i < rounds; i++) {
    half = await alice.createHandshake('alice', 'bob');
    results['handshake: accept (verify, answer, derive)'].engine.push(await time(async () => {
      answer = (await bob.acceptHandshake(half, 'bob')).response;
    }));
  }
  const completeTimes = [];
  const completeBare = [];
  for (let i = 0; i < rounds; i++) {
    half = await alice.createHandshake('alice', 'bob');
    answer = (await bob.acceptHandshake(half, 'bob')).response;
    completeTimes.push(await time(() => alice.completeHandshake(answer)));
    const eph = await subtle.generateKey(ECDH, true, ['deriveBits']);
    completeBare.push(await time(() => bareDerive(eph)));
  }
  results['handshake: complete (verify, derive)'] = { engine: completeTimes, bare: completeBare };

  // Messages: the live session from the last handshake.
  alice.setCurrentPeer('bob');
  const text = JSON.stringify({ id: crypto.randomUUID(), type: 'text', content: 'Ciao, come stai? '.repeat(4), timestamp: Date.now() });
  const bareKey = await subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const sealPub = await subtle.exportKey('spki', bob.sealingKeyPair.publicKey);
  const sealKey = await subtle.importKey('spki', sealPub, ECDH, false, []);
  const aad = enc.encode('{"from":"alice","messageCounter":0,"protocolVersion":"1.3","sessionId":"' + '0'.repeat(32) + '","timestamp":1,"to":"bob"}');
  const bareSeal = async () => {
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const inner = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aad }, bareKey, enc.encode(text));
    const once = await subtle.generateKey(ECDH, true, ['deriveBits']);
    const shared = await subtle.deriveBits({ name: 'ECDH', public: sealKey }, once.privateKey, 256);
    const raw = await subtle.exportKey('raw', once.publicKey);
    const key = await hkdfKey(shared, new Uint8Array(15), 's', ['encrypt', 'decrypt']);
    const outerIv = crypto.getRandomValues(new Uint8Array(12));
    const outer = await subtle.encrypt({ name: 'AES-GCM', iv: outerIv }, key, new Uint8Array(inner.byteLength * 1.4 + 200));
    return { raw, outer, outerIv, key, inner, iv };
  };
  const sealedQueue = [];
  await pairOf('encrypt+seal', rounds, async () => {
    sealedQueue.push(await alice.sealEnvelope('bob', await alice.encrypt(text)));
  }, bareSeal);
  const bareSample = await bareSeal();
  await pairOf('unseal+decrypt', rounds, async () => {
    const inner = await bob.unsealEnvelope(sealedQueue.shift());
    await bob.decrypt(inner.payload, inner.from);
  }, async () => {
    const pub = await subtle.importKey('raw', bareSample.raw, ECDH, false, []);
    await subtle.deriveBits({ name: 'ECDH', public: pub }, bob.sealingKeyPair.privateKey, 256);
    await hkdfKey(new Uint8Array(32), new Uint8Array(15), 's', ['decrypt']);
    await subtle.decrypt({ name: 'AES-GCM', iv: bareSample.outerIv }, bareSample.key, bareSample.outer);
    await subtle.decrypt({ name: 'AES-GCM', iv: bareSample.iv, additionalData: aad }, bareKey, bareSample.inner);
  });
  return results;
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p90: at(0.9) };
}

async function main() {
  // Cross-origin isolation gives performance.now() its fine resolution.
  const isolation = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
  const server = http.createServer((req, res) => {
    if (req.url === '/crypto.js') res.writeHead(200, { 'Content-Type': 'text/javascript', ...isolation }).end(ENGINE);
    else res.writeHead(200, { 'Content-Type': 'text/html', ...isolation }).end('<!doctype html><script src="/crypto.js"></script>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium', args: FLAGS });
  try {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const version = browser.version();
    if (!(await page.evaluate(() => crossOriginIsolated))) console.warn('page not cross-origin isolated: timer resolution is 0.1 ms');
    const raw = await page.evaluate(benchInPage, { rounds: ROUNDS, slowRounds: SLOW_ROUNDS });
    const rows = Object.entries(raw).map(([name, { engine, bare }]) => {
      const e = stats(engine);
      const b = stats(bare);
      return { operation: name, rounds: e.n, medianMs: +e.median.toFixed(3), p90Ms: +e.p90.toFixed(3), bareMedianMs: +b.median.toFixed(3), ratio: +(e.median / b.median).toFixed(3) };
    });
    console.log(`Chromium ${version}, ${ROUNDS} rounds (${SLOW_ROUNDS} for create and unlock)`);
    console.table(rows);
    const get = (name) => rows.find((r) => r.operation === name);
    const goals = [
      ['unlock <= 1.1x bare PBKDF2-310000', get('unlock').ratio <= 1.1],
      ['encrypt+seal median < 1 ms', get('encrypt+seal').medianMs < 1],
      ['unseal+decrypt median < 1 ms', get('unseal+decrypt').medianMs < 1],
    ];
    for (const [goal, met] of goals) console.log(`${met ? 'met    ' : 'MISSED '} ${goal}`);
    const out = path.join(ROOT, 'bench', 'results');
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'crypto.json'), JSON.stringify({ chromium: version, date: new Date().toISOString(), rows, goals }, null, 2));
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});

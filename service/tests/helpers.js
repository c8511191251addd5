'use strict';
// Shared pieces of the service's integration tests: identities that sign
// key-possession proofs the way the client does, and WebSocket clients that
// collect what they receive.
const crypto = require('node:crypto');
const WebSocket = require('ws');

function makeIdentity(nickname) {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const spki = publicKey.export({ type: 'spki', format: 'der' }).toString('base64');
  const fingerprint = crypto.createHash('sha256').update(Buffer.from(spki, 'base64')).digest('hex')
    .slice(0, 32).toUpperCase().match(/.{4}/g).join('-');
  return { nickname, privateKey, spki, fingerprint };
}

// The proof of the shared design: ECDSA P-256 over the compact JSON of
// purpose, nickname, timestamp and nonce, as raw r||s in Base64.
function makeProof(identity, purpose, { nickname, timestamp, nonce, signer } = {}) {
  const n = (nickname ?? identity.nickname).toLowerCase();
  const t = timestamp ?? Date.now();
  const r = nonce ?? crypto.randomBytes(16).toString('base64');
  const text = JSON.stringify({ purpose, nickname: n, timestamp: t, nonce: r });
  const signature = crypto.sign('sha256', Buffer.from(text, 'utf8'),
    { key: (signer ?? identity).privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64');
  return { purpose, nickname: n, timestamp: t, nonce: r, signature };
}

async function postJson(url, body, headers = {}) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, json, text, headers: res.headers };
}

async function registerIdentity(svc, identity, proof) {
  return postJson(svc.origin + '/register-identity', {
    nickname: identity.nickname.toLowerCase(),
    identity_pub_key: identity.spki,
    fingerprint: identity.fingerprint,
    proof: proof === undefined ? makeProof(identity, 'register-identity') : proof,
  });
}

// A WebSocket client that keeps every message and lets a test wait for one.
class Client {
  constructor(url) {
    this.ws = new WebSocket(url, { maxPayload: 256 * 1024 * 1024 });
    this.messages = [];
    this.waiters = [];
    this.closed = new Promise((resolve) => this.ws.on('close', (code, reason) => resolve({ code, reason: String(reason) })));
    this.ws.on('error', () => {});
    this.ws.on('message', (data, isBinary) => {
      const msg = isBinary ? { binary: true } : JSON.parse(String(data));
      this.messages.push(msg);
      this.waiters = this.waiters.filter((w) => !w.check());
    });
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
  }

  send(msg) { this.ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)); }

  // Resolves with the first message not yet taken that matches; fails after
  // `ms` milliseconds.
  next(match, ms = 5000) {
    const pred = typeof match === 'string' ? (m) => m.type === match : match;
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          const i = this.messages.findIndex(pred);
          if (i < 0) return false;
          clearTimeout(waiter.timer);
          resolve(this.messages.splice(i, 1)[0]);
          return true;
        },
      };
      if (waiter.check()) return;
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no ${typeof match === 'string' ? match : 'matching'} message in ${ms} ms; have ${JSON.stringify(this.messages).slice(0, 500)}`));
      }, ms);
      this.waiters.push(waiter);
    });
  }

  // Asserts that nothing matching arrives within `ms`.
  async nothing(match, ms = 300) {
    await new Promise((r) => setTimeout(r, ms));
    const pred = typeof match === 'string' ? (m) => m.type === match : match;
    const found = this.messages.find(pred);
    if (found) throw new Error('unexpected message ' + JSON.stringify(found));
  }

  close() {
    this.ws.close();
    return this.closed;
  }
}

// A registered user: identity bound over HTTP, socket open and registered.
// A nickname used again on the same service reuses its identity.
async function connectUser(svc, nickname, { identity } = {}) {
  svc.identities ??= new Map();
  const known = identity ?? svc.identities.get(nickname.toLowerCase());
  const id = known ?? makeIdentity(nickname);
  svc.identities.set(nickname.toLowerCase(), id);
  if (!known) {
    const r = await registerIdentity(svc, id);
    if (r.status !== 200) throw new Error('registration failed: ' + r.text);
  }
  const client = new Client(`${svc.wsOrigin}/ws/user/${encodeURIComponent(nickname)}`);
  await client.opened;
  client.send({
    type: 'register', nickname, identity_pub_key: id.spki, fingerprint: id.fingerprint,
    proof: makeProof(id, 'ws-register', { nickname }),
  });
  await client.next('registered');
  client.identity = id;
  return client;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

module.exports = { makeIdentity, makeProof, postJson, registerIdentity, Client, connectUser, sleep };

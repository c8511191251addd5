'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { loadModule, makeApp } = require('./load');
const { makeUser, connect } = require('../crypto/fixtures.js');

// Stands in for the platform's WebSocket: records what the client sends and
// lets the test open and close it.
class FakeSocket {
  constructor(url) {
    this.url = url;
    this.readyState = FakeSocket.CONNECTING;
    this.sent = [];
    FakeSocket.made.push(this);
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({});
  }
  async open() {
    this.readyState = FakeSocket.OPEN;
    await this.onopen?.();
  }
}
Object.assign(FakeSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3, made: [] });

function withGlobals(values) {
  const saved = {};
  for (const [k, v] of Object.entries(values)) {
    saved[k] = Object.getOwnPropertyDescriptor(globalThis, k);
    Object.defineProperty(globalThis, k, { value: v, configurable: true, writable: true });
  }
  return () => {
    for (const [k, d] of Object.entries(saved)) {
      if (d) Object.defineProperty(globalThis, k, d);
      else delete globalThis[k];
    }
  };
}

test('the socket registers with a proof of key possession and keeps alive while open', async (t) => {
  const user = await makeUser('Zoë B');
  const restore = withGlobals({ WebSocket: FakeSocket, vismoCrypto: user.engine });
  t.mock.timers.enable({ apis: ['setInterval'] });
  try {
    const { CommunicationMixin } = await loadModule('communication.js');
    const app = makeApp(CommunicationMixin);
    app.myNickname = 'Zoë B';
    app.myFingerprint = user.fingerprint;
    FakeSocket.made.length = 0;

    const ws = app.connectWebSocket();
    assert.ok(ws.url.endsWith('/ws/user/Zo%C3%AB%20B'));
    assert.equal(app.connectWebSocket(), ws, 'no second socket while connecting');
    await ws.open();
    assert.equal(app.connectWebSocket(), ws, 'no second socket while open');
    assert.equal(FakeSocket.made.length, 1);

    const [register] = ws.sent;
    const publicKey = await user.engine.exportIdentityPublicKey();
    assert.deepEqual(Object.keys(register), ['type', 'nickname', 'identity_pub_key', 'fingerprint', 'proof']);
    assert.equal(register.type, 'register');
    assert.equal(register.nickname, 'Zoë B');
    assert.equal(register.identity_pub_key, publicKey);
    assert.equal(register.fingerprint, user.fingerprint);
    const { purpose, nickname, timestamp, nonce, signature } = register.proof;
    assert.deepEqual([purpose, nickname], ['ws-register', 'zoë b']);
    const signed = Buffer.from(JSON.stringify({ purpose, nickname, timestamp, nonce }), 'utf8');
    const key = nodeCrypto.createPublicKey({ key: Buffer.from(publicKey, 'base64'), format: 'der', type: 'spki' });
    assert.ok(nodeCrypto.verify('sha256', signed, { key, dsaEncoding: 'ieee-p1363' }, Buffer.from(signature, 'base64')));

    // The first ping goes out 25 s after the open, then every 25 s.
    t.mock.timers.tick(24999);
    assert.equal(ws.sent.length, 1);
    t.mock.timers.tick(1);
    assert.deepEqual(ws.sent.at(-1), { type: 'ping' });
    assert.equal(typeof app.metrics.lastPingTime, 'number');
    t.mock.timers.tick(25000);
    assert.equal(ws.sent.filter((m) => m.type === 'ping').length, 2);

    // After a close the timer is gone and nothing more is sent.
    ws.close();
    assert.equal(app.pingInterval, null);
    t.mock.timers.tick(100000);
    assert.equal(ws.sent.filter((m) => m.type === 'ping').length, 2);

    // A closed socket is replaced by a new one on the next connect.
    const again = app.connectWebSocket();
    assert.notEqual(again, ws);
    assert.equal(FakeSocket.made.length, 2);
  } finally {
    restore();
  }
});

test('a sealed send to the peer on screen never reuses its message counter', async () => {
  const [alice, bob] = await Promise.all([makeUser('alice'), makeUser('bob')]);
  await connect(alice, bob);
  // Bob's side learns alice's sealing key from the handshake; alice's side
  // holds bob's (the handshake half carries it).
  const restore = withGlobals({ WebSocket: FakeSocket, vismoCrypto: alice.engine, document: undefined });
  try {
    const { CommunicationMixin } = await loadModule('communication.js');
    const app = makeApp(CommunicationMixin);
    app.myNickname = 'alice';
    app.peerNickname = 'bob';
    const ws = new FakeSocket('x');
    ws.readyState = FakeSocket.OPEN;
    app.ws = ws;

    await app.sendSealedMessage('bob', JSON.stringify({ type: 'sphere_invite_e2e', data: {}, timestamp: Date.now() }));
    await app.sendSealedMessage('bob', JSON.stringify({ type: 'sphere_invite_e2e', data: {}, timestamp: Date.now() }));
    const plain = await alice.engine.encrypt(JSON.stringify({ id: 'x', type: 'text', content: 'after', timestamp: Date.now() }));
    assert.equal(plain.aad.messageCounter, 2);

    const seen = [];
    for (const frame of ws.sent) {
      const inner = await bob.engine.unsealEnvelope(frame.sealed_envelope);
      assert.equal(inner.from, 'alice');
      seen.push(JSON.parse(await bob.engine.decrypt(inner.payload, inner.from)).type);
    }
    seen.push(JSON.parse(await bob.engine.decrypt(plain, 'alice')).content);
    assert.deepEqual(seen, ['sphere_invite_e2e', 'sphere_invite_e2e', 'after']);
  } finally {
    restore();
  }
});

test('a sealed send needs a session and the peer\'s sealing key', async () => {
  const [alice, bob] = await Promise.all([makeUser('alice'), makeUser('bob')]);
  await connect(alice, bob);
  const restore = withGlobals({ vismoCrypto: alice.engine });
  try {
    const { CommunicationMixin } = await loadModule('communication.js');
    const app = makeApp(CommunicationMixin);
    await assert.rejects(app.sendSealedMessage('carol', '{}'), { message: 'No active session with carol. Start a chat first.' });
    alice.engine.sessions.get('bob').peerSealingPubKey = null;
    const before = alice.engine.currentPeer;
    await assert.rejects(app.sendSealedMessage('Bob', '{}'), { message: 'No sealing key for Bob. Session may be incomplete.' });
    assert.equal(alice.engine.currentPeer, before);
  } finally {
    restore();
  }
});

'use strict';
// Identity registration and socket registration with key-possession proofs.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('../../e2e/lib/service.js');
const { makeIdentity, makeProof, registerIdentity, postJson, Client, connectUser, sleep } = require('./helpers.js');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc?.stop(); });

test('registration binds a nickname to one key and refuses every bad proof', async () => {
  const alice = makeIdentity('Alice');
  const ok = await registerIdentity(svc, alice);
  assert.equal(ok.status, 200, ok.text);
  assert.equal(ok.json.nickname, 'alice');
  // The same key again (a new login) is fine.
  assert.equal((await registerIdentity(svc, alice)).status, 200);

  const thief = makeIdentity('alice');
  const taken = await registerIdentity(svc, thief);
  assert.equal(taken.status, 409);
  assert.equal(taken.json.code, 'IDENTITY_MISMATCH');

  const replayed = makeProof(alice, 'register-identity');
  assert.equal((await registerIdentity(svc, alice, replayed)).status, 200);

  const bob = makeIdentity('bob');
  const cases = [
    ['missing proof', null],
    ['replayed nonce', replayed],
    ['signed by another key', makeProof(bob, 'register-identity', { signer: thief })],
    ['other purpose', makeProof(bob, 'ws-register')],
    ['other nickname', makeProof(bob, 'register-identity', { nickname: 'carol' })],
    ['stale', makeProof(bob, 'register-identity', { timestamp: Date.now() - 301000 })],
    ['from the future', makeProof(bob, 'register-identity', { timestamp: Date.now() + 301000 })],
    ['garbled signature', { ...makeProof(bob, 'register-identity'), signature: 'AAAA' }],
  ];
  for (const [name, proof] of cases) {
    const r = await registerIdentity(svc, name === 'replayed nonce' ? alice : bob, proof);
    assert.equal(r.status, 403, name);
    assert.equal(r.json.code, 'BAD_PROOF', name);
    assert.ok(r.json.error, name);
  }
  // None of the refusals bound "bob".
  assert.equal((await registerIdentity(svc, bob)).status, 200);
});

test('registration refuses malformed requests with JSON errors', async () => {
  const id = makeIdentity('dave');
  const base = { nickname: 'dave', identity_pub_key: id.spki, fingerprint: id.fingerprint, proof: makeProof(id, 'register-identity') };
  const cases = [
    ['not JSON', '{"nickname":', 400],
    ['array', '[]', 400],
    ['bad nickname', { ...base, nickname: '../etc' }, 400],
    ['long nickname', { ...base, nickname: 'x'.repeat(33) }, 400],
    ['key not base64', { ...base, identity_pub_key: '***' }, 400],
    ['key not P-256', { ...base, identity_pub_key: Buffer.from('hello').toString('base64') }, 400],
    ['number for fingerprint', { ...base, fingerprint: 5 }, 400],
    ['body too large', JSON.stringify({ ...base, pad: 'x'.repeat(70 * 1024) }), 413],
  ];
  for (const [name, body, status] of cases) {
    const r = await postJson(svc.origin + '/register-identity', body);
    assert.equal(r.status, status, name);
    assert.ok(r.json && r.json.error, name + ': ' + r.text);
  }
});

test('a socket registers only with a fresh proof from the registered key', async () => {
  const erin = makeIdentity('Erin');
  assert.equal((await registerIdentity(svc, erin)).status, 200);
  const other = makeIdentity('Erin');
  const used = makeProof(erin, 'ws-register');

  const good = await connectUser(svc, 'Erin', { identity: erin });
  await good.close();

  const cases = [
    ['no proof', { identity_pub_key: erin.spki }],
    ['another key', { identity_pub_key: other.spki, proof: makeProof(other, 'ws-register') }],
    ['registered key, foreign signature', { identity_pub_key: erin.spki, proof: makeProof(erin, 'ws-register', { signer: other }) }],
    ['proof for the HTTP request', { identity_pub_key: erin.spki, proof: makeProof(erin, 'register-identity') }],
    ['stale', { identity_pub_key: erin.spki, proof: makeProof(erin, 'ws-register', { timestamp: Date.now() - 400000 }) }],
    ['nickname other than the path', { nickname: 'mallory', identity_pub_key: erin.spki, proof: makeProof(erin, 'ws-register') }],
    ['replay', { identity_pub_key: erin.spki, proof: used }],
  ];
  // The replayed proof is spent first by a good registration.
  const first = new Client(`${svc.wsOrigin}/ws/user/Erin`);
  await first.opened;
  first.send({ type: 'register', nickname: 'Erin', identity_pub_key: erin.spki, proof: used });
  await first.next('registered');

  for (const [name, fields] of cases) {
    const c = new Client(`${svc.wsOrigin}/ws/user/Erin`);
    await c.opened;
    c.send({ type: 'register', nickname: 'Erin', fingerprint: erin.fingerprint, ...fields });
    const err = await c.next('error');
    assert.equal(err.code, 'BAD_PROOF', name);
    const closed = await c.closed;
    assert.equal(closed.code, 1008, name);
  }
  // The good socket was never displaced by the refused ones.
  first.send({ type: 'ping' });
  await first.next('pong');
  await first.close();

  const stranger = new Client(`${svc.wsOrigin}/ws/user/nobody`);
  await stranger.opened;
  stranger.send({ type: 'register', nickname: 'nobody', identity_pub_key: other.spki, proof: makeProof(other, 'ws-register') });
  assert.equal((await stranger.next('error')).code, 'BAD_PROOF');
});

test('an unregistered socket neither sends nor receives relayed messages', async () => {
  const frank = await connectUser(svc, 'frank');
  const eve = new Client(`${svc.wsOrigin}/ws/user/grace`);
  await eve.opened;
  eve.send({ type: 'typing', to_nickname: 'frank', is_typing: true });
  assert.equal((await eve.next('error')).code, 'NOT_REGISTERED');
  await frank.nothing('typing');
  // Messages to "grace" do not reach the unregistered socket either.
  frank.send({ type: 'chat_request', to_nickname: 'grace' });
  await frank.next('user_not_found');
  await eve.nothing('chat_request');
  await Promise.all([frank.close(), eve.close()]);
});

test('a second registered socket under one nickname replaces the first', async () => {
  const id = makeIdentity('heidi');
  await registerIdentity(svc, id);
  const first = await connectUser(svc, 'heidi', { identity: id });
  const second = await connectUser(svc, 'heidi', { identity: id });
  assert.equal((await first.next('error')).code, 'REPLACED');
  await first.closed;
  const ivan = await connectUser(svc, 'ivan');
  ivan.send({ type: 'typing', to_nickname: 'HEIDI', is_typing: true });
  const got = await second.next('typing');
  assert.equal(got.from_nickname, 'ivan');
  await Promise.all([second.close(), ivan.close()]);
});

test('a socket that never registers is dropped', async () => {
  const quiet = await startService({ config: { register_timeout_seconds: 1 } });
  try {
    const c = new Client(`${quiet.wsOrigin}/ws/user/judy`);
    await c.opened;
    const t0 = Date.now();
    await c.closed;
    assert.ok(Date.now() - t0 < 5000);
  } finally {
    await quiet.stop();
  }
});

test('unsigned registration works only when the setting allows it', async () => {
  const lax = await startService({ config: { allow_unsigned_registration: true } });
  try {
    const id = makeIdentity('kim');
    const r = await registerIdentity(lax, id, null);
    assert.equal(r.status, 200, r.text);
    const c = new Client(`${lax.wsOrigin}/ws/user/kim`);
    await c.opened;
    c.send({ type: 'register', nickname: 'kim', identity_pub_key: id.spki });
    await c.next('registered');
    // A proof that is present must still hold.
    const c2 = new Client(`${lax.wsOrigin}/ws/user/kim`);
    await c2.opened;
    c2.send({ type: 'register', nickname: 'kim', identity_pub_key: id.spki, proof: makeProof(id, 'ws-register', { timestamp: 1 }) });
    assert.equal((await c2.next('error')).code, 'BAD_PROOF');
    await sleep(10);
    await c.close();
  } finally {
    await lax.stop();
  }
});

test('only a registered socket may send large frames', async () => {
  const big = 'x'.repeat(100 * 1024);
  const stranger = new Client(`${svc.wsOrigin}/ws/user/leo`);
  await stranger.opened;
  stranger.send({ type: 'register', nickname: 'leo', pad: big });
  assert.equal((await stranger.closed).code, 1009);

  const mia = await connectUser(svc, 'mia');
  const ned = await connectUser(svc, 'ned');
  mia.send({ type: 'encrypted_message', to_nickname: 'ned', ciphertext: big });
  assert.equal((await ned.next('encrypted_message')).ciphertext.length, big.length);
  await Promise.all([mia.close(), ned.close()]);
});

'use strict';
// The relay: every addressed type of the protocol, renamed answers, the
// sender filled in by the service, presence, rate limits and bad input.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('../../e2e/lib/service.js');
const { connectUser, Client, sleep } = require('./helpers.js');

let svc, alice, bob;
before(async () => {
  svc = await startService({ config: { rate_messages_per_second: 1000, rate_burst: 1000 } });
  alice = await connectUser(svc, 'Alice');
  bob = await connectUser(svc, 'Bob');
});
after(async () => {
  await svc?.stop();
});

const enc = { ciphertext: 'Y2lwaGVy', iv: 'aXY=', aad: { v: '1.3' } };
const handshake = {
  identity_pub_key: 'SPKI', ephemeral_pub_key: 'EPH', signed_handshake: { payload: {}, signature: 'SIG' },
  sealing_pub_key: 'SEAL', avatar: null,
};

// [sent type, received type, extra fields]
const addressed = [
  ['chat_request', 'chat_request', handshake],
  ['accept_request', 'request_accepted', handshake],
  ['reject_request', 'request_rejected', {}],
  ['cancel_request', 'request_cancelled', {}],
  ['encrypted_message', 'encrypted_message', { ...enc, msg_id: 'm1', media_id: 'abc', media_type: 'image', media_metadata: { size: 3 } }],
  ['read_receipt', 'read_receipt', {}],
  ['typing', 'typing', { is_typing: true }],
  ['edit_message', 'edit_message', enc],
  ['delete_message', 'delete_message', enc],
  ['end_chat', 'chat_ended', {}],
  ['offline_envelope', 'offline_envelope', { envelope: { ...enc, aad: { expiresAt: Date.now() + 60000 } }, msg_id: 'u1', ttl_key: '1h' }],
  ['call_request', 'call_request', {}],
  ['call_accept', 'call_accepted', {}],
  ['call_reject', 'call_rejected', { reason: 'busy' }],
  ['call_end', 'call_ended', {}],
  ['webrtc_offer', 'webrtc_offer', enc],
  ['webrtc_answer', 'webrtc_answer', enc],
  ['ice_candidate', 'ice_candidate', enc],
];

test('addressed messages reach the named user, renamed, with the sender set by the service', async () => {
  for (const [sent, received, fields] of addressed) {
    // The recipient is named in another letter case; the sender lies about itself.
    alice.send({ type: sent, to_nickname: 'bOB', from_nickname: 'Mallory', ...fields });
    const got = await bob.next(received);
    assert.equal(got.from_nickname, 'Alice', sent);
    assert.equal(got.to_nickname, undefined, sent);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(got[k], v, `${sent}.${k}`);
  }
});

test('a sealed message carries no sender in the clear', async () => {
  const sealed = { ciphertext: 'c', iv: 'i', aad: 'a', msg_id: 'x' };
  bob.send({ type: 'sealed_message', to_nickname: 'alice', sealed_envelope: sealed, msg_id: 'x', timestamp: 5, from_nickname: 'Carol' });
  const got = await alice.next('sealed_message');
  assert.deepEqual(got.sealed_envelope, sealed);
  assert.equal(got.from_nickname, undefined);
  assert.equal(got.from, undefined);
});

test('screen sharing is addressed with to and delivered with from', async () => {
  const cases = [
    ['screen_share_start', {}], ['screen_share_request', {}],
    ['screen_share_offer', { offer: { type: 'offer', sdp: 'v=0' } }],
    ['screen_share_answer', { answer: { type: 'answer', sdp: 'v=0' } }],
    ['screen_share_ice', { candidate: { candidate: 'c', sdpMid: '0' } }],
    ['screen_share_stop', {}],
  ];
  for (const [type, fields] of cases) {
    bob.send({ type, to: 'Alice', from: 'Mallory', ...fields });
    const got = await alice.next(type);
    assert.equal(got.from, 'Bob', type);
    assert.equal(got.to, undefined, type);
    for (const [k, v] of Object.entries(fields)) assert.deepEqual(got[k], v, `${type}.${k}`);
  }
});

test('ping is answered with pong', async () => {
  alice.send({ type: 'ping' });
  const pong = await alice.next('pong');
  assert.ok(Math.abs(pong.timestamp - Date.now()) < 60000);
});

test('a chat request to someone not connected answers user_not_found', async () => {
  alice.send({ type: 'chat_request', to_nickname: 'Nobody', ...handshake });
  const got = await alice.next('user_not_found');
  assert.equal(got.nickname, 'Nobody');
  // Other live signals to an absent user vanish without an answer.
  alice.send({ type: 'typing', to_nickname: 'nobody', is_typing: true });
  await alice.nothing((m) => m.type !== 'pong' && m.type !== 'typing');
});

test('chat peers learn when the other connects and goes away', async () => {
  const carol = await connectUser(svc, 'Carol');
  const dave = await connectUser(svc, 'Dave');
  const erin = await connectUser(svc, 'Erin');
  // Carol and Dave become chat peers by an accepted request; Erin only asks.
  carol.send({ type: 'chat_request', to_nickname: 'dave', ...handshake });
  await dave.next('chat_request');
  dave.send({ type: 'accept_request', to_nickname: 'Carol', ...handshake });
  await carol.next('request_accepted');
  erin.send({ type: 'chat_request', to_nickname: 'dave', ...handshake });
  await dave.next('chat_request');

  await dave.close();
  const offline = await carol.next('online_status');
  assert.deepEqual([offline.nickname, offline.is_online], ['Dave', false]);
  assert.equal((await carol.next('peer_disconnected')).from_nickname, 'Dave');
  await erin.nothing((m) => m.type === 'peer_disconnected' || m.type === 'online_status');

  const dave2 = await connectUser(svc, 'Dave', { identity: dave.identity });
  const online = await carol.next('online_status');
  assert.deepEqual([online.nickname, online.is_online], ['Dave', true]);
  const back = await dave2.next('online_status');
  assert.deepEqual([back.nickname, back.is_online], ['Carol', true]);

  // Ending the chat ends the presence notices.
  carol.send({ type: 'end_chat', to_nickname: 'dave' });
  await dave2.next('chat_ended');
  await dave2.close();
  await carol.nothing('peer_disconnected');
  await Promise.all([carol.close(), erin.close()]);
});

test('bad input is answered and the socket stays usable', async () => {
  const cases = [
    ['not JSON', 'hello', 'BAD_JSON'],
    ['truncated', '{"type":"typing"', 'BAD_JSON'],
    ['array', '[1,2]', 'BAD_MESSAGE'],
    ['no type', '{"to_nickname":"bob"}', 'BAD_MESSAGE'],
    ['type not a string', '{"type":5}', 'BAD_MESSAGE'],
    ['too deep', '{"type":"typing","x":' + '['.repeat(100) + ']'.repeat(100) + '}', 'BAD_JSON'],
    ['no recipient', '{"type":"typing","is_typing":true}', 'BAD_MESSAGE'],
    ['recipient not a string', '{"type":"typing","to_nickname":{"a":1}}', 'BAD_MESSAGE'],
    ['recipient path-like', '{"type":"typing","to_nickname":"../bob"}', 'BAD_MESSAGE'],
  ];
  for (const [name, text, code] of cases) {
    alice.send(text);
    const err = await alice.next('error');
    assert.equal(err.code, code, name);
  }
  alice.ws.send(Buffer.from([1, 2, 3]), { binary: true });
  assert.equal((await alice.next('error')).code, 'BAD_MESSAGE');
  // Unknown types are ignored without an answer.
  alice.send({ type: 'no_such_type', to_nickname: 'bob' });
  alice.send({ type: 'sphere_no_such_type' });
  await alice.nothing('error');
  alice.send({ type: 'ping' });
  await alice.next('pong');
});

test('an oversize frame closes that socket only', async () => {
  const small = await startService({ config: { max_ws_message_bytes: 4096 } });
  try {
    const a = await connectUser(small, 'frank');
    const b = await connectUser(small, 'grace');
    a.send({ type: 'typing', to_nickname: 'grace', pad: 'x'.repeat(5000) });
    const closed = await a.closed;
    assert.equal(closed.code, 1009);
    b.send({ type: 'ping' });
    await b.next('pong');
    await b.close();
  } finally {
    await small.stop();
  }
});

test('too many messages are answered with rate_limited and the socket stays open', async () => {
  const strict = await startService({ config: { rate_messages_per_second: 2, rate_burst: 10 } });
  try {
    const a = await connectUser(strict, 'heidi');
    const b = await connectUser(strict, 'ivan');
    for (let i = 0; i < 30; i++) a.send({ type: 'typing', to_nickname: 'ivan', is_typing: i % 2 === 0 });
    const notice = await a.next('rate_limited');
    assert.ok(notice.retry_after_ms > 0);
    await sleep(300);
    const delivered = b.messages.filter((m) => m.type === 'typing').length;
    // The burst (less the register message) passes; most of the rest is dropped.
    assert.ok(delivered >= 8 && delivered < 20, `delivered ${delivered}`);
    // After a pause the user can send again.
    await sleep(1100);
    a.send({ type: 'read_receipt', to_nickname: 'ivan' });
    await b.next('read_receipt');
    await Promise.all([a.close(), b.close()]);
  } finally {
    await strict.stop();
  }
});

test('connections per address are limited', async () => {
  const tight = await startService({ config: { max_connections_per_address: 3 } });
  try {
    const open = [];
    for (let i = 0; i < 3; i++) {
      const c = new Client(`${tight.wsOrigin}/ws/user/u${i}`);
      await c.opened;
      open.push(c);
    }
    const extra = new Client(`${tight.wsOrigin}/ws/user/u9`);
    await assert.rejects(extra.opened);
    await open[0].close();
    await sleep(100);
    const again = new Client(`${tight.wsOrigin}/ws/user/u8`);
    await again.opened;
    open.push(again);
    for (const c of open) c.ws.terminate();
  } finally {
    await tight.stop();
  }
});

test('a client that stops reading is disconnected instead of growing the queue', async () => {
  const bounded = await startService({ config: { send_queue_max_messages: 50, send_queue_max_bytes: 1 << 20, rate_messages_per_second: 100000, rate_burst: 100000 } });
  try {
    const sender = await connectUser(bounded, 'judy');
    const sink = await connectUser(bounded, 'kim');
    sink.ws._socket.pause();  // the receiving client stops reading
    const pad = 'x'.repeat(32 * 1024);
    for (let i = 0; i < 400; i++) {
      sender.send({ type: 'typing', to_nickname: 'kim', pad });
      if (i % 50 === 0) await sleep(20);
    }
    // Let the service read everything the sender wrote before the sink
    // reads again.
    for (let i = 0; i < 100 && sender.ws.bufferedAmount > 0; i++) await sleep(50);
    await sleep(500);
    sink.ws._socket.resume();
    await sink.closed;
    // The sender is unaffected.
    sender.send({ type: 'ping' });
    await sender.next('pong');
    await sender.close();
  } finally {
    await bounded.stop();
  }
});

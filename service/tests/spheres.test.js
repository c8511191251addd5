'use strict';
// The sphere manager over real sockets: creation, joining by token and by
// name, messages and calls, and every way a sphere ends.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startService } = require('../../e2e/lib/service.js');
const { connectUser, postJson, sleep } = require('./helpers.js');

const sha256 = (t) => crypto.createHash('sha256').update(t, 'utf8').digest('hex');

// Alice creates a sphere and enters it; Bob joins with the first invitation.
async function openSphere(svc, id = 'sphere_' + Date.now() + '_abc') {
  const alice = await connectUser(svc, 'Alice');
  const bob = await connectUser(svc, 'Bob');
  alice.send({ type: 'sphere_create', sphere_id: id, theme: 'green', name: 'Squad' });
  const created = await alice.next('sphere_created');
  assert.equal(created.sphere.id, id);
  assert.equal(created.sphere.name, 'Squad');
  assert.equal(created.sphere.creator, 'Alice');
  assert.equal(created.sphere.token_count, 3);
  assert.equal(created.invite_tokens.length, 2);
  alice.send({ type: 'sphere_join_token', sphere_id: id, token: created.my_token });
  const aj = await alice.next('sphere_joined');
  assert.equal(aj.token_hash, sha256(created.my_token));
  assert.equal(aj.sphere.status, 'waiting');
  bob.send({ type: 'sphere_join_token', sphere_id: id, token: created.invite_tokens[0] });
  const bj = await bob.next('sphere_joined');
  assert.equal(bj.token_hash, sha256(created.invite_tokens[0]));
  assert.equal(bj.sphere.status, 'active');
  const told = await alice.next('sphere_token_joined');
  assert.deepEqual([told.sphere_id, told.connected_count, told.status], [id, 2, 'active']);
  return { id, alice, bob, created, aliceHash: aj.token_hash, bobHash: bj.token_hash };
}

test('members exchange messages and call signalling through the sphere', async () => {
  const svc = await startService();
  try {
    const { id, alice, bob, aliceHash, bobHash } = await openSphere(svc);
    alice.send({ type: 'sphere_message', sphere_id: id, token_hash: aliceHash, msg_id: 'smsg_1', ciphertext: 'AAA', counter: 1, from_nickname: 'Bob' });
    const got = await bob.next('sphere_message');
    assert.deepEqual([got.from_nickname, got.msg_id, got.ciphertext, got.counter], ['Alice', 'smsg_1', 'AAA', 1]);
    assert.equal((await alice.next('sphere_message_ack')).msg_id, 'smsg_1');
    await alice.nothing('sphere_message');

    // Bob cannot speak with Alice's token hash.
    bob.send({ type: 'sphere_message', sphere_id: id, token_hash: aliceHash, msg_id: 'x', ciphertext: 'B' });
    assert.equal((await bob.next('error')).code, 'NOT_A_MEMBER');
    await alice.nothing('sphere_message');

    const calls = [
      [alice, bob, { type: 'sphere_call_start', sphere_id: id, token_hash: aliceHash, caller: 'Alice', started_at: 1 }],
      [bob, alice, { type: 'sphere_call_accept', sphere_id: id, token_hash: bobHash, accepter: 'Bob' }],
      [alice, bob, { type: 'sphere_call_offer', sphere_id: id, to_nickname: 'bob', offer: { type: 'offer', sdp: 'v=0' } }],
      [bob, alice, { type: 'sphere_call_answer', sphere_id: id, to_nickname: 'Alice', answer: { type: 'answer', sdp: 'v=0' } }],
      [alice, bob, { type: 'sphere_call_ice', sphere_id: id, to_nickname: 'Bob', candidate: { candidate: 'c' } }],
      [bob, alice, { type: 'sphere_call_reject', sphere_id: id, token_hash: bobHash, rejecter: 'Bob' }],
      [bob, alice, { type: 'sphere_call_end', sphere_id: id, token_hash: bobHash, ender: 'Bob' }],
    ];
    for (const [from, to, msg] of calls) {
      from.send(msg);
      const m = await to.next(msg.type);
      assert.equal(m.from_nickname, from === alice ? 'Alice' : 'Bob', msg.type);
      for (const k of ['offer', 'answer', 'candidate', 'caller', 'accepter', 'ender', 'rejecter'])
        if (k in msg) assert.deepEqual(m[k], msg[k], msg.type + '.' + k);
      await from.nothing(msg.type, 50);
    }
  } finally {
    await svc.stop();
  }
});

test('every ending destroys the sphere for all members with its reason', async () => {
  const svc = await startService({ config: { sphere_heartbeat_timeout_seconds: 4 } });
  try {
    const cases = [
      ['leave', async (s) => s.bob.send({ type: 'sphere_leave', sphere_id: s.id, token_hash: s.bobHash }), 'user_left'],
      ['beacon', async (s) => {
        const r = await postJson(svc.origin + '/api/sphere-leave', JSON.stringify({ type: 'sphere_leave', sphere_id: s.id, token_hash: s.bobHash }),
          { 'Content-Type': 'text/plain;charset=UTF-8', Origin: 'vismo://localhost' });
        assert.equal(r.status, 200);
        assert.equal(r.headers.get('access-control-allow-origin'), 'vismo://localhost');
        assert.equal(r.headers.get('access-control-allow-credentials'), 'true');
      }, 'user_left'],
      ['disconnect', async (s) => { s.bob.ws.terminate(); }, 'user_disconnected'],
      ['replayed token', async (s, svc2) => {
        const eve = await connectUser(svc2, 'Eve');
        eve.send({ type: 'sphere_join_token', sphere_id: s.id, token: s.created.invite_tokens[0] });
        assert.ok((await eve.next('sphere_joined')).error);
        await eve.close();
      }, 'token_replay_attack'],
      ['silence', async (s) => {
        // Alice keeps beating; Bob does not.
        for (let i = 0; i < 9; i++) {
          s.alice.send({ type: 'sphere_heartbeat', sphere_id: s.id, token_hash: s.aliceHash });
          await sleep(700);
        }
      }, 'heartbeat_timeout'],
    ];
    for (const [name, act, reason] of cases) {
      const s = await openSphere(svc, 'sphere_' + name.replace(/ /g, '_'));
      await act(s, svc);
      // The silent member is told why before the sphere ends.
      if (name === 'silence') assert.equal((await s.bob.next('sphere_heartbeat_timeout', 12000)).sphere_id, s.id);
      const receivers = name === 'disconnect' ? [s.alice] : [s.alice, s.bob];
      for (const c of receivers) {
        const d = await c.next('sphere_destroyed', 12000);
        assert.deepEqual([d.sphere_id, d.reason], [s.id, reason], name);
      }
      // The sphere is gone: a further message reaches nobody.
      s.alice.send({ type: 'sphere_message', sphere_id: s.id, token_hash: s.aliceHash, msg_id: 'late', ciphertext: 'x' });
      assert.equal((await s.alice.next('error')).code, 'NOT_A_MEMBER', name);
      s.alice.ws.terminate();
      s.bob.ws.terminate();
      await sleep(100);
    }
  } finally {
    await svc.stop();
  }
});

test('a sphere warns before it expires and then ends', async () => {
  const svc = await startService({ config: { sphere_lifetime_seconds: 8, sphere_warning_seconds: 4 } });
  try {
    const s = await openSphere(svc);
    const beat = setInterval(() => {
      s.alice.send({ type: 'sphere_heartbeat', sphere_id: s.id, token_hash: s.aliceHash });
      s.bob.send({ type: 'sphere_heartbeat', sphere_id: s.id, token_hash: s.bobHash });
    }, 500);
    try {
      const warn = await s.bob.next('sphere_expiring', 10000);
      assert.ok(warn.remaining_seconds > 0 && warn.remaining_seconds <= 4, String(warn.remaining_seconds));
      assert.equal((await s.alice.next('sphere_destroyed', 10000)).reason, 'expired');
      assert.equal((await s.bob.next('sphere_destroyed', 6000)).reason, 'expired');
    } finally {
      clearInterval(beat);
    }
  } finally {
    await svc.stop();
  }
});

test('joining by name needs an accepted chat with a member; refusals are answered', async () => {
  const svc = await startService();
  try {
    const s = await openSphere(svc);
    const carol = await connectUser(svc, 'Carol');
    const dave = await connectUser(svc, 'Dave');
    // Alice and Carol hold a chat.
    carol.send({ type: 'chat_request', to_nickname: 'alice' });
    await s.alice.next('chat_request');
    s.alice.send({ type: 'accept_request', to_nickname: 'carol' });
    await carol.next('request_accepted');

    const refused = [
      [dave, { type: 'sphere_join', sphere_id: s.id }, 'Not invited'],
      [dave, { type: 'sphere_join', sphere_id: 'sphere_none' }, 'Sphere not found'],
      [dave, { type: 'sphere_join_token', sphere_id: s.id, token: 'guess' }, 'Invalid token'],
      [s.bob, { type: 'sphere_join_token', sphere_id: s.id, token: s.created.invite_tokens[1] }, 'Already a member'],
      [dave, { type: 'sphere_create', sphere_id: s.id }, 'Sphere already exists'],
    ];
    for (const [who, msg, error] of refused) {
      who.send(msg);
      const answer = await who.next(msg.type === 'sphere_create' ? 'sphere_created' : 'sphere_joined');
      assert.equal(answer.error, error, JSON.stringify(msg));
    }
    carol.send({ type: 'sphere_join', sphere_id: s.id });
    const joined = await carol.next('sphere_joined');
    assert.equal(joined.sphere.connected_tokens, 3);
    assert.deepEqual(joined.sphere.members, ['Alice', 'Carol']);
    const told = await s.alice.next('sphere_member_joined');
    assert.deepEqual([told.nickname, told.status], ['Carol', 'active']);
    // Carol speaks with the token hash she was given.
    carol.send({ type: 'sphere_message', sphere_id: s.id, token_hash: joined.token_hash, msg_id: 'c1', ciphertext: 'Q' });
    assert.equal((await s.bob.next('sphere_message')).from_nickname, 'Carol');

    // A refusal of an invitation goes to the inviter.
    dave.send({ type: 'sphere_reject', sphere_id: s.id, inviter: 'alice' });
    const result = await s.alice.next('sphere_invite_result');
    assert.ok(result.error);
    // A beacon with a wrong token hash ends nothing.
    const r = await postJson(svc.origin + '/api/sphere-leave', { type: 'sphere_leave', sphere_id: s.id, token_hash: sha256('x') });
    assert.equal(r.status, 200);
    await s.alice.nothing('sphere_destroyed');
  } finally {
    await svc.stop();
  }
});

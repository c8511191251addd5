'use strict';
// Offline envelopes: held durably for an absent user, delivered in order and
// once when that user registers, expired ones dropped; a restart loses none.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { startService } = require('../../e2e/lib/service.js');
const { makeIdentity, registerIdentity, connectUser, sleep } = require('./helpers.js');

function envelope(n, expiresAt) {
  return { ciphertext: 'c' + n, iv: 'iv' + n, aad: { type: 'offline_envelope', expiresAt, offlineCounter: n } };
}

test('envelopes for an absent user survive a restart and arrive in order, once', async () => {
  const svc = await startService();
  try {
    const bob = makeIdentity('Bob');
    assert.equal((await registerIdentity(svc, bob)).status, 200);
    const alice = await connectUser(svc, 'Alice');
    const far = Date.now() + 3600000;
    const sent = [
      { msg_id: 'u1', ttl_key: '1h', envelope: envelope(1, far) },
      { msg_id: 'u2', ttl_key: '10min', envelope: envelope(2, Date.now() + 1500) },  // expires while away
      { msg_id: 'u3', ttl_key: '6h', envelope: envelope(3, far) },
      { msg_id: 'u4', ttl_key: '1h', envelope: envelope(4, Date.now() - 1) },        // already stale
      { msg_id: 'u5', ttl_key: '30min', envelope: envelope(5, far) },
    ];
    for (const s of sent) alice.send({ type: 'offline_envelope', to_nickname: 'BOB', ...s });
    // A chat request in between shows the envelopes were taken in.
    alice.send({ type: 'ping' });
    await alice.next('pong');
    await alice.close();

    await svc.restart();
    await sleep(1600);
    const bob1 = await connectUser(svc, 'Bob', { identity: bob });
    const got = [];
    for (let i = 0; i < 3; i++) got.push(await bob1.next('offline_envelope'));
    assert.deepEqual(got.map((m) => m.msg_id), ['u1', 'u3', 'u5']);
    for (const m of got) {
      assert.equal(m.from_nickname, 'Alice');
      assert.deepEqual(m.envelope, sent.find((s) => s.msg_id === m.msg_id).envelope);
    }
    await bob1.nothing('offline_envelope');
    await bob1.close();

    // Delivered means gone, also across another restart.
    await svc.restart();
    const bob2 = await connectUser(svc, 'Bob', { identity: bob });
    await bob2.nothing('offline_envelope', 500);
    await bob2.close();
  } finally {
    await svc.stop();
  }
});

test('an envelope for a connected user is delivered at once; bad ones are refused', async () => {
  const svc = await startService({ config: { max_offline_envelopes_per_user: 2, max_offline_envelope_bytes: 2048 } });
  try {
    const alice = await connectUser(svc, 'alice');
    const carol = await connectUser(svc, 'carol');
    alice.send({ type: 'offline_envelope', to_nickname: 'carol', msg_id: 'live', envelope: envelope(1, Date.now() + 60000) });
    assert.equal((await carol.next('offline_envelope')).msg_id, 'live');
    await carol.close();
    await sleep(100);

    const cases = [
      ['unknown user', { to_nickname: 'nobody', envelope: envelope(1, Date.now() + 60000) }, 'USER_UNKNOWN'],
      ['no envelope', { to_nickname: 'carol' }, 'BAD_MESSAGE'],
      ['envelope not an object', { to_nickname: 'carol', envelope: 'x' }, 'BAD_MESSAGE'],
      ['too large', { to_nickname: 'carol', envelope: { ...envelope(1, Date.now() + 60000), ciphertext: 'x'.repeat(4096) } }, 'TOO_LARGE'],
    ];
    for (const [name, fields, code] of cases) {
      alice.send({ type: 'offline_envelope', msg_id: name, ...fields });
      assert.equal((await alice.next('error')).code, code, name);
    }
    // The mailbox holds a bounded number per recipient.
    for (const id of ['a', 'b', 'c']) {
      alice.send({ type: 'offline_envelope', to_nickname: 'carol', msg_id: id, envelope: envelope(1, Date.now() + 60000) });
    }
    assert.equal((await alice.next('error')).code, 'MAILBOX_FULL');
    await alice.close();
  } finally {
    await svc.stop();
  }
});

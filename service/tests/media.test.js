'use strict';
// The media store and relay credentials over real HTTP.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const { startService } = require('../../e2e/lib/service.js');
const { connectUser, postJson, sleep } = require('./helpers.js');

let svc, alice, bob, mallory;
const MAX = 256 * 1024 + 28;
before(async () => {
  svc = await startService({
    config: { max_media_bytes: MAX, media_token_ttl_seconds: 2, turn_secret: 'test-secret', turn_urls: ['turn:127.0.0.1:3478', 'turns:127.0.0.1:5349'] },
  });
  alice = await connectUser(svc, 'alice');
  bob = await connectUser(svc, 'bob');
  mallory = await connectUser(svc, 'mallory');
});
after(async () => { await svc?.stop(); });

const token = (body) => postJson(svc.origin + '/media/token', body);
const upload = (tok, data) => fetch(svc.origin + '/upload', {
  method: 'POST', headers: { 'X-Media-Token': tok, 'Content-Type': 'application/octet-stream' }, body: data,
});
const download = (id, tok) => fetch(`${svc.origin}/media/${encodeURIComponent(id)}?token=${encodeURIComponent(tok)}`);

test('an upload is downloadable by its recipient and uploader with one-use tokens', async () => {
  const up = await token({ nickname: 'alice', to_nickname: 'bob', action: 'upload' });
  assert.equal(up.status, 200, up.text);
  const data = crypto.randomBytes(MAX);  // exactly the limit
  const res = await upload(up.json.token, data);
  assert.equal(res.status, 200);
  assert.equal((await res.json()).size, MAX);
  assert.equal((await upload(up.json.token, Buffer.from('again'))).status, 403, 'upload token reused');

  for (const who of ['bob', 'alice']) {
    const down = await token({ nickname: who, to_nickname: 'alice', action: 'download', media_id: up.json.media_id });
    assert.equal(down.status, 200, who);
    const got = await download(up.json.media_id, down.json.token);
    assert.equal(got.status, 200, who);
    assert.equal(got.headers.get('content-type'), 'application/octet-stream');
    assert.ok(Buffer.from(await got.arrayBuffer()).equals(data), who);
    const again = await download(up.json.media_id, down.json.token);
    assert.equal(again.status, 403, 'download token reused');
    assert.ok((await again.json()).error);
  }

  const refusals = [
    ['wrong recipient', { nickname: 'mallory', to_nickname: 'alice', action: 'download', media_id: up.json.media_id }, 403],
    ['unknown media', { nickname: 'bob', to_nickname: 'alice', action: 'download', media_id: 'f'.repeat(32) }, 404],
    ['malformed media id', { nickname: 'bob', to_nickname: 'alice', action: 'download', media_id: '../x' }, 404],
    ['not connected', { nickname: 'zed', to_nickname: 'alice', action: 'upload' }, 403],
    ['bad action', { nickname: 'bob', to_nickname: 'alice', action: 'delete' }, 400],
    ['no media id', { nickname: 'bob', to_nickname: 'alice', action: 'download' }, 400],
  ];
  for (const [name, body, status] of refusals) {
    const r = await token(body);
    assert.equal(r.status, status, name);
    assert.ok(r.json.error, name);
  }
  // A token for one media id opens no other.
  const other = await token({ nickname: 'bob', to_nickname: 'alice', action: 'download', media_id: up.json.media_id });
  assert.equal((await download('0'.repeat(32), other.json.token)).status, 403);
});

test('tokens expire', async () => {
  const up = await token({ nickname: 'alice', to_nickname: 'bob', action: 'upload' });
  await sleep(2200);
  const res = await upload(up.json.token, Buffer.from('late'));
  assert.equal(res.status, 403);
});

test('an oversize upload is refused and stores nothing', async () => {
  const cases = [
    ['declared length', (tok) => upload(tok, crypto.randomBytes(MAX + 1))],
    // Chunked, so the service learns the size only while reading.
    ['streamed', (tok) => new Promise((resolve, reject) => {
      const req = http.request(svc.origin + '/upload', { method: 'POST', headers: { 'X-Media-Token': tok, 'Transfer-Encoding': 'chunked' } }, (res) => {
        res.resume();
        res.on('end', () => resolve({ status: res.statusCode }));
      });
      req.on('error', reject);
      for (let i = 0; i < 9; i++) req.write(crypto.randomBytes(32 * 1024));
      req.end();
    })],
  ];
  for (const [name, send] of cases) {
    const up = await token({ nickname: 'alice', to_nickname: 'bob', action: 'upload' });
    const res = await send(up.json.token);
    assert.equal(res.status, 413, name);
    const down = await token({ nickname: 'bob', to_nickname: 'alice', action: 'download', media_id: up.json.media_id });
    assert.equal(down.status, 404, name);
  }
});

test('an upload without a valid token is refused', async () => {
  for (const tok of ['', 'nope', 'a'.repeat(64)]) {
    const res = await upload(tok, Buffer.from('data'));
    assert.equal(res.status, 403);
    assert.ok((await res.json()).error);
  }
});

test('relay credentials follow the TURN REST scheme', async () => {
  const res = await fetch(svc.origin + '/turn-credentials/Alice');
  assert.equal(res.status, 200);
  const body = await res.json();
  assert.deepEqual(body.urls, ['turn:127.0.0.1:3478', 'turns:127.0.0.1:5349']);
  const [expiry, name] = body.username.split(':');
  assert.equal(name, 'Alice');
  assert.ok(Number(expiry) > Date.now() / 1000);
  const want = crypto.createHmac('sha1', 'test-secret').update(body.username).digest('base64');
  assert.equal(body.password, want);
  assert.equal((await fetch(svc.origin + '/turn-credentials/stranger')).status, 403);
});

test('without a TURN secret the credential endpoint answers 503', async () => {
  const bare = await startService();
  try {
    const res = await fetch(bare.origin + '/turn-credentials/alice');
    assert.equal(res.status, 503);
    assert.equal((await res.json()).code, 'TURN_DISABLED');
  } finally {
    await bare.stop();
  }
});

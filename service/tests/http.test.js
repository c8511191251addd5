'use strict';
// Serving the web client's files, CORS for the client's origins, and the
// answers to requests the service does not know.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { startService } = require('../../e2e/lib/service.js');

let svc, root, outside;
before(async () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-web-'));
  root = path.join(base, 'web');
  outside = path.join(base, 'secret.txt');
  const files = {
    'index.html': '<!doctype html>', 'chat.css': 'body{}', 'js/main.js': 'export {}',
    'lang/it.json': '{}', 'img/logo.svg': '<svg/>', 'img/a.png': 'png', 'img/b.gif': 'gif', 'fonts/f.woff2': 'w',
    'manifest.json': '{}', 'sw.js': '', 'a b.txt': 'space',
  };
  for (const [name, body] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), body);
  }
  fs.writeFileSync(outside, 'secret');
  svc = await startService({ config: { web_root: root } });
});
after(async () => {
  await svc?.stop();
  fs.rmSync(path.dirname(root), { recursive: true, force: true });
});

// A request with the target exactly as written (fetch would normalise "..").
function rawGet(target) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(svc.port, '127.0.0.1', () => {
      sock.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${svc.port}\r\nConnection: close\r\n\r\n`);
    });
    let data = '';
    sock.on('data', (d) => { data += d; });
    sock.on('end', () => resolve({ status: Number(data.split(' ')[1]), text: data }));
    sock.on('error', reject);
  });
}

test('the web client files are served with their types', async () => {
  const cases = [
    ['/', 'text/html; charset=utf-8', '<!doctype html>'],
    ['/index.html?v=2', 'text/html; charset=utf-8', '<!doctype html>'],
    ['/chat.css', 'text/css; charset=utf-8', 'body{}'],
    ['/js/main.js', 'text/javascript; charset=utf-8', 'export {}'],
    ['/sw.js', 'text/javascript; charset=utf-8', ''],
    ['/lang/it.json', 'application/json', '{}'],
    ['/img/logo.svg', 'image/svg+xml', '<svg/>'],
    ['/img/a.png', 'image/png', 'png'],
    ['/img/b.gif', 'image/gif', 'gif'],
    ['/fonts/f.woff2', 'font/woff2', 'w'],
    ['/a%20b.txt', 'text/plain; charset=utf-8', 'space'],
  ];
  for (const [url, type, body] of cases) {
    const res = await fetch(svc.origin + url);
    assert.equal(res.status, 200, url);
    assert.equal(res.headers.get('content-type'), type, url);
    assert.equal(await res.text(), body, url);
  }
});

test('no path leaves the web root', async () => {
  for (const target of ['/../secret.txt', '/js/../../secret.txt', '/%2e%2e/secret.txt', '/..%2fsecret.txt',
    '/js%2f..%2f..%2fsecret.txt', '/..\\secret.txt', '/index.html%00', '/missing.js', '/js/']) {
    const res = await rawGet(target);
    assert.equal(res.status, 404, target);
    assert.ok(!res.text.includes('secret\r') && !res.text.endsWith('secret'), target);
  }
});

test('CORS answers the client origins and nobody else', async () => {
  const own = `http://127.0.0.1:${svc.port}`;
  for (const origin of ['vismo://localhost', 'http://localhost:5173', 'http://127.0.0.1:5173', own]) {
    const pre = await fetch(svc.origin + '/media/token', {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,x-media-token' },
    });
    assert.equal(pre.status, 204, origin);
    assert.equal(pre.headers.get('access-control-allow-origin'), origin);
    assert.match(pre.headers.get('access-control-allow-headers'), /X-Media-Token/);
    const res = await fetch(svc.origin + '/turn-credentials/alice', { headers: { Origin: origin } });
    assert.equal(res.headers.get('access-control-allow-origin'), origin);
    assert.equal(res.headers.get('access-control-allow-credentials'), 'true');
  }
  const evil = 'https://evil.example';
  const pre = await fetch(svc.origin + '/media/token', { method: 'OPTIONS', headers: { Origin: evil, 'Access-Control-Request-Method': 'POST' } });
  assert.equal(pre.status, 403);
  assert.equal(pre.headers.get('access-control-allow-origin'), null);
  const res = await fetch(svc.origin + '/turn-credentials/alice', { headers: { Origin: evil } });
  assert.equal(res.headers.get('access-control-allow-origin'), null);
});

test('unknown routes and methods get JSON errors', async () => {
  const cases = [
    ['POST', '/nothing', 404], ['PUT', '/register-identity', 405], ['DELETE', '/media/x', 405],
    ['GET', '/media/' + 'a'.repeat(32) + '?token=x', 403], ['GET', '/media/..%2f..?token=x', 404],
  ];
  for (const [method, url, status] of cases) {
    const res = await fetch(svc.origin + url, { method });
    assert.equal(res.status, status, `${method} ${url}`);
    assert.ok((await res.json()).error);
  }
  const bare = await startService({ config: { web_root: '' } });
  try {
    const res = await fetch(bare.origin + '/');
    assert.equal(res.status, 404);
  } finally {
    await bare.stop();
  }
});

test('a WebSocket upgrade elsewhere than /ws/user/<nickname> is refused', async () => {
  const WebSocket = require('ws');
  for (const p of ['/ws/other/x', '/ws/user/', '/ws/user/a%2Fb', '/ws/user/' + 'x'.repeat(40)]) {
    const ws = new WebSocket(svc.wsOrigin + p);
    const status = await new Promise((resolve) => {
      ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
      ws.on('open', () => resolve('open'));
      ws.on('error', () => resolve('error'));
    });
    assert.ok(status === 404 || status === 400, `${p}: ${status}`);
    ws.terminate();
  }
});

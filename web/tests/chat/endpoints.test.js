'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule } = require('./load');

const config = {
  servicePublicHost: 'vismo.example',
  serviceHttpsOrigin: 'https://api.vismo.example',
  serviceWsOrigin: 'wss://ws.vismo.example',
};
const loopbackConfig = {
  servicePublicHost: '127.0.0.1',
  serviceHttpsOrigin: 'http://127.0.0.1:8000',
  serviceWsOrigin: 'ws://127.0.0.1:8000',
};

function loc(url) {
  const u = new URL(url);
  return { hostname: u.hostname, port: u.port, host: u.host, protocol: u.protocol };
}

test('the page address chooses the WebSocket base and the HTTP origin', async () => {
  const { selectEndpoints } = await loadModule('communication.js');
  const cases = [
    // [page, settings, kind, WebSocket base, HTTP origin]
    ['http://localhost:5173/', config, 'development', 'ws://localhost:8000', 'https://api.vismo.example'],
    ['http://127.0.0.1:5173/', loopbackConfig, 'development', 'ws://127.0.0.1:8000', 'http://127.0.0.1:8000'],
    ['https://vismo.example/', config, 'production', 'wss://vismo.example', ''],
    ['https://www.vismo.example:8443/', config, 'production', 'wss://www.vismo.example:8443', ''],
    ['https://VISMO.example/', config, 'production', 'wss://vismo.example', ''],
    ['http://127.0.0.1:41234/', loopbackConfig, 'production', 'ws://127.0.0.1:41234', ''],
    ['http://abcdefghijklmnop.onion/', config, 'onion', 'ws://abcdefghijklmnop.onion', 'https://api.vismo.example'],
    ['http://abcdefghijklmnop.onion:8080/', config, 'onion', 'ws://abcdefghijklmnop.onion:8080', 'https://api.vismo.example'],
    ['vismo://localhost/index.html', config, 'standalone', 'wss://ws.vismo.example', 'https://api.vismo.example'],
    ['vismo://localhost/index.html', loopbackConfig, 'standalone', 'ws://127.0.0.1:8000', 'http://127.0.0.1:8000'],
    ['http://localhost:3000/', config, 'standalone', 'wss://ws.vismo.example', 'https://api.vismo.example'],
    // Look-alike hosts are not the service's own page.
    ['https://evilvismo.example/', config, 'standalone', 'wss://ws.vismo.example', 'https://api.vismo.example'],
    ['https://vismo.example.evil.test/', config, 'standalone', 'wss://ws.vismo.example', 'https://api.vismo.example'],
  ];
  for (const [page, settings, kind, ws, http] of cases) {
    const got = selectEndpoints(loc(page), settings);
    assert.deepEqual([got.kind, got.wsBase, got.httpOrigin], [kind, ws, http], page);
    assert.equal(got.serviceOrigin, settings.serviceHttpsOrigin, `${page}: relay credentials origin`);
  }
});

test('the values are derived once at load from the page and its settings', async () => {
  const saved = [globalThis.location, globalThis.VismoConfig];
  try {
    globalThis.location = loc('vismo://localhost/index.html');
    globalThis.VismoConfig = loopbackConfig;
    const mod = await loadModule('communication.js');
    assert.equal(mod.WS_BASE, 'ws://127.0.0.1:8000');
    assert.equal(mod.HTTP_ORIGIN, 'http://127.0.0.1:8000');
    assert.equal(mod.CommunicationMixin.httpUrl('/register-identity'), 'http://127.0.0.1:8000/register-identity');
  } finally {
    [globalThis.location, globalThis.VismoConfig] = saved;
    if (saved[0] === undefined) delete globalThis.location;
    if (saved[1] === undefined) delete globalThis.VismoConfig;
  }
});

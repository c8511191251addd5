'use strict';
// The core road in the real desktop shell: two app instances (two profiles)
// create identities, one asks the other for a chat, the other accepts, and a
// message goes each way. Inside the shell the page uses the configured
// service origins, i.e. the service at 127.0.0.1:8000.
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startService } = require('./lib/service.js');
const { launchShell } = require('./lib/shell.js');
const h = require('./chat-helpers.js');

const SERVICE_PORT = 8000;
const PASSWORD = 'Shell-Pass-42';

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

async function shellUser(t) {
  const shell = await launchShell();
  t.after(() => shell.close());
  const { page } = shell;
  await page.waitForFunction(() => window.vismoApp && document.getElementById('screenLogin')?.classList.contains('active'),
    null, h.WAIT);
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push('exception: ' + err.message));
  return page;
}

test('two shell windows chat through the service on port 8000', { timeout: 300000 }, async (t) => {
  if (!(await portIsFree(SERVICE_PORT))) {
    throw new Error(`port ${SERVICE_PORT} on 127.0.0.1 is busy: the shell talks to the service there; stop what holds it and run again`);
  }
  const service = await startService({ config: { port: SERVICE_PORT } });
  t.after(() => service.stop());

  const anna = await shellUser(t);
  const bruno = await shellUser(t);
  assert.equal(await anna.evaluate(() => location.protocol), 'vismo:');

  await h.login(anna, 'anna', PASSWORD);
  await h.login(bruno, 'bruno', PASSWORD);
  await h.openChat(anna, 'anna', bruno, 'bruno');

  await h.sendText(anna, 'ciao dal guscio');
  await h.waitBubble(bruno, 'received', 'ciao dal guscio');
  await h.sendText(bruno, 'ricevuto');
  await h.waitBubble(anna, 'received', 'ricevuto');
  assert.deepEqual(await h.bubbles(anna, 'sent'), ['ciao dal guscio']);
  assert.deepEqual(await h.bubbles(bruno, 'sent'), ['ricevuto']);
  // The service served neither page: each registered from the shell's origin.
  assert.match(service.logs(), /registered.*nickname=anna/);
  assert.match(service.logs(), /registered.*nickname=bruno/);

  assert.deepEqual(h.exceptions(anna), []);
  assert.deepEqual(h.exceptions(bruno), []);
});

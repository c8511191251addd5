'use strict';
// The native bridges in a plain browser (headless Chromium): no shell, so
// both report "not available" with their exact texts, and the audio badge
// says so for five seconds.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser, newPage } = require('./lib/browser');
const { startStaticServer, WEB_ROOT } = require('./lib/static-server');

let browser;
let server;
let root;

before(async () => {
  // A blank page that loads the two bridges in its head, as the start page does.
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-bridges-'));
  fs.mkdirSync(path.join(root, 'js'));
  for (const name of ['native-audio.js', 'native-location.js']) {
    fs.copyFileSync(path.join(WEB_ROOT, 'js', name), path.join(root, 'js', name));
  }
  fs.writeFileSync(
    path.join(root, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8">' +
      '<script src="js/native-audio.js"></script><script src="js/native-location.js"></script>' +
      '</head><body><p>blank</p></body></html>'
  );
  server = await startStaticServer({ root });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  fs.rmSync(root, { recursive: true, force: true });
});

test('both bridges report not available with their exact texts', async () => {
  const { page, context } = await newPage(browser, null);
  const logs = [];
  page.on('console', (msg) => logs.push(msg.text()));
  await page.goto(server.url, { waitUntil: 'load' });

  const result = await page.evaluate(async () => {
    const failure = (p) => p.then(() => 'no failure', (e) => e.message);
    return {
      audio: NativeAudio.available,
      location: NativeLocation.available,
      devices: await NativeAudio.listDevices(),
      recording: await NativeAudio.isRecording(),
      start: await failure(NativeAudio.startRecording()),
      stop: await failure(NativeAudio.stopRecording()),
      position: await failure(NativeLocation.getLocation()),
      permission: await NativeLocation.checkPermission(),
      request: await NativeLocation.requestPermission(),
    };
  });
  assert.deepEqual(result, {
    audio: false,
    location: false,
    devices: [],
    recording: false,
    start: 'Native audio not available',
    stop: 'Native audio not available',
    position: 'Native location not available',
    permission: 'unavailable',
    request: false,
  });
  assert.ok(logs.some((l) => l.includes('Native location not available')), logs.join('\n'));

  // The badge: one second after parsing, for five seconds.
  const badge = page.locator('#nativeAudioStatusBadge');
  await badge.waitFor({ state: 'attached', timeout: 5000 });
  assert.equal(await badge.textContent(), '⚠️ WebKit Mode');
  const style = await badge.evaluate((el) => {
    const s = getComputedStyle(el);
    return { background: s.backgroundColor, color: s.color, position: s.position, zIndex: s.zIndex };
  });
  assert.deepEqual(style, {
    background: 'rgb(239, 68, 68)',
    color: 'rgb(255, 255, 255)',
    position: 'fixed',
    zIndex: '2147483647',
  });
  await badge.waitFor({ state: 'detached', timeout: 10000 });
  await context.close();
});

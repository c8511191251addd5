'use strict';
// Stopping and restarting the real shell: SIGTERM quits cleanly and keeps
// the page's storage; another XDG_DATA_HOME is another user.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchShell } = require('./lib/shell');

test('SIGTERM quits with status 0 and the page storage survives a restart', async () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-data-'));
  const otherHome = fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-data-'));
  try {
    const first = await launchShell({ dataHome });
    await first.page.evaluate(() => localStorage.setItem('vismo_test_key', 'kept across restarts'));
    // A service worker could not reach the asset store, so none may register
    // and take over the next start.
    const worker = await first.page.evaluate(() =>
      navigator.serviceWorker.register('/sw-test.js').then(() => 'registered', (e) => e.name),
    );
    assert.notEqual(worker, 'registered');
    assert.deepEqual(await first.close(), { code: 0, signal: null });
    // The profile lives below the data home, in the bundle id's folder.
    assert.ok(fs.existsSync(path.join(dataHome, 'com.vismo.chat')), 'profile folder');

    const again = await launchShell({ dataHome });
    const other = await launchShell({ dataHome: otherHome });
    try {
      assert.equal(await again.page.evaluate(() => localStorage.getItem('vismo_test_key')), 'kept across restarts');
      assert.equal(await other.page.evaluate(() => localStorage.getItem('vismo_test_key')), null);
    } finally {
      assert.deepEqual(await other.close(), { code: 0, signal: null });
      const viaSigint = await again.stop('SIGINT');
      assert.deepEqual(viaSigint, { code: 0, signal: null });
      await again.close();
    }
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true });
    fs.rmSync(otherHome, { recursive: true, force: true });
  }
});

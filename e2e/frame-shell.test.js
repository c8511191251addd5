'use strict';
// The same start page inside the real desktop shell: it starts without
// errors, shows the login screen, finds the shell's bridge, and loads its
// translation tables from the shell's own scheme.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchShell } = require('./lib/shell');

let shell;

before(async () => {
  shell = await launchShell();
});

after(async () => {
  if (shell) await shell.close();
});

test('the page starts in the shell window without errors and switches language', async () => {
  const { page } = shell;
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => errors.push(`exception: ${err.message}`));

  // Load again with the listeners in place, so every message is seen.
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.vismoApp &&
    document.getElementById('screenLogin').classList.contains('active') &&
    window.i18n.t('app.title') === 'VISMO - Chat Cifrata', null, { timeout: 60000 });

  const state = await page.evaluate(() => ({
    bridge: typeof window.vismoShell?.startDragging === 'function',
    screens: Object.keys(vismoApp.screens).sort(),
    crypto: typeof window.vismoCrypto === 'object' && window.vismoCrypto !== null,
  }));
  assert.deepEqual(state, { bridge: true, screens: ['chat', 'login', 'main', 'sphere'], crypto: true });

  await page.click('.lang-btn[data-lang="en"]');
  await page.waitForFunction(() => document.title === 'VISMO - Encrypted Chat', null, { timeout: 20000 });
  assert.equal(await page.textContent('#btnLogin .btn-text'), 'ENTER');
  await page.click('.lang-btn[data-lang="it"]');
  await page.waitForFunction(() => document.title === 'VISMO - Chat Cifrata', null, { timeout: 20000 });

  // Service workers do not run on the shell's scheme; that is only logged.
  assert.deepEqual(errors, []);
});

// Headless Chromium for the end-to-end tests: one launch helper with the
// flags that work on this machine, and a page helper that records console
// errors and uncaught exceptions so a test can assert there were none.
'use strict';

const { chromium } = require('playwright-core');

const CHROMIUM_FLAGS = [
  '--headless=new',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: [...CHROMIUM_FLAGS, ...extraArgs],
  });
}

/**
 * Opens `url` in a fresh context. `options.viewport` defaults to 1050x1000;
 * `options.init` is a script run before the page's own scripts.
 * Returns { page, context, errors } where `errors` collects console errors
 * and page exceptions as text.
 */
async function newPage(browser, url, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1050, height: 1000 },
    serviceWorkers: options.serviceWorkers || 'block',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => errors.push(`exception: ${err.message}`));
  if (options.init) await page.addInitScript(options.init);
  if (url) await page.goto(url, { waitUntil: 'load' });
  return { page, context, errors };
}

module.exports = { launchBrowser, newPage, CHROMIUM_FLAGS };

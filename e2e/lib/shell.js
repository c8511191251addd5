'use strict';
// Starts the real desktop shell (a test build, with the automation hook) and
// connects Playwright to its web view over the Chrome DevTools protocol.
//
//   const shell = await launchShell({ dataHome, env });
//   await shell.page.evaluate(() => window.vismoShell.invoke('greet', { name: 'x' }));
//   await shell.close();
//
// dataHome: the XDG_DATA_HOME of this instance (where its profile lives);
// a fresh temporary folder, removed on close, when not given. env: extra
// environment variables for the shell process.
// The shell's web engine (Chromium 102) needs the older Playwright; its CDP
// lacks Browser.setDownloadBehavior, which a small proxy answers with {}.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { WebSocket, WebSocketServer } = require('ws');
const { chromium } = require('playwright-core-122');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD_DIR = process.env.VISMO_BUILD_DIR || path.join(ROOT, 'build', 'asan');
const START_PAGE = 'vismo://localhost/index.html';
const START_TIMEOUT_MS = 180_000; // a sanitizer build on a busy machine starts slowly
const EXIT_TIMEOUT_MS = 20_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function getJson(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => {
        try {
          resolve(JSON.parse(body));
        } catch (e) {
          reject(e);
        }
      });
    });
    req.setTimeout(2000, () => req.destroy(new Error('timeout')));
    req.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a value, the process ends, or time runs out.
async function waitFor(what, probe, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`the shell ended (${child.exitCode ?? child.signalCode}) while waiting for ${what}`);
    }
    const value = await probe().catch(() => undefined);
    if (value !== undefined && value !== null && value !== false) return value;
    await sleep(100);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
}

// A WebSocket proxy between Playwright and the shell's DevTools endpoint.
async function startCdpShim(browserWsUrl) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  const sockets = new Set();
  server.on('connection', (client) => {
    const upstream = new WebSocket(browserWsUrl, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    sockets.add(client).add(upstream);
    const early = [];
    upstream.on('open', () => {
      for (const m of early.splice(0)) upstream.send(m);
    });
    client.on('message', (data) => {
      const text = data.toString();
      let message;
      try {
        message = JSON.parse(text);
      } catch (e) {
        message = null;
      }
      if (message && message.method === 'Browser.setDownloadBehavior') {
        const answer = { id: message.id, result: {} };
        if (message.sessionId) answer.sessionId = message.sessionId;
        client.send(JSON.stringify(answer));
        return;
      }
      if (upstream.readyState === WebSocket.OPEN) upstream.send(text);
      else early.push(text);
    });
    upstream.on('message', (data) => client.readyState === WebSocket.OPEN && client.send(data.toString()));
    const closeBoth = () => {
      client.close();
      upstream.close();
    };
    client.on('close', closeBoth);
    upstream.on('close', closeBoth);
    client.on('error', closeBoth);
    upstream.on('error', closeBoth);
  });
  const { port } = server.address();
  const { pathname } = new URL(browserWsUrl);
  return {
    url: `ws://127.0.0.1:${port}${pathname}`,
    close() {
      for (const s of sockets) s.terminate();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

async function launchShell({ dataHome, env } = {}) {
  const executable = path.join(BUILD_DIR, 'native', 'vismo');
  if (!fs.existsSync(executable)) throw new Error(`no shell at ${executable}: build it first`);

  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-shell-'));
  const ownDataHome = !dataHome;
  const dataDir = dataHome || path.join(scratch, 'data');
  fs.mkdirSync(dataDir, { recursive: true });
  const port = await freePort();
  const childEnv = {
    ...process.env,
    HOME: path.join(scratch, 'home'),
    XDG_DATA_HOME: dataDir,
    XDG_CONFIG_HOME: path.join(scratch, 'config'),
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    // Without a session bus, D-Bus would fork a bus launcher from the
    // sanitizer build, which can deadlock; a bus that is plainly not there
    // makes Qt give up at once.
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS || 'unix:path=/nonexistent/vismo-test-bus',
    ...(process.getuid && process.getuid() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: '1' } : {}),
    ...env,
  };
  for (const dir of [childEnv.HOME, childEnv.XDG_CONFIG_HOME, childEnv.XDG_CACHE_HOME]) {
    fs.mkdirSync(dir, { recursive: true });
  }

  const child = spawn(executable, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const keep = (chunk) => {
    output += chunk.toString();
    if (output.length > 200_000) output = output.slice(-100_000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  let shim = null;
  let browser = null;
  const cleanup = async () => {
    if (browser) await browser.close().catch(() => {});
    if (shim) await shim.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  try {
    const version = await waitFor('the DevTools endpoint', () => getJson(`http://127.0.0.1:${port}/json/version`), child, START_TIMEOUT_MS);
    shim = await startCdpShim(version.webSocketDebuggerUrl);
    browser = await chromium.connectOverCDP(shim.url);
    const pages = () => browser.contexts().flatMap((c) => c.pages());
    const page = await waitFor(
      'the start page',
      async () => pages().find((p) => p.url() === START_PAGE),
      child,
      START_TIMEOUT_MS,
    ).catch((error) => {
      error.message += ` (pages: ${JSON.stringify(pages().map((p) => p.url()))})`;
      throw error;
    });
    await page.waitForLoadState('domcontentloaded');

    // SIGTERM, then the exit status; SIGKILL if the shell hangs.
    async function stop(signal = 'SIGTERM') {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      const timer = setTimeout(() => child.kill('SIGKILL'), EXIT_TIMEOUT_MS);
      const result = await exited;
      clearTimeout(timer);
      return result;
    }

    return {
      page,
      browser,
      process: child,
      dataHome: dataDir,
      exited,
      output: () => output,
      stop,
      async close() {
        const result = await stop();
        if (shim) await shim.close();
        shim = null;
        fs.rmSync(scratch, { recursive: true, force: true });
        if (ownDataHome) fs.rmSync(dataDir, { recursive: true, force: true });
        return result;
      },
    };
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    await cleanup();
    if (ownDataHome) fs.rmSync(dataDir, { recursive: true, force: true });
    error.message += `\n--- shell output ---\n${output.slice(-4000)}`;
    throw error;
  }
}

module.exports = { launchShell, START_PAGE, BUILD_DIR };

'use strict';
// Starts the real vismo-service on a free loopback port for a test.
//
//   const svc = await startService({ config: { allow_unsigned_registration: true } });
//   ... fetch(svc.origin + '/register-identity'), new WebSocket(svc.wsOrigin + '/ws/user/alice') ...
//   await svc.restart();   // same data directory, same port
//   await svc.stop();      // also removes the data directory it made
//
// The binary comes from $VISMO_BUILD_DIR (default build/asan). `config` maps
// setting names (as in service/vismo-service.conf.example) to values; they
// are passed as command-line overrides. The service's log lines are kept in
// memory and available through logs().

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');

function binaryPath() {
  const buildDir = process.env.VISMO_BUILD_DIR || path.join(ROOT, 'build', 'asan');
  return path.join(path.resolve(buildDir), 'service', 'vismo-service');
}

function launch(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(binaryPath(), args, {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ASAN_OPTIONS: 'detect_leaks=0', ...process.env },
    });
    const log = [];
    let out = '';
    let settled = false;
    const timer = setTimeout(() => finish(new Error('vismo-service did not start in 20 s\n' + log.join(''))), 20000);
    function finish(err, port) {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (err) {
        child.kill('SIGKILL');
        reject(err);
      } else {
        resolve({ child, port, log });
      }
    }
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => {
      log.push(d);
      if (log.length > 5000) log.splice(0, 1000);
    });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^listening [\d.]+:(\d+)$/m.exec(out);
      if (m) finish(null, Number(m[1]));
    });
    child.on('error', (e) => finish(e));
    child.on('exit', (code, signal) =>
      finish(new Error(`vismo-service exited (${code ?? signal}) before listening\n${log.join('')}`)));
  });
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const kill = setTimeout(() => child.kill('SIGKILL'), 10000);
    child.once('exit', () => {
      clearTimeout(kill);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

async function startService({ dataDir, config = {} } = {}) {
  const ownDir = !dataDir;
  const dir = dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-service-'));
  const settings = { web_root: path.join(ROOT, 'web'), ...config };
  const baseArgs = ['--data-dir', dir];
  for (const [key, value] of Object.entries(settings)) {
    if (key === 'port' || key === 'data_dir') continue;
    const v = Array.isArray(value) ? value.join(',') : String(value);
    baseArgs.push('--' + key, v);
  }

  let current = await launch([...baseArgs, '--port', String(config.port ?? 0)]);
  const port = current.port;
  const logs = [current.log];

  const service = {
    port,
    origin: `http://127.0.0.1:${port}`,
    wsOrigin: `ws://127.0.0.1:${port}`,
    dataDir: dir,
    logs: () => logs.map((l) => l.join('')).join(''),
    async restart() {
      await stopChild(current.child);
      // The same port, so that pages and sockets find it again.
      let lastError;
      for (let attempt = 0; attempt < 20; attempt++) {
        try {
          current = await launch([...baseArgs, '--port', String(port)]);
          logs.push(current.log);
          return service;
        } catch (e) {
          lastError = e;
          await new Promise((r) => setTimeout(r, 250));
        }
      }
      throw lastError;
    },
    async stop() {
      await stopChild(current.child);
      if (ownDir) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return service;
}

module.exports = { startService, binaryPath };

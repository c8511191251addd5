'use strict';
// Relay benchmark: vismo-service beside a minimal Node `ws` relay, same
// load, same run. Prints a table and writes bench/results/relay.json.
//   node bench/relay/run.js [seconds]
// Env: VISMO_BUILD_DIR (the service binary), RELAY_PAIRS (200),
// RELAY_LOADERS (4 load processes), RELAY_IDLE (10000 idle connections),
// RELAY_RATE (100000 msg/s for the fixed-rate latency run).
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const SECONDS = Number(process.argv[2] || 8);
const PAIRS = Number(process.env.RELAY_PAIRS || 200);
const LOADERS = Number(process.env.RELAY_LOADERS || 4);
const IDLE = Number(process.env.RELAY_IDLE || 10000);
const RATE = Number(process.env.RELAY_RATE || 100000);
const BUILD = path.resolve(process.env.VISMO_BUILD_DIR || path.join(ROOT, 'build', 'bench'));
const CLK_TCK = 100;

function startServer(kind) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-relay-bench-'));
  const cmd = kind === 'vismo'
    ? [path.join(BUILD, 'service', 'vismo-service'), ['--port', '0', '--data-dir', dataDir, '--allow-unsigned-registration', 'true',
        '--rate-messages-per-second', '10000000', '--rate-burst', '10000000', '--max-connections-per-address', '100000',
        '--log-level', 'warn']]
    : [process.execPath, [path.join(__dirname, 'node-relay.js'), '0']];
  const child = spawn(cmd[0], cmd[1], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening [\d.]+:(\d+)/.exec(out);
      if (m) resolve({ kind, child, port: Number(m[1]), dataDir });
    });
    child.on('exit', (code) => reject(new Error(`${kind} exited ${code}`)));
  });
}

async function stopServer(s) {
  s.child.removeAllListeners('exit');
  await new Promise((r) => { s.child.once('exit', r); s.child.kill('SIGTERM'); });
  fs.rmSync(s.dataDir, { recursive: true, force: true });
}

function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

function loader(port, prefix, pairs, mode, arg, seconds) {
  const child = spawn(process.execPath, [path.join(__dirname, 'load.js'), String(port), prefix, String(pairs), mode, String(arg), String(seconds)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let buf = '';
  const waiters = [];
  child.stdout.on('data', (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(buf.slice(0, i)));
      buf = buf.slice(i + 1);
      waiters.splice(0).forEach((w) => w());
    }
  });
  const nextLine = () => new Promise((resolve, reject) => {
    const check = () => (lines.length ? resolve(lines.shift()) : waiters.push(check));
    child.once('exit', (code) => code && reject(new Error('load process failed')));
    check();
  });
  return { child, nextLine };
}

async function traffic(server, mode, argFor) {
  const per = Math.ceil(PAIRS / LOADERS);
  const loads = [];
  for (let i = 0; i < LOADERS; i++) loads.push(loader(server.port, `${mode}${i}x`, per, mode, argFor(i), SECONDS));
  for (const l of loads) await l.nextLine();  // ready
  const cpu0 = cpuTicks(server.child.pid);
  const t0 = Date.now();
  for (const l of loads) l.child.stdin.write('go\n');
  const results = await Promise.all(loads.map((l) => l.nextLine()));
  const cpu1 = cpuTicks(server.child.pid);
  const wall = (Date.now() - t0) / 1000;
  const received = results.reduce((s, r) => s + r.received, 0);
  const seconds = results[0].seconds;
  const samples = results.flatMap((r) => r.samples).sort((a, b) => a - b);
  const q = (p) => samples[Math.min(samples.length - 1, Math.floor(p * samples.length))];
  // CPU over the whole run (including warm-up) per message relayed in it.
  const totalMsgs = received * (wall / seconds);
  return {
    msgsPerSec: Math.round(received / seconds),
    p50ms: +q(0.5).toFixed(3),
    p99ms: +q(0.99).toFixed(3),
    cpuUsPerMsg: +(((cpu1 - cpu0) / CLK_TCK) * 1e6 / totalMsgs).toFixed(2),
    serverCpuPct: Math.round(((cpu1 - cpu0) / CLK_TCK) / wall * 100),
  };
}

async function idleMemory(server) {
  const base = rssKb(server.child.pid);
  const per = Math.ceil(IDLE / LOADERS);
  const loads = [];
  for (let i = 0; i < LOADERS; i++) loads.push(loader(server.port, `idle${i}x`, 0, 'idle', per, 120));
  for (const l of loads) await l.nextLine();
  await new Promise((r) => setTimeout(r, 1000));
  const after = rssKb(server.child.pid);
  for (const l of loads) l.child.stdin.end();
  await Promise.all(loads.map((l) => new Promise((r) => l.child.once('exit', r))));
  return { connections: per * LOADERS, bytesPerConnection: Math.round(((after - base) * 1024) / (per * LOADERS)) };
}

(async () => {
  const results = {};
  for (const kind of ['vismo', 'node']) {
    const server = await startServer(kind);
    try {
      const r = {};
      r.closed = await traffic(server, 'closed', () => 4);
      const rate = RATE / LOADERS;
      r.fixed = { offered: RATE, ...(await traffic(server, 'rate', () => rate)) };
      r.idle = await idleMemory(server);
      results[kind] = r;
    } finally {
      await stopServer(server);
    }
  }
  const v = results.vismo, n = results.node;
  const rows = [
    ['max throughput (msg/s)', v.closed.msgsPerSec, n.closed.msgsPerSec],
    ['  p50 / p99 latency (ms)', `${v.closed.p50ms} / ${v.closed.p99ms}`, `${n.closed.p50ms} / ${n.closed.p99ms}`],
    ['  server CPU per message (us)', v.closed.cpuUsPerMsg, n.closed.cpuUsPerMsg],
    [`at ${RATE} msg/s offered: delivered`, v.fixed.msgsPerSec, n.fixed.msgsPerSec],
    ['  p50 / p99 latency (ms)', `${v.fixed.p50ms} / ${v.fixed.p99ms}`, `${n.fixed.p50ms} / ${n.fixed.p99ms}`],
    ['  server CPU per message (us)', v.fixed.cpuUsPerMsg, n.fixed.cpuUsPerMsg],
    [`memory per idle connection (${v.idle.connections})`, `${v.idle.bytesPerConnection} B`, `${n.idle.bytesPerConnection} B`],
  ];
  console.log(`relay benchmark: ${PAIRS} pairs, ${LOADERS} load processes, ${SECONDS} s per run, ${os.cpus().length} cores`);
  console.log('%s | %s | %s', 'measure'.padEnd(40), 'vismo-service'.padStart(16), 'node ws relay'.padStart(16));
  for (const [name, a, b] of rows) console.log('%s | %s | %s', name.padEnd(40), String(a).padStart(16), String(b).padStart(16));
  console.log(`CPU per message, vismo / node: ${(v.closed.cpuUsPerMsg / n.closed.cpuUsPerMsg).toFixed(2)}x (max load), ` +
    `${(v.fixed.cpuUsPerMsg / n.fixed.cpuUsPerMsg).toFixed(2)}x (fixed rate)`);
  fs.mkdirSync(path.join(ROOT, 'bench', 'results'), { recursive: true });
  fs.writeFileSync(path.join(ROOT, 'bench', 'results', 'relay.json'), JSON.stringify({ date: new Date().toISOString(), pairs: PAIRS, loaders: LOADERS, seconds: SECONDS, results }, null, 2));
})().catch((e) => { console.error(e); process.exit(1); });

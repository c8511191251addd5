'use strict';
// One load process. Opens `pairs` sender/receiver socket pairs (or idle
// sockets) and reports JSON lines on stdout. Every phase is bounded in time.
//   node load.js PORT PREFIX PAIRS MODE ARG SECONDS
//   MODE closed: keep ARG messages in flight per pair, as fast as the relay goes
//   MODE rate:   send ARG messages per second in total over this process's pairs
//   MODE idle:   open ARG registered sockets and hold them until stdin closes
const WebSocket = require('ws');
const { performance } = require('node:perf_hooks');

const [port, prefix, pairsArg, mode, arg, secondsArg] = process.argv.slice(2);
const pairs = Number(pairsArg);
const seconds = Number(secondsArg);
const now = () => performance.timeOrigin + performance.now();
const payload = 'x'.repeat(200);
// The service accepts unsigned registration in the benchmark, but the key
// must still be a real P-256 public key.
const SPKI = require('node:crypto').generateKeyPairSync('ec', { namedCurve: 'P-256' })
  .publicKey.export({ type: 'spki', format: 'der' }).toString('base64');

function open(nick) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws/user/${nick}`, { perMessageDeflate: false });
    ws.once('error', reject);
    ws.once('open', () => ws.send(JSON.stringify({ type: 'register', nickname: nick, identity_pub_key: SPKI })));
    ws.once('message', () => resolve(ws));
  });
}

async function idle() {
  const sockets = [];
  for (let i = 0; i < Number(arg); i++) {
    sockets.push(await open(`${prefix}i${i}`));
  }
  console.log(JSON.stringify({ ready: sockets.length }));
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
  setTimeout(() => process.exit(0), seconds * 1000);
}

async function traffic() {
  const list = [];
  for (let i = 0; i < pairs; i++) {
    const a = await open(`${prefix}a${i}`);
    const b = await open(`${prefix}b${i}`);
    list.push({ a, b, to: `${prefix}b${i}`, inflight: 0 });
  }
  const latencies = [];
  let sent = 0, received = 0, measuring = false;
  const send = (p) => {
    p.inflight++;
    sent++;
    p.a.send(`{"type":"encrypted_message","to_nickname":"${p.to}","ciphertext":"${payload}","iv":"aXY=","t":${now()}}`);
  };
  for (const p of list) {
    p.b.on('message', (data) => {
      const t = Number(/"t":([0-9.]+)/.exec(String(data))[1]);
      p.inflight--;
      if (measuring) {
        received++;
        latencies.push(now() - t);
      }
      if (mode === 'closed' && running) send(p);
    });
  }
  console.log(JSON.stringify({ ready: list.length }));
  // Start together with the other load processes.
  await new Promise((r) => process.stdin.once('data', r));
  let running = true;
  const warmup = setTimeout(() => { measuring = true; }, 1000);
  let timer = null;
  if (mode === 'closed') {
    for (const p of list) for (let k = 0; k < Number(arg); k++) send(p);
  } else {
    const perTick = Number(arg) / 100;  // every 10 ms
    let debt = 0, next = 0;
    timer = setInterval(() => {
      debt += perTick;
      while (debt >= 1) {
        const p = list[next++ % list.length];
        if (p.inflight < 1000) send(p);
        debt--;
      }
    }, 10);
  }
  const started = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000 + 1000));
  running = false;
  measuring = false;
  clearTimeout(warmup);
  if (timer) clearInterval(timer);
  latencies.sort((x, y) => x - y);
  const pick = (q) => latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))] : null;
  console.log(JSON.stringify({ received, seconds: (Date.now() - started) / 1000 - 1, p50: pick(0.5), p99: pick(0.99), samples: latencies.filter((_, i) => i % 20 === 0) }));
  for (const p of list) { p.a.terminate(); p.b.terminate(); }
  process.exit(0);
}

(mode === 'idle' ? idle() : traffic()).catch((e) => { console.error(e); process.exit(1); });

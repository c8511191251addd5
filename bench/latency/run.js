'use strict';
// Message latency through the real service on loopback: from `sendMessage`
// on one client to the bubble on the other, beside the raw WebSocket round
// trip (ping to pong) of the same service in the same run.
//
//   node bench/latency/run.js [messages]      (default 1000)
//
// Needs the service binary ($VISMO_BUILD_DIR, default build/asan; a Release
// build gives the meaningful numbers) and Chromium. Not a test: it prints
// the figures and the goals beside them.
const os = require('node:os');
const path = require('node:path');
const { startService } = require('../../e2e/lib/service.js');
const { launchBrowser } = require('../../e2e/lib/browser.js');
const h = require('../../e2e/chat-helpers.js');

const COUNT = Math.max(10, Math.min(100000, Number(process.argv[2]) || 1000));
const WARMUP = 20;

function percentile(sorted, p) {
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

function summary(values) {
  const s = [...values].sort((a, b) => a - b);
  return { p50: percentile(s, 50), p99: percentile(s, 99), min: s[0], max: s[s.length - 1] };
}

const fmt = (ms) => ms.toFixed(2) + ' ms';

async function main() {
  // The relay's per-connection rate limit would otherwise pace the run.
  const service = await startService({ config: { rate_messages_per_second: 1000000, rate_burst: 1000000 } });
  // Both pages are busy at once: no background throttling of either.
  const browser = await launchBrowser(['--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows']);
  try {
    const alice = await h.openUser(browser, service.origin);
    const bob = await h.openUser(browser, service.origin);
    await h.login(alice, 'alice', 'bench-Password-1');
    await h.login(bob, 'bob', 'bench-Password-1');
    await h.openChat(alice, 'alice', bob, 'bob');

    // Bob notes when each bubble is added, on the shared wall clock of
    // this machine (time origin + monotonic time, sub-millisecond).
    await bob.evaluate(() => {
      window.__arrived = new Map();
      window.__waiters = new Map();
      const area = document.getElementById('chatMessages');
      new MutationObserver((records) => {
        const at = performance.timeOrigin + performance.now();
        for (const r of records) {
          for (const node of r.addedNodes) {
            if (!node.classList?.contains('received')) continue;
            const key = node.querySelector('.message-bubble')?.textContent;
            window.__arrived.set(key, at);
            window.__waiters.get(key)?.();
          }
        }
      }).observe(area, { childList: true });
      window.__arrival = (key) => new Promise((resolve) => {
        if (window.__arrived.has(key)) resolve(window.__arrived.get(key));
        else window.__waiters.set(key, () => resolve(window.__arrived.get(key)));
      });
    });

    // Each message is measured on its own: both pages finish the previous
    // one's tail work (storing, the notification beep, the next frame)
    // before the next is sent.
    const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const latencies = [];
    for (let i = 0; i < COUNT + WARMUP; i++) {
      const key = 'bench ' + i;
      await Promise.all([alice.evaluate(settle), bob.evaluate(settle)]);
      const arrival = bob.evaluate((k) => window.__arrival(k), key);
      const sentAt = await alice.evaluate(async (k) => {
        const t0 = performance.timeOrigin + performance.now();
        await window.vismoApp.sendMessage(k);
        return t0;
      }, key);
      const at = await arrival;
      if (i >= WARMUP) latencies.push(at - sentAt);
    }

    // Raw round trip of the same service: ping to pong on alice's socket.
    const rtts = await alice.evaluate(async ([n, warm]) => {
      const ws = window.vismoApp.ws;
      const out = [];
      for (let i = 0; i < n + warm; i++) {
        const t0 = performance.now();
        await new Promise((resolve) => {
          const on = (event) => {
            if (JSON.parse(event.data).type !== 'pong') return;
            ws.removeEventListener('message', on);
            resolve();
          };
          ws.addEventListener('message', on);
          ws.send('{"type":"ping"}');
        });
        if (i >= warm) out.push(performance.now() - t0);
      }
      return out;
    }, [COUNT, WARMUP]);

    const msg = summary(latencies);
    const raw = summary(rtts);
    console.log(`service binary: ${path.relative(process.cwd(), process.env.VISMO_BUILD_DIR || 'build/asan')}`);
    console.log(`messages: ${COUNT} (after ${WARMUP} warm-up); load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
    console.log(`sendMessage -> bubble   p50 ${fmt(msg.p50)}  p99 ${fmt(msg.p99)}  min ${fmt(msg.min)}  max ${fmt(msg.max)}`);
    console.log(`raw ping -> pong        p50 ${fmt(raw.p50)}  p99 ${fmt(raw.p99)}  min ${fmt(raw.min)}  max ${fmt(raw.max)}`);
    console.log(`p50 ratio message/raw   ${(msg.p50 / raw.p50).toFixed(2)}x   (goal: p50 < 10 ms and < 3x raw)`);
    console.log(`goal met: ${msg.p50 < 10 && msg.p50 < 3 * raw.p50 ? 'yes' : 'no'}`);
  } finally {
    await browser.close();
    await service.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

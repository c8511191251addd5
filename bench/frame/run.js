'use strict';
// Benchmark of the client frame in headless Chromium (software rendering,
// as in the test display): start-up time from navigation to a translated
// login screen, the frame rate of the animated background alone and under an
// open window, and the bytes the start page loads.
//
//   node bench/frame/run.js [--loads N]
//
// Goals: login screen ready under 1500 ms median on loopback; background at
// 30 frames per second or more, also with a window open. Prints a table and
// writes bench/results/frame.json.

const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser } = require('../../e2e/lib/browser');
const { startStaticServer } = require('../../e2e/lib/static-server');

const ROOT = path.join(__dirname, '..', '..');
const loadsArg = process.argv.indexOf('--loads');
const LOADS = loadsArg > 0 ? Number(process.argv[loadsArg + 1]) : 10;
const FPS_WINDOW_MS = 2000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const round = (x) => Math.round(x * 10) / 10;

// Runs in the page: frames drawn in `ms` milliseconds.
function countFrames(ms) {
  return new Promise((resolve) => {
    let frames = 0;
    const start = performance.now();
    const step = (now) => {
      frames++;
      if (now - start < ms) requestAnimationFrame(step);
      else resolve((frames * 1000) / (now - start));
    };
    requestAnimationFrame(step);
  });
}

async function main() {
  const server = await startStaticServer();
  const browser = await launchBrowser();
  const startup = [];
  let bytes = 0;
  const fps = {};
  try {
    for (let i = 0; i < LOADS; i++) {
      const context = await browser.newContext({ viewport: { width: 1050, height: 1000 }, serviceWorkers: 'block' });
      const page = await context.newPage();
      let loaded = 0;
      page.on('response', async (res) => {
        const body = await res.body().catch(() => null);
        if (body) loaded += body.length;
      });
      const t0 = Date.now();
      await page.goto(server.url);
      await page.waitForFunction(() => window.vismoApp &&
        document.getElementById('screenLogin').classList.contains('active') &&
        window.i18n.t('app.title') !== 'app.title', null, { timeout: 30000, polling: 'raf' });
      startup.push(Date.now() - t0);
      if (i === 0) {
        await page.waitForLoadState('networkidle');
        bytes = loaded;
        fps.login = await page.evaluate(countFrames, FPS_WINDOW_MS);
        await page.evaluate(() => vismoApp.showModal('settingsModal'));
        fps.loginWithWindow = await page.evaluate(countFrames, FPS_WINDOW_MS);
        await page.evaluate(() => { vismoApp.hideModal('settingsModal'); vismoApp.showScreen('chat'); });
        fps.chat = await page.evaluate(countFrames, FPS_WINDOW_MS);
      }
      await context.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }

  const result = {
    date: new Date().toISOString(),
    loads: LOADS,
    startupMedianMs: median(startup),
    startupMaxMs: Math.max(...startup),
    framesPerSecond: { login: round(fps.login), loginWithWindow: round(fps.loginWithWindow), chat: round(fps.chat) },
    startPageBytes: bytes,
    sphereGifBytes: fs.statSync(path.join(ROOT, 'web', 'img', 'sfera.gif')).size,
  };
  console.table({
    'start-up median (ms)': result.startupMedianMs,
    'start-up max (ms)': result.startupMaxMs,
    'fps login': result.framesPerSecond.login,
    'fps login + window': result.framesPerSecond.loginWithWindow,
    'fps chat': result.framesPerSecond.chat,
    'start page bytes': result.startPageBytes,
    'sfera.gif bytes': result.sphereGifBytes,
  });
  fs.mkdirSync(path.join(ROOT, 'bench', 'results'), { recursive: true });
  fs.writeFileSync(path.join(ROOT, 'bench', 'results', 'frame.json'), JSON.stringify(result, null, 2) + '\n');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

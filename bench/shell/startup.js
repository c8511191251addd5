'use strict';
// Start-up time and memory of the shell beside the floor: a minimal Qt
// WebEngine window that loads an empty page, measured in the same run.
//
//   node bench/shell/startup.js [runs]
//
// Start-up: from exec to the page's load (the "page loaded" line that test
// and bench builds print). Memory: the proportional set size (PSS) of the
// whole process tree, the web engine's helper processes included, once the
// page has loaded and settled. Runs alternate between the two programs.
// Goals: start-up within 1.15x and memory within 1.2x of the floor.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = process.env.VISMO_BUILD_DIR || path.join(ROOT, 'build', 'bench');
const RUNS = Number(process.argv[2] || 5);
const READY_TIMEOUT_MS = 120_000;
const SETTLE_MS = 3000;

const programs = {
  shell: path.join(BUILD, 'native', 'vismo'),
  // The same shell with an empty start page: what the shell itself costs.
  'blank-shell': path.join(BUILD, 'bench', 'shell', 'vismo_bench_blank_shell'),
  floor: path.join(BUILD, 'bench', 'shell', 'vismo_bench_floor'),
};

function children() {
  const byParent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(name));
    } catch (e) {
      // the process ended meanwhile
    }
  }
  return byParent;
}

function treePssKb(root) {
  const byParent = children();
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
    } catch (e) {
      // gone
    }
    stack.push(...(byParent.get(pid) || []));
  }
  return total;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `dataHome`: an existing profile to start on; a fresh one when not given.
async function measure(name, dataHome) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `vismo-bench-${name}-`));
  const env = { ...process.env, XDG_DATA_HOME: dataHome || path.join(scratch, 'data') };
  delete env.QTWEBENGINE_REMOTE_DEBUGGING;
  const started = process.hrtime.bigint();
  const child = spawn(programs[name], [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name}: no page load in ${READY_TIMEOUT_MS} ms\n${output.slice(-2000)}`)), READY_TIMEOUT_MS);
    child.stderr.on('data', (chunk) => {
      output += chunk.toString();
      if (/vismo-automation: page loaded ok=1/.test(output)) {
        clearTimeout(timer);
        resolve(process.hrtime.bigint());
      }
    });
    child.once('exit', (code) => reject(new Error(`${name} ended early (${code})\n${output.slice(-2000)}`)));
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    const loaded = await ready;
    await sleep(SETTLE_MS);
    const pssKb = treePssKb(child.pid);
    return { startupMs: Number(loaded - started) / 1e6, pssMb: pssKb / 1024 };
  } finally {
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 20_000);
    await exited;
    clearTimeout(timer);
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

(async () => {
  for (const [name, file] of Object.entries(programs)) {
    if (!fs.existsSync(file)) throw new Error(`no ${name} program at ${file}: build the bench preset first`);
  }
  // "shell" starts on a fresh profile (the first start); "shell-again" on
  // the profile that an earlier start left, as every later start does.
  const samples = { shell: [], 'shell-again': [], 'blank-shell': [], floor: [] };
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-bench-profile-'));
  // One unmeasured start of each warms the page cache for both alike.
  await measure('floor');
  await measure('shell', profile);
  try {
    for (let i = 0; i < RUNS; i++) {
      const order = ['floor', 'blank-shell', 'shell-again', 'shell'];
      for (const name of i % 2 ? order.reverse() : order) {
        const m = name === 'shell-again' ? await measure('shell', profile) : await measure(name);
        samples[name].push(m);
        console.log(`run ${i + 1} ${name}: start-up ${m.startupMs.toFixed(0)} ms, PSS ${m.pssMb.toFixed(1)} MiB`);
      }
    }
  } finally {
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const summary = {};
  for (const name of Object.keys(samples)) {
    summary[name] = {
      startupMs: median(samples[name].map((m) => m.startupMs)),
      pssMb: median(samples[name].map((m) => m.pssMb)),
    };
  }
  const ratios = {};
  for (const name of ['shell', 'shell-again', 'blank-shell']) {
    ratios[name] = {
      startup: summary[name].startupMs / summary.floor.startupMs,
      memory: summary[name].pssMb / summary.floor.pssMb,
    };
    console.log(`median ${name}: start-up ${summary[name].startupMs.toFixed(0)} ms vs floor ${summary.floor.startupMs.toFixed(0)} ms = ${ratios[name].startup.toFixed(2)}x (goal <= 1.15); ` +
      `PSS ${summary[name].pssMb.toFixed(1)} MiB vs ${summary.floor.pssMb.toFixed(1)} MiB = ${ratios[name].memory.toFixed(2)}x (goal <= 1.2)`);
  }
  const out = path.join(ROOT, 'bench', 'results');
  fs.mkdirSync(out, { recursive: true });
  fs.writeFileSync(path.join(out, 'shell-startup.json'), JSON.stringify({ when: new Date().toISOString(), runs: RUNS, samples, summary, ratios }, null, 2));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});

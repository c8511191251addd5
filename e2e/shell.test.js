'use strict';
// The real shell under the test display: its window, the vismo scheme, the
// command bridge, the external link opener and a clean quit.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const http = require('node:http');
const path = require('node:path');
const { launchShell, START_PAGE } = require('./lib/shell');

let shell;
let openLog;

before(async () => {
  openLog = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vismo-open-')), 'opened.txt');
  shell = await launchShell({ env: { VISMO_TEST_EXTERNAL_OPEN_LOG: openLog } });
});

after(async () => {
  if (shell) await shell.close();
  fs.rmSync(path.dirname(openLog), { recursive: true, force: true });
});

const opened = () => (fs.existsSync(openLog) ? fs.readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : []);

// XHR, since fetch() does not reach custom schemes in this web engine.
function xhr(page, url) {
  return page.evaluate(
    (u) =>
      new Promise((resolve) => {
        const r = new XMLHttpRequest();
        r.open('GET', u);
        r.onload = () => resolve({ ok: true, type: r.getResponseHeader('Content-Type'), body: r.responseText });
        r.onerror = () => resolve({ ok: false });
        r.send();
      }),
    url,
  );
}

test('the window opens on the start page from the asset store, in its configured size', async () => {
  const { page } = shell;
  assert.equal(page.url(), START_PAGE);
  assert.equal(await page.evaluate(() => window.isSecureContext && !!crypto.subtle), true);
  assert.deepEqual(await page.evaluate(() => [window.innerWidth, window.innerHeight]), [1050, 1000]);

  const start = await xhr(page, '/index.html');
  assert.equal(start.ok, true);
  assert.match(start.type, /^text\/html/);
  for (const url of ['/', 'vismo://localhost', '/img/icon-512.png', '/no/such/page.html?v=1#x']) {
    const other = await xhr(page, url);
    assert.equal(other.body, start.body, url);
    assert.match(other.type, /^text\/html/, url);
  }
  // Another host is not the application's origin; a port or a user name
  // is dropped by the web engine, which leaves the same origin.
  for (const url of ['vismo://elsewhere/index.html', 'vismo://127.0.0.1/index.html']) {
    assert.deepEqual(await xhr(page, url), { ok: false }, url);
  }
  const canonical = await page.evaluate(() =>
    ['vismo://localhost:8080/index.html', 'vismo://user@LOCALHOST/index.html'].map((u) => new URL(u).href),
  );
  assert.deepEqual(canonical, [START_PAGE, START_PAGE]);
});

test('greet answers through the bridge, and page text stays data', async () => {
  const { page } = shell;
  const names = ['x', 'Ada Lovelace', '', 'Zoë 😀', '"); window.__pwned = 1; ("', '</script><script>window.__pwned=2</script>', '\\u0000\n\'`${x}`'];
  for (const name of names) {
    const answer = await page.evaluate((n) => window.vismoShell.invoke('greet', { name: n }), name);
    assert.equal(answer, `Hello, ${name}! You've been greeted from Vismo.`);
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('unknown commands and bad arguments are refused with the bridge error', async () => {
  const { page } = shell;
  const cases = [
    [['nope', {}], 'unknown command: nope'],
    [['', {}], 'unknown command: '],
    [['Greet', { name: 'x' }], 'unknown command: Greet'],
    [['greet', {}], 'missing required argument `name` for command greet'],
    [['greet', undefined], 'missing required argument `name` for command greet'],
    [['greet', { name: 5 }], 'invalid type for argument `name` of command greet: expected a string, got a number'],
    [['greet', { name: null }], 'invalid type for argument `name` of command greet: expected a string, got null'],
    [['greet', 'x'], 'invalid arguments for command greet: expected an object'],
  ];
  for (const [[cmd, args], want] of cases) {
    const got = await page.evaluate(
      ([c, a]) => window.vismoShell.invoke(c, a).then((v) => ({ resolved: v }), (e) => ({ rejected: e })),
      [cmd, args],
    );
    assert.deepEqual(got, { rejected: want }, `${cmd} ${JSON.stringify(args)}`);
  }
  // Calls made together are answered each with its own result.
  const together = await page.evaluate(() =>
    Promise.allSettled([
      window.vismoShell.invoke('greet', { name: 'a' }),
      window.vismoShell.invoke('nope'),
      window.vismoShell.invoke('greet', { name: 'b' }),
    ]),
  );
  assert.deepEqual(together.map((r) => r.value ?? r.reason), [
    "Hello, a! You've been greeted from Vismo.",
    'unknown command: nope',
    "Hello, b! You've been greeted from Vismo.",
  ]);
});

test('the bridge cannot be replaced by the page', async () => {
  const same = await shell.page.evaluate(() => {
    const before = window.vismoShell;
    try {
      window.vismoShell = { invoke: () => Promise.resolve('fake') };
    } catch (e) {
      /* strict mode would throw */
    }
    return window.vismoShell === before && Object.isFrozen(before);
  });
  assert.equal(same, true);
});

test('the click rule sends outside links to the external opener', async () => {
  const { page } = shell;
  const cases = [
    // [href, target, event options, handled by the shell]
    ['https://example.org/a', '_blank', {}, true],
    ['http://example.org/b', '_blank', {}, true],
    ['mailto:someone@example.org', '_blank', {}, true],
    ['tel:+390612345678', '_blank', {}, true],
    ['https://example.org/c', '', { ctrlKey: true }, true],
    ['https://example.org/d', '', { shiftKey: true }, true],
    ['https://example.org/e', '', {}, false],
    ['https://example.org/f', '_blank', { metaKey: true }, false],
    ['https://example.org/g', '_blank', { altKey: true }, false],
    ['https://example.org/h', '_blank', { button: 1 }, false],
    ['javascript:void(0)', '_blank', {}, false],
    ['file:///etc/passwd', '_blank', {}, false],
    ['/index.html', '_blank', {}, false],
  ];
  const results = await page.evaluate((rows) => {
    const seen = [];
    // Runs after the shell's listener: records its verdict, then stops the
    // browser's own handling of the synthetic click.
    const recorder = (e) => {
      seen.push(e.defaultPrevented);
      e.preventDefault();
    };
    window.addEventListener('click', recorder);
    for (const [href, target, init] of rows) {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      const inner = document.createElement('span');
      inner.textContent = 'link';
      a.append(inner);
      document.body.append(a);
      inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...init }));
      a.remove();
    }
    // A click that the page handles itself is left alone (the log below
    // shows that it never reached the opener).
    const a = document.createElement('a');
    a.href = 'https://example.org/handled';
    a.target = '_blank';
    a.addEventListener('click', (e) => e.preventDefault());
    document.body.append(a);
    a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    a.remove();
    window.removeEventListener('click', recorder);
    return seen.slice(0, rows.length);
  }, cases);
  assert.deepEqual(results, cases.map((c) => c[3]));

  const want = cases.filter((c) => c[3]).map((c) => new URL(c[0]).href);
  const deadline = Date.now() + 10_000;
  while (opened().length < want.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(opened(), want);
  assert.equal(page.url(), START_PAGE);
});

test('a real click on an outside link opens it outside and the page stays', async () => {
  const { page } = shell;
  fs.rmSync(openLog, { force: true });
  await page.evaluate(() => {
    window.__marker = 'still here';
    for (const [id, target] of [['blankLink', '_blank'], ['plainLink', '']]) {
      const a = document.createElement('a');
      a.id = id;
      a.href = `https://example.org/${id}?q=1`;
      if (target) a.target = target;
      a.textContent = id;
      a.style.cssText = 'position:fixed;left:300px;z-index:99999;font-size:30px;background:#fff';
      a.style.top = id === 'blankLink' ? '300px' : '400px';
      document.body.append(a);
    }
  });
  await page.click('#blankLink');
  // A plain link would navigate away; the window stays on the application
  // and the link goes to the external opener instead. (No navigation
  // happens, so Playwright must not wait for one.)
  await page.click('#plainLink', { noWaitAfter: true });
  const deadline = Date.now() + 10_000;
  while (opened().length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(opened(), ['https://example.org/blankLink?q=1', 'https://example.org/plainLink?q=1']);
  assert.equal(page.url(), START_PAGE);
  assert.equal(await page.evaluate(() => window.__marker), 'still here');
});

test('openExternal refuses other schemes, and a drag without a window manager fails cleanly', async () => {
  const { page } = shell;
  const refused = await page.evaluate(() =>
    Promise.allSettled(['file:///etc/passwd', 'javascript:alert(1)', 'vismo://localhost/', 'https://', 'not a url'].map((u) => window.vismoShell.openExternal(u))),
  );
  for (const r of refused) assert.deepEqual(r, { status: 'rejected', reason: 'the external link opener refuses this URL' });
  const drag = await page.evaluate(() => window.vismoShell.startDragging().then(() => 'moved', (e) => e));
  // Xvfb has no window manager to move windows.
  assert.ok(drag === 'moved' || drag === 'window dragging is not available', drag);
});

test('the page gets the microphone but no other permission', async () => {
  const got = await shell.page.evaluate(async () => ({
    microphone: await navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (s) => {
        s.getTracks().forEach((t) => t.stop());
        return 'granted';
      },
      (e) => e.name,
    ),
    notifications: await Notification.requestPermission(),
    geolocation: await new Promise((resolve) =>
      navigator.geolocation.getCurrentPosition(() => resolve('granted'), (e) => resolve(e.code), { timeout: 10000 }),
    ),
  }));
  assert.equal(got.notifications, 'denied');
  assert.equal(got.geolocation, 1); // PERMISSION_DENIED: the shell has its own location commands
  // Without a sound server the device itself may be missing; the shell only
  // decides that access is not refused.
  assert.ok(['granted', 'NotFoundError', 'NotReadableError'].includes(got.microphone), got.microphone);
});

test('a frame from another origin reaches neither the bridge nor its transport', async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<script>
      let sent = 0;
      const report = () => parent.postMessage({
        qt: typeof window.qt,
        transport: !!(window.qt && window.qt.webChannelTransport),
        shell: typeof window.vismoShell,
      }, '*');
      report();
      setTimeout(report, 500);
    </script>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const seen = await shell.page.evaluate(
      (url) =>
        new Promise((resolve, reject) => {
          const reports = [];
          const timer = setTimeout(() => reject(new Error('no report from the frame')), 20000);
          window.addEventListener('message', (e) => {
            reports.push(e.data);
            if (reports.length === 2) {
              clearTimeout(timer);
              resolve(reports);
            }
          });
          const frame = document.createElement('iframe');
          frame.src = url;
          document.body.append(frame);
        }),
      `http://127.0.0.1:${server.address().port}/`,
    );
    for (const report of seen) assert.deepEqual(report, { qt: 'undefined', transport: false, shell: 'undefined' });
  } finally {
    server.close();
  }
});

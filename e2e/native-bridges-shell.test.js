'use strict';
// The native bridges inside the real shell: the page finds the command
// bridge, lists the audio inputs (the test machine's PulseAudio sine source),
// records a few seconds into a WAV blob, and gets the native errors as the
// plain texts.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchShell } = require('./lib/shell');

let shell;

// The shell runs with a HOME of its own, where PulseAudio's client would not
// find the running sound server: name the server and its cookie.
function pulseEnv() {
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8', timeout: 10000 });
  const server = /^Server String: (.+)$/m.exec(info)[1].trim();
  const env = { PULSE_SERVER: server.startsWith('/') ? `unix:${server}` : server };
  const cookie = path.join(os.homedir(), '.config', 'pulse', 'cookie');
  if (fs.existsSync(cookie)) env.PULSE_COOKIE = cookie;
  return env;
}

before(async () => {
  shell = await launchShell({ env: pulseEnv() });
});

after(async () => {
  if (shell) await shell.close();
});

test('the audio bridge is available, lists the sine source and records a WAV blob', async () => {
  const { page } = shell;
  assert.equal(await page.evaluate(() => NativeAudio.available), true);
  const devices = await page.evaluate(() => NativeAudio.listDevices());
  assert.ok(
    devices.some((d) => /^\d+$/.test(d.id) && d.name === 'Sine source at 440 Hz'),
    JSON.stringify(devices)
  );

  assert.equal(await page.evaluate(() => NativeAudio.startRecording()), true);
  assert.equal(await page.evaluate(() => NativeAudio.isRecording()), true);
  const twice = await page.evaluate(() => NativeAudio.startRecording().then(() => 'started', (e) => e));
  assert.equal(twice, 'Already recording');
  // The sine source delivers in bursts: give it a few seconds.
  await new Promise((resolve) => setTimeout(resolve, 3000));

  const wav = await page.evaluate(async () => {
    const blob = await NativeAudio.stopRecording();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const view = new DataView(bytes.buffer);
    let peak = 0;
    for (let i = 44; i + 1 < bytes.length; i += 2) peak = Math.max(peak, Math.abs(view.getInt16(i, true)));
    return {
      type: blob.type,
      size: bytes.length,
      riff: String.fromCharCode(...bytes.slice(0, 4), ...bytes.slice(8, 12)),
      channels: view.getUint16(22, true),
      rate: view.getUint32(24, true),
      peak,
    };
  });
  assert.equal(wav.type, 'audio/wav');
  assert.equal(wav.riff, 'RIFFWAVE');
  assert.equal(wav.channels, 1);
  assert.equal(wav.rate, 48000);
  assert.ok(wav.size > 44 + 2 * 48000, `only ${wav.size} bytes`);
  assert.ok(wav.peak >= 29489 && wav.peak <= 29490, `peak ${wav.peak}`);
  assert.equal(await page.evaluate(() => NativeAudio.isRecording()), false);
});

test('the audio badge reports the native recorder', async () => {
  const { page } = shell;
  // The page's own badge may have come and gone while the shell started; a
  // second copy of the bridge, run after parsing, shows it again.
  const source = fs.readFileSync(path.join(__dirname, '..', 'web', 'js', 'native-audio.js'), 'utf8');
  await page.evaluate(() => document.getElementById('nativeAudioStatusBadge')?.remove());
  await page.addScriptTag({ content: source });
  const badge = page.locator('#nativeAudioStatusBadge');
  await badge.waitFor({ state: 'attached', timeout: 15000 });
  assert.equal(await badge.textContent(), '🎤 NATIVE AUDIO OK');
});

test('the location bridge answers through the shell with the native texts', async () => {
  const { page } = shell;
  const answer = await page.evaluate(async () => ({
    available: NativeLocation.available,
    permission: await NativeLocation.checkPermission(),
    // No position on a test machine: the command's own text, as a plain string.
    reading: await NativeLocation.getLocation().then(
      (position) => ({ position }),
      (error) => ({ error, plain: typeof error === 'string' })
    ),
  }));
  assert.equal(answer.available, true);
  assert.ok(['authorizedWhenInUse', 'denied', 'disabled'].includes(answer.permission), answer.permission);
  if (answer.reading.position) {
    assert.equal(typeof answer.reading.position.coords.latitude, 'number');
  } else {
    assert.equal(answer.reading.plain, true);
    assert.ok(
      [
        'Could not get location. Make sure location services are enabled for this app.',
        'Location services are disabled',
        'Location permission denied. Please enable in System Preferences > Privacy & Security > Location Services',
      ].includes(answer.reading.error),
      answer.reading.error
    );
  }
});

test('quitting in the middle of a recording ends the process cleanly', async () => {
  const { page } = shell;
  assert.equal(await page.evaluate(() => NativeAudio.startRecording()), true);
  await new Promise((resolve) => setTimeout(resolve, 500));
  const closing = shell;
  shell = null;
  assert.deepEqual(await closing.close(), { code: 0, signal: null });
});

'use strict';
// The two native bridges (web/js/native-audio.js, web/js/native-location.js)
// against a stand-in for the shell's command bridge: what each member sends,
// how it turns answers and failures into results, and the audio badge with
// its texts and timing on a hand-driven clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Window } = require('happy-dom');

const JS = path.join(__dirname, '..', 'js');
const SOURCES = {
  audio: fs.readFileSync(path.join(JS, 'native-audio.js'), 'utf8'),
  location: fs.readFileSync(path.join(JS, 'native-location.js'), 'utf8'),
};

/**
 * Runs one bridge script as the page's head would, in a happy-dom document
 * that is still being parsed. Returns the window, a clock whose timers run
 * only on advance(), the console lines, and parsed() to end the parsing.
 */
function loadBridge(which, shell) {
  const window = new Window({ url: 'vismo://localhost/index.html' });
  const document = window.document;
  document.body.innerHTML = '<main></main>';
  let readyState = 'loading';
  Object.defineProperty(document, 'readyState', { get: () => readyState, configurable: true });
  if (shell !== undefined) window.vismoShell = shell;

  let now = 0;
  const timers = [];
  const setTimeout = (fn, ms) => timers.push({ at: now + ms, fn });
  const clock = {
    advance(ms) {
      const until = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > until) break;
        const t = timers.shift();
        now = t.at;
        t.fn();
      }
      now = until;
    },
  };
  const lines = [];
  const console = {
    log: (...a) => lines.push(['log', a.join(' ')]),
    error: (...a) => lines.push(['error', a.join(' ')]),
    warn: (...a) => lines.push(['warn', a.join(' ')]),
  };
  new Function('window', 'document', 'setTimeout', 'console', 'atob', 'Blob', SOURCES[which])(
    window, document, setTimeout, console, atob, Blob
  );
  const parsed = () => {
    readyState = 'interactive';
    document.dispatchEvent(new window.Event('DOMContentLoaded'));
  };
  return { window, document, clock, lines, parsed };
}

/** A stand-in for window.vismoShell: answers per command, records calls. */
function fakeShell(answers) {
  const calls = [];
  return {
    calls,
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (answer instanceof Failure) return Promise.reject(answer.text);
      return Promise.resolve(answer);
    },
  };
}
class Failure {
  constructor(text) {
    this.text = text;
  }
}
const fail = (text) => new Failure(text);

test('outside the shell both bridges report not available', async () => {
  const audio = loadBridge('audio').window.NativeAudio;
  assert.equal(audio.available, false);
  assert.deepEqual(await audio.listDevices(), []);
  assert.equal(await audio.isRecording(), false);
  await assert.rejects(audio.startRecording(), { message: 'Native audio not available' });
  await assert.rejects(audio.stopRecording(), { message: 'Native audio not available' });

  const location = loadBridge('location').window.NativeLocation;
  assert.equal(location.available, false);
  await assert.rejects(location.getLocation(), { message: 'Native location not available' });
  assert.equal(await location.checkPermission(), 'unavailable');
  assert.equal(await location.requestPermission(), false);
});

test('availability is read at each use, so a bridge that arrives late is found', async () => {
  for (const which of ['audio', 'location']) {
    const { window } = loadBridge(which);
    const bridge = which === 'audio' ? window.NativeAudio : window.NativeLocation;
    assert.equal(bridge.available, false);
    window.vismoShell = { startDragging() {} }; // no command-call service
    assert.equal(bridge.available, false);
    const shell = fakeShell({ is_recording: true, check_location_permission: 'denied' });
    window.vismoShell = shell;
    assert.equal(bridge.available, true);
    if (which === 'audio') assert.equal(await bridge.isRecording(), true);
    else assert.equal(await bridge.checkPermission(), 'denied');
    delete window.vismoShell;
    assert.equal(bridge.available, false);
  }
});

test('audio members send their commands and shape the answers', async () => {
  const wav = Buffer.from('RIFF\x24\x00\x00\x00WAVEdata\x00\xff', 'latin1');
  const devices = [{ id: '0', name: 'Built-in Microphone' }, { id: '1', name: 'USB' }];
  const shell = fakeShell({
    list_audio_devices: devices,
    start_recording: null,
    stop_recording: wav.toString('base64'),
    is_recording: false,
  });
  const audio = loadBridge('audio', shell).window.NativeAudio;

  assert.deepEqual(await audio.listDevices(), devices);
  assert.equal(await audio.startRecording(), true);
  assert.equal(await audio.startRecording('1'), true);
  const blob = await audio.stopRecording();
  assert.equal(blob.type, 'audio/wav');
  assert.deepEqual(Buffer.from(await blob.arrayBuffer()), wav);
  assert.equal(await audio.isRecording(), false);
  assert.deepEqual(shell.calls, [
    ['list_audio_devices', {}],
    ['start_recording', { deviceId: null }],
    ['start_recording', { deviceId: '1' }],
    ['stop_recording', {}],
    ['is_recording', {}],
  ]);
});

test('audio failures: start and stop pass the command error on unchanged, the rest fall back', async () => {
  const shell = fakeShell({
    list_audio_devices: fail('enumeration broke'),
    start_recording: fail('Already recording'),
    stop_recording: fail('No audio recorded - samples empty'),
    is_recording: fail('bridge gone'),
  });
  const { window, lines } = loadBridge('audio', shell);
  const audio = window.NativeAudio;
  assert.deepEqual(await audio.listDevices(), []);
  assert.equal(await audio.isRecording(), false);
  await assert.rejects(audio.startRecording(), (e) => e === 'Already recording');
  await assert.rejects(audio.stopRecording(), (e) => e === 'No audio recorded - samples empty');
  assert.equal(lines.filter(([kind]) => kind === 'error').length, 4, 'every failure is logged');
});

test('location members send their commands and shape the answers', async () => {
  const reading = { latitude: 45.46, longitude: 9.19, accuracy: 35, altitude: null, timestamp: 1700000001500 };
  const shell = fakeShell({
    get_location: reading,
    check_location_permission: 'authorizedWhenInUse',
    request_location_permission: true,
  });
  const location = loadBridge('location', shell).window.NativeLocation;
  assert.deepEqual(await location.getLocation(), {
    coords: {
      latitude: 45.46,
      longitude: 9.19,
      accuracy: 35,
      altitude: null,
      altitudeAccuracy: null,
      heading: null,
      speed: null,
    },
    timestamp: 1700000001500,
  });
  assert.equal(await location.checkPermission(), 'authorizedWhenInUse');
  assert.equal(await location.requestPermission(), true);
  assert.deepEqual(
    shell.calls.map(([cmd]) => cmd),
    ['get_location', 'check_location_permission', 'request_location_permission']
  );
});

test('location failures: the reading error is the plain text, the permissions fall back', async () => {
  const denied =
    'Location permission denied. Please enable in System Preferences > Privacy & Security > Location Services';
  const shell = fakeShell({
    get_location: fail(denied),
    check_location_permission: fail('x'),
    request_location_permission: fail('Location services are disabled in System Preferences'),
  });
  const location = loadBridge('location', shell).window.NativeLocation;
  await assert.rejects(location.getLocation(), (e) => e === denied);
  assert.equal(await location.checkPermission(), 'error');
  assert.equal(await location.requestPermission(), false);
});

test('the location bridge logs its availability once the document is parsed', () => {
  for (const [shell, want] of [
    [undefined, /not available/],
    [fakeShell({}), /Native location available/],
  ]) {
    const { lines, parsed } = loadBridge('location', shell);
    assert.equal(lines.length, 0);
    parsed();
    assert.match(lines.map(([, l]) => l).join('\n'), want);
  }
});

test('the audio badge: its text, colours and timing', () => {
  const cases = [
    { shell: fakeShell({}), text: '🎤 NATIVE AUDIO OK', background: /#10b981.*#059669/ },
    { shell: undefined, text: '⚠️ WebKit Mode', background: /#ef4444/ },
    {
      shell: { startDragging() {}, openExternal() {} },
      text: '⚠️ WebKit Mode (vismoShell: startDragging, openExternal)',
      background: /#ef4444/,
    },
  ];
  for (const c of cases) {
    const { window, document, clock, parsed } = loadBridge('audio', c.shell);
    const badge = () => document.getElementById('nativeAudioStatusBadge');
    parsed();
    // Availability is taken when parsing ends; later changes do not matter.
    if (c.shell) delete window.vismoShell;
    else window.vismoShell = fakeShell({});
    clock.advance(999);
    assert.equal(badge(), null, 'not before one second');
    clock.advance(1);
    assert.equal(badge().textContent, c.text);
    assert.match(badge().style.background, c.background);
    assert.equal(badge().style.position, 'fixed');
    assert.equal(badge().style.bottom, '10px');
    assert.equal(badge().style.left, '10px');
    clock.advance(4999);
    assert.ok(badge(), 'still shown just before five seconds');
    clock.advance(1);
    assert.equal(badge(), null, 'gone after five seconds');
  }
});

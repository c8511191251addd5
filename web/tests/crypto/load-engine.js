'use strict';
// Runs web/crypto.js the way the page does (a classic script creating its
// globals), inside a fresh context on Node's Web Crypto. Each engine gets its
// own in-memory IndexedDB, so two engines are two users on two devices, and
// its own clock: `engine.clock.shift(ms)` moves that engine's Date.now() and
// `engine.clock.freeze(ms)` stops it.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { webcrypto } = require('node:crypto');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');

const ENGINE_PATH = path.join(__dirname, '..', '..', 'crypto.js');
const ENGINE_SOURCE = fs.readFileSync(ENGINE_PATH, 'utf8');
const script = new vm.Script(ENGINE_SOURCE, { filename: ENGINE_PATH });

function loadEngine({ indexedDB = new IDBFactory(), source, quiet = true } = {}) {
  const logs = [];
  const log = (...args) => logs.push(args.map(String).join(' '));
  const context = vm.createContext({
    crypto: webcrypto,
    TextEncoder,
    TextDecoder,
    Blob,
    indexedDB,
    IDBKeyRange,
    console: quiet ? { log, info: log, warn: log, error: log, debug: log } : console,
    setTimeout,
    clearTimeout,
    queueMicrotask,
  });
  // The context's own Date is what the engine reads.
  const ContextDate = vm.runInContext('Date', context);
  const realNow = ContextDate.now.bind(ContextDate);
  let offset = 0;
  let frozen = null;
  ContextDate.now = () => (frozen === null ? realNow() + offset : frozen);
  if (source === undefined) script.runInContext(context);
  else vm.runInContext(source, context, { filename: ENGINE_PATH });
  return {
    vismoCrypto: context.vismoCrypto,
    VismoCrypto: context.VismoCrypto,
    VismoStorage: context.VismoStorage,
    P256Math: context.P256Math,
    indexedDB,
    context,
    logs,
    clock: {
      now: () => ContextDate.now(),
      shift(ms) {
        if (frozen === null) offset += ms;
        else frozen += ms;
      },
      freeze(ms = ContextDate.now()) {
        frozen = ms;
      },
      reset() {
        offset = 0;
        frozen = null;
      },
    },
  };
}

// Values made inside an engine's context have that context's prototypes;
// a structured clone makes them comparable with strict deep equality here.
function host(value) {
  return structuredClone(value);
}

module.exports = { loadEngine, host, ENGINE_PATH, ENGINE_SOURCE };

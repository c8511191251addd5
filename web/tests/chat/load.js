'use strict';
// Loads a client module into this Node test process, optionally with a
// happy-dom window standing in for the page's globals.
const { Window } = require('happy-dom');
const { importWebModule } = require('../lib/page.js');

// Each call gives the test its own module instance.
const loadModule = importWebModule;

// Installs a page-like global scope (document, localStorage, i18n) and
// returns a function that removes it again.
function installPage(html = '<body></body>') {
  const window = new Window({ url: 'http://127.0.0.1:8000/' });
  window.document.body.innerHTML = html;
  const saved = {};
  const globals = {
    window,
    document: window.document,
    localStorage: window.localStorage,
    i18n: { t: (key) => key },
  };
  for (const [k, v] of Object.entries(globals)) {
    saved[k] = Object.getOwnPropertyDescriptor(globalThis, k);
    Object.defineProperty(globalThis, k, { value: v, configurable: true, writable: true });
  }
  return {
    window,
    restore() {
      for (const [k, d] of Object.entries(saved)) {
        if (d) Object.defineProperty(globalThis, k, d);
        else delete globalThis[k];
      }
      window.close();
    },
  };
}

// A bare application object carrying the given mixins and the fields they use.
function makeApp(...mixins) {
  const app = {
    contacts: [],
    activeChats: {},
    messageTexts: new Map(),
    metrics: { msgSent: 0, msgReceived: 0, bytesSent: 0, bytesReceived: 0, latencyHistory: [], lastPingTime: null },
    pendingRequests: [],
    toasts: [],
    showToast(message, kind = 'error') {
      this.toasts.push([message, kind]);
    },
    showScreen(name) {
      this.screen = name;
    },
  };
  for (const m of mixins) Object.assign(app, m);
  return app;
}

module.exports = { loadModule, installPage, makeApp };

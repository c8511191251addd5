'use strict';
// Test fixture for the client frame: the real start page in a happy-dom
// window, with the page's globals installed on Node's global scope so that
// the ES modules of web/js (which read `document`, `localStorage`, `i18n`...)
// run unchanged, and the translation object loaded from web/i18n.js.
const fs = require('node:fs');
const path = require('node:path');
const { Window } = require('happy-dom');

const WEB = path.join(__dirname, '..', '..');
const PAGE_HTML = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');

/** The markup between <body> and </body> of the start page, without scripts. */
function pageBody() {
  const body = PAGE_HTML.slice(PAGE_HTML.indexOf('<body>') + 6, PAGE_HTML.lastIndexOf('</body>'));
  return body.replace(/<script\b[\s\S]*?<\/script>/g, '');
}

/**
 * The source of a module of web/js as a data: URL, with its own relative
 * imports ("./core.js") turned into data: URLs too, since a data: module
 * cannot resolve a relative path.
 */
function moduleUrl(name, tag) {
  const source = fs.readFileSync(path.join(WEB, 'js', name), 'utf8')
    .replace(/(\bfrom\s+)(['"])\.\/([\w.-]+\.js)\2/g, (_, from, q, dep) => from + q + moduleUrl(dep, tag) + q);
  const text = `${source}\n//# sourceURL=${name}?${tag}`;
  return 'data:text/javascript;base64,' + Buffer.from(text).toString('base64');
}

/** Imports a module of web/js as a fresh instance (the modules are ES modules). */
async function importWebModule(name) {
  return import(moduleUrl(name, Math.random()));
}

/**
 * Answers the translation loader's requests from the files of web/, the way
 * the shell's asset store does: the query is ignored and a path without a
 * file gets the start page. `log` records every URL asked for.
 */
function makeAssetXhr(log, missing = []) {
  return class AssetXhr {
    open(method, url) {
      this.url = url;
    }

    send() {
      log.push(this.url);
      const rel = this.url.split('?')[0];
      const file = path.join(WEB, rel);
      const found = file.startsWith(WEB + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile();
      setTimeout(() => {
        if (missing.includes(rel)) {
          this.status = 404;
          this.responseText = '';
          this.onload();
          return;
        }
        this.status = 200;
        this.responseText = fs.readFileSync(found ? file : path.join(WEB, 'index.html'), 'utf8');
        this.onload();
      }, 0);
    }
  };
}

/** Runs web/i18n.js against `scope` and returns the translation object. */
function loadI18n(scope) {
  const source = fs.readFileSync(path.join(WEB, 'i18n.js'), 'utf8');
  // The script installs itself on the object it is handed as globalThis.
  new Function('globalThis', source)(scope);
  return scope.i18n;
}

/**
 * Installs the page. Options: `storage` (initial local-storage entries),
 * `body` (markup instead of the real page), `missing` (asset paths that
 * answer 404). Returns { window, document,
 * i18n, requests, restore }.
 */
function installPage({ storage = {}, body = pageBody(), missing = [] } = {}) {
  const window = new Window({ url: 'http://127.0.0.1:8000/' });
  const document = window.document;
  document.body.innerHTML = body;
  for (const [k, v] of Object.entries(storage)) window.localStorage.setItem(k, v);

  const requests = [];
  const scope = {
    XMLHttpRequest: makeAssetXhr(requests, missing),
    localStorage: window.localStorage,
    location: window.location,
    document,
  };
  const i18n = loadI18n(scope);

  const globals = {
    window,
    document,
    localStorage: window.localStorage,
    i18n,
    Node: window.Node,
    Element: window.Element,
  };
  const saved = {};
  for (const [k, v] of Object.entries(globals)) {
    saved[k] = Object.getOwnPropertyDescriptor(globalThis, k);
    Object.defineProperty(globalThis, k, { value: v, configurable: true, writable: true });
  }
  return {
    window,
    document,
    i18n,
    requests,
    restore() {
      for (const [k, d] of Object.entries(saved)) {
        if (d) Object.defineProperty(globalThis, k, d);
        else delete globalThis[k];
      }
      window.close();
    },
  };
}

module.exports = { installPage, importWebModule, loadI18n, makeAssetXhr, pageBody, WEB };

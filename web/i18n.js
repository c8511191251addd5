// Translation object: loads one table ("lang/it.json" or "lang/en.json") at a
// time, rewrites the marked elements of the page and gives every module its
// texts by dotted key. The markup carries the Italian texts, so until a table
// is loaded the page is Italian and `t` answers with the key itself.
'use strict';

(function (global) {
  const STORAGE_KEY = 'vismo_lang';

  // Marking attribute -> where the text goes.
  const TARGETS = [
    ['data-i18n', (el, text) => { el.textContent = text; }],
    ['data-i18n-placeholder', (el, text) => { el.placeholder = text; }],
    ['data-i18n-title', (el, text) => { el.title = text; }],
    ['data-i18n-aria', (el, text) => { el.setAttribute('aria-label', text); }],
  ];

  function storedLanguage() {
    try {
      return global.localStorage.getItem(STORAGE_KEY);
    } catch (e) {
      return null;
    }
  }

  function storeLanguage(lang) {
    try {
      global.localStorage.setItem(STORAGE_KEY, lang);
    } catch (e) {
      console.warn('[i18n] cannot store the language:', e);
    }
  }

  // The desktop shell's web view cannot fetch() its own custom-scheme URLs,
  // so the tables come through XMLHttpRequest, which works there and in any
  // browser. A custom scheme reports status 0 for a served asset; an http(s)
  // page needs a 2xx status.
  function requestText(url) {
    return new Promise((resolve, reject) => {
      const xhr = new global.XMLHttpRequest();
      xhr.open('GET', url, true);
      xhr.onload = () => {
        const httpPage = /^https?:$/.test(global.location.protocol);
        const ok = (xhr.status >= 200 && xhr.status < 300) ||
          (!httpPage && xhr.status === 0 && xhr.responseText !== '');
        if (ok) resolve(xhr.responseText);
        else reject(new Error('HTTP ' + xhr.status + ' for ' + url));
      };
      xhr.onerror = () => reject(new Error('network error for ' + url));
      xhr.send();
    });
  }

  const i18n = {
    currentLang: 'it',
    translations: {},
    supportedLangs: ['it', 'en'],

    async init() {
      // The stored value is used as it is; an unknown language fails to load
      // and falls back to Italian.
      this.currentLang = storedLanguage() || 'it';
      await this.loadLanguage(this.currentLang);
      this.applyTranslations();
      this.updateLangSelector();
    },

    async loadLanguage(lang, isFallback = false) {
      try {
        const text = await requestText('lang/' + lang + '.json?v=' + Date.now());
        const table = JSON.parse(text);
        if (table === null || typeof table !== 'object' || Array.isArray(table)) {
          throw new Error('not a translation table');
        }
        this.translations = table;
        this.currentLang = lang;
        storeLanguage(lang);
      } catch (e) {
        console.error('[i18n] cannot load language "' + lang + '":', e.message);
        if (lang !== 'it' && !isFallback) {
          await this.loadLanguage('it', true);
        }
      }
    },

    async setLanguage(lang) {
      if (!this.supportedLangs.includes(lang) || lang === this.currentLang) return;
      await this.loadLanguage(lang);
      this.applyTranslations();
      this.updateLangSelector();
      global.document.title = this.t('app.title');
    },

    t(key, params) {
      let value = this.translations;
      for (const part of String(key).split('.')) {
        if (value === null || typeof value !== 'object' ||
            !Object.prototype.hasOwnProperty.call(value, part)) {
          console.warn('[i18n] missing key:', key);
          return key;
        }
        value = value[part];
      }
      if (typeof value === 'string' && params && typeof params === 'object') {
        for (const [name, replacement] of Object.entries(params)) {
          value = value.split('{' + name + '}').join(String(replacement));
        }
      }
      return value;
    },

    applyTranslations() {
      const doc = global.document;
      for (const [attr, write] of TARGETS) {
        for (const el of doc.querySelectorAll('[' + attr + ']')) {
          const key = el.getAttribute(attr);
          const text = this.t(key);
          if (text !== key && typeof text === 'string') write(el, text);
        }
      }
      doc.documentElement.lang = this.currentLang;
    },

    updateLangSelector() {
      const doc = global.document;
      const selector = doc.getElementById('langSelector');
      if (selector) selector.value = this.currentLang;
      for (const el of doc.querySelectorAll('[data-lang]')) {
        el.classList.toggle('active', el.getAttribute('data-lang') === this.currentLang);
      }
    },

    getLang() {
      return this.currentLang;
    },
  };

  global.i18n = i18n;
})(globalThis);

'use strict';
// Steps the chat end-to-end tests share: a user on a page of their own
// (a browser context is one device), driven through the page's controls.

const WAIT = { timeout: 20000 };

const { launchBrowser, newPage } = require('./lib/browser.js');
const { startService } = require('./lib/service.js');

// The real service and one headless Chromium for a test, both closed after it.
async function startServiceAndBrowser(t) {
  const service = await startService();
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    await service.stop();
  });
  return { service, browser };
}

// One user on a device of their own: a fresh browser context (own storage
// and key store) with the page loaded from the service. `page.errors`
// collects console errors and uncaught exceptions.
// Every toast the page shows is logged in `window.__toasts`, so that a test
// sees a notice even when a newer one has replaced it or it has gone.
function logToasts() {
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('toast');
    if (!el) return;
    window.__toasts = [];
    new MutationObserver(() => {
      if (el.classList.contains('show')) window.__toasts.push(el.textContent);
    }).observe(el, { attributes: true, childList: true, subtree: true, characterData: true });
  });
}

async function openUser(browser, origin, options = {}) {
  const { page, errors } = await newPage(browser, origin + '/', { init: logToasts, ...options });
  page.errors = errors;
  await page.waitForFunction(() => window.vismoApp && document.getElementById('screenLogin')?.classList.contains('active'),
    null, WAIT);
  return page;
}

// Uncaught exceptions of a page (failed requests the test provokes, such as
// a refused registration, are console errors and not counted here).
function exceptions(page) {
  return page.errors.filter((e) => e.startsWith('exception:'));
}

// Starts recording the frames the page sends from now on (keep-alive pings
// left out).
async function recordFrames(page) {
  await page.evaluate(() => {
    const ws = window.vismoApp.ws;
    window.__sentFrames = [];
    if (!ws.__recording) {
      const send = ws.send.bind(ws);
      ws.send = (text) => {
        const frame = JSON.parse(text);
        if (frame.type !== 'ping') window.__sentFrames.push(frame);
        return send(text);
      };
      ws.__recording = true;
    }
  });
}

async function sentFrames(page) {
  return page.evaluate(() => window.__sentFrames || []);
}

async function activeScreen(page) {
  return page.evaluate(() => document.querySelector('.screen.active')?.id || null);
}

async function waitScreen(page, id) {
  await page.waitForFunction((want) => document.getElementById(want)?.classList.contains('active'), id, WAIT);
}

async function toastText(page) {
  return page.evaluate(() => document.querySelector('#toast .toast-msg')?.textContent || document.getElementById('toast')?.textContent || '');
}

// Waits until a toast containing `part` has been shown, and takes it and
// every earlier one off the log.
async function waitToast(page, part) {
  await page.waitForFunction((p) => {
    const log = window.__toasts || [];
    const i = log.findIndex((text) => text.includes(p));
    if (i < 0) return false;
    log.splice(0, i + 1);
    return true;
  }, part, WAIT);
}

async function isShown(page, id) {
  return page.evaluate((i) => {
    const el = document.getElementById(i);
    if (!el || el.classList.contains('hidden')) return false;
    const style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden';
  }, id);
}

async function waitShown(page, id, shown = true) {
  await page.waitForFunction(([i, want]) => {
    const el = document.getElementById(i);
    const visible = !!el && !el.classList.contains('hidden') && getComputedStyle(el).display !== 'none';
    return visible === want;
  }, [id, shown], WAIT);
}

// Fills the login form and presses the button; resolves once the login has
// finished (the button is usable again or the main screen shows).
async function submitLogin(page, nickname, password) {
  await page.fill('#nicknameInput', nickname);
  await page.fill('#passwordInput', password);
  await page.click('#btnLogin');
  await page.waitForFunction(() => {
    const b = document.getElementById('btnLogin');
    return !b.disabled || document.getElementById('screenMain').classList.contains('active');
  }, null, WAIT);
}

// Logs in and waits for the connected main screen; closes the welcome dialog.
async function login(page, nickname, password) {
  await submitLogin(page, nickname, password);
  await waitScreen(page, 'screenMain');
  await waitConnected(page);
  await waitShown(page, 'welcomeModal');
  await page.click('#btnCloseWelcome');
}

// The socket is open once "register" has been sent.
async function waitConnected(page) {
  await page.waitForFunction(() => window.vismoApp?.ws?.readyState === 1 && !!window.vismoApp.pingInterval, null, WAIT);
}

async function requestChat(page, target) {
  await page.fill('#targetNickname', target);
  await page.click('#btnRequestChat');
}

async function waitRequestFrom(page, nickname) {
  await waitShown(page, 'requestModal');
  await page.waitForFunction((n) => document.getElementById('requesterName').textContent === n, nickname, WAIT);
}

async function acceptRequest(page, from) {
  await waitRequestFrom(page, from);
  await page.click('#btnAcceptRequest');
}

// Both ends of a new chat: a requests, b accepts, both see the chat screen.
async function openChat(a, aName, b, bName) {
  await requestChat(a, bName);
  await acceptRequest(b, aName);
  await waitScreen(b, 'screenChat');
  await waitScreen(a, 'screenChat');
  await a.waitForFunction((n) => document.getElementById('peerName').textContent === n, bName, WAIT);
}

async function sendText(page, text) {
  await page.fill('#messageInput', text);
  await page.press('#messageInput', 'Enter');
}

async function bubbles(page, kind) {
  return page.$$eval(`#chatMessages .message.${kind} .message-bubble`, (els) => els.map((e) => e.textContent));
}

async function waitBubble(page, kind, text) {
  await page.waitForFunction(([k, t]) => Array.from(document.querySelectorAll(`#chatMessages .message.${k} .message-bubble`))
    .some((e) => e.textContent === t), [kind, text], WAIT);
}

async function storedChats(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('vismo_active_chats') || '{}'));
}

module.exports = {
  WAIT,
  startServiceAndBrowser,
  openUser,
  exceptions,
  recordFrames,
  sentFrames,
  activeScreen,
  waitScreen,
  toastText,
  waitToast,
  isShown,
  waitShown,
  submitLogin,
  login,
  waitConnected,
  requestChat,
  waitRequestFrom,
  acceptRequest,
  openChat,
  sendText,
  bubbles,
  waitBubble,
  storedChats,
};

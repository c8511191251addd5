// The door to the identity: login (unlock, create or replace), registration
// with the service, the welcome dialog that shows the recovery phrase once,
// logout, recovery from the twelve words and deletion of the identity.

import { elt } from './core.js';

const PHRASE_FORGET_MS = 60000;
const WELCOME_DELAY_MS = 500;
const MIN_PASSWORD = 8;
const MIN_NICKNAME = 2;

// One row per score; 5 shares the last row. Labels are fixed texts.
export const STRENGTH_ROWS = [
  { label: 'Molto debole', color: '#ff4444', width: '20%' },
  { label: 'Debole', color: '#ff8844', width: '40%' },
  { label: 'Media', color: '#ffcc00', width: '60%' },
  { label: 'Forte', color: '#88cc00', width: '80%' },
  { label: 'Molto forte', color: '#00cc44', width: '100%' },
];

// How many of the five strength rules a password meets, capped at 4.
export function passwordScore(password) {
  const pw = String(password || '');
  let score = 0;
  if (pw.length >= 8) score++;
  if (pw.length >= 12) score++;
  if (/[a-z]/.test(pw) && /[A-Z]/.test(pw)) score++;
  if (/[0-9]/.test(pw)) score++;
  if (/[^A-Za-z0-9]/.test(pw)) score++;
  return Math.min(score, 4);
}

export function strengthRow(password) {
  return STRENGTH_ROWS[passwordScore(password)];
}

const $ = (id) => document.getElementById(id);

function t(key, params) {
  return globalThis.i18n?.t ? globalThis.i18n.t(key, params) : key;
}

function engine() {
  const e = globalThis.vismoCrypto;
  if (!e) throw new Error('Crypto engine not loaded');
  return e;
}

function strong(text, color) {
  const s = elt('strong', '', text);
  if (color) s.style.color = color;
  return s;
}

function paintMeter(bar, label, password) {
  if (!bar || !label) return;
  const row = strengthRow(password);
  bar.style.width = row.width;
  bar.style.background = row.color;
  label.textContent = row.label;
}

// A translated text with one parameter shown in bold, built as elements so
// that the nickname stays text.
function textWithBoldParam(key, name, value) {
  const mark = '\u0001';
  const parts = t(key, { [name]: mark }).split(mark);
  const nodes = [];
  parts.forEach((part, i) => {
    if (i > 0) nodes.push(strong(value));
    if (part) nodes.push(document.createTextNode(part));
  });
  return nodes;
}

export const AuthMixin = {
  async checkIfNewUser() {
    let has = false;
    try {
      has = await engine().hasIdentity();
    } catch (err) {
      console.warn('Identity check failed:', err);
    }
    const saved = localStorage.getItem('vismo_nickname');
    const meter = $('passwordStrength');
    if (meter) meter.classList.toggle('hidden', has && !!saved);
    const field = $('nicknameInput');
    if (saved && field) field.value = saved;
  },

  updatePasswordStrength() {
    paintMeter($('strengthIndicator'), $('strengthText'), $('passwordInput')?.value);
  },

  updateNewPasswordStrength() {
    paintMeter($('newStrengthIndicator'), $('newStrengthText'), $('newPassword')?.value);
  },

  async login() {
    const nickname = ($('nicknameInput')?.value || '').trim();
    const password = $('passwordInput')?.value || '';
    if (nickname.length < MIN_NICKNAME) {
      this.showToast(t('toast.enterNickname'));
      return;
    }
    if (password.length < MIN_PASSWORD) {
      this.showToast(t('toast.passwordTooShort'));
      return;
    }

    const button = $('btnLogin');
    const label = button?.querySelector('.btn-text') || button;
    const earlier = label?.textContent?.trim() || 'ENTRA';
    if (label) label.textContent = 'CONNESSIONE...';
    if (button) button.disabled = true;
    const restore = () => {
      if (label) label.textContent = earlier;
      if (button) button.disabled = false;
    };

    let connected = false;
    try {
      const crypto = engine();
      const has = await crypto.hasIdentity();
      const saved = localStorage.getItem('vismo_nickname');
      const same = !!saved && saved.toLowerCase() === nickname.toLowerCase();
      let isNew = false;

      if (has && same) {
        this.myFingerprint = await crypto.unlockIdentity(password);
        localStorage.setItem('vismo_nickname', nickname.toLowerCase());
      } else {
        if (has) {
          const confirmed = await this.showIdentityChangeConfirmation(saved || '', nickname);
          if (!confirmed) {
            restore();
            return;
          }
          await crypto.deleteIdentity();
        }
        const created = await crypto.createIdentity(password);
        this.myFingerprint = created.fingerprint;
        this.pendingMnemonic = created.mnemonic;
        this.isNewUser = true;
        isNew = true;
        localStorage.setItem('vismo_nickname', nickname.toLowerCase());
      }

      this.myNickname = nickname;
      const publicKey = await crypto.exportIdentityPublicKey();
      const body = {
        nickname: nickname.toLowerCase(),
        identity_pub_key: publicKey,
        fingerprint: this.myFingerprint,
      };
      if (typeof crypto.createKeyPossessionProof === 'function') {
        body.proof = await crypto.createKeyPossessionProof('register-identity', nickname.toLowerCase());
      }
      const response = await fetch(this.httpUrl('/register-identity'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      const answer = await response.json();
      if (!response.ok) {
        if (answer?.code === 'IDENTITY_MISMATCH') {
          this.myNickname = null;
          this.showToast(t('toast.nicknameInUse'));
          restore();
          return;
        }
        throw new Error(answer?.error || 'Errore di registrazione');
      }

      const nickEl = $('myNickname');
      if (nickEl) nickEl.textContent = nickname;
      const fpEl = $('myFingerprint');
      if (fpEl) fpEl.textContent = this.myFingerprint || '';
      this.metrics.sessionStart = Date.now();
      this.connectWebSocket();
      connected = true;
      this.showScreen('main');
      globalThis.i18n?.applyTranslations?.();
      this.loadContacts?.();
      setTimeout(() => this.showWelcomeModal(isNew), WELCOME_DELAY_MS);
    } catch (err) {
      // A login that did not reach the service leaves nobody logged in.
      if (!connected) this.myNickname = null;
      if (err?.message === 'Invalid password') this.showToast(t('toast.wrongPassword'));
      else this.showToast(t('toast.error') + ': ' + (err?.message || err));
    }
    restore();
  },

  showIdentityChangeConfirmation(savedNickname, newNickname) {
    const modal = $('identityChangeModal');
    const confirm = $('btnConfirmIdentityChange');
    const cancel = $('btnCancelIdentityChange');
    const savedEl = $('savedNickDisplay');
    if (savedEl) savedEl.textContent = savedNickname;
    const newEl = $('newNickDisplay');
    if (newEl) newEl.textContent = newNickname;
    if (!modal || !confirm || !cancel) return Promise.resolve(false);
    modal.classList.remove('hidden');
    return new Promise((resolve) => {
      const done = (answer) => {
        confirm.removeEventListener('click', onConfirm);
        cancel.removeEventListener('click', onCancel);
        modal.classList.add('hidden');
        resolve(answer);
      };
      const onConfirm = () => done(true);
      const onCancel = () => done(false);
      confirm.addEventListener('click', onConfirm);
      cancel.addEventListener('click', onCancel);
    });
  },

  showWelcomeModal(isNew) {
    const modal = $('welcomeModal');
    if (!modal) return;
    const nick = $('welcomeNickname');
    if (nick) nick.textContent = this.myNickname || '';
    const fp = $('welcomeFingerprint');
    if (fp) fp.textContent = this.myFingerprint || '';

    const heading = modal.querySelector('.modal-header .modal-title, .modal-header h3, .modal-header h2');
    // The heading keeps its translation key, so a language switch while the
    // dialog is open shows the same heading in the other language.
    const setTitle = (key) => {
      if (!heading) return;
      heading.textContent = t(key);
      if (heading.dataset.i18n !== undefined) heading.dataset.i18n = key;
    };
    const intro = modal.querySelector('.welcome-intro');
    const card = modal.querySelector('.modal-content') || modal.firstElementChild;
    const section = $('mnemonicSection');
    const grid = $('mnemonicGrid');
    const warning = modal.querySelector('.welcome-warning');
    const setCard = (kind) => {
      if (!card) return;
      card.classList.remove(kind === 'welcome' ? 'returning' : 'welcome');
      card.classList.add(kind);
    };
    const setWarning = (icon, ...nodes) => {
      if (!warning) return;
      warning.replaceChildren(elt('span', 'warning-icon', icon), elt('div', 'warning-text'));
      warning.lastChild.append(...nodes);
    };

    const words = Array.isArray(this.pendingMnemonic) ? this.pendingMnemonic : null;
    if (isNew && words) {
      setTitle('identity.recoveryPhrase');
      intro?.replaceChildren(strong(t('identity.writeTheseWords'), '#f59e0b'), document.createElement('br'),
        document.createTextNode(t('identity.onlyWayToRecover')));
      setCard('welcome');
      section?.classList.remove('hidden');
      if (grid) {
        grid.replaceChildren(...words.map((word, i) => {
          const cell = elt('div', 'mnemonic-word');
          cell.append(elt('span', 'word-num', String(i + 1)), elt('span', 'word-text', word));
          return cell;
        }));
      }
      warning?.classList.remove('info');
      const lines = ['identity.writeOnPaper', 'identity.neverShare', 'identity.whoeverHasWords', 'identity.onlyTimeYouSee']
        .flatMap((key) => [document.createElement('br'), document.createTextNode('• ' + t(key))]);
      setWarning('⚠️', strong(t('identity.criticalWarning')), ...lines);
      setTimeout(() => {
        this.pendingMnemonic = null;
      }, PHRASE_FORGET_MS);
    } else if (isNew) {
      setTitle('identity.created');
      intro?.replaceChildren(document.createTextNode(t('identity.welcomeNewUser')));
      setCard('welcome');
      section?.classList.add('hidden');
      warning?.classList.remove('info');
      setWarning('⚠️', strong(t('identity.important')), document.createElement('br'),
        document.createTextNode(t('identity.rememberPassword')));
    } else {
      setTitle('identity.welcomeBack');
      intro?.replaceChildren(...textWithBoldParam('identity.welcomeBackMessage', 'nickname', this.myNickname || ''));
      setCard('returning');
      section?.classList.add('hidden');
      grid?.replaceChildren();
      warning?.classList.add('info');
      setWarning('ℹ️', document.createTextNode(t('identity.identityLoadedSuccess')));
    }
    modal.classList.remove('hidden');
  },

  logout() {
    this.closeWebSocket?.();
    if (this.ws && typeof this.closeWebSocket !== 'function') this.ws.close();
    globalThis.vismoCrypto?.destroySession();
    // Nobody is logged in any more: a network event must not reconnect, and
    // no request or chat of this session is left waiting on screen.
    this.myNickname = null;
    this.pendingRequest = null;
    this.pendingRequests = [];
    this.hideWaitingCard?.();
    this.hideModal('requestModal');
    this.peerNickname = null;
    this.peerFingerprint = null;
    this.showScreen('login');
    const nick = $('nicknameInput');
    if (nick) nick.value = '';
    const pw = $('passwordInput');
    if (pw) pw.value = '';
    this.showToast(t('toast.disconnected'), 'info');
  },

  resetIdentity() {
    this.showRecoveryModal();
  },

  async attemptRecovery() {
    const words = Array.from(document.querySelectorAll('.mnemonic-input'))
      .map((input) => input.value.trim().toLowerCase())
      .filter(Boolean);
    if (words.length !== 12) {
      this.showToast(t('toast.enter12Words'));
      return;
    }
    const phrase = words.join(' ');
    const password = prompt('Inserisci una nuova password (min 8 caratteri):');
    if (!password || password.length < MIN_PASSWORD) {
      this.showToast(t('toast.passwordTooShort'));
      return;
    }
    try {
      await engine().recoverIdentity(phrase, password);
      this.showToast(t('toast.identityRecovered'), 'success');
      this.hideRecoveryModal();
    } catch (err) {
      this.showToast(t('toast.recoveryFailed') + ': ' + (err?.message || err));
    }
  },

  deleteAndReset() {
    this.showDeleteIdentityModal();
  },

  showDeleteIdentityModal() {
    const input = $('deleteConfirmInput');
    if (input) input.value = '';
    const button = $('btnConfirmDelete');
    if (button) button.disabled = true;
    this.showModal('deleteIdentityModal');
  },

  hideDeleteIdentityModal() {
    this.hideModal('deleteIdentityModal');
  },

  async confirmDeleteIdentity() {
    try {
      await engine().deleteIdentity();
      localStorage.removeItem('vismo_nickname');
      localStorage.removeItem('vismo_contacts');
      this.showToast(t('toast.identityDeleted'), 'info');
      this.hideModal('deleteIdentityModal');
      this.hideModal('recoveryModal');
      location.reload();
    } catch (err) {
      this.showToast(t('toast.error') + ': ' + (err?.message || err));
    }
  },
};

// The application object. Every feature module is a record of methods that
// main.js copies onto VismoApp's prototype (applyMixin), so all of them work
// on this one instance and share the fields listed in the constructor.

const SCREEN_IDS = {
  login: 'screenLogin',
  main: 'screenMain',
  chat: 'screenChat',
  sphere: 'screenSphere',
};

const TOAST_ICONS = { error: '⚠️', warning: '⚠️', success: '✓', info: '' };

const WAVEFORM_BARS = 35;

// Presses on these never start a window drag: controls, and the panels and
// cards that carry their own mouse behaviour.
const NO_WINDOW_DRAG = 'button, a, input, select, textarea, .sidebar, .chat-area, ' +
  '.modal, .call-pip, .auth-card, .contact-item, .message, .emoji-picker';
const WINDOW_DRAG_BAND_PX = 50;

// Presses on these inside a drag handle never start moving the window.
const NO_HANDLE_DRAG = 'button, a, input, select, .call-pip-btn, .call-pip-actions';

/**
 * Makes an element; `text` goes in as text, never as markup, so it may come
 * from a peer or the service.
 */
export function elt(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

/**
 * Copies every function of `mixin` onto `cls.prototype`, replacing a method
 * of the same name; other properties are ignored.
 */
export function applyMixin(cls, mixin) {
  for (const name of Object.keys(mixin)) {
    const value = mixin[name];
    if (typeof value === 'function') cls.prototype[name] = value;
  }
  return cls;
}

/** The translated text of `key`, or the key while no table is loaded. */
function tr(key, params) {
  const i18n = globalThis.i18n;
  return i18n && typeof i18n.t === 'function' ? i18n.t(key, params) : key;
}

function storageGet(key) {
  try {
    return globalThis.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch (e) {
    console.warn('[storage] cannot write', key, e);
  }
}

function randomBase36(length) {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export class VismoApp {
  constructor() {
    // Connection
    this.ws = null;
    this.pingInterval = null;

    // Identity
    this.myNickname = null;
    this.myFingerprint = null;
    this.pendingMnemonic = null;
    this.isNewUser = false;

    // Current peer
    this.peerNickname = null;
    this.peerFingerprint = null;
    this.peerAvatar = null;
    this.peerOnline = true;

    // Chat requests
    this.pendingRequest = null;
    this.pendingRequests = [];
    this.sessionId = null;
    this.waitingTimeout = null;

    // Messages
    this.typingTimeout = null;
    this.selectedMessageId = null;
    this.messageTexts = new Map();

    // Offline
    this.offlineMode = false;

    // Media
    this.pendingMedia = null;
    this.mediaRecorder = null;
    this.recordingStream = null;
    this.recordingStartTime = null;
    this.recordingTimer = null;

    // Calls
    this.peerConnection = null;
    this.localStream = null;
    this.remoteStream = null;
    this.callState = 'idle';
    this.callTimer = null;
    this.callStartTime = null;
    this.isMuted = false;
    this.isSpeaker = false;
    this.turnCredentials = null;
    this.iceCandidatesQueue = [];
    this.ringtoneAudio = null;

    // Metrics
    this.metrics = {
      sessionStart: null,
      msgSent: 0,
      msgReceived: 0,
      bytesSent: 0,
      bytesReceived: 0,
      latencyHistory: [],
      lastPingTime: null,
    };

    // Contacts
    this.contacts = [];
    // Lower-cased nickname -> active chat entry; a plain object, so that it
    // is written to local storage as it is.
    this.activeChats = {};
    this.sidebarOpen = true;
    this.chatSidebarOpen = true;

    // Safety
    this.safetyTools = {
      beacon: { active: false },
      deadDrop: { active: false },
      trustedSilence: { active: false },
    };

    // Screens, filled by initScreens
    this.screens = {};
  }

  // ----- start-up ---------------------------------------------------------

  async init() {
    this.initScreens();
    this.callOptional('initSphereState');
    this.callOptional('initSphereUI');
    this.callOptional('initSphereCall');
    this.callOptional('initScreenShare');

    if (typeof globalThis.vismoCrypto === 'undefined' || !globalThis.vismoCrypto) {
      const line = document.createElement('div');
      line.style.color = 'red';
      line.style.padding = '20px';
      line.textContent = 'Errore: modulo crittografico non caricato';
      document.body.replaceChildren(line);
      return;
    }

    this.bindElements();
    this.bindDocumentHandlers();
    this.applyDeploymentSettings();

    this.loadThemePreference();
    this.callOptional('loadSettings');
    this.callOptional('loadMyAvatar');
    this.callOptional('loadActiveChats');

    this.callOptional('initEmojiPicker');

    for (const id of ['settingsModal', 'incomingCallModal', 'outgoingCallModal', 'activeCallOverlay']) {
      this.makeDraggable(id);
    }

    if (typeof this.checkIfNewUser === 'function') {
      try {
        await this.checkIfNewUser();
      } catch (e) {
        console.error('[init] identity check failed:', e);
      }
    }

    this.showScreen('login');

    if (!globalThis.crypto || !globalThis.crypto.subtle) {
      this.showToast(tr('toast.webCryptoNotSupported'), 'error');
    }

    this.callOptional('initSafetyTools');
    this.callOptional('initUpdater');

    this.bindSphereElements();

    if (globalThis.vismoShell) this.installWindowDrag();
  }

  /**
   * Runs a method that a feature module may not provide yet. A failure,
   * also an asynchronous one, is logged and goes no further.
   */
  callOptional(name, ...args) {
    if (typeof this[name] !== 'function') return undefined;
    try {
      const result = this[name](...args);
      if (result && typeof result.catch === 'function') {
        return result.catch((e) => console.error('[app]', name, 'failed:', e));
      }
      return result;
    } catch (e) {
      console.error('[app]', name, 'failed:', e);
      return undefined;
    }
  }

  /**
   * Binds one element to one operation. The binding is made only when both
   * the element and the operation exist; `handler` is either a method name or
   * a function of (event, element).
   */
  bind(id, event, handler) {
    const el = typeof id === 'string' ? document.getElementById(id) : id;
    if (!el) return;
    if (typeof handler === 'string') {
      const name = handler;
      if (typeof this[name] !== 'function') return;
      el.addEventListener(event, () => this[name]());
    } else {
      el.addEventListener(event, (e) => handler.call(this, e, el));
    }
  }

  /** Binds a key press in `id` that matches `test` to method `name`. */
  bindKey(id, test, name, { preventDefault = false, mark = false } = {}) {
    const el = document.getElementById(id);
    if (!el || typeof this[name] !== 'function') return;
    el.addEventListener('keydown', (e) => {
      if (!test(e)) return;
      if (preventDefault) e.preventDefault();
      if (mark) this.sentByKeyEvent = e;
      this[name]();
    });
  }

  /** Binds a click on the modal's own backdrop to method `name`. */
  bindBackdrop(modalId, name) {
    const modal = document.getElementById(modalId);
    const backdrop = modal && modal.querySelector('.modal-backdrop');
    if (!backdrop || typeof this[name] !== 'function') return;
    backdrop.addEventListener('click', (e) => {
      if (e.target === backdrop) this[name]();
    });
  }

  bindElements() {
    const isEnter = (e) => e.key === 'Enter';

    // Login
    this.bind('btnLogin', 'click', 'login');
    this.bindKey('passwordInput', isEnter, 'login');
    this.bind('passwordInput', 'input', 'updatePasswordStrength');
    this.bind('btnReset', 'click', 'resetIdentity');
    for (const btn of document.querySelectorAll('.btn-toggle-password')) {
      btn.addEventListener('click', () => this.togglePasswordVisibility(btn));
    }

    // Main screen
    this.bind('btnSidebarToggle', 'click', 'toggleSidebar');
    this.bind('btnSidebarOpen', 'click', 'openSidebar');
    if (typeof this.filterContacts === 'function') {
      this.bind('contactsSearch', 'input', (e, el) => this.filterContacts(el.value));
    }
    this.bind('btnRequestChat', 'click', 'requestChat');
    this.bindKey('targetNickname', isEnter, 'requestChat');
    this.bind('btnCancelRequest', 'click', 'cancelRequest');
    this.bind('btnSettings', 'click', 'showSettingsModal');
    this.bind('btnSafetyTools', 'click', 'showSafetyModal');
    // btnTorAccess also carries an inline handler; one listener is enough.
    this.bind('btnMetrics', 'click', 'showMetricsModal');
    this.bind('btnLogout', 'click', 'logout');

    // Chat screen
    this.bind('btnChatSidebarOpen', 'click', 'openChatSidebar');
    this.bind('btnChatSidebarClose', 'click', 'closeChatSidebar');
    this.bind('btnNewChat', 'click', 'goToMainScreen');
    this.bind('btnVerify', 'click', 'showVerifyModal');
    this.bind('btnCall', 'click', 'initiateCall');
    this.bind('btnAcceptCall', 'click', 'acceptCall');
    this.bind('btnRejectCall', 'click', 'rejectCall');
    this.bind('btnCancelCall', 'click', 'cancelCall');
    this.bind('btnHangup', 'click', 'hangupCall');
    this.bind('btnMute', 'click', 'toggleMute');
    this.bind('btnSpeaker', 'click', 'toggleSpeaker');
    this.bind('btnEndChat', 'click', 'showEndChatConfirm');
    if (typeof this.toggleProfilePopup === 'function') {
      this.bind('myAvatarChat', 'click', (e) => {
        e.stopPropagation();
        this.toggleProfilePopup();
      });
    }
    this.bindKey('messageInput', (e) => e.key === 'Enter' && !e.shiftKey, 'sendMessage',
      { preventDefault: true, mark: true });
    this.bind('messageInput', 'input', 'sendTypingIndicator');
    this.bind('btnSend', 'click', 'sendMessage');
    this.bind('btnEmoji', 'click', 'toggleEmojiPicker');
    this.bind('btnAttach', 'click', () => {
      const input = document.getElementById('fileInput');
      if (input) input.click();
    });
    if (typeof this.handleFileSelect === 'function') {
      this.bind('fileInput', 'change', (e) => this.handleFileSelect(e));
    }
    this.bind('btnVoice', 'click', 'toggleRecording');
    this.bind('btnStopRecording', 'click', 'stopRecording');
    this.bind('btnCancelRecording', 'click', 'cancelRecording');
    this.bind('btnRemoveMedia', 'click', 'clearPendingMedia');
    this.bindMessageArea();
    this.bind('ctxEdit', 'click', 'editSelectedMessage');
    this.bind('ctxDelete', 'click', 'showDeleteMessageConfirm');

    // Settings
    this.bind('btnSettingsClose', 'click', 'hideSettingsModal');
    this.bind('btnSettingsSave', 'click', 'saveSettings');
    this.bind('btnChangePassword', 'click', 'showChangePasswordModal');
    this.bind('btnThemeToggle', 'click', 'toggleTheme');
    this.bind('btnClearChat', 'click', 'confirmClearChat');
    if (typeof this.updateVolumeDisplay === 'function') {
      this.bind('settingsVolume', 'input', (e, el) => this.updateVolumeDisplay(el.value));
    }
    this.bind('btnMicTest', 'click', 'toggleMicTest');
    if (typeof this.handleAvatarSelect === 'function') {
      this.bind('avatarInput', 'change', (e) => this.handleAvatarSelect(e));
    }

    // Change password
    this.bind('btnCancelPassword', 'click', 'hideChangePasswordModal');
    this.bindBackdrop('changePasswordModal', 'hideChangePasswordModal');
    this.bind('btnConfirmPassword', 'click', 'changePassword');
    this.bind('newPassword', 'input', 'updateNewPasswordStrength');

    // Safety tools
    this.bind('btnPanic', 'click', 'togglePanicMode');
    this.bindSafetyFeatures();
    this.bind('btnSendGeoBeacon2', 'click', 'sendGeoBeaconFromSafety');
    if (typeof this.updateGeoTTLOptions === 'function') {
      this.bind('geoPrecision2', 'change', (e, el) => this.updateGeoTTLOptions(el.value, 'geoTTL2'));
    }
    this.bind('geoShowMap2', 'change', (e, el) => {
      storageSet('vismo_geo_show_map', el.checked ? 'true' : 'false');
    });

    // Tor, verification, metrics
    this.bind('btnTorClose', 'click', 'hideTorModal');
    this.bind('btnCopyTor', 'click', 'copyTorAddress');
    this.bind('btnCloseVerify', 'click', 'hideVerifyModal');
    this.bind('btnCloseMetrics', 'click', 'hideMetricsModal');

    // Recovery and welcome
    this.bind('btnRecoveryClose', 'click', 'hideRecoveryModal');
    this.bind('btnRecoveryAttempt', 'click', 'attemptRecovery');
    this.bind('btnRecoveryDelete', 'click', 'deleteAndReset');
    this.bindMnemonicInputs();
    this.bind('btnCloseWelcome', 'click', 'hideWelcomeModal');

    // Message editing, requests, media viewer
    this.bind('btnCancelEdit', 'click', 'hideEditModal');
    this.bind('btnConfirmEdit', 'click', 'confirmEditMessage');
    this.bind('btnAcceptRequest', 'click', 'acceptIncomingRequest');
    this.bind('btnRejectRequest', 'click', 'rejectIncomingRequest');
    if (typeof this.closeMediaViewer === 'function') {
      this.bind('mediaViewer', 'click', (e, el) => {
        if (e.target === el) this.closeMediaViewer();
      });
    }

    // Emoji picker tabs
    if (typeof this.switchPickerTab === 'function') {
      for (const tab of document.querySelectorAll('.picker-tab')) {
        tab.addEventListener('click', () => this.switchPickerTab(tab.dataset.tab));
      }
    }
    if (typeof this.switchEmojiCategory === 'function') {
      for (const cat of document.querySelectorAll('.emoji-cat')) {
        cat.addEventListener('click', () => this.switchEmojiCategory(cat.dataset.cat));
      }
    }

    // Confirmations
    this.bind('btnConfirmEndChat', 'click', 'endChat');
    this.bind('btnCancelEndChat', 'click', 'hideEndChatConfirm');
    this.bindBackdrop('confirmEndChatModal', 'hideEndChatConfirm');
    this.bind('btnConfirmDeleteMsg', 'click', 'deleteSelectedMessage');
    this.bind('btnCancelDeleteMsg', 'click', 'hideDeleteMessageConfirm');
    this.bindBackdrop('confirmDeleteMsgModal', 'hideDeleteMessageConfirm');
    this.bind('btnCancelDelete', 'click', 'hideDeleteIdentityModal');
    this.bindBackdrop('deleteIdentityModal', 'hideDeleteIdentityModal');
    this.bind('btnConfirmDelete', 'click', 'confirmDeleteIdentity');
    this.bind('deleteConfirmInput', 'input', (e, el) => {
      const button = document.getElementById('btnConfirmDelete');
      if (button) button.disabled = el.value.toUpperCase() !== 'ELIMINA';
    });
  }

  /** The sphere rows of the binding table, bound last. */
  bindSphereElements() {
    this.bind('btnSphereInfo', 'click', 'showSphereInfoModal');
    this.bind('btnCloseSphereInfo', 'click', 'hideSphereInfoModal');
    this.bindBackdrop('sphereInfoModal', 'hideSphereInfoModal');
    this.bindBackdrop('sphereMembersModal', 'hideSphereMembers');
    this.bind('btnNewSphere', 'click', 'openCreateSphereModal');
    this.bind('btnCreateSphereConfirm', 'click', 'createSphere');
    this.bind('btnCreateSphereCancel', 'click', 'closeCreateSphereModal');
    this.bindBackdrop('createSphereModal', 'closeCreateSphereModal');
    this.bind('btnAcceptSphereInvite', 'click', 'acceptSphereInvite');
    this.bind('btnRejectSphereInvite', 'click', 'rejectSphereInvite');
  }

  bindMessageArea() {
    const area = document.getElementById('chatMessages');
    if (!area) return;
    const canDrop = typeof this.handleDrop === 'function';
    if (canDrop) {
      area.addEventListener('dragover', (e) => {
        e.preventDefault();
        area.classList.add('drag-over');
      });
      area.addEventListener('dragleave', (e) => {
        e.preventDefault();
        area.classList.remove('drag-over');
      });
      area.addEventListener('drop', (e) => {
        e.preventDefault();
        area.classList.remove('drag-over');
        this.handleDrop(e);
      });
    }
    if (typeof this.showMessageContextMenu === 'function') {
      area.addEventListener('contextmenu', (e) => {
        const message = e.target.closest && e.target.closest('.message.sent');
        if (!message || !area.contains(message)) return;
        e.preventDefault();
        this.showMessageContextMenu(e, message.dataset.id);
      });
    }
  }

  bindSafetyFeatures() {
    for (const block of document.querySelectorAll('.safety-feature')) {
      const name = block.dataset.feature ||
        (block.classList.contains('beacon') ? 'beacon'
          : block.classList.contains('deaddrop') ? 'deaddrop'
            : block.classList.contains('silence') ? 'silence' : null);
      if (name && typeof this.toggleSafetyFeature === 'function') {
        for (const sw of block.querySelectorAll('.toggle-switch')) {
          sw.addEventListener('click', () => this.toggleSafetyFeature(name));
        }
      }
      for (const info of block.querySelectorAll('.btn-info')) {
        info.addEventListener('click', (e) => {
          e.stopPropagation();
          const panel = block.querySelector('.feature-info');
          if (panel) panel.classList.toggle('visible');
        });
      }
    }
    const interval = document.querySelector('#safetyModal #beaconInterval') ||
      document.getElementById('beaconInterval');
    if (interval && typeof this.saveSafetyTools === 'function') {
      interval.addEventListener('change', () => {
        this.safetyTools.beacon.interval = interval.value;
        this.saveSafetyTools();
        if (this.safetyTools.beacon.active && typeof this.startBeaconTimer === 'function') {
          this.startBeaconTimer();
        }
      });
    }
  }

  /**
   * The twelve recovery word fields: a paste of several words spreads them
   * over the following fields, and Tab or Space moves to the next field.
   */
  bindMnemonicInputs() {
    const fields = Array.from(document.querySelectorAll('.mnemonic-input'));
    fields.forEach((field, index) => {
      field.addEventListener('input', () => this.spreadMnemonicWords(fields, index));
      const advance = (e) => {
        if ((e.key === 'Tab' && !e.shiftKey) || e.key === ' ') {
          if (index + 1 < fields.length) {
            e.preventDefault();
            fields[index + 1].focus();
          }
        }
      };
      // Tab is reported only on key down; Space on both, handled once.
      field.addEventListener('keydown', advance);
    });
  }

  spreadMnemonicWords(fields, index) {
    const field = fields[index];
    if (!field.value.includes(' ')) return;
    const words = field.value.trim().split(/\s+/).filter(Boolean);
    if (words.length <= 1) return;
    field.value = words[0];
    for (let i = 1; i < words.length && index + i < fields.length; i++) {
      fields[index + i].value = words[i];
    }
    const next = Math.min(index + words.length, fields.length - 1);
    fields[next].focus();
  }

  togglePasswordVisibility(button) {
    const input = document.getElementById(button.dataset.target);
    if (!input) return;
    input.type = input.type === 'password' ? 'text' : 'password';
  }

  bindDocumentHandlers() {
    document.addEventListener('click', (e) => this.onDocumentClick(e));
    document.addEventListener('keydown', (e) => this.onDocumentKeyDown(e));
    window.addEventListener('beforeunload', () => this.onBeforeUnload());
    window.addEventListener('pagehide', (e) => {
      if (!e.persisted && this.hasOpenSphere()) this.callOptional('forceLeaveSphere');
    });
    window.addEventListener('online', () => {
      this.showToast(tr('toast.connectionRestored'), 'success');
      if (this.myNickname && typeof this.connectWebSocket === 'function') {
        const state = this.ws ? this.ws.readyState : null;
        if (state !== 0 && state !== 1) this.connectWebSocket();
      }
    });
    window.addEventListener('offline', () => {
      this.showToast(tr('toast.connectionLost'), 'error');
    });
    document.addEventListener('visibilitychange', () => {
      this.isTabVisible = !document.hidden;
      if (this.isTabVisible && this.peerNickname) {
        const chat = this.activeChats[String(this.peerNickname).toLowerCase()];
        if (chat) chat.unread = 0;
        this.callOptional('saveActiveChats');
      }
    });
  }

  hasOpenSphere() {
    return Boolean(this.currentSphere || this.currentSphereData);
  }

  onBeforeUnload() {
    if (this.hasOpenSphere()) this.callOptional('forceLeaveSphere');
    this.callOptional('saveActiveChats');
    if (this.ws) {
      try {
        this.ws.close();
      } catch (e) {
        console.warn('[unload] closing the socket failed:', e);
      }
    }
  }

  onDocumentClick(e) {
    const target = e.target;
    const inside = (id) => {
      const el = document.getElementById(id);
      return Boolean(el && target instanceof Node && el.contains(target));
    };

    const popup = document.getElementById('profilePopup');
    if (popup && !inside('profilePopup') && !inside('myAvatarChat')) {
      popup.classList.add('hidden');
    }

    const picker = document.getElementById('emojiPicker');
    if (picker && !picker.classList.contains('hidden') &&
        !inside('emojiPicker') && !inside('btnEmoji') && !inside('btnSphereEmoji')) {
      picker.classList.add('hidden');
      const btn = document.getElementById('btnEmoji');
      if (btn) btn.classList.remove('active');
    }

    const menu = document.getElementById('messageContextMenu');
    if (menu && !inside('messageContextMenu')) menu.classList.add('hidden');
  }

  onDocumentKeyDown(e) {
    const chatActive = Boolean(this.screens.chat && this.screens.chat.classList.contains('active'));
    if (e.key === 'Escape') {
      if (chatActive) {
        this.callOptional('togglePanicMode');
        return;
      }
      for (const modal of document.querySelectorAll('.modal')) modal.classList.add('hidden');
      for (const id of ['messageContextMenu', 'emojiPicker']) {
        const el = document.getElementById(id);
        if (el) el.classList.add('hidden');
      }
      const btn = document.getElementById('btnEmoji');
      if (btn) btn.classList.remove('active');
      return;
    }
    if (e.key === 'Enter' && e.ctrlKey && chatActive && !e.repeat) {
      // The message field's own Enter rule may already have sent this press.
      if (this.sentByKeyEvent === e) return;
      if (typeof this.sendMessage === 'function') {
        e.preventDefault();
        this.sendMessage();
      }
    }
  }

  installWindowDrag() {
    document.body.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      if (e.clientY > WINDOW_DRAG_BAND_PX) return;
      if (e.target instanceof Element && e.target.closest(NO_WINDOW_DRAG)) return;
      const shell = globalThis.vismoShell;
      if (!shell || typeof shell.startDragging !== 'function') return;
      try {
        Promise.resolve(shell.startDragging()).catch((err) => {
          console.warn('[window] drag refused:', err);
        });
      } catch (err) {
        console.warn('[window] drag failed:', err);
      }
    });
  }

  /**
   * Writes the deployment's addresses into the about box and the Tor window.
   * Only http(s) links are made; every value goes in as text or a property.
   */
  applyDeploymentSettings() {
    const config = globalThis.VismoConfig || {};
    const webLink = (url) => (typeof url === 'string' && /^https?:\/\//i.test(url) ? url : null);

    const tor = document.getElementById('torAddress');
    if (tor && typeof config.onionAddress === 'string') tor.textContent = config.onionAddress;
    const download = document.getElementById('torDownloadLink');
    if (download && webLink(config.torBrowserUrl)) download.href = config.torBrowserUrl;

    const credits = document.getElementById('aboutCredits');
    if (credits && Array.isArray(config.makerCredits)) {
      const links = [];
      for (const credit of config.makerCredits) {
        if (!credit || typeof credit.name !== 'string') continue;
        const url = webLink(credit.url);
        const el = document.createElement(url ? 'a' : 'span');
        el.textContent = credit.name;
        if (url) {
          el.href = url;
          el.target = '_blank';
          el.rel = 'noopener noreferrer';
        }
        links.push(el);
      }
      if (links.length) credits.replaceChildren(...links);
    }
    const site = document.getElementById('aboutWebsite');
    const siteUrl = webLink(config.serviceWebsite);
    if (site && siteUrl) {
      site.href = siteUrl;
      site.textContent = siteUrl.replace(/^https?:\/\//i, '').replace(/\/$/, '');
      site.classList.remove('hidden');
    }
  }

  // ----- screens and toast ------------------------------------------------

  initScreens() {
    this.screens = {};
    for (const [name, id] of Object.entries(SCREEN_IDS)) {
      const el = document.getElementById(id);
      if (el) this.screens[name] = el;
    }
  }

  showScreen(name) {
    for (const screen of Object.values(this.screens)) screen.classList.remove('active');
    const screen = this.screens[name];
    if (screen) screen.classList.add('active');
  }

  showToast(message, type = 'error', duration = 3000) {
    const toast = document.getElementById('toast');
    if (!toast) return;
    toast.className = 'toast ' + type;
    const icon = toast.querySelector('.toast-icon');
    if (icon) icon.textContent = TOAST_ICONS[type] || '';
    const text = toast.querySelector('.toast-msg');
    if (text) text.textContent = String(message);
    else toast.textContent = String(message);
    toast.classList.add('show');
    setTimeout(() => toast.classList.remove('show'), duration);
  }

  // ----- text and URL safety ----------------------------------------------

  escapeHtml(text) {
    return String(text ?? '')
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  sanitizeMediaUrl(url) {
    if (typeof url !== 'string' || url === '') return null;
    const trimmed = url.trim();
    const lower = trimmed.toLowerCase();
    const allowedScheme = lower.startsWith('blob:') || lower.startsWith('https://') ||
      lower.startsWith('http://');
    if (!allowedScheme) return null;
    if (lower.includes('javascript') || lower.includes('data:')) return null;
    return trimmed;
  }

  // The media module's own size helper replaces this one.
  formatFileSize(bytes) {
    const n = Number(bytes) || 0;
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1048576).toFixed(1) + ' MB';
  }

  // ----- voice-message player ---------------------------------------------

  formatAudioDuration(seconds) {
    const s = Number(seconds);
    if (!Number.isFinite(s) || s <= 0) return '0:00';
    const whole = Math.floor(s);
    const minutes = Math.floor(whole / 60);
    const rest = whole % 60;
    return minutes + ':' + String(rest).padStart(2, '0');
  }

  /**
   * Markup of a voice-message bubble. The source must be a local object URL
   * or an http(s) URL; anything else gives a player without a source.
   */
  createCustomAudioPlayer(src, duration) {
    const id = 'audio_' + Date.now() + '_' + randomBase36(9);
    const safeSrc = this.escapeHtml(this.sanitizeMediaUrl(src) || '');
    let bars = '';
    for (let i = 0; i < WAVEFORM_BARS; i++) {
      const height = Math.round(20 + Math.random() * 80);
      bars += `<span class="waveform-bar" style="height:${height}%;--i:${i}"></span>`;
    }
    return `<div class="message-bubble audio-message">` +
      `<div class="audio-player" id="${id}" data-src="${safeSrc}">` +
      `<button type="button" class="audio-play-btn" onclick="vismoApp.toggleAudioPlayer('${id}')" aria-label="Play">` +
      `<svg class="icon-play" viewBox="0 0 24 24" width="18" height="18"><path d="M8 5v14l11-7z" fill="currentColor"/></svg>` +
      `<svg class="icon-pause" viewBox="0 0 24 24" width="18" height="18"><path d="M6 5h4v14H6zM14 5h4v14h-4z" fill="currentColor"/></svg>` +
      `</button>` +
      `<div class="waveform-bars" onclick="vismoApp.seekAudio(event, '${id}')">${bars}</div>` +
      `<div class="audio-times"><span class="audio-time">0:00</span>` +
      `<span class="audio-duration">${this.escapeHtml(this.formatAudioDuration(duration))}</span></div>` +
      `</div>` +
      `<audio class="audio-element" preload="metadata" src="${safeSrc}"></audio>` +
      `</div>`;
  }

  audioPlayerParts(playerId) {
    const player = document.getElementById(playerId);
    if (!player) return null;
    const bubble = player.parentElement;
    const audio = bubble ? bubble.querySelector('.audio-element') : null;
    return audio ? { player, audio, button: player.querySelector('.audio-play-btn') } : null;
  }

  toggleAudioPlayer(playerId) {
    const parts = this.audioPlayerParts(playerId);
    if (!parts) return;
    const { player, audio, button } = parts;

    for (const other of document.querySelectorAll('.audio-player.playing')) {
      if (other === player) continue;
      other.classList.remove('playing');
      const otherButton = other.querySelector('.audio-play-btn');
      if (otherButton) otherButton.classList.remove('playing');
      const otherAudio = other.parentElement && other.parentElement.querySelector('.audio-element');
      if (otherAudio) otherAudio.pause();
    }

    if (audio.paused) {
      if (!audio.dataset.bound) {
        audio.dataset.bound = '1';
        audio.addEventListener('timeupdate', () => this.updateAudioProgress(playerId));
        audio.addEventListener('ended', () => {
          player.classList.remove('playing');
          if (button) button.classList.remove('playing');
          this.resetAudioProgress(playerId);
        });
      }
      const started = audio.play();
      if (started && typeof started.catch === 'function') {
        started.catch((e) => console.warn('[audio] playback refused:', e));
      }
      player.classList.add('playing');
      if (button) button.classList.add('playing');
    } else {
      audio.pause();
      player.classList.remove('playing');
      if (button) button.classList.remove('playing');
    }
  }

  updateAudioProgress(playerId) {
    const parts = this.audioPlayerParts(playerId);
    if (!parts) return;
    const { player, audio } = parts;
    const duration = audio.duration;
    const known = Number.isFinite(duration) && duration > 0;
    const progress = known ? audio.currentTime / duration : 0;
    const bars = player.querySelectorAll('.waveform-bar');
    const active = Math.floor(progress * bars.length);
    bars.forEach((bar, i) => bar.classList.toggle('active', i < active));
    const time = player.querySelector('.audio-time');
    if (time) time.textContent = this.formatAudioDuration(audio.currentTime);
    const total = player.querySelector('.audio-duration');
    if (total && known) total.textContent = this.formatAudioDuration(duration);
  }

  resetAudioProgress(playerId) {
    const player = document.getElementById(playerId);
    if (!player) return;
    for (const bar of player.querySelectorAll('.waveform-bar')) bar.classList.remove('active');
    const time = player.querySelector('.audio-time');
    if (time) time.textContent = '0:00';
  }

  seekAudio(event, playerId) {
    const parts = this.audioPlayerParts(playerId);
    if (!parts || !event) return;
    const { player, audio } = parts;
    const area = player.querySelector('.waveform-bars');
    if (!area) return;
    const rect = area.getBoundingClientRect();
    if (!rect.width) return;
    const fraction = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
    if (Number.isFinite(audio.duration) && audio.duration > 0) {
      audio.currentTime = fraction * audio.duration;
    }
    this.updateAudioProgress(playerId);
  }

  // ----- modals -----------------------------------------------------------

  showModal(id) {
    const el = document.getElementById(id);
    if (el) el.classList.remove('hidden');
  }

  hideModal(id) {
    const el = document.getElementById(id);
    if (el) el.classList.add('hidden');
  }

  showSettingsModal() {
    this.showModal('settingsModal');
    this.callOptional('populateAudioDevices');
  }

  hideSettingsModal() { this.hideModal('settingsModal'); }

  showTorModal() { this.showModal('torModal'); }

  hideTorModal() { this.hideModal('torModal'); }

  showChangePasswordModal() { this.showModal('changePasswordModal'); }

  hideChangePasswordModal() { this.hideModal('changePasswordModal'); }

  showRecoveryModal() { this.showModal('recoveryModal'); }

  hideRecoveryModal() { this.hideModal('recoveryModal'); }

  showEditModal() { this.showModal('editMessageModal'); }

  hideEditModal() { this.hideModal('editMessageModal'); }

  hideWelcomeModal() {
    this.hideModal('welcomeModal');
    storageSet('vismo_welcomed', '1');
  }

  // The safety tools and the verification window of the features module
  // replace these two pairs.
  showSafetyModal() { this.showModal('safetyModal'); }

  hideSafetyModal() { this.hideModal('safetyModal'); }

  showVerifyModal() { this.showModal('verifyModal'); }

  hideVerifyModal() { this.hideModal('verifyModal'); }

  // ----- theme ------------------------------------------------------------

  toggleTheme() {
    const on = document.body.classList.toggle('theme-liquid-blue');
    storageSet('vismo-theme', on ? 'liquid-blue' : 'default');
    const btn = document.getElementById('btnThemeToggle');
    if (btn) btn.classList.toggle('active', on);
  }

  loadThemePreference() {
    if (storageGet('vismo-theme') !== 'liquid-blue') return;
    document.body.classList.add('theme-liquid-blue');
    const btn = document.getElementById('btnThemeToggle');
    if (btn) btn.classList.add('active');
  }

  // ----- draggable windows ------------------------------------------------

  makeDraggable(id) {
    const el = document.getElementById(id);
    if (!el) return;
    const isPip = el.classList.contains('call-pip');
    const handle = isPip ? el : el.querySelector('.modal-header, .call-header');
    if (!handle) return;
    const cursor = isPip || el.classList.contains('call-overlay') ? 'move' : 'grab';
    handle.style.cursor = cursor;

    let offsetX = 0;
    let offsetY = 0;
    let savedTransition = '';

    const onMove = (e) => {
      el.style.left = (e.clientX - offsetX) + 'px';
      el.style.top = (e.clientY - offsetY) + 'px';
      el.style.transform = 'none';
    };
    const onUp = () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      handle.style.cursor = cursor;
      el.style.transition = savedTransition;
    };

    handle.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      if (e.target instanceof Element && e.target.closest(NO_HANDLE_DRAG)) return;
      e.preventDefault();
      const rect = el.getBoundingClientRect();
      offsetX = e.clientX - rect.left;
      offsetY = e.clientY - rect.top;
      handle.style.cursor = 'grabbing';
      el.style.right = 'auto';
      el.style.bottom = 'auto';
      el.style.left = rect.left + 'px';
      el.style.top = rect.top + 'px';
      savedTransition = el.style.transition;
      el.style.transition = 'none';
      document.addEventListener('mousemove', onMove);
      document.addEventListener('mouseup', onUp);
    });
  }

  // ----- notification beep ------------------------------------------------

  playNotificationSound() {
    try {
      const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
      if (!Ctx) return;
      const ctx = new Ctx();
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = 800;
      gain.gain.value = 0.1;
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start();
      setTimeout(() => {
        try {
          osc.stop();
          ctx.close();
        } catch (e) {
          // The output went away meanwhile; nothing to stop.
        }
      }, 150);
    } catch (e) {
      // No audio output: the beep is optional.
    }
  }
}

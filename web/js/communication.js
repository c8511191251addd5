// The connection to the service and one-to-one chat: where the service lives,
// the one WebSocket and its dispatcher, chat requests with the handshake, and
// text messages (sealed, with the unsealed fall-back).
//
// Only the element helper comes from core.js; the page's globals
// (vismoCrypto, i18n, VismoConfig) are looked up when an operation runs.

import { elt } from './core.js';

const DEV_PAGE_PORT = 5173;
const DEV_SERVICE_PORT = 8000;
const LOOPBACK_NAMES = ['localhost', '127.0.0.1', '[::1]', '::1'];

export const HISTORY_LIMIT = 500;
const KEEPALIVE_MS = 25000;
const WAITING_CARD_DELAY_MS = 300;
const TYPING_REPEAT_MS = 3000;
const TYPING_IDLE_MS = 4000;
const MAX_INPUT_HEIGHT = 120;
const INLINE_MEDIA_LIMIT = 1048576;

function setting(config, name) {
  const value = config?.[name];
  return typeof value === 'string' ? value : '';
}

function stripSlash(origin) {
  return origin.replace(/\/+$/, '');
}

// Chooses the WebSocket base and the HTTP origin from the page's own address
// (`loc`: hostname, port, host, protocol) and the deployment settings.
// The four cases are tested in order: development page, production page,
// onion page, standalone (the desktop shell).
export function selectEndpoints(loc, config) {
  const hostname = (loc?.hostname || '').toLowerCase();
  const port = String(loc?.port || '');
  const host = loc?.host || hostname;
  const publicHost = setting(config, 'servicePublicHost').toLowerCase();
  const serviceOrigin = stripSlash(setting(config, 'serviceHttpsOrigin'));
  const serviceWsOrigin = stripSlash(setting(config, 'serviceWsOrigin'));
  const devPagePort = String(config?.devPagePort ?? DEV_PAGE_PORT);
  const devServicePort = String(config?.devServicePort ?? DEV_SERVICE_PORT);

  const isDev = LOOPBACK_NAMES.includes(hostname) && port === devPagePort;
  const isProduction = publicHost !== '' && (hostname === publicHost || hostname === 'www.' + publicHost);
  const isOnion = hostname.endsWith('.onion');

  let wsBase;
  let kind;
  if (isDev) {
    kind = 'development';
    wsBase = 'ws://' + hostname + ':' + devServicePort;
  } else if (isProduction) {
    kind = 'production';
    // A page served over plain HTTP (the service on loopback) cannot open a
    // secure socket to the same host, so the scheme follows the page's.
    wsBase = (loc?.protocol === 'http:' ? 'ws://' : 'wss://') + host;
  } else if (isOnion) {
    kind = 'onion';
    wsBase = 'ws://' + host;
  } else {
    kind = 'standalone';
    wsBase = serviceWsOrigin;
  }
  return {
    kind,
    wsBase,
    httpOrigin: kind === 'production' ? '' : serviceOrigin,
    serviceOrigin,
  };
}

const endpoints = selectEndpoints(globalThis.location, globalThis.VismoConfig || {});
// The origin the WebSocket path "/ws/user/<nickname>" is appended to.
export const WS_BASE = endpoints.wsBase;
// The prefix of every HTTP path; empty means the page's own origin.
export const HTTP_ORIGIN = endpoints.httpOrigin;
// Relay credentials always come from the service's own origin.
export const SERVICE_ORIGIN = endpoints.serviceOrigin;

// Keeps the last `limit` entries of a chat history, in place.
export function appendBounded(list, item, limit = HISTORY_LIMIT) {
  list.push(item);
  if (list.length > limit) list.splice(0, list.length - limit);
  return list;
}

// Local time of a message as HH:MM on the 24-hour clock.
export function formatMessageTime(timestamp) {
  const d = new Date(Number(timestamp) || Date.now());
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

const BEACON_HANDLERS = {
  beacon_request: 'handleBeaconRequest',
  beacon_response: 'handleBeaconResponse',
  beacon_state_update: 'handleBeaconStateUpdate',
};

const whole = (m) => [m];
const none = () => [];

// Every received type and the handler it goes to. Handlers of features that
// are not on the page are simply absent; their messages are ignored.
const DISPATCH = {
  pong: ['handlePong', none],
  rate_limited: ['handleRateLimited', whole],
  error: ['handleServiceError', whole],
  chat_request: ['handleIncomingRequest', whole],
  request_cancelled: ['handleRequestCancelled', whole],
  request_accepted: ['handleRequestAccepted', whole],
  request_rejected: ['handleRequestRejected', none],
  user_not_found: ['handleUserNotFound', none],
  sealed_message: ['handleSealedMessage', whole],
  encrypted_message: ['handleIncomingMessage', whole],
  read_receipt: ['markMessagesAsRead', none],
  typing: ['handlePeerTyping', (m) => [m.is_typing === true]],
  edit_message: ['handleEditedMessage', whole],
  delete_message: ['handleDeletedMessage', whole],
  chat_ended: ['handleChatEnded', whole],
  peer_disconnected: ['handlePeerDisconnected', whole],
  online_status: ['handlePeerOnlineStatus', (m) => [m.nickname, m.is_online]],
  offline_envelope: ['handleIncomingOfflineEnvelope', whole],
  call_request: ['handleIncomingCall', whole],
  call_accepted: ['handleCallAccepted', whole],
  call_rejected: ['handleCallRejected', whole],
  call_ended: ['handleCallEnded', none],
  webrtc_offer: ['handleWebRTCOffer', whole],
  webrtc_answer: ['handleWebRTCAnswer', whole],
  ice_candidate: ['handleICECandidate', whole],
  screen_share_start: ['handleScreenShareStart', whole],
  screen_share_stop: ['handleScreenShareStop', whole],
  screen_share_request: ['handleScreenShareRequest', whole],
  screen_share_offer: ['handleScreenShareOffer', whole],
  screen_share_answer: ['handleScreenShareAnswer', whole],
  screen_share_ice: ['handleScreenShareIce', whole],
  sphere_created: ['handleSphereCreated', whole],
  sphere_token_joined: ['handleSphereTokenJoined', whole],
  sphere_joined: ['handleSphereJoined', whole],
  sphere_member_joined: ['handleSphereMemberJoined', whole],
  sphere_invite: ['handleSphereInvite', whole],
  sphere_invite_result: ['handleSphereInviteResult', whole],
  sphere_destroyed: ['handleSphereDestroyed', whole],
  sphere_expiring: ['handleSphereExpiring', whole],
  sphere_message: ['handleSphereMessage', whole],
  sphere_message_ack: ['handleSphereMessageAck', whole],
  sphere_message_read: ['handleSphereMessageRead', whole],
  sphere_call_start: ['handleSphereCallStart', whole],
  sphere_call_accept: ['handleSphereCallAccept', whole],
  sphere_call_offer: ['handleSphereCallOffer', whole],
  sphere_call_answer: ['handleSphereCallAnswer', whole],
  sphere_call_ice: ['handleSphereCallIce', whole],
  sphere_call_end: ['handleSphereCallEnd', whole],
};
export const DISPATCH_TABLE = DISPATCH;

const $ = (id) => document.getElementById(id);

function t(key, params) {
  return globalThis.i18n?.t ? globalThis.i18n.t(key, params) : key;
}

function show(el) {
  if (!el) return;
  el.classList.remove('hidden');
}

function hide(el) {
  if (!el) return;
  el.classList.add('hidden');
}

function crypto() {
  const engine = globalThis.vismoCrypto;
  if (!engine) throw new Error('Crypto engine not loaded');
  return engine;
}

function sessionOf(nick) {
  const table = globalThis.vismoCrypto?.sessions;
  if (!table || !nick) return null;
  const key = nick.toLowerCase();
  return (typeof table.get === 'function' ? table.get(key) : table[key]) || null;
}

function newMessageId() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID();
  const b = globalThis.crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export const CommunicationMixin = {
  // --- Endpoints -------------------------------------------------------

  // The address of an HTTP path of the service (registration, media, ...).
  httpUrl(path) {
    return HTTP_ORIGIN + path;
  },

  // Relay credentials are always asked of the service's own origin.
  serviceUrl(path) {
    return SERVICE_ORIGIN + path;
  },

  // --- WebSocket session -------------------------------------------------

  connectWebSocket() {
    const nickname = this.myNickname;
    if (!nickname) return null;
    const current = this.ws;
    if (current && (current.readyState === WebSocket.OPEN || current.readyState === WebSocket.CONNECTING)) {
      if (current._vismoNickname === nickname) return current;
      this.closeWebSocket();
    }

    const ws = new WebSocket(WS_BASE + '/ws/user/' + encodeURIComponent(nickname));
    ws._vismoNickname = nickname;
    this.ws = ws;
    let keepAlive = null;

    ws.onopen = async () => {
      try {
        const engine = crypto();
        const register = {
          type: 'register',
          nickname,
          identity_pub_key: await engine.exportIdentityPublicKey(),
          fingerprint: this.myFingerprint,
        };
        if (typeof engine.createKeyPossessionProof === 'function') {
          register.proof = await engine.createKeyPossessionProof('ws-register', nickname.toLowerCase());
        }
        if (ws.readyState !== WebSocket.OPEN) return;
        ws.send(JSON.stringify(register));
      } catch (err) {
        console.error('WebSocket register failed:', err);
        return;
      }
      keepAlive = setInterval(() => {
        if (ws.readyState !== WebSocket.OPEN) return;
        this.metrics.lastPingTime = Date.now();
        ws.send(JSON.stringify({ type: 'ping' }));
      }, KEEPALIVE_MS);
      if (this.ws === ws) this.pingInterval = keepAlive;
    };

    ws.onmessage = (event) => {
      let data;
      try {
        data = JSON.parse(event.data);
      } catch (err) {
        console.warn('Dropped a frame that is not JSON');
        return;
      }
      this.handleWebSocketMessage(data);
    };

    ws.onerror = (event) => {
      console.warn('WebSocket error', event?.message || '');
    };

    ws.onclose = () => {
      if (keepAlive) clearInterval(keepAlive);
      if (this.pingInterval === keepAlive) this.pingInterval = null;
    };
    return ws;
  },

  closeWebSocket() {
    const ws = this.ws;
    if (!ws) return;
    if (this.pingInterval) clearInterval(this.pingInterval);
    this.pingInterval = null;
    try {
      ws.close();
    } catch (err) {
      console.warn('WebSocket close failed:', err);
    }
  },

  isSocketOpen() {
    return !!this.ws && this.ws.readyState === WebSocket.OPEN;
  },

  // Sends one message; fails when the socket is not open (nothing is queued).
  sendToServer(message) {
    if (!this.isSocketOpen()) throw new Error(t('toast.notConnected'));
    this.ws.send(JSON.stringify(message));
  },

  handleWebSocketMessage(data) {
    if (!data || typeof data.type !== 'string') return;
    const route = Object.prototype.hasOwnProperty.call(DISPATCH, data.type) ? DISPATCH[data.type] : null;
    if (!route) return;
    const [method, args] = route;
    if (typeof this[method] !== 'function') return;
    try {
      const result = this[method](...args(data));
      if (result && typeof result.catch === 'function') {
        result.catch((err) => console.error(`Handler ${method} failed:`, err));
      }
    } catch (err) {
      console.error(`Handler ${method} failed:`, err);
    }
  },

  handlePong() {
    const sent = this.metrics?.lastPingTime;
    if (!sent) return;
    this.recordLatency(Date.now() - sent);
  },

  handleRateLimited(data) {
    this.showToast(data?.message || t('toast.tooManyMessages'), 'warning');
  },

  handleServiceError(data) {
    console.warn('Service refused:', data?.code || '', data?.error || '');
  },

  // --- Password change (the service is not told: the keys stay) -------

  async changePassword() {
    const current = $('currentPassword')?.value || '';
    const next = $('newPassword')?.value || '';
    const confirmation = $('confirmPassword')?.value || '';
    if (!current) {
      this.showToast(t('toast.enterCurrentPassword'));
      return;
    }
    if (next.length < 8) {
      this.showToast(t('toast.passwordTooShort'));
      return;
    }
    if (next !== confirmation) {
      this.showToast(t('toast.passwordsMismatch'));
      return;
    }
    if (next === current) {
      this.showToast(t('toast.passwordMustBeDifferent'));
      return;
    }
    try {
      await crypto().changePassword(current, next);
    } catch (err) {
      console.warn('Password change refused:', err?.message);
      this.showToast(t('toast.wrongPassword'));
      return;
    }
    this.hideChangePasswordModal?.();
    for (const id of ['currentPassword', 'newPassword', 'confirmPassword']) {
      const field = $(id);
      if (field) field.value = '';
    }
    const bar = $('newStrengthIndicator');
    if (bar) bar.style.width = '0';
    const label = $('newStrengthText');
    if (label) label.textContent = '';
    this.showToast(t('toast.passwordChanged'), 'success');
  },

  // --- Metrics hooks (counted here; the metrics panel reads them) --------

  startMetricsTracking() {
    const bytes = globalThis.crypto.getRandomValues(new Uint8Array(8));
    this.sessionId = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
    Object.assign(this.metrics, {
      sessionStart: Date.now(),
      msgSent: 0,
      msgReceived: 0,
      bytesSent: 0,
      bytesReceived: 0,
      aeadChecks: 0,
      latency: null,
      latencyHistory: [],
    });
  },

  recordMessageSent(bytes) {
    this.metrics.msgSent += 1;
    this.metrics.bytesSent += bytes || 0;
    this.metrics.aeadChecks = (this.metrics.aeadChecks || 0) + 1;
  },

  recordMessageReceived(bytes) {
    this.metrics.msgReceived += 1;
    this.metrics.bytesReceived += bytes || 0;
    this.metrics.aeadChecks = (this.metrics.aeadChecks || 0) + 1;
  },

  recordLatency(ms) {
    this.metrics.latency = ms;
    this.metrics.latencyHistory.push(ms);
    if (this.metrics.latencyHistory.length > 30) this.metrics.latencyHistory.shift();
  },

  // --- Chat requests ----------------------------------------------------

  async requestChat() {
    const target = ($('targetNickname')?.value || '').trim();
    if (!target) {
      this.showToast(t('toast.enterContactNickname'));
      return;
    }
    if (target.toLowerCase() === (this.myNickname || '').toLowerCase()) {
      this.showToast(t('toast.cantChatYourself'));
      return;
    }
    const before = this.pendingRequest;
    try {
      const half = await crypto().createHandshake(this.myNickname, target);
      this.pendingRequest = target;
      this.sendToServer({
        type: 'chat_request',
        to_nickname: target,
        identity_pub_key: half.identityPubKey,
        ephemeral_pub_key: half.ephemeralPubKey,
        signed_handshake: half.signedHandshake,
        sealing_pub_key: half.sealingPubKey,
        avatar: null,
      });
    } catch (err) {
      this.pendingRequest = before;
      this.showToast(t('toast.error') + ': ' + err.message);
      return;
    }
    clearTimeout(this.waitingTimeout);
    this.waitingTimeout = setTimeout(() => {
      this.waitingTimeout = null;
      if (this.pendingRequest !== target) return;
      const name = $('waitingFor');
      if (name) name.textContent = target;
      show($('waitingInfo'));
    }, WAITING_CARD_DELAY_MS);
  },

  hideWaitingCard() {
    clearTimeout(this.waitingTimeout);
    this.waitingTimeout = null;
    hide($('waitingInfo'));
  },

  cancelRequest() {
    const target = this.pendingRequest;
    clearTimeout(this.waitingTimeout);
    this.waitingTimeout = null;
    if (target) {
      try {
        this.sendToServer({ type: 'cancel_request', to_nickname: target });
      } catch (err) {
        console.warn('cancel_request not sent:', err.message);
      }
    }
    hide($('waitingInfo'));
    this.pendingRequest = null;
    if (target) globalThis.vismoCrypto?.destroySession(target.toLowerCase());
  },

  async handleIncomingRequest(data) {
    if (!data?.from_nickname || !data.identity_pub_key || !data.signed_handshake) return;
    try {
      data.fingerprint = await crypto().calculateFingerprint(data.identity_pub_key);
    } catch (err) {
      console.warn('Dropped a chat request with a bad identity key:', err.message);
      return;
    }
    if (data.sealing_pub_key) {
      const from = data.from_nickname.toLowerCase();
      setTimeout(() => {
        const session = sessionOf(from);
        if (session && !session.peerSealingPubKey) {
          session.peerSealingPubKey = data.sealing_pub_key;
          this.flushSealedInvites(from);
        }
      }, 100);
    }
    this.pendingRequests.push(data);
    this.showNextPendingRequest();
    this.playNotificationSound?.();
  },

  showNextPendingRequest() {
    const modal = $('requestModal');
    if (this.pendingRequests.length === 0) {
      hide(modal);
      return;
    }
    const first = this.pendingRequests[0];
    const name = $('requesterName');
    if (name) name.textContent = first.from_nickname;
    const fp = $('requesterFp');
    if (fp) fp.textContent = first.fingerprint || '';
    const count = $('requestCount');
    if (count) {
      if (this.pendingRequests.length > 1) {
        count.textContent = '+' + (this.pendingRequests.length - 1) + ' altre';
        show(count);
      } else {
        count.textContent = '';
        hide(count);
      }
    }
    show(modal);
  },

  handleRequestCancelled(data) {
    const from = (data?.from_nickname || '').toLowerCase();
    this.pendingRequests = this.pendingRequests.filter((r) => (r.from_nickname || '').toLowerCase() !== from);
    this.showNextPendingRequest();
    this.showToast(t('toast.requestCancelled'), 'info');
  },

  async acceptIncomingRequest() {
    const request = this.pendingRequests.shift();
    if (!request) return;
    const engine = globalThis.vismoCrypto;
    try {
      const result = await crypto().acceptHandshake(
        {
          identityPubKey: request.identity_pub_key,
          ephemeralPubKey: request.ephemeral_pub_key,
          signedHandshake: request.signed_handshake,
          sealingPubKey: request.sealing_pub_key || null,
        },
        this.myNickname,
      );
      const trusted = await this.passTrustGate(request.from_nickname, result.tofuResult);
      if (!trusted) {
        try {
          this.sendToServer({ type: 'reject_request', to_nickname: request.from_nickname });
        } catch (err) {
          console.warn('reject_request not sent:', err.message);
        }
        this.showNextPendingRequest();
        return;
      }
      this.peerNickname = request.from_nickname;
      this.peerFingerprint = result.peerFingerprint;
      const from = request.from_nickname.toLowerCase();
      const session = sessionOf(from);
      if (session && request.sealing_pub_key) {
        session.peerSealingPubKey = request.sealing_pub_key;
        engine.peerSealingPubKey = request.sealing_pub_key;
      }
      const response = result.response;
      this.sendToServer({
        type: 'accept_request',
        to_nickname: request.from_nickname,
        identity_pub_key: response.identityPubKey,
        ephemeral_pub_key: response.ephemeralPubKey,
        signed_handshake: response.signedHandshake,
        sealing_pub_key: response.sealingPubKey,
        avatar: null,
      });
      if (request.avatar) this.setPeerAvatar?.(request.avatar);
      await this.flushSealedInvites(from);
      this.startChat();
    } catch (err) {
      this.showToast(t('toast.handshakeError') + ': ' + err.message);
    }
    this.showNextPendingRequest();
  },

  rejectIncomingRequest() {
    const request = this.pendingRequests.shift();
    if (request) {
      try {
        this.sendToServer({ type: 'reject_request', to_nickname: request.from_nickname });
      } catch (err) {
        console.warn('reject_request not sent:', err.message);
      }
    }
    this.showNextPendingRequest();
  },

  async handleRequestAccepted(data) {
    this.hideWaitingCard();
    const engine = globalThis.vismoCrypto;
    const from = (data?.from_nickname || '').toLowerCase();
    try {
      const result = await crypto().completeHandshake({
        identityPubKey: data.identity_pub_key,
        ephemeralPubKey: data.ephemeral_pub_key,
        signedHandshake: data.signed_handshake,
        sealingPubKey: data.sealing_pub_key || null,
      });
      const trusted = await this.passTrustGate(data.from_nickname, result.tofuResult);
      if (!trusted) {
        engine.destroySession(from);
        this.pendingRequest = null;
        return;
      }
      this.peerNickname = data.from_nickname;
      this.peerFingerprint = result.peerFingerprint;
      const session = sessionOf(from);
      if (session && data.sealing_pub_key) {
        session.peerSealingPubKey = data.sealing_pub_key;
        engine.peerSealingPubKey = data.sealing_pub_key;
      }
      if (data.avatar) this.setPeerAvatar?.(data.avatar);
      await this.flushSealedInvites(from);
      this.startChat();
    } catch (err) {
      this.showToast(t('toast.handshakeError') + ': ' + err.message);
    }
  },

  handleRequestRejected() {
    this.hideWaitingCard();
    this.showToast(t('toast.requestRejected'));
    const target = this.pendingRequest;
    this.pendingRequest = null;
    if (target) globalThis.vismoCrypto?.destroySession(target.toLowerCase());
  },

  // The asked user is not connected: write offline when this device still
  // holds an offline key for them, else say so.
  async handleUserNotFound() {
    this.hideWaitingCard();
    const target = (this.pendingRequest || '').toLowerCase();
    this.pendingRequest = null;
    if (target && typeof this.enterOfflineMode === 'function') {
      let hasKey = false;
      try {
        hasKey = await crypto().hasOfflineKey(target);
      } catch (err) {
        console.warn('Offline key lookup failed:', err);
      }
      if (hasKey) {
        this.enterOfflineMode(target);
        return;
      }
    }
    this.showToast(t('toast.userNotOnline'), 'warning');
  },

  // Sphere invitations wait for a peer's sealing key; sending them is the
  // sphere module's business when it is on the page.
  async flushSealedInvites(nick) {
    if (typeof this.flushPendingSealedInvites !== 'function') return;
    try {
      await this.flushPendingSealedInvites(nick);
    } catch (err) {
      console.warn('Sphere invitation flush failed:', err);
    }
  },

  // Resolves true when the handshake may be used: a new or known key at
  // once, a changed key only when the user accepts it in the trust window.
  passTrustGate(nickname, tofu) {
    if (!tofu || tofu.status !== 'changed') return Promise.resolve(true);
    const modal = $('tofuModal');
    const accept = $('btnAcceptTofu');
    const reject = $('btnRejectTofu');
    const oldFp = $('tofuOldFp');
    if (oldFp) oldFp.textContent = tofu.savedFingerprint || '';
    const newFp = $('tofuNewFp');
    if (newFp) newFp.textContent = tofu.newFingerprint || '';
    if (!modal || !accept || !reject) {
      globalThis.vismoCrypto?.destroySession(nickname.toLowerCase());
      return Promise.resolve(false);
    }
    show(modal);
    return new Promise((resolve) => {
      const finish = async (ok) => {
        accept.removeEventListener('click', onAccept);
        reject.removeEventListener('click', onReject);
        hide(modal);
        if (ok) {
          await crypto().acceptNewFingerprint(nickname.toLowerCase(), tofu.newFingerprint);
        } else {
          globalThis.vismoCrypto?.destroySession(nickname.toLowerCase());
        }
        resolve(ok);
      };
      const onAccept = () => finish(true);
      const onReject = () => finish(false);
      accept.addEventListener('click', onAccept);
      reject.addEventListener('click', onReject);
    });
  },

  startChat() {
    this.playNotificationSound?.();
    this.offlineMode = false;
    this.peerOnline = true;
    const key = (this.peerNickname || '').toLowerCase();
    if (!this.activeChats[key]) {
      this.activeChats[key] = { messages: [], fingerprint: this.peerFingerprint || null, unread: 0 };
      this.saveActiveChats?.();
    }
    this.addContact?.(this.peerNickname, this.peerAvatar);
    this.showPeerHeader(this.peerNickname);
    const area = $('chatMessages');
    if (area) area.replaceChildren(this.buildEncryptionBanner());
    this.updateOfflineIndicator?.();
    this.showScreen('chat');
    $('messageInput')?.focus();
    this.renderActiveChatsList?.();
    this.startMetricsTracking?.();
  },

  showPeerHeader(nickname) {
    const name = $('peerName');
    if (name) name.textContent = nickname || '';
    const status = $('peerStatus');
    if (status) {
      const text = elt('span', '', t('status.connected'));
      text.dataset.i18n = 'status.connected';
      status.replaceChildren(elt('span', 'status-dot online'), text);
      status.classList.remove('disconnected');
    }
  },

  buildEncryptionBanner() {
    const banner = elt('div', 'encryption-banner');
    const ns = 'http://www.w3.org/2000/svg';
    const shield = document.createElementNS(ns, 'svg');
    shield.setAttribute('class', 'icon');
    const use = document.createElementNS(ns, 'use');
    use.setAttribute('href', '#i-shield');
    shield.append(use);
    const text = elt('span');
    text.append(document.createTextNode(t('security.messagesProtected')), document.createElement('br'),
      document.createTextNode(t('security.onlyYouAndPeer')));
    banner.append(shield, elt('strong', '', t('security.e2eEncryption')), text);
    return banner;
  },

  // --- Messages --------------------------------------------------------

  async sendMessage(text) {
    const fromInput = typeof text !== 'string';
    // One key press sends once: the input keeps its text until the message
    // is out, so a second press meanwhile must not send it again.
    if (fromInput && this._sendingInput) return;
    const input = $('messageInput');
    const content = fromInput ? (input?.value || '').trim() : text;
    const media = this.pendingMedia;
    if (!content && !media) return;
    const peer = this.peerNickname;
    if (!peer) return;
    const engine = globalThis.vismoCrypto;
    const key = peer.toLowerCase();
    const offline = this.offlineMode || !engine?.hasSession(key);
    if (fromInput) this._sendingInput = true;
    try {
      if (offline) {
        if (!(await engine?.hasOfflineKey(key))) {
          this.showToast(t('toast.sessionExpired'), 'warning');
          return;
        }
        if (media) {
          this.showToast(t('toast.mediaNotSupportedOffline'), 'warning');
          this.clearPendingMedia?.();
          this.pendingMedia = null;
          return;
        }
      }
      let message;
      if (media) {
        if (media.type === 'video' || (media.size || 0) > INLINE_MEDIA_LIMIT) {
          if (typeof this.sendPendingMedia === 'function') await this.sendPendingMedia();
          if (input) input.value = '';
          return;
        }
        message = {
          type: media.type,
          content: media.content,
          filename: media.filename,
          mimeType: media.mimeType,
          size: media.size,
          timestamp: Date.now(),
        };
        this.clearPendingMedia?.();
        this.pendingMedia = null;
      } else {
        message = { type: 'text', content, timestamp: Date.now() };
      }
      message.id = newMessageId();

      if (offline) {
        if (typeof this.sendOfflineMessage === 'function') {
          await this.sendOfflineMessage(message);
        } else {
          this.showToast(t('toast.sessionExpired'), 'warning');
        }
        return;
      }

      if (engine.currentPeer !== key) engine.setCurrentPeer(key);
      const enc = await engine.encrypt(JSON.stringify(message));
      let frame;
      try {
        const sealed = await engine.sealEnvelope(key, {
          ciphertext: enc.ciphertext,
          iv: enc.iv,
          aad: enc.aad,
          msg_id: message.id,
        });
        frame = { type: 'sealed_message', to_nickname: peer, sealed_envelope: sealed, msg_id: message.id, timestamp: Date.now() };
      } catch (err) {
        frame = { type: 'encrypted_message', to_nickname: peer, ciphertext: enc.ciphertext, iv: enc.iv, aad: enc.aad, msg_id: message.id };
      }
      this.sendToServer(frame);
      this.displayMessage(message, true);
      this.recordMessageSent(enc.ciphertext.length + enc.iv.length);
      if (input && fromInput) {
        input.value = '';
        input.style.height = '';
      }
      this.storeMessage(peer, { ...message, sent: true });
    } catch (err) {
      console.error('Send failed:', err);
      this.showToast(t('toast.sendError'));
    } finally {
      if (fromInput) this._sendingInput = false;
    }
  },

  async sendSealedMessage(targetNick, messageContent) {
    const engine = crypto();
    const key = (targetNick || '').toLowerCase();
    const session = sessionOf(key);
    if (!session) throw new Error('No active session with ' + targetNick + '. Start a chat first.');
    const fields = ['currentPeer', 'sessionKey', 'sendCounter', 'ivPrefix', 'sessionId', 'peerNickname', 'peerSealingPubKey'];
    const saved = {};
    for (const f of fields) saved[f] = engine[f];
    let sealed;
    try {
      engine.currentPeer = key;
      engine.sessionKey = session.sessionKey;
      engine.sendCounter = session.sendCounter || 0;
      engine.ivPrefix = session.ivPrefix;
      engine.sessionId = session.sessionId;
      engine.peerNickname = session.peerNickname || key;
      engine.peerSealingPubKey = session.peerSealingPubKey;
      if (!session.peerSealingPubKey) throw new Error('No sealing key for ' + targetNick + '. Session may be incomplete.');
      const enc = await engine.encrypt(messageContent);
      session.sendCounter = engine.sendCounter;
      sealed = await engine.sealEnvelope(key, { ciphertext: enc.ciphertext, iv: enc.iv, aad: enc.aad });
    } finally {
      for (const f of fields) engine[f] = saved[f];
      // The saved counter may be stale when the target is the current peer:
      // the record holds the counter in force, and a counter is never reused.
      const record = sessionOf(saved.currentPeer);
      if (record) engine.sendCounter = record.sendCounter || 0;
    }
    this.sendToServer({ type: 'sealed_message', to_nickname: targetNick, sealed_envelope: sealed, timestamp: Date.now() });
    return true;
  },

  // The sender of a message is believed only when a session with that
  // sender exists: decrypting with another session must never attribute a
  // message to a nickname the engine has not shaken hands with.
  async openFrom(sender, payload) {
    const engine = crypto();
    if (!engine.hasSession(sender)) throw new Error('No session with ' + sender);
    const plain = await engine.decrypt({ ciphertext: payload.ciphertext, iv: payload.iv, aad: payload.aad }, sender);
    this.recordMessageReceived(payload.ciphertext.length + payload.iv.length);
    return JSON.parse(plain);
  },

  routeBeacon(message, fromCurrentPeer) {
    const handler = BEACON_HANDLERS[message?.type];
    if (!handler) return false;
    if (fromCurrentPeer && typeof this[handler] === 'function') this[handler](message);
    return true;
  },

  async handleIncomingMessage(data) {
    if (!data?.ciphertext || !data.iv || !data.aad) return;
    const sender = (data.from_nickname || '').toLowerCase();
    if (!sender) return;
    const fromCurrent = sender === (this.peerNickname || '').toLowerCase();
    try {
      const message = await this.openFrom(sender, data);
      if (this.routeBeacon(message, fromCurrent)) return;
      if (data.media_id && data.media_type && typeof this.downloadMedia === 'function') {
        const url = await this.downloadMedia(data.media_id, data.media_metadata, data.from_nickname);
        if (url) {
          message.type = data.media_type;
          message.content = url;
        }
      }
      this.storeMessage(sender, { ...message, sent: false });
      if (fromCurrent) {
        this.displayMessage(message, false);
        try {
          this.sendToServer({ type: 'read_receipt', to_nickname: data.from_nickname });
        } catch (err) {
          console.warn('read_receipt not sent:', err.message);
        }
      } else {
        this.updateContactLastMessage?.(data.from_nickname, message.content || '[media]');
        this.incrementContactUnread?.(data.from_nickname);
        this.renderActiveChatsList?.();
        this.playNotificationSound?.();
      }
    } catch (err) {
      console.warn('Dropped an encrypted message:', err.message);
    }
  },

  async handleSealedMessage(data) {
    if (!data?.sealed_envelope) return;
    try {
      const inner = await crypto().unsealEnvelope(data.sealed_envelope);
      const payload = inner?.payload;
      if (!payload?.ciphertext || !payload.iv || !payload.aad) return;
      const senderName = String(inner.from || '');
      const sender = senderName.toLowerCase();
      if (!sender) return;
      const fromCurrent = sender === (this.peerNickname || '').toLowerCase();
      const message = await this.openFrom(sender, payload);
      if (this.routeBeacon(message, fromCurrent)) return;
      if (message.type === 'sphere_invite_e2e') {
        if (typeof this.handleSphereInviteE2E === 'function') await this.handleSphereInviteE2E(message, senderName);
        return;
      }
      if (fromCurrent) {
        this.displayMessage(message, false);
        this.storeMessage(sender, { ...message, sent: false });
      } else {
        this.storeMessage(sender, { ...message, sent: false });
        const entry = this.activeChats[sender];
        if (entry) entry.unread = (entry.unread || 0) + 1;
        this.renderContacts?.();
        this.renderActiveChatsList?.();
      }
      this.playNotificationSound?.();
    } catch (err) {
      console.warn('Dropped a sealed message:', err.message);
    }
  },

  storeMessage(nickname, message) {
    const key = (nickname || '').toLowerCase();
    if (!key) return;
    let entry = this.activeChats[key];
    if (!entry) {
      entry = { messages: [], fingerprint: null, unread: 0 };
      this.activeChats[key] = entry;
    }
    appendBounded(entry.messages, message);
    this.saveActiveChats?.();
    if (this.chatSidebarOpen) this.renderActiveChatsList?.();
  },

  displayMessage(message, isSent) {
    const area = $('chatMessages');
    if (!area || !message) return null;
    const el = elt('div', 'message ' + (isSent ? 'sent' : 'received'));
    el.dataset.id = message.id || '';
    const type = message.type || 'text';

    if (type === 'geo_beacon') {
      const geo = message.payload?.geo || message.geoPayload || message;
      if (typeof this.addGeoBeaconToChat === 'function') this.addGeoBeaconToChat(geo, isSent);
      return null;
    }

    if (type === 'text') {
      el.append(elt('div', 'message-bubble', String(message.content ?? '')));
      if (message.id) this.messageTexts.set(message.id, String(message.content ?? ''));
    } else if (type === 'image') {
      const bubble = elt('div', 'message-bubble');
      const img = elt('img', 'message-image');
      const src = this.mediaSource(message.content);
      if (src) img.src = src;
      img.alt = message.filename || '';
      img.addEventListener('click', () => this.openMediaViewer?.(img.src, 'image'));
      bubble.append(img);
      el.append(bubble);
    } else if (type === 'video') {
      const bubble = elt('div', 'message-bubble');
      const video = elt('video', 'message-video');
      video.controls = true;
      const src = this.mediaSource(message.content);
      if (src) video.src = src;
      bubble.append(video);
      el.append(bubble);
    } else if (type === 'audio') {
      const src = this.mediaSource(message.content);
      const holder = document.createElement('div');
      if (src && typeof this.createCustomAudioPlayer === 'function') {
        // The player markup is the frame's own template; the source is a
        // checked local URL.
        holder.innerHTML = this.createCustomAudioPlayer(src, message.duration || 0);
      }
      el.append(...holder.childNodes);
    } else if (type === 'file') {
      const bubble = elt('div', 'message-bubble file-bubble');
      bubble.append(elt('span', 'file-icon', '📎'), elt('span', 'file-name', message.filename || 'file'));
      el.append(bubble);
    } else {
      el.append(elt('div', 'message-bubble', '[' + type + ']'));
    }

    const time = elt('div', 'message-time', formatMessageTime(message.timestamp));
    if (isSent) {
      const check = elt('span', 'read-receipt', '✓');
      check.dataset.id = message.id || '';
      time.append(' ', check);
    }
    el.append(time);
    area.append(el);
    this.scrollMessagesToEnd(area);
    return el;
  },

  // One scroll per frame, after layout: reading the height right after each
  // append would force a layout for every bubble of a burst.
  scrollMessagesToEnd(area) {
    if (this._scrollPending) return;
    this._scrollPending = true;
    const run = () => {
      this._scrollPending = false;
      area.scrollTop = area.scrollHeight;
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
    else setTimeout(run, 0);
  },

  // Media sources are set as element properties only after the URL check.
  mediaSource(url) {
    if (typeof url !== 'string') return null;
    if (url.startsWith('data:image/') || url.startsWith('data:video/') || url.startsWith('data:audio/')) return url;
    return typeof this.sanitizeMediaUrl === 'function' ? this.sanitizeMediaUrl(url) : null;
  },

  clearChatMessages() {
    $('chatMessages')?.replaceChildren();
  },

  markMessagesAsRead() {
    const key = (this.peerNickname || '').toLowerCase();
    if (this.activeChats[key]) this.activeChats[key].unread = 0;
    this.renderActiveChatsList?.();
    document.querySelectorAll('#chatMessages .message.sent .read-receipt:not(.read)').forEach((c) => c.classList.add('read'));
  },

  handleTyping() {
    const input = $('messageInput');
    if (input) {
      input.style.height = 'auto';
      input.style.height = Math.min(input.scrollHeight, MAX_INPUT_HEIGHT) + 'px';
    }
    const now = Date.now();
    if (!this.lastTypingSent || now - this.lastTypingSent > TYPING_REPEAT_MS) {
      this.sendTypingIndicator(true);
      this.lastTypingSent = now;
    }
    clearTimeout(this.typingTimeout);
    this.typingTimeout = setTimeout(() => {
      this.typingTimeout = null;
      this.sendTypingIndicator(false);
      this.lastTypingSent = null;
    }, TYPING_IDLE_MS);
  },

  sendTypingIndicator(isTyping) {
    // Bound to every input event of the message field: an input event
    // (not a boolean) starts the typing notice logic.
    if (typeof isTyping !== 'boolean') {
      this.handleTyping();
      return;
    }
    if (!this.isSocketOpen() || !this.peerNickname) return;
    this.ws.send(JSON.stringify({ type: 'typing', to_nickname: this.peerNickname, is_typing: isTyping }));
  },

  handlePeerTyping(isTyping) {
    const indicator = $('typingIndicator');
    if (!indicator) return;
    if (isTyping) show(indicator);
    else hide(indicator);
  },

  handlePeerOnlineStatus(nickname, isOnline) {
    // Nicknames are the same person in any letter case: the service names
    // a user as they typed the name at their latest login.
    if (!nickname || String(nickname).toLowerCase() !== (this.peerNickname || '').toLowerCase()) return;
    this.peerOnline = !!isOnline;
    this.updateOfflineIndicator?.();
    if (isOnline) this.showToast(nickname + ' ' + t('toast.isOnline'), 'success');
  },
};

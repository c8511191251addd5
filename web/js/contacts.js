// The people this device has talked to and the recent history of each chat:
// the contacts panel, the active chats panel, their persistence in Web
// Storage, previews, unread counts, switching chats and deleting a chat.

import { elt } from './core.js';

const CONTACTS_KEY = 'vismo_contacts';
const CHATS_KEY = 'vismo_active_chats';
export const STORED_MESSAGES_PER_CHAT = 50;
const ACTIVE_LIST_LIMIT = 10;
const CONTACT_PREVIEW_CHARS = 25;
const CHAT_PREVIEW_CHARS = 30;

const $ = (id) => document.getElementById(id);

function t(key, params) {
  return globalThis.i18n?.t ? globalThis.i18n.t(key, params) : key;
}

function icon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', 'icon');
  const use = document.createElementNS(ns, 'use');
  use.setAttribute('href', '#' + name);
  svg.append(use);
  return svg;
}

export function cutPreview(text, limit = CHAT_PREVIEW_CHARS) {
  const s = String(text);
  return s.length > limit ? s.slice(0, limit) + '...' : s;
}

// The copy of the active chats that goes to Web Storage: the last 50
// messages of each chat, with every media content replaced by "[media]".
// The in-memory chats are left untouched.
export function stripForStorage(activeChats) {
  const out = {};
  for (const [nick, entry] of Object.entries(activeChats || {})) {
    const messages = Array.isArray(entry?.messages) ? entry.messages.slice(-STORED_MESSAGES_PER_CHAT) : [];
    out[nick] = {
      ...entry,
      messages: messages.map((m) => {
        const c = m?.content;
        if (typeof c === 'string' && (c.startsWith('data:') || c.startsWith('blob:'))) return { ...m, content: '[media]' };
        return m;
      }),
    };
  }
  return out;
}

// The preview line of a chat: its last message, else the contact's last
// message, else the encrypted-chat label.
export function chatPreview(entry, contact, translate = t) {
  const messages = entry?.messages;
  if (Array.isArray(messages) && messages.length > 0) {
    const last = messages[messages.length - 1];
    const kind = last.media_type || last.type;
    if (kind === 'audio') return '🎤 Messaggio vocale';
    if (kind === 'image') return '📷 Foto';
    if (kind === 'video') return '🎬 Video';
    if (last.type === 'text' && last.content) return cutPreview(last.content);
  }
  if (contact?.lastMessage) return cutPreview(contact.lastMessage);
  return translate('chat.encryptedChat');
}

function isQuotaError(err) {
  return err && (err.name === 'QuotaExceededError' || err.name === 'NS_ERROR_DOM_QUOTA_REACHED' || err.code === 22);
}

export const ContactsMixin = {
  // --- Panels ------------------------------------------------------------

  toggleSidebar() {
    const sidebar = $('sidebar');
    if (!sidebar) return;
    const collapsed = sidebar.classList.toggle('collapsed');
    this.sidebarOpen = !collapsed;
    this.setOpenButton('btnSidebarOpen', collapsed);
  },

  openSidebar() {
    $('sidebar')?.classList.remove('collapsed');
    this.sidebarOpen = true;
    this.setOpenButton('btnSidebarOpen', false);
  },

  openChatSidebar() {
    $('chatSidebar')?.classList.remove('collapsed');
    this.chatSidebarOpen = true;
    this.setOpenButton('btnChatSidebarOpen', false);
    this.renderActiveChatsList();
  },

  closeChatSidebar() {
    $('chatSidebar')?.classList.add('collapsed');
    this.chatSidebarOpen = false;
    this.setOpenButton('btnChatSidebarOpen', true);
  },

  setOpenButton(id, visible) {
    const button = $(id);
    if (!button) return;
    button.classList.toggle('visible', visible);
  },

  goToMainScreen() {
    this.closeChatSidebar();
    this.showScreen('main');
    globalThis.i18n?.applyTranslations?.();
    this.renderContacts();
  },

  // --- Contacts ----------------------------------------------------------

  loadContacts() {
    let list = [];
    try {
      const parsed = JSON.parse(localStorage.getItem(CONTACTS_KEY) || '[]');
      if (Array.isArray(parsed)) list = parsed.filter((c) => c && typeof c.nickname === 'string');
    } catch (err) {
      console.warn('Stored contacts unreadable; starting empty');
    }
    this.contacts = list;
    this.renderContacts();
    this.renderActiveChatsList();
  },

  saveContacts() {
    try {
      localStorage.setItem(CONTACTS_KEY, JSON.stringify(this.contacts));
    } catch (err) {
      console.warn('Contacts not saved:', err);
    }
  },

  findContact(nickname) {
    const key = String(nickname || '').toLowerCase();
    return this.contacts.find((c) => c.nickname.toLowerCase() === key) || null;
  },

  renderContacts() {
    const list = $('contactsList');
    if (!list) return;
    if (this.contacts.length === 0) {
      list.replaceChildren(elt('div', 'list-empty', 'Nessun contatto'));
      return;
    }
    list.replaceChildren(...this.contacts.map((contact) => {
      const item = elt('div', 'contact-item');
      item.dataset.nickname = contact.nickname;
      item.append(elt('div', 'contact-avatar', (contact.nickname[0] || '?').toUpperCase()));
      const info = elt('div', 'contact-info');
      info.append(elt('div', 'contact-name', contact.nickname),
        elt('div', 'contact-preview', String(contact.lastMessage || '').slice(0, CONTACT_PREVIEW_CHARS)));
      item.append(info);
      if (contact.unread > 0) item.append(elt('span', 'unread-badge', String(contact.unread)));
      item.addEventListener('click', () => {
        const field = $('targetNickname');
        if (field) field.value = contact.nickname;
        this.requestChat();
      });
      return item;
    }));
    const query = $('contactsSearch')?.value;
    if (query) this.filterContacts(query);
  },

  filterContacts(query) {
    const q = String(query || '').toLowerCase();
    document.querySelectorAll('#contactsList .contact-item').forEach((item) => {
      const name = (item.dataset.nickname || '').toLowerCase();
      item.style.display = name.includes(q) ? '' : 'none';
    });
  },

  addContact(nickname, avatar = null) {
    if (!nickname || this.findContact(nickname)) return;
    this.contacts.push({ nickname, avatar: avatar || null, lastMessage: '', lastTime: Date.now(), unread: 0 });
    this.saveContacts();
    this.renderContacts();
  },

  updateContactLastMessage(nickname, text) {
    const contact = this.findContact(nickname);
    if (!contact) {
      this.addContact(nickname);
      return;
    }
    contact.lastMessage = String(text ?? '');
    contact.lastTime = Date.now();
    this.saveContacts();
    this.renderContacts();
  },

  incrementContactUnread(nickname) {
    const contact = this.findContact(nickname);
    if (contact) {
      contact.unread = (contact.unread || 0) + 1;
      this.saveContacts();
    }
    const entry = this.activeChats[String(nickname || '').toLowerCase()];
    if (entry) entry.unread = (entry.unread || 0) + 1;
  },

  clearContactUnread(nickname) {
    const contact = this.findContact(nickname);
    if (!contact) return;
    contact.unread = 0;
    this.saveContacts();
  },

  // --- Active chats -------------------------------------------------------

  saveActiveChats() {
    try {
      localStorage.setItem(CHATS_KEY, JSON.stringify(stripForStorage(this.activeChats)));
    } catch (err) {
      if (isQuotaError(err)) {
        localStorage.removeItem(CHATS_KEY);
        console.warn('Storage full: stored chats removed');
      } else {
        console.warn('Active chats not saved:', err);
      }
    }
  },

  loadActiveChats() {
    try {
      const parsed = JSON.parse(localStorage.getItem(CHATS_KEY) || '{}');
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
        for (const entry of Object.values(parsed)) {
          if (!Array.isArray(entry.messages)) entry.messages = [];
        }
        this.activeChats = parsed;
      }
    } catch (err) {
      console.warn('Stored chats unreadable; starting empty');
    }
  },

  getLastMessagePreview(contact) {
    const entry = this.activeChats[String(contact?.nickname || '').toLowerCase()];
    return chatPreview(entry, contact);
  },

  renderActiveChatsList() {
    const list = $('activeChatsList');
    if (!list) return;
    const items = [];
    const spheres = this.activeSpheres instanceof Map ? Array.from(this.activeSpheres.values()) : [];
    const chats = this.contacts.filter((c) => c.lastTime);

    if (spheres.length > 0) {
      items.push(elt('div', 'section-title', '🔮 SFERE ATTIVE'));
      for (const sphere of spheres) {
        const item = elt('div', 'sphere-sidebar-item');
        if (this.currentSphereData && this.currentSphereData.id === sphere.id) item.classList.add('current');
        const count = Array.isArray(sphere.members) ? sphere.members.length || 1 : Number(sphere.members) || 1;
        item.append(elt('span', 'sphere-icon', '🔮'), elt('span', 'sphere-name', sphere.name || 'Sfera'),
          elt('span', 'sphere-members', count + '/3 ' + t('sphere.members')));
        const leave = elt('button', 'btn-leave-sphere');
        leave.type = 'button';
        leave.append(icon('i-exit'));
        leave.title = 'Esci dalla sfera';
        leave.addEventListener('click', (event) => {
          event.stopPropagation();
          this.leaveSphere?.();
        });
        item.append(leave);
        item.addEventListener('click', () => this.enterSphereScreen?.(sphere));
        items.push(item);
      }
    }

    if (chats.length === 0 && spheres.length === 0) {
      list.replaceChildren(elt('div', 'list-empty', 'Nessuna chat attiva'));
      return;
    }
    if (chats.length > 0 && spheres.length > 0) items.push(elt('div', 'section-title', '💬 CHAT'));

    const current = (this.peerNickname || '').toLowerCase();
    for (const contact of chats.slice(0, ACTIVE_LIST_LIMIT)) {
      const key = contact.nickname.toLowerCase();
      const item = elt('div', 'active-chat-item');
      item.dataset.nickname = contact.nickname;
      if (key === current) item.classList.add('current');
      const avatar = elt('div', 'contact-avatar');
      if (contact.avatar && /^data:image\//.test(contact.avatar)) {
        const img = elt('img');
        img.src = contact.avatar;
        img.alt = '';
        avatar.append(img);
      } else {
        avatar.append(icon('i-user'));
      }
      const info = elt('div', 'contact-info');
      info.append(elt('div', 'contact-name', contact.nickname), elt('div', 'contact-preview', this.getLastMessagePreview(contact)));
      item.append(avatar, info);
      const unread = this.activeChats[key]?.unread ?? contact.unread;
      if (unread > 0) item.append(elt('span', 'contact-unread', String(unread)));
      const del = elt('button', 'btn-delete-chat');
      del.type = 'button';
      del.append(icon('i-trash'));
      del.title = 'Elimina chat';
      del.addEventListener('click', (event) => {
        event.stopPropagation();
        this.deleteChatFromSidebar(contact.nickname);
      });
      item.append(del);
      item.addEventListener('click', () => {
        if (contact.nickname.toLowerCase() !== (this.peerNickname || '').toLowerCase()) this.startChatWithContact(contact.nickname);
      });
      items.push(item);
    }
    list.replaceChildren(...items);
  },

  deleteChatFromSidebar(nickname) {
    const key = String(nickname || '').toLowerCase();
    if (!key) return;
    this.contacts = this.contacts.filter((c) => c.nickname.toLowerCase() !== key);
    this.saveContacts();
    delete this.activeChats[key];
    this.saveActiveChats();
    localStorage.removeItem('vismo_chat_' + (this.myNickname || '').toLowerCase() + '_' + key);
    globalThis.vismoCrypto?.destroySession(key);
    if ((this.peerNickname || '').toLowerCase() === key) {
      if (typeof this.returnToMain === 'function') {
        this.returnToMain();
      } else {
        this.peerNickname = null;
        this.peerFingerprint = null;
        this.clearChatMessages?.();
        this.showScreen('main');
        globalThis.i18n?.applyTranslations?.();
      }
    }
    this.renderContacts();
    this.renderActiveChatsList();
  },

  startChatWithContact(nickname) {
    if (globalThis.vismoCrypto?.hasSession(String(nickname).toLowerCase()) && this.switchToChat(nickname)) {
      if (!this.screens?.chat?.classList.contains('active')) this.showScreen('chat');
      return;
    }
    const field = $('targetNickname');
    if (field) field.value = nickname;
    this.requestChat();
  },

  switchToChat(nickname) {
    const engine = globalThis.vismoCrypto;
    const key = String(nickname || '').toLowerCase();
    if (!key || !engine?.hasSession(key)) return false;
    if (!engine.setCurrentPeer(key)) return false;
    this.peerNickname = key;
    const session = typeof engine.sessions?.get === 'function' ? engine.sessions.get(key) : engine.sessions?.[key];
    const contact = this.findContact(key);
    this.peerFingerprint = null;
    if (session?.peerIdentityPubKey) {
      Promise.resolve(engine.calculateFingerprint(session.peerIdentityPubKey))
        .then((fp) => {
          if (this.peerNickname === key) this.peerFingerprint = fp;
        })
        .catch((err) => console.warn('Fingerprint failed:', err));
    }
    this.showPeerHeader?.(contact?.nickname || key);
    if (contact?.avatar) this.peerAvatar = contact.avatar;
    this.clearContactUnread(key);

    const area = $('chatMessages');
    area?.replaceChildren();
    const entry = this.activeChats[key];
    for (const message of entry?.messages || []) this.displayMessage(message, message.sent === true);
    if (entry) entry.unread = 0;
    this.renderActiveChatsList();
    $('messageInput')?.focus();
    return true;
  },

  setPeerAvatar(avatarData) {
    this.peerAvatar = avatarData || null;
  },
};

'use strict';
// The two translation tables: the same keys in both, the keys the interface
// uses, the texts that are fixed word for word, and placeholders that match.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB } = require('../lib/page');

const load = (lang) => JSON.parse(fs.readFileSync(path.join(WEB, 'lang', `${lang}.json`), 'utf8'));
const TABLES = { it: load('it'), en: load('en') };

// Every group and key the modules ask for.
const GROUPS = {
  app: "title, tagline, description, encryptedChat",
  login: "secureConnection, nickname, nicknamePlaceholder, password, passwordPlaceholder, enter, forgotPassword, zeroKnowledge, keysOnDevice, accessViaTor",
  sidebar: "contacts, searchPlaceholder, noContacts, startChat",
  main: "welcome, startSecureChat, enterNickname, recipientPlaceholder, connect, yourNickname, sessionFingerprint, activeChats",
  chat: "messagePlaceholder, send, endChat, deleteChat, verifyEncryption, audioCall, attachFile, attachPhoto, voiceMessage, emoji, cleanChat, encryptedChat, offlineExpiresIn",
  call: "incomingCall, callInProgress, accept, reject, hangup, mute, speaker",
  sphere: "title, name, creator, sphere, members, membersCount, sphereMembers, messagePlaceholder, leave, info, callAll, e2eEncrypted, blindMembership, destroy, destroyTitle, destroyWarning, destroyed, destroyedTitle, dataDeleted, keysDeleted, noTrace, you, connectionLost, memberDisconnected, memberLeft, intrusionDetected, expiringTitle, expiringMessage",
  settings: "title, changePassword, currentPassword, newPassword, confirmPassword, save, theme, disconnect, deleteIdentity",
  identity: "created, recoveryPhrase, writeTheseWords, onlyWayToRecover, writeOnPaper, neverShare, whoeverHasWords, onlyTimeYouSee, important, criticalWarning, rememberPassword, welcomeBack, welcomeNewUser, identityLoadedSuccess, welcomeBackMessage",
  safety: "title, geoBeacon, autoBeacon, silenceProposal, deadManSwitch, timeRelease, deadDrop",
  geoBeacon: "sendLocation, activateBeacon, precision, exact, near, area, showMapPreview, howItWorks",
  beacon: "waitingForResponse, allOk",
  security: "e2eEncryption, messagesProtected, onlyYouAndPeer",
  status: "ok, delayed, critical, allGood, possibleDelays, criticalSituation, connected, waiting",
  toast: "enterNickname, passwordTooShort, nicknameInUse, wrongPassword, disconnected, fillAllFields, passwordsMismatch, passwordChanged, enter12Words, identityRecovered, identityDeleted, copied, addressCopied, fingerprintCopied, phraseCopied, connectionLost, connectionRestored, error, sendError, uploadError, copyError, beaconActivated, deleteError, editError, positionError, positionSent, getPositionFirst, messageDeleted, messageEdited, messageSendError, mediaSendError, audioSendError, beaconSent, beaconSendError, beaconDeactivated, beaconResponseSent, beaconResponseReceived, beaconResponseError, beaconCritical, beaconCriticalRespond, beaconDelayDetected, beaconDelayTemp, autoBeaconActive, activated, deactivated, compressed, optimizing, recording, recordingStopped5min, expiresIn, fileTooLarge50, fileTooLarge100, imageTooLarge2MB, selectImage, noMediaToSend, mediaNotSupportedOffline, micAccessDenied, micAccessError, callStarted, callEnded, callRejected, callStartError, callAlreadyInProgress, endedTheCall, userBusy, userBusyOtherCall, userNotOnline, isOnline, isOfflineWillDeliver, noContactSelected, noActiveChat, noActiveSphere, enterContactNickname, cantChatYourself, writeMessage, cannotEdit, chatCleared, chatNotActive, chatEndedBy, notConnected, handshakeError, requestRejected, requestCancelled, tooManyMessages, sessionExpired, offlineActive, offlineSendError, offlineSessionExpired, settingsSaved, enterCurrentPassword, passwordMustBeDifferent, recoveryFailed, webCryptoNotSupported, sphereCreated, sphereCreateError, sphereDestroyed, sphereNotActive, enteringSphere, creatingSphere, joinedSphere, someoneJoinedSphere, encryptedInviteSentTo, inviteSendError, inviteConfirmed, inviteRejected, inviteAcceptError, inviteError, noInvitesAvailable, needAtLeast2Members, noOtherMembersInSphere, mustBeInSphereForLocation, mustStartChatWith, needChatForBeacon, needChatForPosition, silenceScheduled, trustedSilence, deadDrop, deadDropActivated, enterNumber1to24, enterValidHours, youAreInSphere",
  modal: "confirm, cancel, close, back, yes, no",
  deleteIdentity: "title, warning, irreversible, consequences, keysDestroyed, loseChats, nicknameAvailable, typeToConfirm, deletePlaceholder, deleteButton",
  encryption: "e2e, verifyFingerprint, yourFingerprint, peerFingerprint, compareFingerprints",
  time: "now, minutesAgo, hoursAgo, yesterday, minutes, hours, days",
  accessibility: "showPassword, closeSidebar, openContacts, hideMessages",
  screenShare: "started, stopped, startedBy, stoppedBy, viewingFrom, error, someoneAlreadySharing",
};
// Asked for by the sphere invitations as well.
const EXTRA = ['toast.cannotInviteYourself', 'toast.enterAtLeastOneUser', 'toast.inviteSentTo'];

function keysOf(table) {
  const keys = [];
  for (const [group, texts] of Object.entries(table)) {
    assert.equal(typeof texts, 'object', `${group} is a group`);
    for (const [key, text] of Object.entries(texts)) {
      assert.equal(typeof text, 'string', `${group}.${key} is a text`);
      assert.notEqual(text.trim(), '', `${group}.${key} is not empty`);
      keys.push(`${group}.${key}`);
    }
  }
  return keys.sort();
}

test('both tables hold exactly the same keys: the interface keys and nothing else', () => {
  const want = [];
  for (const [group, list] of Object.entries(GROUPS)) {
    for (const key of list.split(', ')) want.push(`${group}.${key}`);
  }
  want.push(...EXTRA);
  want.sort();
  assert.equal(Object.keys(GROUPS).length, 21);
  assert.deepEqual(keysOf(TABLES.it), want);
  assert.deepEqual(keysOf(TABLES.en), want);
});

test('the fixed texts are word for word', () => {
  const rows = [
    ['app', 'title', 'VISMO - Chat Cifrata', 'VISMO - Encrypted Chat'],
    ['app', 'tagline', 'CRITTOGRAFIA END-TO-END', 'END-TO-END ENCRYPTION'],
    ['sphere', 'expiringMessage', 'Questa sfera scadrà tra {minutes} minuti', 'This sphere will expire in {minutes} minutes'],
    ['screenShare', 'startedBy', '{name} sta condividendo lo schermo', '{name} is sharing their screen'],
    ['screenShare', 'stoppedBy', '{name} ha terminato la condivisione', '{name} stopped sharing'],
    ['screenShare', 'viewingFrom', 'Schermo di {name}', 'Screen from {name}'],
    ['toast', 'connectionLost', 'Connessione persa', 'Connection lost'],
    ['toast', 'connectionRestored', 'Connessione ripristinata', 'Connection restored'],
    ['toast', 'webCryptoNotSupported', 'WebCrypto non supportato', 'WebCrypto not supported'],
    ['toast', 'copied', 'Copiato!', 'Copied!'],
    ['toast', 'addressCopied', 'Indirizzo copiato', 'Address copied'],
    ['toast', 'copyError', 'Errore copia', 'Copy error'],
  ];
  for (const [group, key, it, en] of rows) {
    assert.equal(TABLES.it[group][key], it, `it ${group}.${key}`);
    assert.equal(TABLES.en[group][key], en, `en ${group}.${key}`);
  }
});

test('only the four named texts have placeholders, the same ones in both languages', () => {
  const withPlaceholders = {};
  for (const [lang, table] of Object.entries(TABLES)) {
    for (const [group, texts] of Object.entries(table)) {
      for (const [key, text] of Object.entries(texts)) {
        const names = (text.match(/\{[a-zA-Z]+\}/g) || []).sort();
        if (names.length) (withPlaceholders[`${group}.${key}`] ||= {})[lang] = names.join(',');
      }
    }
  }
  assert.deepEqual(withPlaceholders, {
    'sphere.expiringMessage': { it: '{minutes}', en: '{minutes}' },
    'screenShare.startedBy': { it: '{name}', en: '{name}' },
    'screenShare.stoppedBy': { it: '{name}', en: '{name}' },
    'screenShare.viewingFrom': { it: '{name}', en: '{name}' },
  });
});

test('the Italian table matches the page markup for every marked element', () => {
  // The markup carries the Italian texts, so a page shown before the table
  // loads and the page after loading must read the same.
  const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
  const marked = [...html.matchAll(/data-i18n="([^"]+)"[^>]*>([^<]*)</g)];
  assert.ok(marked.length > 40);
  const decode = (s) => s.replace(/&amp;/g, '&').replace(/&#39;/g, "'").trim();
  for (const [, key, text] of marked) {
    const [group, name] = key.split('.');
    assert.ok(TABLES.it[group] && name in TABLES.it[group], `${key} exists`);
    assert.equal(TABLES.it[group][name], decode(text), key);
  }
});

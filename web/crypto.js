/*
 * Vismo cryptography engine and key store.
 *
 * A classic script: loading it creates the globals
 *   VismoCrypto   the engine class
 *   vismoCrypto   its one instance, which owns the key store as `storage`
 *   VismoStorage  the key store on IndexedDB "VismoVault" (version 3)
 *   P256Math      affine P-256 point arithmetic used to derive identity keys
 * Everything else of the client reaches keys, sessions and stored trust
 * records through `vismoCrypto`.
 *
 * Shared helpers for other modules:
 *   vismoCrypto.compactJSON(value)    compact JSON text (members in their own
 *                                     order); also VismoCrypto.compactJSON and
 *                                     the alias compactJson
 *   vismoCrypto.canonicalJSON(value)  the same with members sorted by name
 *   vismoCrypto.arrayBufferToBase64 / base64ToArrayBuffer / arrayBufferToBase64Url
 *
 * Conventions of this file:
 *   - "nothing" is null: getFingerprint, exportSealingPublicKey, the store's
 *     loads and getOfflineKeyData answer null when there is no value.
 *   - `sessions` is a Map from the lower-cased peer nickname to its session
 *     record; `recvCounters` tables are Maps from session id to the highest
 *     accepted counter.
 *   - getFingerprint, generateMnemonic, validateMnemonic, entropyToMnemonic,
 *     setCurrentPeer, hasSession, destroySession, getMimeType and the JSON
 *     and Base64 helpers answer at once; every other operation returns a
 *     promise.
 *   - Failures are Error objects whose message is the engine's failure text.
 *
 * The BIP39 English word list is embedded below and checked at load, by its
 * length and by the SHA-256 of the published file; a damaged list stops the
 * engine from loading, so `vismoCrypto` is then missing.
 */
(function (root) {
  'use strict';

  const subtle = root.crypto.subtle;

  const PROTOCOL_VERSION = '1.3';
  const HANDSHAKE_LIFETIME_MS = 300000;
  const MESSAGE_WINDOW_MS = 300000;
  const OSK_LIFETIME_MS = 21600000;
  const DEFAULT_ENVELOPE_LIFETIME_MS = 600000;
  const PASSWORD_ITERATIONS = 310000;
  const MAX_MESSAGE_COUNTER = 0xffffffff;

  const DB_NAME = 'VismoVault';
  const DB_VERSION = 3;
  const STORE_IDENTITY = 'identity';
  const STORE_FINGERPRINTS = 'fingerprints';
  const STORE_OFFLINE_KEYS = 'offlineKeys';

  const ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
  const ECDSA_SHA256 = { name: 'ECDSA', hash: 'SHA-256' };
  const ECDH = { name: 'ECDH', namedCurve: 'P-256' };
  const AES_GCM_256 = { name: 'AES-GCM', length: 256 };

  const ERR = Object.freeze({
    noIdentityLoaded: 'No identity loaded',
    noIdentity: 'No identity found',
    invalidPassword: 'Invalid password',
    wrongCurrentPassword: 'Password attuale non corretta',
    invalidPrivateKey: 'Invalid private key',
    fingerprintType: 'Invalid publicKeyData type for fingerprint',
    invalidBase64: 'Invalid Base64 text',
    badHandshakeSignature: 'Invalid handshake signature',
    handshakeExpired: 'Handshake expired',
    handshakeNotForUs: 'Handshake not for this user',
    handshakeMalformed: 'Invalid handshake payload',
    badResponseSignature: 'Invalid response signature',
    sessionIdMismatch: 'Session ID mismatch',
    responseExpired: 'Response expired',
    responseWrongPeer: 'Response does not match the requested chat',
    noSessionKey: 'No session key',
    counterExhausted: 'Message counter exhausted - start a new chat',
    outsideWindow: 'Message outside timestamp window',
    replay: 'Replay attack detected',
    tampered: 'Decryption failed - message tampered',
    noOfflineKey: 'No valid offline key for this peer',
    peerChanged: 'Peer identity changed - offline key invalidated',
    oskExpired: 'OSK expired during encryption',
    notOffline: 'Not an offline envelope',
    offlineExpired: 'Offline message expired',
    noOfflineKeyForSender: 'No offline key for sender - cannot decrypt',
    offlineFingerprint: 'Fingerprint mismatch - message not intended for this identity',
    offlineTampered: 'Offline envelope decryption failed - tampered or wrong key',
    noPeerSealingKey: 'No peer sealing key - cannot seal (old client?)',
    noSealingKey: 'No sealing key - cannot unseal',
    invalidSphereKey: 'Invalid sphere key',
    invalidCounter: 'Invalid counter',
    noFileKey: 'No session key for decryption',
    fileTampered: 'File decryption failed - data tampered or wrong key',
    storeClosed: 'Key store is not open',
  });

  function fail(text) {
    return new Error(text);
  }

  // ---------------------------------------------------------------------
  // Bytes, text and encodings

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  function utf8(text) {
    return encoder.encode(text);
  }

  // Works for buffers and views of any realm (the tests run the engine in a
  // separate context next to Node's Web Crypto).
  function isArrayBuffer(value) {
    const tag = Object.prototype.toString.call(value);
    return tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]';
  }

  function isBinary(value) {
    return isArrayBuffer(value) || ArrayBuffer.isView(value);
  }

  function toBytes(data) {
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (isArrayBuffer(data)) return new Uint8Array(data);
    throw new TypeError('Expected binary data');
  }

  // An ArrayBuffer holding exactly these bytes.
  function toArrayBuffer(bytes) {
    const view = toBytes(bytes);
    if (view.byteOffset === 0 && view.byteLength === view.buffer.byteLength && isArrayBuffer(view.buffer)) {
      return view.buffer;
    }
    return view.slice().buffer;
  }

  function randomBytes(count) {
    return root.crypto.getRandomValues(new Uint8Array(count));
  }

  function concatBytes(...parts) {
    let length = 0;
    for (const part of parts) length += part.byteLength;
    const out = new Uint8Array(length);
    let offset = 0;
    for (const part of parts) {
      out.set(toBytes(part), offset);
      offset += part.byteLength;
    }
    return out;
  }

  function toHex(bytes) {
    let out = '';
    for (const b of toBytes(bytes)) out += (b < 16 ? '0' : '') + b.toString(16);
    return out;
  }

  function lower(nickname) {
    return String(nickname).toLowerCase();
  }

  const B64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const B64_VALUES = new Int16Array(128).fill(-1);
  for (let i = 0; i < 64; i++) B64_VALUES[B64_ALPHABET.charCodeAt(i)] = i;
  const B64_SHAPE = /^[A-Za-z0-9+/]*={0,2}$/;

  function bytesToBase64(data) {
    const b = toBytes(data);
    const chunks = [];
    let out = '';
    let i = 0;
    const whole = b.length - (b.length % 3);
    for (; i < whole; i += 3) {
      const v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
      out += B64_ALPHABET[v >> 18] + B64_ALPHABET[(v >> 12) & 63] + B64_ALPHABET[(v >> 6) & 63] + B64_ALPHABET[v & 63];
      if (out.length >= 65536) {
        chunks.push(out);
        out = '';
      }
    }
    if (b.length - i === 1) {
      const v = b[i] << 16;
      out += B64_ALPHABET[v >> 18] + B64_ALPHABET[(v >> 12) & 63] + '==';
    } else if (b.length - i === 2) {
      const v = (b[i] << 16) | (b[i + 1] << 8);
      out += B64_ALPHABET[v >> 18] + B64_ALPHABET[(v >> 12) & 63] + B64_ALPHABET[(v >> 6) & 63] + '=';
    }
    chunks.push(out);
    return chunks.join('');
  }

  // Strict standard Base64 with padding; anything else fails.
  function base64ToBytes(text) {
    if (typeof text !== 'string' || text.length % 4 !== 0 || !B64_SHAPE.test(text)) {
      throw fail(ERR.invalidBase64);
    }
    const pad = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    const out = new Uint8Array((text.length / 4) * 3 - pad);
    let o = 0;
    for (let i = 0; i < text.length; i += 4) {
      const c0 = B64_VALUES[text.charCodeAt(i)];
      const c1 = B64_VALUES[text.charCodeAt(i + 1)];
      const c2 = text[i + 2] === '=' ? 0 : B64_VALUES[text.charCodeAt(i + 2)];
      const c3 = text[i + 3] === '=' ? 0 : B64_VALUES[text.charCodeAt(i + 3)];
      const v = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3;
      out[o++] = v >> 16;
      if (o < out.length) out[o++] = (v >> 8) & 255;
      if (o < out.length) out[o++] = v & 255;
    }
    return out;
  }

  function bytesToBase64Url(data) {
    return bytesToBase64(data).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function base64UrlToBytes(text) {
    if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) {
      throw fail(ERR.invalidBase64);
    }
    const std = text.replace(/-/g, '+').replace(/_/g, '/');
    return base64ToBytes(std + '='.repeat((4 - (std.length % 4)) % 4));
  }

  // ---------------------------------------------------------------------
  // Compact and canonical JSON
  //
  // No white space; members in the object's own order (canonical: sorted by
  // the UTF-16 code units of their names); integers in plain decimal; strings
  // escape only '"', '\', the control characters (\b \t \n \f \r by name, the
  // rest as \u00xx) and unpaired surrogates (\udxxx), everything else as is.

  const STRING_ESCAPES = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };
  const NEEDS_ESCAPE = /["\\\u0000-\u001f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

  function quoteJSON(text) {
    return '"' + text.replace(NEEDS_ESCAPE, (ch) => STRING_ESCAPES[ch] || '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0')) + '"';
  }

  function numberJSON(value) {
    if (!Number.isFinite(value)) return 'null';
    if (Number.isInteger(value)) return Object.is(value, -0) ? '0' : BigInt(value).toString();
    return String(value); // fractions never occur in the formats; written as JavaScript does
  }

  function serialiseJSON(value, sortMembers) {
    if (value === null) return 'null';
    switch (typeof value) {
      case 'string':
        return quoteJSON(value);
      case 'boolean':
        return value ? 'true' : 'false';
      case 'number':
        return numberJSON(value);
      case 'bigint':
        return value.toString();
      case 'object': {
        if (typeof value.toJSON === 'function') return serialiseJSON(value.toJSON(), sortMembers);
        if (Array.isArray(value)) {
          return '[' + value.map((item) => serialiseJSON(item, sortMembers) ?? 'null').join(',') + ']';
        }
        const names = Object.keys(value);
        if (sortMembers) names.sort();
        const members = [];
        for (const name of names) {
          const text = serialiseJSON(value[name], sortMembers);
          if (text !== undefined) members.push(quoteJSON(name) + ':' + text);
        }
        return '{' + members.join(',') + '}';
      }
      default:
        return undefined; // undefined, functions and symbols are left out, as JSON does
    }
  }

  function compactJSON(value) {
    return serialiseJSON(value, false) ?? 'null';
  }

  function canonicalJSON(value) {
    return serialiseJSON(value, true) ?? 'null';
  }

  // ---------------------------------------------------------------------
  // SHA-256 that answers at once, for the word list check at load and the
  // four-bit phrase checksum. Everything else hashes with Web Crypto.

  const SHA256_K = new Uint32Array([
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
  ]);

  function sha256Sync(data) {
    const input = toBytes(data);
    const total = Math.ceil((input.length + 9) / 64) * 64;
    const block = new Uint8Array(total);
    block.set(input);
    block[input.length] = 0x80;
    const view = new DataView(block.buffer);
    const bits = input.length * 8;
    view.setUint32(total - 8, Math.floor(bits / 0x100000000));
    view.setUint32(total - 4, bits >>> 0);
    const h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
    const w = new Uint32Array(64);
    const rotr = (x, n) => (x >>> n) | (x << (32 - n));
    for (let off = 0; off < total; off += 64) {
      for (let t = 0; t < 16; t++) w[t] = view.getUint32(off + t * 4);
      for (let t = 16; t < 64; t++) {
        const s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >>> 3);
        const s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >>> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
      }
      let [a, b, c, d, e, f, g, hh] = h;
      for (let t = 0; t < 64; t++) {
        const S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const ch = (e & f) ^ (~e & g);
        const t1 = (hh + S1 + ch + SHA256_K[t] + w[t]) >>> 0;
        const S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const maj = (a & b) ^ (a & c) ^ (b & c);
        const t2 = (S0 + maj) >>> 0;
        hh = g;
        g = f;
        f = e;
        e = (d + t1) >>> 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) >>> 0;
      }
      h[0] += a;
      h[1] += b;
      h[2] += c;
      h[3] += d;
      h[4] += e;
      h[5] += f;
      h[6] += g;
      h[7] += hh;
    }
    const out = new Uint8Array(32);
    const outView = new DataView(out.buffer);
    for (let i = 0; i < 8; i++) outView.setUint32(i * 4, h[i]);
    return out;
  }

  // ---------------------------------------------------------------------
  // BIP39 English word list

  const WORDLIST_SHA256 = '2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda';

  const WORDLIST = bip39EnglishText().trim().split(/\s+/);
  if (WORDLIST.length !== 2048) {
    throw new Error('BIP39 wordlist corrupted: expected 2048 words, got ' + WORDLIST.length);
  }
  if (toHex(sha256Sync(utf8(WORDLIST.join('\n') + '\n'))) !== WORDLIST_SHA256) {
    throw new Error('BIP39 wordlist corrupted: SHA-256 does not match the published list');
  }
  const WORD_INDEX = new Map(WORDLIST.map((word, index) => [word, index]));

  function phraseWords(phrase) {
    if (Array.isArray(phrase)) return phrase.map((word) => String(word));
    return String(phrase ?? '').trim().split(/\s+/);
  }

  // ---------------------------------------------------------------------
  // P-256 affine point arithmetic: Q = d·G for identity keys derived from a
  // phrase. The point at infinity is null.

  const P256Math = (() => {
    const p = 0xffffffff00000001000000000000000000000000ffffffffffffffffffffffffn;
    const n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551n;
    const a = p - 3n;
    const b = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604bn;
    const G = Object.freeze({
      x: 0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296n,
      y: 0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5n,
    });

    function mod(value, m) {
      const r = value % m;
      return r < 0n ? r + m : r;
    }

    // Extended Euclid; the answer is in 0..m-1.
    function modInverse(value, m) {
      let [oldR, r] = [mod(value, m), m];
      let [oldS, s] = [1n, 0n];
      while (r !== 0n) {
        const q = oldR / r;
        [oldR, r] = [r, oldR - q * r];
        [oldS, s] = [s, oldS - q * s];
      }
      if (oldR !== 1n) throw new RangeError('No modular inverse');
      return mod(oldS, m);
    }

    function pointAdd(P, Q) {
      if (P === null) return Q;
      if (Q === null) return P;
      let slope;
      if (P.x === Q.x) {
        if (mod(P.y + Q.y, p) === 0n) return null;
        slope = mod((3n * P.x * P.x + a) * modInverse(2n * P.y, p), p);
      } else {
        slope = mod((Q.y - P.y) * modInverse(Q.x - P.x, p), p);
      }
      const x = mod(slope * slope - P.x - Q.x, p);
      const y = mod(slope * (P.x - x) - P.y, p);
      return { x, y };
    }

    // Right-to-left double-and-add.
    function scalarMultiply(k, P = G) {
      let result = null;
      let addend = P;
      let rest = BigInt(k);
      if (rest < 0n) throw new RangeError('Negative scalar');
      while (rest > 0n) {
        if (rest & 1n) result = pointAdd(result, addend);
        addend = pointAdd(addend, addend);
        rest >>= 1n;
      }
      return result;
    }

    function isOnCurve(P) {
      if (P === null) return true;
      return mod(P.y * P.y - (P.x * P.x * P.x + a * P.x + b), p) === 0n;
    }

    function bytesToBigInt(bytes) {
      const hex = toHex(bytes);
      return hex ? BigInt('0x' + hex) : 0n;
    }

    function bigIntToBytes(value, width = 32) {
      const hex = value.toString(16).padStart(width * 2, '0');
      if (hex.length > width * 2) throw new RangeError('Integer too large');
      const out = new Uint8Array(width);
      for (let i = 0; i < width; i++) out[i] = parseInt(hex.substr(i * 2, 2), 16);
      return out;
    }

    return Object.freeze({ p, n, a, b, G, mod, modInverse, pointAdd, scalarMultiply, isOnCurve, bytesToBigInt, bigIntToBytes });
  })();

  // ---------------------------------------------------------------------
  // Key store

  function requestResult(request) {
    return new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  }

  function transactionDone(tx) {
    return new Promise((resolve, reject) => {
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error || new Error('Transaction aborted'));
    });
  }

  class VismoStorage {
    // `factory` is the IndexedDB factory; the page's own by default.
    constructor(factory) {
      this.db = null;
      this.factory = factory || null;
    }

    init() {
      return new Promise((resolve, reject) => {
        let request;
        try {
          request = (this.factory || root.indexedDB).open(DB_NAME, DB_VERSION);
        } catch (error) {
          reject(error);
          return;
        }
        request.onupgradeneeded = () => {
          // Only what is missing is created, so older databases keep their records.
          const db = request.result;
          if (!db.objectStoreNames.contains(STORE_IDENTITY)) db.createObjectStore(STORE_IDENTITY, { keyPath: 'id' });
          if (!db.objectStoreNames.contains(STORE_FINGERPRINTS)) db.createObjectStore(STORE_FINGERPRINTS, { keyPath: 'nickname' });
          const offline = db.objectStoreNames.contains(STORE_OFFLINE_KEYS)
            ? request.transaction.objectStore(STORE_OFFLINE_KEYS)
            : db.createObjectStore(STORE_OFFLINE_KEYS, { keyPath: 'peerId' });
          if (!offline.indexNames.contains('expiresAt')) offline.createIndex('expiresAt', 'expiresAt', { unique: false });
        };
        request.onsuccess = () => {
          const db = request.result;
          db.onversionchange = () => db.close();
          // The newest connection serves every later operation; an older one
          // closes once the transactions already started on it are done.
          const previous = this.db;
          this.db = db;
          if (previous && previous !== db) previous.close();
          resolve(this);
        };
        request.onerror = () => reject(request.error);
      });
    }

    _transaction(store, mode) {
      if (!this.db) throw fail(ERR.storeClosed);
      return this.db.transaction(store, mode);
    }

    async _put(store, record) {
      const tx = this._transaction(store, 'readwrite');
      tx.objectStore(store).put(record);
      await transactionDone(tx);
    }

    async _get(store, key) {
      const tx = this._transaction(store, 'readonly');
      const record = await requestResult(tx.objectStore(store).get(key));
      return record === undefined ? null : record;
    }

    async _delete(store, key) {
      const tx = this._transaction(store, 'readwrite');
      tx.objectStore(store).delete(key);
      await transactionDone(tx);
    }

    // The whole record is replaced: a field not given disappears.
    saveIdentity(fields) {
      return this._put(STORE_IDENTITY, Object.assign({ id: 'main' }, fields, { id: 'main' }));
    }

    loadIdentity() {
      return this._get(STORE_IDENTITY, 'main');
    }

    deleteIdentity() {
      return this._delete(STORE_IDENTITY, 'main');
    }

    saveFingerprint(nickname, fingerprint) {
      return this._put(STORE_FINGERPRINTS, { nickname: lower(nickname), fingerprint, firstSeen: Date.now() });
    }

    getFingerprint(nickname) {
      return this._get(STORE_FINGERPRINTS, lower(nickname));
    }

    saveOfflineKey(peerNickname, keyData) {
      const { wrappedOSK, expiresAt, offlineCounter, peerFingerprint, sessionId } = keyData;
      return this._put(STORE_OFFLINE_KEYS, {
        peerId: lower(peerNickname),
        wrappedOSK,
        expiresAt,
        offlineCounter,
        peerFingerprint,
        sessionId,
        savedAt: Date.now(),
      });
    }

    // A valid record, or null; an expired record is deleted in the background.
    async loadOfflineKey(peerNickname) {
      const peerId = lower(peerNickname);
      const record = await this._get(STORE_OFFLINE_KEYS, peerId);
      if (!record) return null;
      if (record.expiresAt > Date.now()) return record;
      this.deleteOfflineKey(peerId).catch(() => {});
      return null;
    }

    deleteOfflineKey(peerNickname) {
      return this._delete(STORE_OFFLINE_KEYS, lower(peerNickname));
    }

    // Read and write in one transaction, so concurrent calls never share a value.
    incrementOfflineCounter(peerNickname) {
      const peerId = lower(peerNickname);
      return new Promise((resolve, reject) => {
        let tx;
        try {
          tx = this._transaction(STORE_OFFLINE_KEYS, 'readwrite');
        } catch (error) {
          reject(error);
          return;
        }
        const store = tx.objectStore(STORE_OFFLINE_KEYS);
        let value = null;
        const read = store.get(peerId);
        read.onsuccess = () => {
          const record = read.result;
          if (!record || !(record.expiresAt > Date.now())) return;
          value = (record.offlineCounter || 0) + 1;
          record.offlineCounter = value;
          store.put(record);
        };
        tx.oncomplete = () => resolve(value);
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error || new Error('Transaction aborted'));
      });
    }

    cleanupExpiredOfflineKeys() {
      return new Promise((resolve, reject) => {
        let tx;
        try {
          tx = this._transaction(STORE_OFFLINE_KEYS, 'readwrite');
        } catch (error) {
          reject(error);
          return;
        }
        const range = root.IDBKeyRange.upperBound(Date.now());
        const walk = tx.objectStore(STORE_OFFLINE_KEYS).index('expiresAt').openCursor(range);
        walk.onsuccess = () => {
          const cursor = walk.result;
          if (!cursor) return;
          cursor.delete();
          cursor.continue();
        };
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error || new Error('Transaction aborted'));
      });
    }

    // Fire and forget: returns at once and never fails.
    deleteOSK(peerNickname) {
      if (!this.db) return;
      try {
        const tx = this.db.transaction(STORE_OFFLINE_KEYS, 'readwrite');
        tx.onerror = () => console.warn('[crypto] offline key deletion failed:', tx.error);
        tx.onabort = () => {};
        tx.objectStore(STORE_OFFLINE_KEYS).delete(lower(peerNickname));
      } catch (error) {
        console.warn('[crypto] offline key deletion failed:', error);
      }
    }
  }

  // ---------------------------------------------------------------------
  // Key derivation helpers

  const ZERO_SALT_16 = new Uint8Array(16);
  const ZERO_SALT_32 = new Uint8Array(32);
  const LIVE_SESSION_SALT = concatBytes(utf8('qarn.wisp.frond'), new Uint8Array(1)); // 16 bytes
  const OSK_SALT = utf8('murk.fennel.dawn.q3x9');
  const SEAL_SALT = utf8('crix.wolder.k5m');
  // Wrapping of stored offline keys (see _deriveOskWrapKey).
  const OSK_WRAP_SALT = utf8('vismo.osk.wrap');
  const OSK_WRAP_INFO = utf8('vismo.osk.wrap.v1');

  async function hkdfBits(secret, salt, info, bits) {
    const base = await subtle.importKey('raw', secret, 'HKDF', false, ['deriveBits']);
    return new Uint8Array(await subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt, info: typeof info === 'string' ? utf8(info) : info }, base, bits));
  }

  async function hkdfAesKey(secret, salt, info, extractable, usages) {
    const base = await subtle.importKey('raw', secret, 'HKDF', false, ['deriveKey']);
    return subtle.deriveKey(
      { name: 'HKDF', hash: 'SHA-256', salt, info: typeof info === 'string' ? utf8(info) : info },
      base,
      AES_GCM_256,
      extractable,
      usages,
    );
  }

  async function ecdhSharedBits(privateKey, peerPublicKey) {
    return subtle.deriveBits({ name: 'ECDH', public: peerPublicKey }, privateKey, 256);
  }

  function importRawEcdhPublic(base64) {
    return subtle.importKey('raw', base64ToBytes(base64), ECDH, false, []);
  }

  function counterIv(prefix, counter) {
    const iv = new Uint8Array(12);
    iv.set(prefix, 0);
    new DataView(iv.buffer).setUint32(8, counter);
    return iv;
  }

  function isCryptoKey(value) {
    return (
      value !== null &&
      typeof value === 'object' &&
      (Object.prototype.toString.call(value) === '[object CryptoKey]' ||
        (typeof value.type === 'string' && typeof value.algorithm === 'object' && 'extractable' in value))
    );
  }

  const MIME_TYPES = {
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    png: 'image/png',
    gif: 'image/gif',
    webp: 'image/webp',
    svg: 'image/svg+xml',
    mp4: 'video/mp4',
    webm: 'video/webm',
    mov: 'video/quicktime',
    mp3: 'audio/mpeg',
    wav: 'audio/wav',
    ogg: 'audio/ogg',
    m4a: 'audio/mp4',
    aac: 'audio/aac',
  };

  async function readBinary(data) {
    if (isBinary(data)) return toBytes(data);
    if (data && typeof data.arrayBuffer === 'function') return new Uint8Array(await data.arrayBuffer());
    throw new TypeError('Expected file bytes');
  }

  function makeBlob(parts, type) {
    return typeof root.Blob === 'function' ? new root.Blob(parts, { type }) : concatBytes(...parts);
  }

  // ---------------------------------------------------------------------
  // The engine

  class VismoCrypto {
    constructor(storage) {
      this.storage = storage || new VismoStorage();

      // Identity (in memory only while unlocked).
      this.identityKeyPair = null;
      this.sealingKeyPair = null;
      this._ownFingerprint = null;
      // AES-GCM key that wraps the stored offline send keys. It is derived by
      // HKDF from the identity private scalar at every unlock, creation and
      // recovery, never stored, and dropped with the identity: a copy of the
      // database without the password cannot use the stored offline keys.
      this._oskWrapKey = null;

      // Sessions and the current peer.
      this.sessions = new Map();
      this.myNickname = null;
      this._clearCurrent();

      // The one outgoing handshake waiting for its answer.
      this._pendingHandshake = null;

      // First-in, first-out chain that serialises encrypt().
      this._encryptLock = Promise.resolve();
      // Per counter table: decryptions under way, by session id and counter.
      this._decryptsInFlight = new WeakMap();
    }

    get _pendingSessionId() {
      return this._pendingHandshake ? this._pendingHandshake.sessionId : null;
    }

    // --- encodings and JSON ------------------------------------------------

    arrayBufferToBase64(bytes) {
      return bytesToBase64(bytes);
    }

    base64ToArrayBuffer(text) {
      return base64ToBytes(text).buffer;
    }

    arrayBufferToBase64Url(bytes) {
      return bytesToBase64Url(bytes);
    }

    compactJSON(value) {
      return compactJSON(value);
    }

    compactJson(value) {
      return compactJSON(value);
    }

    canonicalJSON(value) {
      return canonicalJSON(value);
    }

    // --- phrase and identity key derivation --------------------------------

    entropyToMnemonic(entropy) {
      const bytes = toBytes(entropy);
      if (bytes.length !== 16) throw new RangeError('Entropy must be 16 bytes');
      const checksum = sha256Sync(bytes)[0] >> 4;
      let bits = 0n;
      for (const b of bytes) bits = (bits << 8n) | BigInt(b);
      bits = (bits << 4n) | BigInt(checksum);
      const words = [];
      for (let i = 11; i >= 0; i--) words.push(WORDLIST[Number((bits >> BigInt(i * 11)) & 2047n)]);
      return words;
    }

    generateMnemonic() {
      return this.entropyToMnemonic(randomBytes(16));
    }

    validateMnemonic(phrase) {
      const words = phraseWords(phrase);
      if (words.length !== 12) return { valid: false, error: 'Mnemonic must be 12 words' };
      let bits = 0n;
      for (const word of words) {
        const index = WORD_INDEX.get(word.toLowerCase());
        if (index === undefined) return { valid: false, error: 'Invalid word: ' + word };
        bits = (bits << 11n) | BigInt(index);
      }
      const checksum = Number(bits & 15n);
      const entropy = P256Math.bigIntToBytes(bits >> 4n, 16);
      if ((sha256Sync(entropy)[0] >> 4) !== checksum) return { valid: false, error: 'Invalid checksum' };
      return { valid: true };
    }

    async mnemonicToSeed(phrase, password = '') {
      const sentence = phraseWords(phrase).join(' ').normalize('NFKD');
      const salt = ('mnemonic' + String(password ?? '')).normalize('NFKD');
      const base = await subtle.importKey('raw', utf8(sentence), 'PBKDF2', false, ['deriveBits']);
      const seed = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-512', salt: utf8(salt), iterations: 2048 }, base, 512);
      return new Uint8Array(seed);
    }

    async seedToIdentityKey(seed) {
      const scalar = await hkdfBits(toBytes(seed), ZERO_SALT_32, 'vismo.identity.ecdsa.p256.v1', 256);
      try {
        return await this.scalarToIdentityKey(scalar);
      } finally {
        scalar.fill(0);
      }
    }

    // The 32 big-endian bytes are reduced modulo n (no rejection sampling).
    async scalarToIdentityKey(scalarBytes) {
      const d = P256Math.mod(P256Math.bytesToBigInt(toBytes(scalarBytes)), P256Math.n);
      if (d === 0n) throw fail(ERR.invalidPrivateKey);
      const Q = P256Math.scalarMultiply(d);
      const x = bytesToBase64Url(P256Math.bigIntToBytes(Q.x));
      const y = bytesToBase64Url(P256Math.bigIntToBytes(Q.y));
      const privateJwk = { kty: 'EC', crv: 'P-256', x, y, d: bytesToBase64Url(P256Math.bigIntToBytes(d)), ext: true };
      const publicJwk = { kty: 'EC', crv: 'P-256', x, y, ext: true };
      const [privateKey, publicKey] = await Promise.all([
        subtle.importKey('jwk', privateJwk, ECDSA, true, ['sign']),
        subtle.importKey('jwk', publicJwk, ECDSA, true, ['verify']),
      ]);
      return { privateKey, publicKey };
    }

    generateSealingKey() {
      return subtle.generateKey(ECDH, true, ['deriveBits']);
    }

    async calculateFingerprint(publicKeyData) {
      let bytes;
      if (isBinary(publicKeyData)) {
        bytes = toBytes(publicKeyData);
      } else if (typeof publicKeyData === 'string') {
        bytes = base64ToBytes(publicKeyData);
      } else if (isCryptoKey(publicKeyData)) {
        try {
          bytes = await subtle.exportKey('spki', publicKeyData);
        } catch (error) {
          bytes = await subtle.exportKey('raw', publicKeyData);
        }
      } else {
        throw fail(ERR.fingerprintType);
      }
      const digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
      const groups = [];
      for (let i = 0; i < 16; i += 2) groups.push(toHex(digest.subarray(i, i + 2)).toUpperCase());
      return groups.join('-');
    }

    // The own fingerprint (over the raw public point), or null when locked.
    // Computed when the identity is loaded, so it answers at once.
    getFingerprint() {
      return this.identityKeyPair ? this._ownFingerprint : null;
    }

    _requireIdentity() {
      if (!this.identityKeyPair || !this.identityKeyPair.privateKey) throw fail(ERR.noIdentityLoaded);
      return this.identityKeyPair;
    }

    async exportIdentityPublicKey() {
      const pair = this._requireIdentity();
      return bytesToBase64(await subtle.exportKey('spki', pair.publicKey));
    }

    async exportSealingPublicKey() {
      if (!this.sealingKeyPair) return null;
      return bytesToBase64(await subtle.exportKey('spki', this.sealingKeyPair.publicKey));
    }

    // --- identity lifecycle ------------------------------------------------

    async _passwordKey(password, salt) {
      const base = await subtle.importKey('raw', utf8(String(password ?? '')), 'PBKDF2', false, ['deriveBits']);
      const master = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PASSWORD_ITERATIONS }, base, 256);
      return hkdfAesKey(master, ZERO_SALT_16, 'korvane.wrap.v1', false, ['encrypt', 'decrypt']);
    }

    // The record fields of the password wrap, ready to save.
    async _wrapIdentity(keyPair, password) {
      const salt = randomBytes(16);
      const iv = randomBytes(12);
      const [key, pkcs8, spki] = await Promise.all([
        this._passwordKey(password, salt),
        subtle.exportKey('pkcs8', keyPair.privateKey),
        subtle.exportKey('spki', keyPair.publicKey),
      ]);
      const encrypted = await subtle.encrypt({ name: 'AES-GCM', iv }, key, pkcs8);
      toBytes(pkcs8).fill(0);
      return {
        salt: bytesToBase64(salt),
        iv: bytesToBase64(iv),
        encryptedPrivateKey: bytesToBase64(encrypted),
        publicKey: bytesToBase64(spki),
        version: PROTOCOL_VERSION,
        createdAt: Date.now(),
      };
    }

    async _deriveOskWrapKey(privateKey) {
      const jwk = await subtle.exportKey('jwk', privateKey);
      const d = base64UrlToBytes(jwk.d);
      try {
        return await hkdfAesKey(d, OSK_WRAP_SALT, OSK_WRAP_INFO, false, ['encrypt', 'decrypt']);
      } finally {
        d.fill(0);
      }
    }

    // Everything that goes with an identity in memory, computed before any of
    // it replaces the current state.
    async _identityState(keyPair) {
      const [raw, oskWrapKey, sealingKeyPair] = await Promise.all([
        subtle.exportKey('raw', keyPair.publicKey),
        this._deriveOskWrapKey(keyPair.privateKey),
        this.generateSealingKey(),
      ]);
      const fingerprint = await this.calculateFingerprint(raw);
      return { keyPair, fingerprint, oskWrapKey, sealingKeyPair };
    }

    _adoptIdentity(state) {
      this.identityKeyPair = state.keyPair;
      this._ownFingerprint = state.fingerprint;
      this._oskWrapKey = state.oskWrapKey;
      this.sealingKeyPair = state.sealingKeyPair;
    }

    async _identityFromPhrase(phrase, password) {
      const seed = await this.mnemonicToSeed(phrase, password);
      try {
        return await this.seedToIdentityKey(seed);
      } finally {
        seed.fill(0);
      }
    }

    async createIdentity(password) {
      await this.storage.init();
      const mnemonic = this.generateMnemonic();
      const keyPair = await this._identityFromPhrase(mnemonic, password);
      const state = await this._identityState(keyPair);
      const record = await this._wrapIdentity(keyPair, password);
      await this.storage.saveIdentity(record);
      this._adoptIdentity(state);
      return { mnemonic, fingerprint: this.getFingerprint() };
    }

    async unlockIdentity(password) {
      await this.storage.init();
      const record = await this.storage.loadIdentity();
      if (!record) throw fail(ERR.noIdentity);
      let salt, iv, encrypted;
      try {
        salt = base64ToBytes(record.salt);
        iv = base64ToBytes(record.iv);
        encrypted = base64ToBytes(record.encryptedPrivateKey);
      } catch (error) {
        throw fail(ERR.invalidPassword); // a damaged record
      }
      const key = await this._passwordKey(password, salt);
      let pkcs8;
      try {
        pkcs8 = await subtle.decrypt({ name: 'AES-GCM', iv }, key, encrypted);
      } catch (error) {
        throw fail(ERR.invalidPassword);
      }
      const [privateKey, publicKey] = await Promise.all([
        subtle.importKey('pkcs8', pkcs8, ECDSA, true, ['sign']),
        subtle.importKey('spki', base64ToBytes(record.publicKey), ECDSA, true, ['verify']),
      ]);
      toBytes(pkcs8).fill(0);
      this._adoptIdentity(await this._identityState({ privateKey, publicKey }));
      return this.getFingerprint();
    }

    async recoverIdentity(phrase, password) {
      await this.storage.init();
      const check = this.validateMnemonic(phrase);
      if (!check.valid) throw fail(check.error);
      const keyPair = await this._identityFromPhrase(phrase, password);
      const state = await this._identityState(keyPair);
      const record = await this._wrapIdentity(keyPair, password);
      record.recoveredAt = record.createdAt;
      await this.storage.saveIdentity(record);
      this._adoptIdentity(state);
      return this.getFingerprint();
    }

    async hasIdentity() {
      await this.storage.init();
      return (await this.storage.loadIdentity()) !== null;
    }

    async deleteIdentity() {
      await this.storage.init();
      await this.storage.deleteIdentity();
      this.identityKeyPair = null;
      this._ownFingerprint = null;
      this._oskWrapKey = null;
    }

    async changePassword(currentPassword, newPassword) {
      await this.storage.init();
      try {
        await this.unlockIdentity(currentPassword);
      } catch (error) {
        throw fail(ERR.wrongCurrentPassword);
      }
      const record = await this._wrapIdentity(this.identityKeyPair, newPassword);
      record.passwordChangedAt = record.createdAt;
      await this.storage.saveIdentity(record);
      return { changed: true, fingerprint: this.getFingerprint() };
    }

    // Proof that this client holds the identity private key, sent with the
    // identity registration ("register-identity") and the socket's
    // "register" message ("ws-register").
    async createKeyPossessionProof(purpose, nickname) {
      const pair = this._requireIdentity();
      const claim = {
        purpose: String(purpose),
        nickname: lower(nickname),
        timestamp: Date.now(),
        nonce: bytesToBase64(randomBytes(16)),
      };
      const signature = await subtle.sign(ECDSA_SHA256, pair.privateKey, utf8(compactJSON(claim)));
      return Object.assign(claim, { signature: bytesToBase64(signature) });
    }

    // --- signing -----------------------------------------------------------

    async signPayload(payload) {
      const pair = this._requireIdentity();
      const signature = await subtle.sign(ECDSA_SHA256, pair.privateKey, utf8(canonicalJSON(payload)));
      return bytesToBase64(signature);
    }

    async verifyPayload(payload, signature, identityPubKey) {
      try {
        const key = await subtle.importKey('spki', base64ToBytes(identityPubKey), ECDSA, false, ['verify']);
        return await subtle.verify(ECDSA_SHA256, key, base64ToBytes(signature), utf8(canonicalJSON(payload)));
      } catch (error) {
        return false;
      }
    }

    // --- trust on first use ------------------------------------------------

    async checkTOFU(nickname, identityPubKey) {
      await this.storage.init();
      const newFingerprint = await this.calculateFingerprint(identityPubKey);
      const saved = await this.storage.getFingerprint(nickname);
      if (!saved) {
        await this.storage.saveFingerprint(nickname, newFingerprint);
        return { status: 'new', newFingerprint };
      }
      if (saved.fingerprint === newFingerprint) return { status: 'verified', newFingerprint };
      return { status: 'changed', newFingerprint, savedFingerprint: saved.fingerprint, firstSeen: saved.firstSeen };
    }

    async acceptNewFingerprint(nickname, fingerprint) {
      await this.storage.init();
      await this.storage.saveFingerprint(nickname, fingerprint);
    }

    // --- handshake ---------------------------------------------------------

    async _newEphemeral() {
      const keyPair = await subtle.generateKey(ECDH, true, ['deriveBits']);
      const raw = await subtle.exportKey('raw', keyPair.publicKey);
      return { keyPair, publicKey: bytesToBase64(raw) };
    }

    async _handshakeHalf(ephemeralPubKey, payload) {
      const [signature, identityPubKey, sealingPubKey] = await Promise.all([
        this.signPayload(payload),
        this.exportIdentityPublicKey(),
        this.exportSealingPublicKey(),
      ]);
      return { identityPubKey, sealingPubKey, ephemeralPubKey, signedHandshake: { payload, signature } };
    }

    async createHandshake(myNickname, peerNickname) {
      this._requireIdentity();
      this.myNickname = myNickname;
      const ephemeral = await this._newEphemeral();
      const sessionId = toHex(randomBytes(16));
      // Kept apart from the current peer, so switching chats or another
      // handshake finishing cannot change what the completion uses.
      this._pendingHandshake = { sessionId, ephemeralKeyPair: ephemeral.keyPair, peerNickname, myNickname };
      const now = Date.now();
      const payload = {
        ephemeralPubKey: ephemeral.publicKey,
        expiry: now + HANDSHAKE_LIFETIME_MS,
        fromNickname: myNickname,
        protocolVersion: PROTOCOL_VERSION,
        sessionId,
        timestamp: now,
        toNickname: peerNickname,
      };
      return this._handshakeHalf(ephemeral.publicKey, payload);
    }

    async acceptHandshake(half, myNickname) {
      this._requireIdentity();
      this.myNickname = myNickname;
      const signed = half && half.signedHandshake;
      const payload = signed && signed.payload;
      if (!payload || typeof payload !== 'object' || !(await this.verifyPayload(payload, signed.signature, half.identityPubKey))) {
        throw fail(ERR.badHandshakeSignature);
      }
      if (typeof payload.expiry !== 'number' || Date.now() > payload.expiry) throw fail(ERR.handshakeExpired);
      if (typeof payload.toNickname !== 'string' || lower(payload.toNickname) !== lower(myNickname)) {
        throw fail(ERR.handshakeNotForUs);
      }
      if (typeof payload.fromNickname !== 'string' || typeof payload.sessionId !== 'string' || typeof payload.ephemeralPubKey !== 'string') {
        throw fail(ERR.handshakeMalformed);
      }
      const tofuResult = await this.checkTOFU(payload.fromNickname, half.identityPubKey);

      const ephemeral = await this._newEphemeral();
      const now = Date.now();
      const answer = {
        ephemeralPubKey: ephemeral.publicKey,
        expiry: now + HANDSHAKE_LIFETIME_MS,
        fromNickname: myNickname,
        protocolVersion: PROTOCOL_VERSION,
        sessionId: payload.sessionId,
        timestamp: now,
        toNickname: payload.fromNickname,
      };
      const response = await this._handshakeHalf(ephemeral.publicKey, answer);
      // The peer's ephemeral key is the signed one, never the outer copy.
      await this._deriveSession({
        ephemeralKeyPair: ephemeral.keyPair,
        peerEphemeralPubKey: payload.ephemeralPubKey,
        sessionId: payload.sessionId,
        peerNickname: payload.fromNickname,
        peerIdentityPubKey: half.identityPubKey,
        peerSealingPubKey: half.sealingPubKey || null,
      });
      return { response, tofuResult, peerFingerprint: tofuResult.newFingerprint };
    }

    async completeHandshake(answerHalf) {
      const signed = answerHalf && answerHalf.signedHandshake;
      const payload = signed && signed.payload;
      if (!payload || typeof payload !== 'object' || !(await this.verifyPayload(payload, signed.signature, answerHalf.identityPubKey))) {
        throw fail(ERR.badResponseSignature);
      }
      const pending = this._pendingHandshake;
      if (!pending || payload.sessionId !== pending.sessionId) throw fail(ERR.sessionIdMismatch);
      // From here on the pending handshake is used up, whatever follows.
      this._pendingHandshake = null;
      if (typeof payload.expiry !== 'number' || Date.now() > payload.expiry) throw fail(ERR.responseExpired);
      if (
        typeof payload.fromNickname !== 'string' ||
        typeof payload.toNickname !== 'string' ||
        typeof payload.ephemeralPubKey !== 'string' ||
        lower(payload.fromNickname) !== lower(pending.peerNickname) ||
        lower(payload.toNickname) !== lower(pending.myNickname)
      ) {
        throw fail(ERR.responseWrongPeer);
      }
      const tofuResult = await this.checkTOFU(payload.fromNickname, answerHalf.identityPubKey);
      await this._deriveSession({
        ephemeralKeyPair: pending.ephemeralKeyPair,
        peerEphemeralPubKey: payload.ephemeralPubKey,
        sessionId: pending.sessionId,
        peerNickname: payload.fromNickname,
        peerIdentityPubKey: answerHalf.identityPubKey,
        peerSealingPubKey: answerHalf.sealingPubKey || null,
      });
      return { tofuResult, peerFingerprint: tofuResult.newFingerprint };
    }

    // Session secret = HKDF(ECDH bits, salt = session id, "vismo.session.master.v1");
    // live key = HKDF(secret, "qarn.wisp.frond\0", "vismo.session.live.v1").
    async _deriveSession({ ephemeralKeyPair, peerEphemeralPubKey, sessionId, peerNickname, peerIdentityPubKey, peerSealingPubKey }) {
      const peerKey = await importRawEcdhPublic(peerEphemeralPubKey);
      const shared = new Uint8Array(await ecdhSharedBits(ephemeralKeyPair.privateKey, peerKey));
      const secret = await hkdfBits(shared, utf8(sessionId), 'vismo.session.master.v1', 256);
      shared.fill(0);
      const sessionKey = await hkdfAesKey(secret, LIVE_SESSION_SALT, 'vismo.session.live.v1', false, ['encrypt', 'decrypt']);
      const ivPrefix = randomBytes(8);
      if (peerNickname && peerIdentityPubKey) {
        try {
          await this._deriveOfflineKey(secret, peerNickname, peerIdentityPubKey, sessionId);
        } catch (error) {
          console.warn('[crypto] offline key derivation failed:', error);
        }
      }
      secret.fill(0);
      const record = {
        ephemeralKeyPair,
        sessionKey,
        sessionId,
        ivPrefix,
        sendCounter: 0,
        peerIdentityPubKey,
        peerSealingPubKey,
        recvCounters: new Map(),
      };
      const peer = lower(peerNickname);
      this.sessions.set(peer, record);
      this._makeCurrent(peer, record, peerNickname);
      return record;
    }

    _makeCurrent(peer, record, peerNickname) {
      this.currentPeer = peer;
      this.ephemeralKeyPair = record.ephemeralKeyPair;
      this.sessionKey = record.sessionKey;
      this.sessionId = record.sessionId;
      this.ivPrefix = record.ivPrefix;
      this.sendCounter = record.sendCounter || 0;
      this.recvCounters = record.recvCounters;
      this.peerNickname = peerNickname;
      this.peerIdentityPubKey = record.peerIdentityPubKey;
      this.peerSealingPubKey = record.peerSealingPubKey;
    }

    _clearCurrent() {
      this.currentPeer = null;
      this.ephemeralKeyPair = null;
      this.sessionKey = null;
      this.sessionId = null;
      this.ivPrefix = null;
      this.sendCounter = 0;
      this.recvCounters = new Map();
      this.peerNickname = null;
      this.peerIdentityPubKey = null;
      this.peerSealingPubKey = null;
    }

    setCurrentPeer(nickname) {
      const peer = lower(nickname);
      const record = this.sessions.get(peer);
      if (!record) return false;
      this._makeCurrent(peer, record, peer);
      return true;
    }

    hasSession(nickname) {
      return this.sessions.has(lower(nickname));
    }

    destroySession(nickname) {
      if (nickname === undefined || nickname === null) {
        this.sessions.clear();
        this._clearCurrent();
        this._pendingHandshake = null;
        return;
      }
      const peer = lower(nickname);
      this.sessions.delete(peer);
      this.storage.deleteOSK(peer);
      if (this.currentPeer === peer) this._clearCurrent();
      if (this._pendingHandshake && lower(this._pendingHandshake.peerNickname) === peer) this._pendingHandshake = null;
    }

    // --- live messages -----------------------------------------------------

    async encrypt(plaintext) {
      if (!this.sessionKey) throw fail(ERR.noSessionKey);
      const earlier = this._encryptLock;
      let release;
      this._encryptLock = new Promise((resolve) => {
        release = resolve;
      });
      try {
        await earlier;
        const sessionKey = this.sessionKey;
        const ivPrefix = this.ivPrefix;
        const sessionId = this.sessionId;
        const peerNickname = this.peerNickname;
        const currentPeer = this.currentPeer;
        if (!sessionKey) throw fail(ERR.noSessionKey);
        const counter = this.sendCounter || 0;
        // The IV holds 32 bits of counter; past that an IV would repeat.
        if (counter > MAX_MESSAGE_COUNTER) throw fail(ERR.counterExhausted);
        this.sendCounter = counter + 1;
        const record = currentPeer !== null ? this.sessions.get(currentPeer) : undefined;
        if (record) record.sendCounter = counter + 1;
        const iv = counterIv(ivPrefix, counter);
        const aad = {
          from: this.myNickname,
          messageCounter: counter,
          protocolVersion: PROTOCOL_VERSION,
          sessionId,
          timestamp: Date.now(),
          to: peerNickname,
        };
        const ciphertext = await subtle.encrypt(
          { name: 'AES-GCM', iv, additionalData: utf8(compactJSON(aad)) },
          sessionKey,
          utf8(String(plaintext)),
        );
        return { ciphertext: bytesToBase64(ciphertext), iv: bytesToBase64(iv), aad };
      } finally {
        release();
      }
    }

    async decrypt(message, senderNickname) {
      const aad = message && typeof message.aad === 'object' && message.aad !== null ? message.aad : {};
      let sessionKey = this.sessionKey;
      let sessionId = this.sessionId;
      let counters = this.recvCounters;
      const sender = senderNickname || aad.from;
      const record = typeof sender === 'string' ? this.sessions.get(lower(sender)) : undefined;
      if (record) {
        sessionKey = record.sessionKey;
        sessionId = record.sessionId;
        counters = record.recvCounters;
      }
      if (!sessionKey) throw fail(ERR.noSessionKey);
      if (!(Math.abs(Date.now() - aad.timestamp) <= MESSAGE_WINDOW_MS)) throw fail(ERR.outsideWindow);
      if (aad.sessionId !== sessionId) throw fail(ERR.sessionIdMismatch);
      const counter = aad.messageCounter;
      if (!Number.isSafeInteger(counter) || counter < 0) throw fail(ERR.tampered);

      // A second copy of a message that is still being decrypted waits for
      // the first: it is refused as a replay when the first was accepted.
      let inFlight = this._decryptsInFlight.get(counters);
      if (!inFlight) {
        inFlight = new Map();
        this._decryptsInFlight.set(counters, inFlight);
      }
      const slot = sessionId + ':' + counter;
      for (;;) {
        const highest = counters.get(sessionId);
        if (highest !== undefined && counter <= highest) throw fail(ERR.replay);
        const first = inFlight.get(slot);
        if (!first) break;
        await first;
      }
      let finished;
      inFlight.set(slot, new Promise((resolve) => {
        finished = resolve;
      }));
      try {
        let plaintext;
        try {
          plaintext = await subtle.decrypt(
            { name: 'AES-GCM', iv: base64ToBytes(message.iv), additionalData: utf8(compactJSON(aad)) },
            sessionKey,
            base64ToBytes(message.ciphertext),
          );
        } catch (error) {
          throw fail(ERR.tampered);
        }
        const highest = counters.get(sessionId);
        if (highest === undefined || counter > highest) counters.set(sessionId, counter);
        return decoder.decode(plaintext);
      } finally {
        inFlight.delete(slot);
        finished();
      }
    }

    // --- offline send keys and envelopes -----------------------------------

    // AES-GCM under the wrap key, bound to the record's peer, expiry,
    // fingerprint and session: wrappedOSK = Base64(IV ‖ ciphertext ‖ tag).
    async _wrapOSK(rawKey, binding) {
      if (!this._oskWrapKey) throw fail(ERR.noIdentityLoaded);
      const iv = randomBytes(12);
      const sealed = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: utf8(compactJSON(binding)) }, this._oskWrapKey, rawKey);
      return bytesToBase64(concatBytes(iv, new Uint8Array(sealed)));
    }

    async _unwrapOSK(record, usage) {
      if (!this._oskWrapKey) throw fail(ERR.noIdentityLoaded);
      const bytes = base64ToBytes(record.wrappedOSK);
      const binding = { peerId: record.peerId, expiresAt: record.expiresAt, peerFingerprint: record.peerFingerprint, sessionId: record.sessionId };
      const raw = new Uint8Array(
        await subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12), additionalData: utf8(compactJSON(binding)) }, this._oskWrapKey, bytes.subarray(12)),
      );
      try {
        return await subtle.importKey('raw', raw, 'AES-GCM', false, [usage]);
      } finally {
        raw.fill(0);
      }
    }

    async _deriveOfflineKey(secret, peerNickname, peerIdentityPubKey, sessionId) {
      const pair = this._requireIdentity();
      const [own, peer] = await Promise.all([this.calculateFingerprint(pair.publicKey), this.calculateFingerprint(peerIdentityPubKey)]);
      const [first, second] = [own, peer].sort();
      const raw = await hkdfBits(secret, OSK_SALT, 'vismo.osk.v1|' + first + '|' + second, 256);
      const peerId = lower(peerNickname);
      const expiresAt = Date.now() + OSK_LIFETIME_MS;
      let wrappedOSK;
      try {
        wrappedOSK = await this._wrapOSK(raw, { peerId, expiresAt, peerFingerprint: peer, sessionId });
      } finally {
        raw.fill(0);
      }
      // The handshake that runs this derivation has opened the store already.
      await this.storage.saveOfflineKey(peerId, { wrappedOSK, expiresAt, offlineCounter: 0, peerFingerprint: peer, sessionId });
    }

    async hasOfflineKey(peerNickname) {
      await this.storage.init();
      return (await this.storage.loadOfflineKey(peerNickname)) !== null;
    }

    async getOfflineKeyData(peerNickname) {
      await this.storage.init();
      return this.storage.loadOfflineKey(peerNickname);
    }

    async encryptOfflineEnvelope(peerNickname, plaintext, lifetimeMs = DEFAULT_ENVELOPE_LIFETIME_MS) {
      await this.storage.init();
      const record = await this.storage.loadOfflineKey(peerNickname);
      if (!record) throw fail(ERR.noOfflineKey);
      const trusted = await this.storage.getFingerprint(peerNickname);
      if (trusted && trusted.fingerprint !== record.peerFingerprint) {
        await this.storage.deleteOfflineKey(peerNickname);
        throw fail(ERR.peerChanged);
      }
      let key;
      try {
        key = await this._unwrapOSK(record, 'encrypt');
      } catch (error) {
        // Locked, or wrapped under another identity: the key cannot be used.
        throw fail(ERR.noOfflineKey);
      }
      const counter = await this.storage.incrementOfflineCounter(peerNickname);
      if (counter === null || counter === undefined) throw fail(ERR.oskExpired);
      const iv = concatBytes(randomBytes(8), new Uint8Array(4));
      new DataView(iv.buffer).setUint32(8, counter);
      const now = Date.now();
      const lifetime = Number.isFinite(lifetimeMs) ? Math.max(0, Math.floor(lifetimeMs)) : DEFAULT_ENVELOPE_LIFETIME_MS;
      const expiresAt = Math.min(now + Math.min(lifetime, OSK_LIFETIME_MS), record.expiresAt);
      const aad = {
        type: 'offline_envelope',
        from: this.myNickname ?? null,
        to: peerNickname,
        peerId: peerNickname,
        expiresAt,
        offlineCounter: counter,
        protocolVersion: PROTOCOL_VERSION,
        peerFingerprint: record.peerFingerprint,
        timestamp: now,
      };
      const ciphertext = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: utf8(canonicalJSON(aad)) }, key, utf8(String(plaintext)));
      return {
        envelope: { ciphertext: bytesToBase64(ciphertext), iv: bytesToBase64(iv), aad },
        metadata: { from: this.myNickname, to: peerNickname, expiresAt, isOffline: true, offlineCounter: counter },
      };
    }

    async decryptOfflineEnvelope(envelope, senderNickname) {
      const aad = envelope && typeof envelope.aad === 'object' && envelope.aad !== null ? envelope.aad : {};
      if (aad.type !== 'offline_envelope') throw fail(ERR.notOffline);
      if (typeof aad.expiresAt !== 'number' || Date.now() > aad.expiresAt) throw fail(ERR.offlineExpired);
      await this.storage.init();
      const sender = senderNickname ?? aad.from;
      const record = typeof sender === 'string' ? await this.storage.loadOfflineKey(sender) : null;
      if (!record) throw fail(ERR.noOfflineKeyForSender);
      const pair = this._requireIdentity();
      const own = await this.calculateFingerprint(pair.publicKey);
      if (aad.peerFingerprint !== own) throw fail(ERR.offlineFingerprint);
      try {
        const key = await this._unwrapOSK(record, 'decrypt');
        const plaintext = await subtle.decrypt(
          { name: 'AES-GCM', iv: base64ToBytes(envelope.iv), additionalData: utf8(canonicalJSON(aad)) },
          key,
          base64ToBytes(envelope.ciphertext),
        );
        return decoder.decode(plaintext);
      } catch (error) {
        throw fail(ERR.offlineTampered);
      }
    }

    // --- sealed envelopes --------------------------------------------------

    async _sealingKeyFor(session) {
      // One import per peer sealing key, remembered beside the session.
      const text = session.peerSealingPubKey;
      if (session._importedSealingKey && session._importedSealingKey.text === text) return session._importedSealingKey.key;
      const key = await subtle.importKey('spki', base64ToBytes(text), ECDH, false, []);
      Object.defineProperty(session, '_importedSealingKey', { value: { text, key }, writable: true, configurable: true, enumerable: false });
      return key;
    }

    async sealEnvelope(recipientNickname, payload) {
      const session = this.sessions.get(lower(recipientNickname));
      if (!session || !session.peerSealingPubKey) throw fail(ERR.noPeerSealingKey);
      const [recipientKey, oneTime] = await Promise.all([this._sealingKeyFor(session), subtle.generateKey(ECDH, true, ['deriveBits'])]);
      const [shared, oneTimePublic] = await Promise.all([
        ecdhSharedBits(oneTime.privateKey, recipientKey),
        subtle.exportKey('raw', oneTime.publicKey),
      ]);
      const key = await hkdfAesKey(shared, SEAL_SALT, 'sealed-sender-envelope', false, ['encrypt']);
      const iv = randomBytes(12);
      const inner = compactJSON({ from: this.myNickname, timestamp: Date.now(), payload });
      const ciphertext = await subtle.encrypt({ name: 'AES-GCM', iv }, key, utf8(inner));
      return { ephemeralPubKey: bytesToBase64(oneTimePublic), ciphertext: bytesToBase64(ciphertext), iv: bytesToBase64(iv) };
    }

    async unsealEnvelope(envelope) {
      if (!this.sealingKeyPair) throw fail(ERR.noSealingKey);
      const senderKey = await importRawEcdhPublic(envelope.ephemeralPubKey);
      const shared = await ecdhSharedBits(this.sealingKeyPair.privateKey, senderKey);
      const key = await hkdfAesKey(shared, SEAL_SALT, 'sealed-sender-envelope', false, ['decrypt']);
      const plaintext = await subtle.decrypt({ name: 'AES-GCM', iv: base64ToBytes(envelope.iv) }, key, base64ToBytes(envelope.ciphertext));
      return JSON.parse(decoder.decode(plaintext));
    }

    // --- group keys ----------------------------------------------------------

    async generateSphereKey() {
      const sphereKey = await subtle.generateKey(AES_GCM_256, true, ['encrypt', 'decrypt']);
      const raw = await subtle.exportKey('raw', sphereKey);
      return { sphereKey, sphereKeyRaw: bytesToBase64(raw) };
    }

    async importSphereKey(sphereKeyRaw) {
      const raw = base64ToBytes(sphereKeyRaw);
      if (raw.length !== 32) throw fail(ERR.invalidSphereKey);
      return subtle.importKey('raw', raw, AES_GCM_256, true, ['encrypt', 'decrypt']);
    }

    // IV = four zero bytes ‖ counter (64-bit big-endian).
    _sphereIv(counter) {
      if (!Number.isSafeInteger(counter) || counter < 0) throw fail(ERR.invalidCounter);
      const iv = new Uint8Array(12);
      new DataView(iv.buffer).setBigUint64(4, BigInt(counter));
      return iv;
    }

    async encryptSphereMessage(text, key, counter) {
      const iv = this._sphereIv(counter);
      const ciphertext = await subtle.encrypt({ name: 'AES-GCM', iv }, key, utf8(String(text)));
      return { ciphertext: bytesToBase64(ciphertext), counter };
    }

    async decryptSphereMessage(ciphertext, key, counter) {
      const iv = this._sphereIv(counter);
      const plaintext = await subtle.decrypt({ name: 'AES-GCM', iv }, key, base64ToBytes(ciphertext));
      return decoder.decode(plaintext);
    }

    // --- files ---------------------------------------------------------------

    getMimeType(kind, name) {
      const text = name === undefined || name === null ? '' : String(name);
      const extension = text.slice(text.lastIndexOf('.') + 1).toLowerCase();
      return Object.prototype.hasOwnProperty.call(MIME_TYPES, extension) ? MIME_TYPES[extension] : 'application/octet-stream';
    }

    // The metadata text with `"protocolVersion":"1.3"` appended as its last
    // member (a received copy that already has one therefore never matches).
    _fileAad(metadata) {
      const text = compactJSON(Object.assign({}, metadata));
      const member = quoteJSON('protocolVersion') + ':' + quoteJSON(PROTOCOL_VERSION);
      return utf8(text === '{}' ? '{' + member + '}' : text.slice(0, -1) + ',' + member + '}');
    }

    async encryptFile(fileBytes, kind, name) {
      if (!this.sessionKey) throw fail(ERR.noSessionKey);
      const sessionKey = this.sessionKey;
      const bytes = await readBinary(fileBytes);
      const iv = randomBytes(12);
      const metadata = {
        type: kind,
        name,
        size: bytes.byteLength,
        timestamp: Date.now(),
        from: this.myNickname,
        to: this.peerNickname,
        sessionId: this.sessionId,
      };
      const ciphertext = await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: this._fileAad(metadata) }, sessionKey, bytes);
      return {
        encryptedBlob: makeBlob([iv, new Uint8Array(ciphertext)], 'application/octet-stream'),
        iv: bytesToBase64(iv),
        metadata,
      };
    }

    async decryptFile(encryptedBytes, metadata, senderNickname) {
      let sessionKey = this.sessionKey;
      const sender = senderNickname || (metadata && metadata.from);
      const record = typeof sender === 'string' ? this.sessions.get(lower(sender)) : undefined;
      if (record) sessionKey = record.sessionKey;
      if (!sessionKey) throw fail(ERR.noFileKey);
      let plaintext;
      try {
        const bytes = await readBinary(encryptedBytes);
        plaintext = await subtle.decrypt(
          { name: 'AES-GCM', iv: bytes.subarray(0, 12), additionalData: this._fileAad(metadata) },
          sessionKey,
          bytes.subarray(12),
        );
      } catch (error) {
        throw fail(ERR.fileTampered);
      }
      return makeBlob([plaintext], this.getMimeType(metadata.type, metadata.name));
    }
  }

  VismoCrypto.compactJSON = compactJSON;
  VismoCrypto.canonicalJSON = canonicalJSON;
  VismoCrypto.PROTOCOL_VERSION = PROTOCOL_VERSION;

  // The published BIP39 English list, 2048 words in their standard order.
  function bip39EnglishText() {
    return `
  abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid
  acoustic acquire across act action actor actress actual adapt add addict address adjust admit adult advance
  advice aerobic affair afford afraid again age agent agree ahead aim air airport aisle alarm album
  alcohol alert alien all alley allow almost alone alpha already also alter always amateur amazing among
  amount amused analyst anchor ancient anger angle angry animal ankle announce annual another answer antenna antique
  anxiety any apart apology appear apple approve april arch arctic area arena argue arm armed armor
  army around arrange arrest arrive arrow art artefact artist artwork ask aspect assault asset assist assume
  asthma athlete atom attack attend attitude attract auction audit august aunt author auto autumn average avocado
  avoid awake aware away awesome awful awkward axis baby bachelor bacon badge bag balance balcony ball
  bamboo banana banner bar barely bargain barrel base basic basket battle beach bean beauty because become
  beef before begin behave behind believe below belt bench benefit best betray better between beyond bicycle
  bid bike bind biology bird birth bitter black blade blame blanket blast bleak bless blind blood
  blossom blouse blue blur blush board boat body boil bomb bone bonus book boost border boring
  borrow boss bottom bounce box boy bracket brain brand brass brave bread breeze brick bridge brief
  bright bring brisk broccoli broken bronze broom brother brown brush bubble buddy budget buffalo build bulb
  bulk bullet bundle bunker burden burger burst bus business busy butter buyer buzz cabbage cabin cable
  cactus cage cake call calm camera camp can canal cancel candy cannon canoe canvas canyon capable
  capital captain car carbon card cargo carpet carry cart case cash casino castle casual cat catalog
  catch category cattle caught cause caution cave ceiling celery cement census century cereal certain chair chalk
  champion change chaos chapter charge chase chat cheap check cheese chef cherry chest chicken chief child
  chimney choice choose chronic chuckle chunk churn cigar cinnamon circle citizen city civil claim clap clarify
  claw clay clean clerk clever click client cliff climb clinic clip clock clog close cloth cloud
  clown club clump cluster clutch coach coast coconut code coffee coil coin collect color column combine
  come comfort comic common company concert conduct confirm congress connect consider control convince cook cool copper
  copy coral core corn correct cost cotton couch country couple course cousin cover coyote crack cradle
  craft cram crane crash crater crawl crazy cream credit creek crew cricket crime crisp critic crop
  cross crouch crowd crucial cruel cruise crumble crunch crush cry crystal cube culture cup cupboard curious
  current curtain curve cushion custom cute cycle dad damage damp dance danger daring dash daughter dawn
  day deal debate debris decade december decide decline decorate decrease deer defense define defy degree delay
  deliver demand demise denial dentist deny depart depend deposit depth deputy derive describe desert design desk
  despair destroy detail detect develop device devote diagram dial diamond diary dice diesel diet differ digital
  dignity dilemma dinner dinosaur direct dirt disagree discover disease dish dismiss disorder display distance divert divide
  divorce dizzy doctor document dog doll dolphin domain donate donkey donor door dose double dove draft
  dragon drama drastic draw dream dress drift drill drink drip drive drop drum dry duck dumb
  dune during dust dutch duty dwarf dynamic eager eagle early earn earth easily east easy echo
  ecology economy edge edit educate effort egg eight either elbow elder electric elegant element elephant elevator
  elite else embark embody embrace emerge emotion employ empower empty enable enact end endless endorse enemy
  energy enforce engage engine enhance enjoy enlist enough enrich enroll ensure enter entire entry envelope episode
  equal equip era erase erode erosion error erupt escape essay essence estate eternal ethics evidence evil
  evoke evolve exact example excess exchange excite exclude excuse execute exercise exhaust exhibit exile exist exit
  exotic expand expect expire explain expose express extend extra eye eyebrow fabric face faculty fade faint
  faith fall false fame family famous fan fancy fantasy farm fashion fat fatal father fatigue fault
  favorite feature february federal fee feed feel female fence festival fetch fever few fiber fiction field
  figure file film filter final find fine finger finish fire firm first fiscal fish fit fitness
  fix flag flame flash flat flavor flee flight flip float flock floor flower fluid flush fly
  foam focus fog foil fold follow food foot force forest forget fork fortune forum forward fossil
  foster found fox fragile frame frequent fresh friend fringe frog front frost frown frozen fruit fuel
  fun funny furnace fury future gadget gain galaxy gallery game gap garage garbage garden garlic garment
  gas gasp gate gather gauge gaze general genius genre gentle genuine gesture ghost giant gift giggle
  ginger giraffe girl give glad glance glare glass glide glimpse globe gloom glory glove glow glue
  goat goddess gold good goose gorilla gospel gossip govern gown grab grace grain grant grape grass
  gravity great green grid grief grit grocery group grow grunt guard guess guide guilt guitar gun
  gym habit hair half hammer hamster hand happy harbor hard harsh harvest hat have hawk hazard
  head health heart heavy hedgehog height hello helmet help hen hero hidden high hill hint hip
  hire history hobby hockey hold hole holiday hollow home honey hood hope horn horror horse hospital
  host hotel hour hover hub huge human humble humor hundred hungry hunt hurdle hurry hurt husband
  hybrid ice icon idea identify idle ignore ill illegal illness image imitate immense immune impact impose
  improve impulse inch include income increase index indicate indoor industry infant inflict inform inhale inherit initial
  inject injury inmate inner innocent input inquiry insane insect inside inspire install intact interest into invest
  invite involve iron island isolate issue item ivory jacket jaguar jar jazz jealous jeans jelly jewel
  job join joke journey joy judge juice jump jungle junior junk just kangaroo keen keep ketchup
  key kick kid kidney kind kingdom kiss kit kitchen kite kitten kiwi knee knife knock know
  lab label labor ladder lady lake lamp language laptop large later latin laugh laundry lava law
  lawn lawsuit layer lazy leader leaf learn leave lecture left leg legal legend leisure lemon lend
  length lens leopard lesson letter level liar liberty library license life lift light like limb limit
  link lion liquid list little live lizard load loan lobster local lock logic lonely long loop
  lottery loud lounge love loyal lucky luggage lumber lunar lunch luxury lyrics machine mad magic magnet
  maid mail main major make mammal man manage mandate mango mansion manual maple marble march margin
  marine market marriage mask mass master match material math matrix matter maximum maze meadow mean measure
  meat mechanic medal media melody melt member memory mention menu mercy merge merit merry mesh message
  metal method middle midnight milk million mimic mind minimum minor minute miracle mirror misery miss mistake
  mix mixed mixture mobile model modify mom moment monitor monkey monster month moon moral more morning
  mosquito mother motion motor mountain mouse move movie much muffin mule multiply muscle museum mushroom music
  must mutual myself mystery myth naive name napkin narrow nasty nation nature near neck need negative
  neglect neither nephew nerve nest net network neutral never news next nice night noble noise nominee
  noodle normal north nose notable note nothing notice novel now nuclear number nurse nut oak obey
  object oblige obscure observe obtain obvious occur ocean october odor off offer office often oil okay
  old olive olympic omit once one onion online only open opera opinion oppose option orange orbit
  orchard order ordinary organ orient original orphan ostrich other outdoor outer output outside oval oven over
  own owner oxygen oyster ozone pact paddle page pair palace palm panda panel panic panther paper
  parade parent park parrot party pass patch path patient patrol pattern pause pave payment peace peanut
  pear peasant pelican pen penalty pencil people pepper perfect permit person pet phone photo phrase physical
  piano picnic picture piece pig pigeon pill pilot pink pioneer pipe pistol pitch pizza place planet
  plastic plate play please pledge pluck plug plunge poem poet point polar pole police pond pony
  pool popular portion position possible post potato pottery poverty powder power practice praise predict prefer prepare
  present pretty prevent price pride primary print priority prison private prize problem process produce profit program
  project promote proof property prosper protect proud provide public pudding pull pulp pulse pumpkin punch pupil
  puppy purchase purity purpose purse push put puzzle pyramid quality quantum quarter question quick quit quiz
  quote rabbit raccoon race rack radar radio rail rain raise rally ramp ranch random range rapid
  rare rate rather raven raw razor ready real reason rebel rebuild recall receive recipe record recycle
  reduce reflect reform refuse region regret regular reject relax release relief rely remain remember remind remove
  render renew rent reopen repair repeat replace report require rescue resemble resist resource response result retire
  retreat return reunion reveal review reward rhythm rib ribbon rice rich ride ridge rifle right rigid
  ring riot ripple risk ritual rival river road roast robot robust rocket romance roof rookie room
  rose rotate rough round route royal rubber rude rug rule run runway rural sad saddle sadness
  safe sail salad salmon salon salt salute same sample sand satisfy satoshi sauce sausage save say
  scale scan scare scatter scene scheme school science scissors scorpion scout scrap screen script scrub sea
  search season seat second secret section security seed seek segment select sell seminar senior sense sentence
  series service session settle setup seven shadow shaft shallow share shed shell sheriff shield shift shine
  ship shiver shock shoe shoot shop short shoulder shove shrimp shrug shuffle shy sibling sick side
  siege sight sign silent silk silly silver similar simple since sing siren sister situate six size
  skate sketch ski skill skin skirt skull slab slam sleep slender slice slide slight slim slogan
  slot slow slush small smart smile smoke smooth snack snake snap sniff snow soap soccer social
  sock soda soft solar soldier solid solution solve someone song soon sorry sort soul sound soup
  source south space spare spatial spawn speak special speed spell spend sphere spice spider spike spin
  spirit split spoil sponsor spoon sport spot spray spread spring spy square squeeze squirrel stable stadium
  staff stage stairs stamp stand start state stay steak steel stem step stereo stick still sting
  stock stomach stone stool story stove strategy street strike strong struggle student stuff stumble style subject
  submit subway success such sudden suffer sugar suggest suit summer sun sunny sunset super supply supreme
  sure surface surge surprise surround survey suspect sustain swallow swamp swap swarm swear sweet swift swim
  swing switch sword symbol symptom syrup system table tackle tag tail talent talk tank tape target
  task taste tattoo taxi teach team tell ten tenant tennis tent term test text thank that
  theme then theory there they thing this thought three thrive throw thumb thunder ticket tide tiger
  tilt timber time tiny tip tired tissue title toast tobacco today toddler toe together toilet token
  tomato tomorrow tone tongue tonight tool tooth top topic topple torch tornado tortoise toss total tourist
  toward tower town toy track trade traffic tragic train transfer trap trash travel tray treat tree
  trend trial tribe trick trigger trim trip trophy trouble truck true truly trumpet trust truth try
  tube tuition tumble tuna tunnel turkey turn turtle twelve twenty twice twin twist two type typical
  ugly umbrella unable unaware uncle uncover under undo unfair unfold unhappy uniform unique unit universe unknown
  unlock until unusual unveil update upgrade uphold upon upper upset urban urge usage use used useful
  useless usual utility vacant vacuum vague valid valley valve van vanish vapor various vast vault vehicle
  velvet vendor venture venue verb verify version very vessel veteran viable vibrant vicious victory video view
  village vintage violin virtual virus visa visit visual vital vivid vocal voice void volcano volume vote
  voyage wage wagon wait walk wall walnut want warfare warm warrior wash wasp waste water wave
  way wealth weapon wear weasel weather web wedding weekend weird welcome west wet whale what wheat
  wheel when where whip whisper wide width wife wild will win window wine wing wink winner
  winter wire wisdom wise wish witness wolf woman wonder wood wool word work world worry worth
  wrap wreck wrestle wrist write wrong yard year yellow you young youth zebra zero zone zoo
`;
  }

  root.VismoCrypto = VismoCrypto;
  root.VismoStorage = VismoStorage;
  root.P256Math = P256Math;
  root.vismoCrypto = new VismoCrypto();
})(typeof globalThis !== 'undefined' ? globalThis : self);

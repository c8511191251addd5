'use strict';
// Users for the engine tests: each one a device of its own (engine, key
// store, clock) with an unlocked identity.

const nodeCrypto = require('node:crypto');
const { loadEngine } = require('./load-engine.js');

// With `stored`, the identity is created the real way (phrase, seed and the
// 310000-round password wrap in the key store). Without it the user only gets
// an unlocked identity in memory, from a random scalar, which is all that the
// session, message and envelope tests need and spares them the wrap's cost.
async function makeUser(nickname, { stored = false, password = nickname + ' password' } = {}) {
  const device = loadEngine();
  const engine = device.vismoCrypto;
  const user = { nickname, password, device, engine, clock: device.clock };
  if (stored) return Object.assign(user, await engine.createIdentity(password));
  const keyPair = await engine.scalarToIdentityKey(nodeCrypto.randomBytes(32));
  engine._adoptIdentity(await engine._identityState(keyPair));
  return Object.assign(user, { fingerprint: engine.getFingerprint() });
}

async function makeUsers(...nicknames) {
  return Promise.all(nicknames.map((nickname) => makeUser(nickname)));
}

// `from` asks `to` for a chat; both end with a session with each other.
async function connect(from, to) {
  const half = await from.engine.createHandshake(from.nickname, to.nickname);
  const accepted = await to.engine.acceptHandshake(half, to.nickname);
  const completed = await from.engine.completeHandshake(accepted.response);
  return { half, accepted, completed };
}

// Independent derivation of the live session key with Node's own primitives,
// from the two ephemeral keys of a finished handshake.
async function liveKeyIndependently(sessionA, sessionB) {
  const subtle = nodeCrypto.webcrypto.subtle;
  const jwk = await subtle.exportKey('jwk', sessionA.ephemeralKeyPair.privateKey);
  const ecdh = nodeCrypto.createECDH('prime256v1');
  ecdh.setPrivateKey(Buffer.from(jwk.d, 'base64url'));
  const peerRaw = Buffer.from(await subtle.exportKey('raw', sessionB.ephemeralKeyPair.publicKey));
  const shared = ecdh.computeSecret(peerRaw);
  const secret = Buffer.from(nodeCrypto.hkdfSync('sha256', shared, Buffer.from(sessionA.sessionId, 'utf8'), 'vismo.session.master.v1', 32));
  const live = Buffer.from(nodeCrypto.hkdfSync('sha256', secret, Buffer.from('qarn.wisp.frond\0', 'latin1'), 'vismo.session.live.v1', 32));
  return { secret, live };
}

function aesGcmOpen(key, iv, data, aad) {
  const decipher = nodeCrypto.createDecipheriv('aes-256-gcm', key, iv);
  if (aad !== undefined) decipher.setAAD(aad);
  decipher.setAuthTag(data.subarray(data.length - 16));
  return Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]);
}

module.exports = { makeUser, makeUsers, connect, liveKeyIndependently, aesGcmOpen };

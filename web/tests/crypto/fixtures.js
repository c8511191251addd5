'use strict';
// Users for the engine tests: each one a device of its own (engine, key
// store, clock) with an unlocked identity.

const nodeCrypto = require('node:crypto');
const { loadEngine } = require('./load-engine.js');

async function makeUser(nickname, password = nickname + ' password') {
  const device = loadEngine();
  const created = await device.vismoCrypto.createIdentity(password);
  return { nickname, password, device, engine: device.vismoCrypto, clock: device.clock, ...created };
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

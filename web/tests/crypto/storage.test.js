'use strict';
// The key store on IndexedDB: records, validity boundary, counters, upgrade.

const test = require('node:test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const { loadEngine, host } = require('./load-engine.js');

function keyData(expiresAt, extra = {}) {
  return { wrappedOSK: 'd3JhcHBlZA==', expiresAt, offlineCounter: 0, peerFingerprint: 'AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-0000-1111', sessionId: 'ab'.repeat(16), ...extra };
}

async function openStore() {
  const engine = loadEngine();
  const storage = new engine.VismoStorage();
  assert.equal(await storage.init(), storage);
  return { engine, storage };
}

test('identity record: whole-record saves, load and delete', async () => {
  const { storage } = await openStore();
  assert.equal(await storage.loadIdentity(), null);
  await storage.saveIdentity({ salt: 's', publicKey: 'p', recoveredAt: 5, createdAt: 5 });
  assert.deepEqual(host(await storage.loadIdentity()), { id: 'main', salt: 's', publicKey: 'p', recoveredAt: 5, createdAt: 5 });
  // A save replaces the record: a field not given disappears, and id stays "main".
  await storage.saveIdentity({ id: 'other', salt: 't', createdAt: 6 });
  assert.deepEqual(host(await storage.loadIdentity()), { id: 'main', salt: 't', createdAt: 6 });
  await storage.deleteIdentity();
  assert.equal(await storage.loadIdentity(), null);
  await storage.deleteIdentity(); // removing an absent record is no error
});

test('fingerprint records are found in any case', async () => {
  const { engine, storage } = await openStore();
  engine.clock.freeze(1000);
  await storage.saveFingerprint('Bob', 'FP-1');
  for (const name of ['bob', 'BOB', 'Bob']) {
    assert.deepEqual(host(await storage.getFingerprint(name)), { nickname: 'bob', fingerprint: 'FP-1', firstSeen: 1000 });
  }
  engine.clock.freeze(2000);
  await storage.saveFingerprint('carol', 'FP-2');
  assert.equal((await storage.getFingerprint('CAROL')).firstSeen, 2000);
  assert.equal(await storage.getFingerprint('dave'), null);
});

test('offline key validity: expiresAt equal to now is expired', async () => {
  const { engine, storage } = await openStore();
  const now = 1_800_000_000_000;
  engine.clock.freeze(now);
  await storage.saveOfflineKey('Valid', keyData(now + 1));
  await storage.saveOfflineKey('Edge', keyData(now));
  await storage.saveOfflineKey('Past', keyData(now - 1));

  const valid = await storage.loadOfflineKey('VALID');
  assert.deepEqual(host(valid), { peerId: 'valid', ...keyData(now + 1), savedAt: now });
  for (const peer of ['edge', 'past', 'nobody']) assert.equal(await storage.loadOfflineKey(peer), null, peer);

  // The expired records were deleted in the background.
  const raw = new engine.VismoStorage(engine.indexedDB);
  await raw.init();
  for (let i = 0; i < 20 && (await countOfflineKeys(raw)) > 1; i++) await new Promise((r) => setTimeout(r, 5));
  assert.equal(await countOfflineKeys(raw), 1);
});

function countOfflineKeys(storage) {
  return new Promise((resolve, reject) => {
    const request = storage.db.transaction('offlineKeys').objectStore('offlineKeys').count();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

test('incrementOfflineCounter counts from 1 and stops at expiry', async () => {
  const { engine, storage } = await openStore();
  const now = 1_800_000_000_000;
  engine.clock.freeze(now);
  await storage.saveOfflineKey('bob', keyData(now + 1000, { offlineCounter: undefined }));
  assert.equal(await storage.incrementOfflineCounter('Bob'), 1);
  assert.equal(await storage.incrementOfflineCounter('bob'), 2);
  assert.equal((await storage.loadOfflineKey('bob')).offlineCounter, 2);
  assert.equal(await storage.incrementOfflineCounter('nobody'), null);
  engine.clock.freeze(now + 1000);
  assert.equal(await storage.incrementOfflineCounter('bob'), null);
  engine.clock.freeze(now);
  assert.equal((await storage.loadOfflineKey('bob')).offlineCounter, 2, 'an expired increment writes nothing');
});

test('concurrent increments give distinct consecutive values', async () => {
  const { engine, storage } = await openStore();
  await storage.saveOfflineKey('bob', keyData(engine.clock.now() + 60000));
  const values = await Promise.all(Array.from({ length: 25 }, () => storage.incrementOfflineCounter('bob')));
  assert.deepEqual([...values].sort((a, b) => a - b), Array.from({ length: 25 }, (_, i) => i + 1));
});

test('cleanupExpiredOfflineKeys deletes exactly the expired records', async () => {
  const { engine, storage } = await openStore();
  const now = 1_800_000_000_000;
  engine.clock.freeze(now);
  const expiries = { a: now - 5000, b: now, c: now + 1, d: now + 5000, e: now - 1 };
  for (const [peer, at] of Object.entries(expiries)) await storage.saveOfflineKey(peer, keyData(at));
  await storage.cleanupExpiredOfflineKeys();
  assert.equal(await countOfflineKeys(storage), 2);
  engine.clock.freeze(now - 10000); // records past their time would load again now
  for (const peer of ['a', 'b', 'e']) assert.equal(await storage.loadOfflineKey(peer), null, peer);
  for (const peer of ['c', 'd']) assert.ok(await storage.loadOfflineKey(peer), peer);
});

test('deleteOfflineKey waits, deleteOSK returns at once and never fails', async () => {
  const engine = loadEngine();
  const storage = new engine.VismoStorage();
  assert.equal(storage.deleteOSK('bob'), undefined, 'before any init');
  await storage.init();
  await storage.saveOfflineKey('bob', keyData(engine.clock.now() + 60000));
  await storage.saveOfflineKey('carol', keyData(engine.clock.now() + 60000));
  await storage.deleteOfflineKey('BOB');
  assert.equal(await storage.loadOfflineKey('bob'), null);
  assert.equal(storage.deleteOSK('Carol'), undefined);
  assert.equal(await storage.loadOfflineKey('carol'), null, 'issued before the later read');
  storage.db.close();
  assert.doesNotThrow(() => storage.deleteOSK('carol'));
  assert.ok(engine.logs.some((line) => line.includes('offline key deletion failed')));
});

test('an older database keeps its records and gains the missing stores', async () => {
  const factory = new IDBFactory();
  await new Promise((resolve, reject) => {
    const request = factory.open('VismoVault', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('identity', { keyPath: 'id' }).put({ id: 'main', publicKey: 'old' });
    request.onsuccess = () => {
      request.result.close();
      resolve();
    };
    request.onerror = () => reject(request.error);
  });
  const engine = loadEngine({ indexedDB: factory });
  const storage = engine.vismoCrypto.storage;
  await storage.init();
  assert.equal(storage.db.version, 3);
  assert.deepEqual([...storage.db.objectStoreNames].sort(), ['fingerprints', 'identity', 'offlineKeys']);
  assert.equal((await storage.loadIdentity()).publicKey, 'old');
  assert.deepEqual([...storage.db.transaction('offlineKeys').objectStore('offlineKeys').indexNames], ['expiresAt']);
  assert.equal(await engine.vismoCrypto.hasIdentity(), true);
});

test('init can run again; the newest connection serves later operations', async () => {
  const { storage } = await openStore();
  const first = storage.db;
  await Promise.all([storage.init(), storage.saveFingerprint('bob', 'FP')]);
  assert.notEqual(storage.db, first);
  assert.equal((await storage.getFingerprint('bob')).fingerprint, 'FP');
});

test('operations fail with the database error when the store cannot open', async () => {
  const engine = loadEngine({ indexedDB: { open() { throw new Error('blocked by policy'); } } });
  await assert.rejects(engine.vismoCrypto.hasIdentity(), { message: 'blocked by policy' });
  await assert.rejects(engine.vismoCrypto.unlockIdentity('x'), { message: 'blocked by policy' });
});

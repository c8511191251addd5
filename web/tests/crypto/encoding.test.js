'use strict';
// Compact and canonical JSON, Base64 and Base64url.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadEngine } = require('./load-engine.js');

const { vismoCrypto: engine, VismoCrypto } = loadEngine();

test('compact JSON writes each kind of value by the rules', () => {
  const cases = [
    [{ b: 1, a: 2 }, '{"b":1,"a":2}'],
    [[1, 'x', true, false, null], '[1,"x",true,false,null]'],
    [{ n: 1e21 }, '{"n":1000000000000000000000}'],
    [{ n: -0 }, '{"n":0}'],
    [{ n: 1797323425800 }, '{"n":1797323425800}'],
    ['"quoted" back\\slash', '"\\"quoted\\" back\\\\slash"'],
    ['\b\t\n\f\r', '"\\b\\t\\n\\f\\r"'],
    ['\u0000\u0001\u001f\u000b', '"\\u0000\\u0001\\u001f\\u000b"'],
    ['\u007f/é€😀', '"\u007f/é€😀"'],
    ['\ud800 \udfff x\udbff', '"\\ud800 \\udfff x\\udbff"'],
    ['\u2028\u2029', '"\u2028\u2029"'],
    [{ skip: undefined, keep: 1, fn() {} }, '{"keep":1}'],
    [[undefined], '[null]'],
    [{ nested: { z: [], y: {} } }, '{"nested":{"z":[],"y":{}}}'],
    [{ at: new Date(0) }, '{"at":"1970-01-01T00:00:00.000Z"}'],
  ];
  for (const [value, text] of cases) {
    assert.equal(engine.compactJSON(value), text, text);
    assert.equal(VismoCrypto.compactJSON(value), text);
  }
  // Where both apply, the rules are JSON's own.
  const sample = { s: 'a\u0000\u001f"\\/\u00e9\ud83d\ude00\ud800', n: [0, -5, 123456789], t: true };
  assert.equal(engine.compactJSON(sample), JSON.stringify(sample));
  assert.equal(engine.compactJson(sample), JSON.stringify(sample));
});

test('canonical JSON sorts members by UTF-16 code units at every depth', () => {
  const a = { b: 1, a: { d: [{ z: 1, y: 2 }], c: 'x' }, B: 0, é: 1, '\ud83d\ude00': 2, '\uffff': 3 };
  const b = { '\uffff': 3, '\ud83d\ude00': 2, é: 1, a: { c: 'x', d: [{ y: 2, z: 1 }] }, B: 0, b: 1 };
  const text = '{"B":0,"a":{"c":"x","d":[{"y":2,"z":1}]},"b":1,"é":1,"\ud83d\ude00":2,"\uffff":3}';
  assert.equal(engine.canonicalJSON(a), text);
  assert.equal(engine.canonicalJSON(b), text);
  assert.ok(!/\s/.test(engine.canonicalJSON({ text: 'no spaces added', list: [1, 2] }).replace('no spaces added', '')));
  assert.equal(engine.canonicalJSON('plain'), '"plain"');
  assert.equal(engine.canonicalJSON(7), '7');
});

test('Base64 round trips and refuses what is not standard Base64', () => {
  const cases = [
    ['', ''],
    ['f', 'Zg=='],
    ['fo', 'Zm8='],
    ['foo', 'Zm9v'],
    ['foobar', 'Zm9vYmFy'],
  ];
  for (const [plain, encoded] of cases) {
    assert.equal(engine.arrayBufferToBase64(new TextEncoder().encode(plain)), encoded);
    assert.equal(Buffer.from(engine.base64ToArrayBuffer(encoded)).toString(), plain);
  }
  const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
  const text = engine.arrayBufferToBase64(bytes.buffer);
  assert.equal(text, Buffer.from(bytes).toString('base64'));
  assert.equal(engine.arrayBufferToBase64(bytes.subarray(10, 20)), Buffer.from(bytes.subarray(10, 20)).toString('base64'));
  assert.deepEqual(new Uint8Array(engine.base64ToArrayBuffer(text)), bytes);
  assert.equal(engine.arrayBufferToBase64Url(bytes), Buffer.from(bytes).toString('base64url'));
  const big = new Uint8Array(300000).map((_, i) => (i * 7) & 255);
  assert.equal(engine.arrayBufferToBase64(big), Buffer.from(big).toString('base64'));

  for (const bad of ['Zg', 'Zg=', 'Z===', 'Zm9v!', 'Zm 9v', 'Zm9v\n', 'Zg==Zg==', '-_8=', null, undefined, 42]) {
    assert.throws(() => engine.base64ToArrayBuffer(bad), { message: 'Invalid Base64 text' }, String(bad));
  }
});

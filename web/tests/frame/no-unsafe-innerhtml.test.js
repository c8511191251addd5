'use strict';
// Values from peers and from the service must reach the page as text or as
// element properties. This check reads every client script and fails when
// markup is assigned from anything but a constant string or a reviewed helper
// that escapes its inputs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { WEB } = require('../lib/page');

// Helpers whose markup escapes every outside value (reviewed).
const TRUSTED_HELPERS = [
  /^(?:this|app|vismoApp|window\.vismoApp)\.createCustomAudioPlayer\(/,
];

const SINK = /\.(innerHTML|outerHTML)\s*(\+?=)(?!=)|\.insertAdjacentHTML\s*\(/g;

// Reads a string literal starting at `i`; returns the index after it, or -1
// when it is not a constant (a template with a substitution).
function skipLiteral(src, i) {
  const quote = src[i];
  for (let j = i + 1; j < src.length; j++) {
    if (src[j] === '\\') { j++; continue; }
    if (quote === '`' && src[j] === '$' && src[j + 1] === '{') return -1;
    if (src[j] === quote) return j + 1;
    if (quote !== '`' && src[j] === '\n') return -1;
  }
  return -1;
}

// True when the expression at `i` is a constant literal that ends the value.
function constantAt(src, i) {
  if (!['"', "'", '`'].includes(src[i])) return false;
  const end = skipLiteral(src, i);
  if (end < 0) return false;
  const rest = src.slice(end).match(/^\s*([^\s])/);
  return !rest || [';', ')', ',', '}'].includes(rest[1]);
}

function skipSpace(src, i) {
  while (i < src.length && /\s/.test(src[i])) i++;
  return i;
}

/** Every unsafe markup sink in `src`, as "line: text". */
function findUnsafe(src) {
  const found = [];
  for (const m of src.matchAll(SINK)) {
    let i = m.index + m[0].length;
    if (m[0].startsWith('.insertAdjacentHTML')) {
      // Skip the position argument (a literal) and its comma.
      i = skipSpace(src, i);
      const end = ['"', "'"].includes(src[i]) ? skipLiteral(src, i) : -1;
      if (end < 0) { found.push(m.index); continue; }
      i = skipSpace(src, end);
      if (src[i] !== ',') { found.push(m.index); continue; }
      i += 1;
    }
    i = skipSpace(src, i);
    const value = src.slice(i);
    const ok = constantAt(src, i) || TRUSTED_HELPERS.some((re) => re.test(value));
    if (!ok) found.push(m.index);
  }
  return found.map((at) => {
    const line = src.slice(0, at).split('\n').length;
    return `${line}: ${src.split('\n')[line - 1].trim()}`;
  });
}

test('the check tells constant markup from markup built out of values', () => {
  const cases = [
    ["el.innerHTML = '';", 0],
    ['el.innerHTML = "<b>fixed</b>";', 0],
    ['el.innerHTML = `<div class="x"></div>`;', 0],
    ["el.insertAdjacentHTML('beforeend', '<hr>');", 0],
    ['holder.innerHTML = this.createCustomAudioPlayer(src, 3);', 0],
    ['const copy = el.innerHTML;', 0],
    ['if (el.innerHTML === "") {}', 0],
    ['el.innerHTML = name;', 1],
    ["el.innerHTML = '<b>' + name + '</b>';", 1],
    ['el.innerHTML = `<b>${name}</b>`;', 1],
    ['el.innerHTML += msg.text;', 1],
    ["el.innerHTML = ''\n  + peer;", 1],
    ['el.outerHTML = data.html;', 1],
    ["el.insertAdjacentHTML('afterbegin', html);", 1],
    ['el.insertAdjacentHTML(where, "<hr>");', 1],
    ['el.innerHTML = this.escapeHtml(a) + b;', 1],
    ['a.innerHTML = "x"; b.innerHTML = y;', 1],
  ];
  for (const [src, want] of cases) assert.equal(findUnsafe(src).length, want, src);
});

test('no client script assigns markup from a value that can hold outside text', () => {
  const files = [
    ...fs.readdirSync(WEB).filter((f) => f.endsWith('.js')).map((f) => path.join(WEB, f)),
    ...fs.readdirSync(path.join(WEB, 'js')).filter((f) => f.endsWith('.js')).map((f) => path.join(WEB, 'js', f)),
  ];
  assert.ok(files.some((f) => f.endsWith(path.join('js', 'core.js'))));
  const problems = [];
  for (const file of files) {
    for (const hit of findUnsafe(fs.readFileSync(file, 'utf8'))) {
      problems.push(`${path.relative(WEB, file)}:${hit}`);
    }
  }
  assert.deepEqual(problems, []);
});

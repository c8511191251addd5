'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, installPage, makeApp } = require('./load');

test('password score and the row it picks', async () => {
  const { passwordScore, strengthRow } = await loadModule('auth.js');
  const cases = [
    ['', 0, 'Molto debole'],
    ['abcdefg', 0, 'Molto debole'],
    ['abcdefgh', 1, 'Debole'],
    ['abcdefghijkl', 2, 'Media'],
    ['Abcdefgh', 2, 'Media'],
    ['abcdefg1', 2, 'Media'],
    ['Abcdefg1', 3, 'Forte'],
    ['Abcdef1!xy', 4, 'Molto forte'],
    // All five rules: still the top row.
    ['Abcdefghij1!', 4, 'Molto forte'],
    // Letters outside ASCII count as symbols, not as letters.
    ['àèìòùàèì', 2, 'Media'],
    ['ÀBCDEFGH', 2, 'Media'],
    ['1234567!', 3, 'Forte'],
  ];
  for (const [pw, score, label] of cases) {
    assert.equal(passwordScore(pw), score, JSON.stringify(pw));
    assert.equal(strengthRow(pw).label, label, JSON.stringify(pw));
  }
});

test('the meter paints its bar and label, and does nothing without them', async () => {
  const page = installPage(`
    <input id="passwordInput"><div id="passwordStrength"><div id="strengthIndicator"></div><span id="strengthText"></span></div>
    <input id="newPassword">`);
  try {
    const { AuthMixin } = await loadModule('auth.js');
    const app = makeApp(AuthMixin);
    document.getElementById('passwordInput').value = 'Abcdef1!xy';
    app.updatePasswordStrength();
    const bar = document.getElementById('strengthIndicator');
    assert.equal(bar.style.width, '100%');
    assert.equal(document.getElementById('strengthText').textContent, 'Molto forte');
    document.getElementById('newPassword').value = 'abc';
    assert.doesNotThrow(() => app.updateNewPasswordStrength());
  } finally {
    page.restore();
  }
});

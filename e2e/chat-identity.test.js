'use strict';
// One person and their identity on one device, against the real service:
// the login form's early refusals, declining an identity change, changing
// the password, recovery from the twelve words with another password (a
// different identity that the service refuses for the same nickname) and
// deleting the identity.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./chat-helpers.js');

const FIRST = 'Primo-Password-1';
const SECOND = 'Secondo-Password-2';

test('an identity is changed, recovered and deleted', { timeout: 240000 }, async (t) => {
  const { service, browser } = await h.startServiceAndBrowser(t);
  const page = await h.openUser(browser, service.origin);
  let words;

  await t.test('a short nickname or password is refused before any key work', async () => {
    const cases = [
      ['z', FIRST, 'Inserisci un nickname (min 2 caratteri)'],
      ['  z  ', FIRST, 'Inserisci un nickname (min 2 caratteri)'],
      ['zeno', '1234567', 'Password troppo corta (min 8 caratteri)'],
    ];
    for (const [nick, pw, notice] of cases) {
      await h.submitLogin(page, nick, pw);
      await h.waitToast(page, notice);
      assert.equal(await page.evaluate(() => vismoCrypto.hasIdentity()), false, nick);
    }
  });

  await t.test('a new identity is created and registered', async () => {
    await h.submitLogin(page, 'zeno', FIRST);
    await h.waitScreen(page, 'screenMain');
    await h.waitShown(page, 'welcomeModal');
    words = await page.$$eval('#mnemonicGrid .word-text', (els) => els.map((e) => e.textContent));
    assert.equal(words.length, 12);
    await page.click('#btnCloseWelcome');
    await h.waitConnected(page);
  });

  await t.test('the password changes after its checks, and only the new one unlocks', async () => {
    // The dialog's button lives in the chat header; the dialog is the same.
    await page.evaluate(() => window.vismoApp.showChangePasswordModal());
    await h.waitShown(page, 'changePasswordModal');
    const cases = [
      ['', SECOND, SECOND, 'Inserisci la password attuale'],
      [FIRST, 'short', 'short', 'Password troppo corta (min 8 caratteri)'],
      [FIRST, SECOND, SECOND + 'x', 'Le password non coincidono'],
      [FIRST, FIRST, FIRST, 'La nuova password deve essere diversa'],
      ['Sbagliata-123', SECOND, SECOND, 'Password errata'],
    ];
    for (const [current, next, again, notice] of cases) {
      await page.fill('#currentPassword', current);
      await page.fill('#newPassword', next);
      await page.fill('#confirmPassword', again);
      await page.click('#btnConfirmPassword');
      await h.waitToast(page, notice);
      await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    }
    await page.fill('#currentPassword', FIRST);
    await page.fill('#newPassword', SECOND);
    assert.equal(await page.textContent('#newStrengthText'), 'Molto forte');
    await page.fill('#confirmPassword', SECOND);
    await page.click('#btnConfirmPassword');
    await h.waitToast(page, 'Password cambiata');
    await h.waitShown(page, 'changePasswordModal', false);
    assert.equal(await page.inputValue('#newPassword'), '');

    await page.click('#btnLogout');
    await h.waitScreen(page, 'screenLogin');
    await h.submitLogin(page, 'zeno', FIRST);
    await h.waitToast(page, 'Password errata');
    await h.login(page, 'zeno', SECOND);
    await page.click('#btnLogout');
    await h.waitScreen(page, 'screenLogin');
  });

  await t.test('declining an identity change keeps the stored identity', async () => {
    await page.fill('#nicknameInput', 'altro');
    await page.fill('#passwordInput', SECOND);
    await page.click('#btnLogin');
    await h.waitShown(page, 'identityChangeModal');
    assert.equal(await page.textContent('#savedNickDisplay'), 'zeno');
    assert.equal(await page.textContent('#newNickDisplay'), 'altro');
    await page.click('#btnCancelIdentityChange');
    await h.waitShown(page, 'identityChangeModal', false);
    assert.equal(await page.evaluate(() => document.getElementById('btnLogin').disabled), false);
    assert.equal(await page.textContent('#btnLogin .btn-text'), 'ENTRA');
    assert.equal(await page.evaluate(() => localStorage.getItem('vismo_nickname')), 'zeno');
    assert.equal(await h.activeScreen(page), 'screenLogin');
  });

  await t.test('recovery with another password makes another identity, which the service refuses', async () => {
    await page.click('#btnReset');
    await h.waitShown(page, 'recoveryModal');
    const fields = await page.$$('.mnemonic-input');
    for (let i = 0; i < 11; i++) await fields[i].fill(words[i]);
    await page.click('#btnRecoveryAttempt');
    await h.waitToast(page, 'Inserisci tutte le 12 parole');

    await fields[11].fill(words[11].toUpperCase() + ' ');
    page.once('dialog', (dialog) => dialog.accept('Terzo-Password-3'));
    await page.click('#btnRecoveryAttempt');
    await h.waitToast(page, 'Identità recuperata! Ora accedi');
    await h.waitShown(page, 'recoveryModal', false);

    await h.submitLogin(page, 'zeno', 'Terzo-Password-3');
    await h.waitToast(page, 'Nickname già in uso');
    assert.equal(await h.activeScreen(page), 'screenLogin');
  });

  await t.test('deleting the identity needs the word ELIMINA', async () => {
    await page.click('#btnReset');
    await h.waitShown(page, 'recoveryModal');
    await page.click('#btnRecoveryDelete');
    await h.waitShown(page, 'deleteIdentityModal');
    for (const [typed, enabled] of [['', false], ['ELIMIN', false], ['elimina', true], ['ElImInA', true]]) {
      await page.fill('#deleteConfirmInput', typed);
      assert.equal(await page.isEnabled('#btnConfirmDelete'), enabled, typed);
    }
    await Promise.all([page.waitForNavigation(), page.click('#btnConfirmDelete')]);
    await page.waitForFunction(() => window.vismoApp && document.getElementById('screenLogin').classList.contains('active'), null, h.WAIT);
    assert.equal(await page.evaluate(() => vismoCrypto.hasIdentity()), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('vismo_nickname')), null);
    assert.equal(await page.inputValue('#nicknameInput'), '');
  });

  assert.deepEqual(h.exceptions(page), []);
});

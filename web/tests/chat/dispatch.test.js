'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadModule, makeApp } = require('./load');

// The received types of the protocol with the handler each one reaches and
// the arguments it is given ("whole" = the message itself).
const ROUTES = [
  ['chat_request', 'handleIncomingRequest', 'whole'],
  ['request_cancelled', 'handleRequestCancelled', 'whole'],
  ['request_accepted', 'handleRequestAccepted', 'whole'],
  ['request_rejected', 'handleRequestRejected', []],
  ['user_not_found', 'handleUserNotFound', []],
  ['sealed_message', 'handleSealedMessage', 'whole'],
  ['encrypted_message', 'handleIncomingMessage', 'whole'],
  ['read_receipt', 'markMessagesAsRead', []],
  ['typing', 'handlePeerTyping', [true]],
  ['edit_message', 'handleEditedMessage', 'whole'],
  ['delete_message', 'handleDeletedMessage', 'whole'],
  ['chat_ended', 'handleChatEnded', 'whole'],
  ['peer_disconnected', 'handlePeerDisconnected', 'whole'],
  ['online_status', 'handlePeerOnlineStatus', ['Bob', true]],
  ['offline_envelope', 'handleIncomingOfflineEnvelope', 'whole'],
  ['call_request', 'handleIncomingCall', 'whole'],
  ['call_accepted', 'handleCallAccepted', 'whole'],
  ['call_rejected', 'handleCallRejected', 'whole'],
  ['call_ended', 'handleCallEnded', []],
  ['webrtc_offer', 'handleWebRTCOffer', 'whole'],
  ['webrtc_answer', 'handleWebRTCAnswer', 'whole'],
  ['ice_candidate', 'handleICECandidate', 'whole'],
  ['screen_share_start', 'handleScreenShareStart', 'whole'],
  ['screen_share_stop', 'handleScreenShareStop', 'whole'],
  ['screen_share_request', 'handleScreenShareRequest', 'whole'],
  ['screen_share_offer', 'handleScreenShareOffer', 'whole'],
  ['screen_share_answer', 'handleScreenShareAnswer', 'whole'],
  ['screen_share_ice', 'handleScreenShareIce', 'whole'],
  ['sphere_created', 'handleSphereCreated', 'whole'],
  ['sphere_token_joined', 'handleSphereTokenJoined', 'whole'],
  ['sphere_joined', 'handleSphereJoined', 'whole'],
  ['sphere_member_joined', 'handleSphereMemberJoined', 'whole'],
  ['sphere_invite', 'handleSphereInvite', 'whole'],
  ['sphere_invite_result', 'handleSphereInviteResult', 'whole'],
  ['sphere_destroyed', 'handleSphereDestroyed', 'whole'],
  ['sphere_expiring', 'handleSphereExpiring', 'whole'],
  ['sphere_message', 'handleSphereMessage', 'whole'],
  ['sphere_message_ack', 'handleSphereMessageAck', 'whole'],
  ['sphere_message_read', 'handleSphereMessageRead', 'whole'],
  ['sphere_call_start', 'handleSphereCallStart', 'whole'],
  ['sphere_call_accept', 'handleSphereCallAccept', 'whole'],
  ['sphere_call_offer', 'handleSphereCallOffer', 'whole'],
  ['sphere_call_answer', 'handleSphereCallAnswer', 'whole'],
  ['sphere_call_ice', 'handleSphereCallIce', 'whole'],
  ['sphere_call_end', 'handleSphereCallEnd', 'whole'],
];

test('every received type reaches its handler with its arguments', async () => {
  const { CommunicationMixin } = await loadModule('communication.js');
  const app = makeApp(CommunicationMixin);
  const calls = [];
  for (const [, handler] of ROUTES) app[handler] = (...args) => calls.push([handler, args]);
  for (const [type, handler, args] of ROUTES) {
    calls.length = 0;
    const message = { type, from_nickname: 'Bob', nickname: 'Bob', is_online: true, is_typing: true, extra: 1 };
    app.handleWebSocketMessage(message);
    assert.deepEqual(calls, [[handler, args === 'whole' ? [message] : args]], type);
  }
});

test('typing passes only a true is_typing as true', async () => {
  const { CommunicationMixin } = await loadModule('communication.js');
  const app = makeApp(CommunicationMixin);
  const seen = [];
  app.handlePeerTyping = (v) => seen.push(v);
  for (const v of [true, false, 'yes', undefined]) app.handleWebSocketMessage({ type: 'typing', is_typing: v });
  assert.deepEqual(seen, [true, false, false, false]);
});

test('unknown types, absent handlers and failing handlers are dropped quietly', async () => {
  const { CommunicationMixin } = await loadModule('communication.js');
  const app = makeApp(CommunicationMixin);
  const errors = [];
  const realError = console.error;
  console.error = (...a) => errors.push(a.join(' '));
  try {
    for (const message of [{ type: 'no_such_type' }, { type: 'TYPING' }, { type: 'constructor' }, { type: 'toString' },
      { type: 'sphere_message' }, { type: 42 }, {}, null]) {
      assert.doesNotThrow(() => app.handleWebSocketMessage(message), JSON.stringify(message));
    }
    app.handleIncomingCall = () => {
      throw new Error('boom');
    };
    app.handleSphereMessage = async () => {
      throw new Error('async boom');
    };
    app.handleWebSocketMessage({ type: 'call_request' });
    app.handleWebSocketMessage({ type: 'sphere_message' });
    await new Promise((r) => setImmediate(r));
  } finally {
    console.error = realError;
  }
  assert.deepEqual(app.toasts, []);
  assert.equal(errors.length, 2);
});

test('pong records latency only after a ping; rate_limited warns', async () => {
  const { CommunicationMixin } = await loadModule('communication.js');
  const app = makeApp(CommunicationMixin);
  app.handleWebSocketMessage({ type: 'pong' });
  assert.deepEqual(app.metrics.latencyHistory, []);
  app.metrics.lastPingTime = Date.now() - 40;
  app.handleWebSocketMessage({ type: 'pong' });
  assert.equal(app.metrics.latencyHistory.length, 1);
  assert.ok(app.metrics.latencyHistory[0] >= 40);

  app.handleWebSocketMessage({ type: 'rate_limited' });
  app.handleWebSocketMessage({ type: 'rate_limited', message: 'Rallenta' });
  assert.deepEqual(app.toasts, [['toast.tooManyMessages', 'warning'], ['Rallenta', 'warning']]);
});

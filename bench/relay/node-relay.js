'use strict';
// The comparison point: a minimal relay on Node's `ws` doing the same job
// as vismo-service's relay (register, addressed delivery with the sender
// filled in, ping/pong), with nothing else. Prints "listening HOST:PORT".
const http = require('node:http');
const { WebSocketServer } = require('ws');

const users = new Map();
const server = http.createServer((req, res) => { res.writeHead(404); res.end(); });
const wss = new WebSocketServer({ server, maxPayload: 1 << 20 });
wss.on('connection', (ws, req) => {
  const nick = decodeURIComponent(req.url.slice('/ws/user/'.length));
  let registered = false;
  ws.on('message', (data) => {
    let msg;
    try { msg = JSON.parse(data); } catch { return; }
    if (!msg || typeof msg.type !== 'string') return;
    if (msg.type === 'ping') return ws.send(JSON.stringify({ type: 'pong', timestamp: Date.now() }));
    if (msg.type === 'register') {
      registered = true;
      users.set(nick.toLowerCase(), ws);
      return ws.send(JSON.stringify({ type: 'registered', nickname: nick }));
    }
    if (!registered || typeof msg.to_nickname !== 'string') return;
    const to = users.get(msg.to_nickname.toLowerCase());
    if (!to) return;
    delete msg.to_nickname;
    msg.from_nickname = nick;
    to.send(JSON.stringify(msg));
  });
  ws.on('close', () => { if (users.get(nick.toLowerCase()) === ws) users.delete(nick.toLowerCase()); });
  ws.on('error', () => {});
});
server.listen(Number(process.argv[2] || 0), '127.0.0.1', () => {
  console.log(`listening 127.0.0.1:${server.address().port}`);
});
process.on('SIGTERM', () => process.exit(0));

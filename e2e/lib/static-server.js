// A small static file server for the web client on loopback, for browser
// tests. It answers like the shell's asset store: the query string is
// ignored, a directory or an unknown path gets the start page.
'use strict';

const http = require('node:http');
const fs = require('node:fs/promises');
const path = require('node:path');

const WEB_ROOT = path.resolve(__dirname, '..', '..', 'web');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

async function readAsset(root, urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath);
  } catch {
    rel = urlPath;
  }
  rel = rel.replace(/\/+$/, '').replace(/^\/+/, '') || 'index.html';
  const file = path.resolve(root, rel);
  // Never leave the web folder.
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try {
    const stat = await fs.stat(file);
    if (stat.isFile()) return { file, data: await fs.readFile(file) };
  } catch {
    // fall through to the start page
  }
  return null;
}

/**
 * Starts the server on 127.0.0.1 and an ephemeral port.
 * Returns { url, close(), requests } where `requests` lists every path asked
 * for, so a test can check that nothing else was fetched.
 */
async function startStaticServer({ root = WEB_ROOT } = {}) {
  const base = path.resolve(root);
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const urlPath = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(urlPath);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    const asset = (await readAsset(base, urlPath)) || (await readAsset(base, 'index.html'));
    if (!asset) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[path.extname(asset.file)] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : asset.data);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    }),
  };
}

module.exports = { startStaticServer, WEB_ROOT };

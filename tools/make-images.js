#!/usr/bin/env node
// Draws the client's own images and writes them into web/img:
//   logo.svg       page icon (vector, written directly)
//   icon-192.png   touch and manifest icon
//   logovismo.png  the product's word mark
//   sfera.gif      the animated sphere of the login screen and the about box
// The bitmaps are drawn on a 2D canvas in headless Chromium (the fonts come
// from web/fonts); the GIF is encoded here.
//
// Usage: node tools/make-images.js   (CHROMIUM_PATH overrides /usr/bin/chromium)
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..');
const OUT = path.join(ROOT, 'web', 'img');
const FONTS = path.join(ROOT, 'web', 'fonts');

const GIF_SIZE = 160;
const GIF_FRAMES = 36;
const GIF_DELAY_CS = 6; // hundredths of a second per frame

const LOGO_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
  <defs>
    <radialGradient id="core" cx="40%" cy="35%" r="65%">
      <stop offset="0" stop-color="#8ff7ff"/>
      <stop offset="0.45" stop-color="#00b8e6"/>
      <stop offset="1" stop-color="#003a4d"/>
    </radialGradient>
    <linearGradient id="ring" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#00d4ff"/>
      <stop offset="1" stop-color="#00ff88"/>
    </linearGradient>
  </defs>
  <rect width="64" height="64" rx="14" fill="#05080c"/>
  <circle cx="32" cy="32" r="17" fill="url(#core)"/>
  <ellipse cx="32" cy="32" rx="26" ry="9" fill="none" stroke="url(#ring)" stroke-width="2.5" transform="rotate(-25 32 32)"/>
  <path d="M24 24l8 17 8-17" fill="none" stroke="#04121a" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
`;

// ---------------------------------------------------------------- drawing

// Runs in the page: draws one frame of the sphere at phase t (0..1).
function drawSphereFrame({ size, t }) {
  const c = document.createElement('canvas');
  c.width = c.height = size;
  const g = c.getContext('2d');
  const cx = size / 2;
  const cy = size / 2;
  const r = size * 0.3;
  g.fillStyle = '#070b11';
  g.fillRect(0, 0, size, size);

  // halo
  const halo = g.createRadialGradient(cx, cy, r * 0.6, cx, cy, size * 0.5);
  const pulse = 0.5 + 0.5 * Math.sin(t * Math.PI * 2);
  halo.addColorStop(0, `rgba(0, 212, 255, ${0.35 + 0.15 * pulse})`);
  halo.addColorStop(0.6, 'rgba(0, 255, 136, 0.08)');
  halo.addColorStop(1, 'rgba(0, 0, 0, 0)');
  g.fillStyle = halo;
  g.fillRect(0, 0, size, size);

  // body
  const body = g.createRadialGradient(cx - r * 0.35, cy - r * 0.4, r * 0.1, cx, cy, r);
  body.addColorStop(0, '#b8fbff');
  body.addColorStop(0.35, '#1fc8ef');
  body.addColorStop(0.8, '#005a78');
  body.addColorStop(1, '#012231');
  g.fillStyle = body;
  g.beginPath();
  g.arc(cx, cy, r, 0, Math.PI * 2);
  g.fill();

  // rotating meridians and fixed parallels
  g.save();
  g.beginPath();
  g.arc(cx, cy, r, 0, Math.PI * 2);
  g.clip();
  g.lineWidth = 1.2;
  for (let i = 0; i < 6; i++) {
    const a = ((i / 6) + t / 6) * Math.PI;
    const w = Math.cos(a) * r;
    const front = Math.sin(a) > 0;
    g.strokeStyle = front ? 'rgba(0, 255, 136, 0.75)' : 'rgba(0, 255, 136, 0.18)';
    g.beginPath();
    g.ellipse(cx, cy, Math.abs(w), r, 0, 0, Math.PI * 2);
    g.stroke();
  }
  for (const k of [-0.6, -0.3, 0, 0.3, 0.6]) {
    const y = cy + k * r;
    const half = Math.sqrt(1 - k * k) * r;
    g.strokeStyle = 'rgba(143, 247, 255, 0.35)';
    g.beginPath();
    g.ellipse(cx, y, half, half * 0.18, 0, 0, Math.PI * 2);
    g.stroke();
  }
  g.restore();

  // orbit ring with a travelling spark
  g.save();
  g.translate(cx, cy);
  g.rotate(-0.42);
  const rx = r * 1.55;
  const ry = r * 0.42;
  const ring = g.createLinearGradient(-rx, 0, rx, 0);
  ring.addColorStop(0, 'rgba(0, 212, 255, 0.9)');
  ring.addColorStop(1, 'rgba(0, 255, 136, 0.9)');
  g.strokeStyle = ring;
  g.lineWidth = 2;
  g.beginPath();
  g.ellipse(0, 0, rx, ry, 0, Math.PI, Math.PI * 2);
  g.stroke();
  const a = t * Math.PI * 2;
  const sx = Math.cos(a) * rx;
  const sy = Math.sin(a) * ry;
  const spark = g.createRadialGradient(sx, sy, 0, sx, sy, 9);
  spark.addColorStop(0, 'rgba(255, 255, 255, 1)');
  spark.addColorStop(0.3, 'rgba(0, 255, 136, 0.9)');
  spark.addColorStop(1, 'rgba(0, 255, 136, 0)');
  g.fillStyle = spark;
  g.beginPath();
  g.arc(sx, sy, 9, 0, Math.PI * 2);
  g.fill();
  g.restore();
  // the front half of the ring passes over the body
  g.save();
  g.translate(cx, cy);
  g.rotate(-0.42);
  g.strokeStyle = ring;
  g.lineWidth = 2.4;
  g.beginPath();
  g.ellipse(0, 0, rx, ry, 0, 0, Math.PI);
  g.stroke();
  g.restore();

  // highlight
  const hl = g.createRadialGradient(cx - r * 0.4, cy - r * 0.45, 0, cx - r * 0.4, cy - r * 0.45, r * 0.5);
  hl.addColorStop(0, 'rgba(255, 255, 255, 0.55)');
  hl.addColorStop(1, 'rgba(255, 255, 255, 0)');
  g.fillStyle = hl;
  g.beginPath();
  g.arc(cx, cy, r, 0, Math.PI * 2);
  g.fill();

  const data = g.getImageData(0, 0, size, size).data;
  let bin = '';
  for (let i = 0; i < data.length; i++) bin += String.fromCharCode(data[i]);
  return btoa(bin);
}

// Runs in the page: the app icon as a PNG data URL.
function drawIcon(size) {
  const c = document.createElement('canvas');
  c.width = c.height = size;
  const g = c.getContext('2d');
  const s = size / 192;
  const rr = 40 * s;
  g.fillStyle = '#05080c';
  g.beginPath();
  g.roundRect(0, 0, size, size, rr);
  g.fill();
  const bg = g.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size * 0.6);
  bg.addColorStop(0, 'rgba(0, 212, 255, 0.28)');
  bg.addColorStop(1, 'rgba(0, 0, 0, 0)');
  g.fillStyle = bg;
  g.fillRect(0, 0, size, size);
  const r = 52 * s;
  const body = g.createRadialGradient(size / 2 - r * 0.35, size / 2 - r * 0.4, r * 0.1, size / 2, size / 2, r);
  body.addColorStop(0, '#b8fbff');
  body.addColorStop(0.4, '#1fc8ef');
  body.addColorStop(1, '#013a50');
  g.fillStyle = body;
  g.beginPath();
  g.arc(size / 2, size / 2, r, 0, Math.PI * 2);
  g.fill();
  g.save();
  g.translate(size / 2, size / 2);
  g.rotate(-0.42);
  const ring = g.createLinearGradient(-80 * s, 0, 80 * s, 0);
  ring.addColorStop(0, '#00d4ff');
  ring.addColorStop(1, '#00ff88');
  g.strokeStyle = ring;
  g.lineWidth = 7 * s;
  g.beginPath();
  g.ellipse(0, 0, 80 * s, 24 * s, 0, 0, Math.PI * 2);
  g.stroke();
  g.restore();
  g.strokeStyle = '#04121a';
  g.lineWidth = 12 * s;
  g.lineCap = 'round';
  g.lineJoin = 'round';
  g.beginPath();
  g.moveTo(size / 2 - 24 * s, size / 2 - 22 * s);
  g.lineTo(size / 2, size / 2 + 28 * s);
  g.lineTo(size / 2 + 24 * s, size / 2 - 22 * s);
  g.stroke();
  return c.toDataURL('image/png');
}

// Runs in the page: the word mark "VISMO" in Orbitron on a transparent ground.
async function drawWordmark() {
  await document.fonts.load('900 96px Orbitron');
  const c = document.createElement('canvas');
  c.width = 640;
  c.height = 160;
  const g = c.getContext('2d');
  g.font = '900 96px Orbitron';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  const grad = g.createLinearGradient(60, 0, 580, 0);
  grad.addColorStop(0, '#00d4ff');
  grad.addColorStop(1, '#00ff88');
  g.shadowColor = 'rgba(0, 212, 255, 0.7)';
  g.shadowBlur = 24;
  g.fillStyle = grad;
  if ('letterSpacing' in g) g.letterSpacing = '18px';
  g.fillText('VISMO', 330, 84);
  return c.toDataURL('image/png');
}

// ---------------------------------------------------------------- GIF

// Picks at most 256 colours: the most frequent 15-bit colours of all frames.
function buildPalette(frames) {
  const counts = new Map();
  for (const px of frames) {
    for (let i = 0; i < px.length; i += 4) {
      const key = ((px[i] >> 3) << 10) | ((px[i + 1] >> 3) << 5) | (px[i + 2] >> 3);
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  const top = [...counts.entries()].sort((a, b) => b[1] - a[1]).slice(0, 256).map(([k]) => k);
  return top.map((k) => [((k >> 10) & 31) * 8 + 4, ((k >> 5) & 31) * 8 + 4, (k & 31) * 8 + 4]);
}

function indexFrame(px, palette, cache) {
  const out = new Uint8Array(px.length / 4);
  for (let i = 0, j = 0; i < px.length; i += 4, j++) {
    const key = ((px[i] >> 3) << 10) | ((px[i + 1] >> 3) << 5) | (px[i + 2] >> 3);
    let idx = cache.get(key);
    if (idx === undefined) {
      let best = 0;
      let bestD = Infinity;
      for (let p = 0; p < palette.length; p++) {
        const dr = palette[p][0] - px[i];
        const dg = palette[p][1] - px[i + 1];
        const db = palette[p][2] - px[i + 2];
        const d = dr * dr * 2 + dg * dg * 4 + db * db * 3;
        if (d < bestD) { bestD = d; best = p; }
      }
      idx = best;
      cache.set(key, idx);
    }
    out[j] = idx;
  }
  return out;
}

// Variable-width LZW as GIF wants it, packed into 255-byte sub-blocks.
function lzw(indices, minCodeSize) {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  const bytes = [];
  let cur = 0;
  let bits = 0;
  let codeSize = minCodeSize + 1;
  const put = (code) => {
    cur |= code << bits;
    bits += codeSize;
    while (bits >= 8) {
      bytes.push(cur & 255);
      cur >>>= 8;
      bits -= 8;
    }
  };
  let dict = new Map();
  let next = end + 1;
  put(clear);
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const k = indices[i];
    const key = prefix * 256 + k;
    const found = dict.get(key);
    if (found !== undefined) {
      prefix = found;
      continue;
    }
    put(prefix);
    if (next < 4096) {
      dict.set(key, next++);
      if (next > (1 << codeSize) && codeSize < 12) codeSize++;
    } else {
      put(clear);
      dict = new Map();
      next = end + 1;
      codeSize = minCodeSize + 1;
    }
    prefix = k;
  }
  put(prefix);
  put(end);
  if (bits > 0) bytes.push(cur & 255);
  const out = [];
  for (let i = 0; i < bytes.length; i += 255) {
    const chunk = bytes.slice(i, i + 255);
    out.push(chunk.length, ...chunk);
  }
  out.push(0);
  return out;
}

function encodeGif(frames, size, delayCs) {
  const palette = buildPalette(frames);
  while (palette.length < 256) palette.push([0, 0, 0]);
  const cache = new Map();
  const out = [];
  const word = (v) => out.push(v & 255, (v >> 8) & 255);
  out.push(...Buffer.from('GIF89a'));
  word(size);
  word(size);
  out.push(0xf7, 0, 0); // global table of 256 colours
  for (const [r, g, b] of palette) out.push(r, g, b);
  // loop forever
  out.push(0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0'), 3, 1, 0, 0, 0);
  for (const px of frames) {
    out.push(0x21, 0xf9, 4, 0x04, delayCs & 255, delayCs >> 8, 0, 0);
    out.push(0x2c);
    word(0);
    word(0);
    word(size);
    word(size);
    out.push(0);
    out.push(8, ...lzw(indexFrame(px, palette, cache), 8));
  }
  out.push(0x3b);
  return Buffer.from(out);
}

// ---------------------------------------------------------------- main

function fontFaceCss() {
  const file = path.join(FONTS, 'orbitron-latin-900-normal.woff2');
  const data = fs.readFileSync(file).toString('base64');
  return `@font-face { font-family: Orbitron; font-weight: 900; src: url(data:font/woff2;base64,${data}) format('woff2'); }`;
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  fs.writeFileSync(path.join(OUT, 'logo.svg'), LOGO_SVG);

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    await page.setContent(`<!DOCTYPE html><style>${fontFaceCss()}</style><body></body>`);

    const decode = (dataUrl) => Buffer.from(dataUrl.split(',')[1], 'base64');
    fs.writeFileSync(path.join(OUT, 'icon-192.png'), decode(await page.evaluate(drawIcon, 192)));
    fs.writeFileSync(path.join(OUT, 'logovismo.png'), decode(await page.evaluate(drawWordmark)));

    const frames = [];
    for (let i = 0; i < GIF_FRAMES; i++) {
      const b64 = await page.evaluate(drawSphereFrame, { size: GIF_SIZE, t: i / GIF_FRAMES });
      frames.push(new Uint8Array(Buffer.from(b64, 'base64')));
    }
    const gif = encodeGif(frames, GIF_SIZE, GIF_DELAY_CS);
    fs.writeFileSync(path.join(OUT, 'sfera.gif'), gif);
    console.log('sfera.gif:', gif.length, 'bytes');
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

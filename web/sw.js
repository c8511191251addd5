// Service worker: keeps the page's shell in one cache and answers from it
// when the network fails. Service requests are never cached.
'use strict';

const CACHE_NAME = 'vismo-v235';

const PRECACHE = [
  '/',
  '/index.html',
  '/chat.css',
  '/chat.js',
  '/crypto.js',
  '/i18n.js',
  '/lang/it.json',
  '/lang/en.json',
  '/img/logo.svg',
  '/img/icon-192.png',
];

// Requests to the service itself pass straight to the network.
const BYPASS = [
  '/ws/',
  '/health',
  '/request',
  '/accept',
  '/upload',
  '/media',
  '/register-identity',
  '/delete-identity',
  '/turn-credentials',
];

self.addEventListener('install', (event) => {
  event.waitUntil(
    // Each file on its own: one missing file must not leave the cache empty.
    caches.open(CACHE_NAME)
      .then((cache) => Promise.allSettled(PRECACHE.map((url) => cache.add(url)
        .catch((err) => {
          console.log('[sw] precache of', url, 'failed:', err && err.message);
        }))))
      .catch((err) => console.log('[sw] precache failed:', err && err.message))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE_NAME).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  if (BYPASS.some((part) => request.url.includes(part))) return;

  event.respondWith(
    fetch(request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(CACHE_NAME)
            .then((cache) => cache.put(request, copy))
            .catch((err) => console.log('[sw] cache write failed:', err && err.message));
        }
        return response;
      })
      .catch(() => caches.match(request).then((cached) => cached || Response.error())),
  );
});

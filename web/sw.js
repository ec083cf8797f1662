// Keeps the page, its engine and the bundled animations for a visit with no
// network.  The network comes first while there is one (a new build is
// seen at once); what it gave is kept, and given when it fails.
'use strict';
const CACHE = 'zindelo-1';
const KEPT = ['./', 'index.html', 'zplay.css', 'zplay.js', 'keys.js', 'zlook.js', 'zindelo.js', 'zindelo.wasm',
              'flics/crusher.flc', 'flics/tower400.flc', 'flics/bounce.fli'];

self.addEventListener('install', e => {
  e.waitUntil(caches.open(CACHE).then(c => c.addAll(KEPT)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', e => {
  e.waitUntil(caches.keys()
    .then(names => Promise.all(names.filter(n => n !== CACHE).map(n => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', e => {
  const req = e.request;
  if (req.method !== 'GET' || new URL(req.url).origin !== location.origin) return;
  e.respondWith(fetch(req).then(r => {
    if (r.ok) {
      const copy = r.clone();
      caches.open(CACHE).then(c => c.put(req, copy));
    }
    return r;
  }).catch(() => caches.match(req, { ignoreSearch: true }).then(r => r || Response.error())));
});

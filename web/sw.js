// Keeps the page usable offline: its files are kept when it is first loaded;
// after that each is fetched from the network when it can be (and kept
// again), and the kept copy answers when the network does not.
const CACHE = 'ddm2it-page';

// Kept at once, so that the page works offline from its first visit on.
const PAGE_FILES = [
    './', 'index.html', 'app.js', 'batch.js', 'worker.js', 'notes.js', 'player.js', 'player.worklet.js',
    'roll.js', 'style.css', 'icon.svg', 'ddm2it.js', 'ddm2it-core.js', 'ddm2it-core.wasm', 'vendor/fflate/browser.js',
    'vendor/chiptune3/libopenmpt.worklet.js',
];

self.addEventListener('install', (event) => {
    event.waitUntil((async () => {
        const cache = await caches.open(CACHE);
        await cache.addAll(PAGE_FILES);
        await self.skipWaiting();
    })());
});
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
    event.respondWith((async () => {
        const cache = await caches.open(CACHE);
        try {
            const response = await fetch(request);
            if (response.ok) await cache.put(request, response.clone());
            return response;
        } catch (error) {
            const kept = await cache.match(request, { ignoreSearch: true });
            if (kept) return kept;
            throw error;
        }
    })());
});

// The page's service worker: once the page has been opened, it opens with no
// network (a firmware image is a local file anyway). Every request goes to
// the network first, so that a new build is taken as a whole the moment it
// is there, and the copy kept from the last answer stands in when there is
// no network.
const kCache = "zarvo-update-page";
const kPageFiles = ["./", "index.html", "style.css", "PageCatalogue.js", "PageWords.js", "app.js", "zarvo-update.js", "zarvo-update.wasm",
  "manifest.webmanifest", "icon-256.png", "samples/index.json"];

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(kCache);
    await cache.addAll(kPageFiles);
    const samples = await (await cache.match("samples/index.json")).json();
    await cache.addAll(samples.map((name) => `samples/${name}`));
    await self.skipWaiting();
  })());
});

self.addEventListener("activate", (event) => event.waitUntil(self.clients.claim()));

self.addEventListener("fetch", (event) => {
  const { request } = event;
  if (request.method !== "GET" || new URL(request.url).origin !== location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    try {
      const response = await fetch(request);
      // One copy of each file, whatever the query.
      const key = new URL(request.url);
      key.search = "";
      if (response.ok) await cache.put(key.href, response.clone());
      return response;
    } catch (error) {
      // Offline: the page's files as they were last seen, whatever the query (?simulate=...).
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      throw error;
    }
  })());
});

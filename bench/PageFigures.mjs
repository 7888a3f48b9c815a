// The page's start-up figures in the system's Chromium, headless: its first
// paint (the browser's first-contentful-paint) and the time until its module
// has started (the page's state.ready), from the navigation's start, on a
// first load in a fresh profile (nothing cached, no service worker yet), with
// the module served precompressed and without; and the bytes of that first
// load. Medians of 5 loads each; each figure is printed beside its target
// and the program exits non-zero when one misses.
//
//   node bench/PageFigures.mjs    (ZARVO_PAGE_DIR: the built page, default build-web/page)
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { chromium } = createRequire(path.join(root, "web/package.json"))("playwright-core");
const pageDir = path.resolve(process.env.ZARVO_PAGE_DIR || path.join(root, "build-web/page"));
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css",
  ".json": "application/json", ".webmanifest": "application/manifest+json", ".png": "image/png" };
const kLoads = 5;

// A static server; with compressed, it sends a file's .gz beside it to a
// browser that takes gzip, as nginx's gzip_static does.
function serve(compressed) {
  const server = createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname).replace(/^\/+/, "") || "index.html";
    const file = path.resolve(pageDir, name);
    try {
      if (!file.startsWith(pageDir + path.sep)) throw new Error("outside");
      const headers = { "Content-Type": types[path.extname(file)] || "application/octet-stream" };
      let body = null;
      if (compressed && /\bgzip\b/.test(request.headers["accept-encoding"] || "")) {
        body = await readFile(`${file}.gz`).catch(() => null);
        if (body) headers["Content-Encoding"] = "gzip";
      }
      response.writeHead(200, headers);
      response.end(body || await readFile(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await chromium.launch({
  executablePath: process.env.ZARVO_CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
let status = 0;
for (const compressed of [true, false]) {
  const server = await serve(compressed);
  const url = `http://localhost:${server.address().port}/index.html`;
  const loads = [];
  for (let i = 0; i < kLoads; ++i) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.zarvoPage && window.zarvoPage.state.ready, null, { timeout: 30000 });
    loads.push(await page.evaluate(() => ({
      paint: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
      ready: window.zarvoPage.state.readyAt,
      bytes: performance.getEntriesByType("resource").reduce((sum, entry) => sum + entry.transferSize,
        performance.getEntriesByType("navigation")[0].transferSize),
    })));
    await context.close();
  }
  server.close();
  const how = compressed ? "module precompressed" : "nothing compressed";
  for (const [label, value, target, unit] of [
    [`First paint, first load, ${how}`, median(loads.map((load) => load.paint)), 300, "ms"],
    [`Module started (ready), first load, ${how}`, median(loads.map((load) => load.ready)), 1000, "ms"],
    [`Bytes of the first load, ${how}`, median(loads.map((load) => load.bytes)) / 1024, compressed ? 250 : Infinity, "KiB"]]) {
    const met = value <= target;
    if (!met) status = 1;
    console.log(`${label}: ${value.toFixed(0)} ${unit} (target ${target === Infinity ? "reported only" : `≤ ${target} ${unit}`})${met ? "" : "  MISSED"}`);
  }
}
await browser.close();
process.exit(status);

// The page in the system's Chromium, headless, served as static files by a
// small server without any special headers: simulated updates end to end,
// and the WebHID backend against a stand-in of navigator.hid that bridges to
// the simulated controller (a module of its own, which the page does not
// ship: the server gives it under /test/). Every wait is bounded; no test
// waits for real time to pass (the simulated updates run on ?clock=virtual,
// a wait that must run out on the browser's clock that the test moves).
// The tests run one at a time (each suite's concurrency is 1), on Node 18
// and later.
//
//   node --test tests/web/page.test.mjs    (ZARVO_PAGE_DIR: the built page, default build-web/page)
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const require = createRequire(path.join(root, "web/package.json"));
const { chromium } = require("playwright-core");

const pageDir = path.resolve(process.env.ZARVO_PAGE_DIR || path.join(root, "build-web/page"));
const testDir = path.join(path.dirname(pageDir), "page-test");
const sample = (name) => path.join(root, "samples", name);
const standIn = [await readFile(path.join(testDir, "zarvo-bridge.js"), "utf8"),
  await readFile(path.join(here, "hid-standin.js"), "utf8")].join("\n");
const axeScript = require.resolve("axe-core/axe.min.js");
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".css": "text/css",
  ".json": "application/json", ".webmanifest": "application/manifest+json", ".png": "image/png" };
// A name of the local network that is no secure context, unlike localhost.
const lanName = "zarvo.test";

let server;
let browser;
let origin;

before(async () => {
  // As a static server that sends a file's precompressed .gz beside it to a
  // browser that takes gzip (nginx's gzip_static). /test/frame.html shows the
  // page in a frame of the origin it is given.
  server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://x");
    let name = decodeURIComponent(url.pathname).replace(/^\/+/, "") || "index.html";
    if (name === "test/frame.html") {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<!doctype html><title>frame</title><iframe src="${url.searchParams.get("src")}"></iframe>`);
      return;
    }
    const folder = name.startsWith("test/") ? testDir : pageDir;
    if (folder === testDir) name = name.slice("test/".length);
    const file = path.resolve(folder, name);
    try {
      if (!file.startsWith(folder + path.sep)) throw new Error("outside");
      const headers = { "Content-Type": types[path.extname(file)] || "application/octet-stream" };
      let body;
      if (/\bgzip\b/.test(request.headers["accept-encoding"] || "")) {
        body = await readFile(`${file}.gz`).catch(() => null);
        if (body) headers["Content-Encoding"] = "gzip";
      }
      body = body || await readFile(file);
      response.writeHead(200, headers);
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://localhost:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: process.env.ZARVO_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", `--host-resolver-rules=MAP ${lanName} 127.0.0.1`],
    timeout: 30000,
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Until the page's module has started (or failed to).
const pageReady = (page) => page.waitForFunction(() => window.zarvoPage &&
  (window.zarvoPage.state.ready || window.zarvoPage.state.error || window.zarvoPage.state.problem), null, { timeout: 15000 });

// A fresh page at that address, in a context of its own unless given one
// (pages of one context are tabs of one browser profile); with hid: the
// stand-in in place of navigator.hid.
// clock: the browser's clock in the test's hands (it runs on by itself
// until the test moves it).
async function open(query, { locale = "en-US", hid = null, noHid = false, noLocks = false, context = null,
  clock = false, at = origin } = {}) {
  context = context || await browser.newContext({ locale });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  if (hid) await page.addInitScript(`window.zarvoStandInSetup = ${JSON.stringify(hid)};\n${standIn}`);
  if (noHid) await page.addInitScript(() => Object.defineProperty(navigator, "hid", { value: undefined }));
  if (noLocks) await page.addInitScript(() => Object.defineProperty(navigator, "locks", { value: undefined }));
  await page.goto(`${at}/index.html${query}`, { timeout: 15000 });
  await pageReady(page);
  const state = () => page.evaluate(() => window.zarvoPage.state);
  const until = (predicate, timeout = 30000) => page.waitForFunction(predicate, null, { timeout, polling: 20 });
  return { page, context, errors, state, until };
}

// With ZARVO_PAGE_SHOTS (a folder): a picture of the page as it stands, for the README.
async function shoot(view, name) {
  if (process.env.ZARVO_PAGE_SHOTS) await view.page.screenshot({ path: `${process.env.ZARVO_PAGE_SHOTS}/${name}` });
}

async function openImage(view, name) {
  await view.page.setInputFiles("#imageInput", sample(name));
  await view.until(() => window.zarvoPage.state.fields.crc, 10000);
}

// Presses OK on each message box as it comes (but those that leave matches:
// they must close by themselves) until the run has told its end.
async function closeBoxesUntilEnded(view, timeout = 30000, leave = null) {
  const deadline = Date.now() + timeout;
  for (;;) {
    await view.page.waitForFunction((pattern) => {
      const { state } = window.zarvoPage;
      const boxes = [...document.querySelectorAll("#boxes .box")];
      return state.ended || state.error || boxes.some((box) => !pattern || !new RegExp(pattern).test(box.textContent));
    }, leave && leave.source, { timeout: Math.max(1, deadline - Date.now()), polling: 20 });
    const state = await view.state();
    if (state.ended || state.error) return state;
    await view.page.evaluate((pattern) => {
      const box = [...document.querySelectorAll("#boxes .box")]
        .find((candidate) => !pattern || !new RegExp(pattern).test(candidate.textContent));
      box.querySelector("button").click();
    }, leave && leave.source);
  }
}

// Reaches the run's end; fails at once on a script error in the page.
async function runToEnd(view, timeout = 30000, leave = null) {
  await view.until(() => window.zarvoPage.state.buttons.update, 15000);
  await view.page.click("#update");
  const state = await closeBoxesUntilEnded(view, timeout, leave);
  assert.deepEqual(view.errors, []);
  assert.equal(state.error, "");
  assert.equal(await view.page.locator("#boxes .box").count(), 0, "every box is closed at the end");
  return state;
}

// The honest end: the controller came back, was asked its version and
// reports the image's; the status line says so.
function assertConfirmed(state) {
  const { code, reason, confirmed, holds, version } = state.ended;
  assert.deepEqual({ code, reason, confirmed, holds }, { code: "ok", reason: "", confirmed: true, holds: "new-image" },
    JSON.stringify(state.ended));
  assert.ok(version, "the controller told its version");
  assert.equal(version, state.fields.deviceVersion, "the version box shows what it reports");
  const restarted = state.phases.lastIndexOf("restarting");
  assert.ok(restarted >= 0 && state.phases.lastIndexOf("confirming") > restarted, state.phases.join(" "));
  assert.ok(state.status.includes(version), `status line: ${state.status}`);
}

// Progress rises to the end of the payload before the success resets it.
function assertProgressRan(state) {
  const top = state.progressSeen.indexOf(Math.max(...state.progressSeen));
  assert.ok(state.progressSeen[top] >= 99, `progress reached ${state.progressSeen[top]}`);
  const rising = state.progressSeen.slice(0, top + 1);
  assert.deepEqual(rising, [...rising].sort((a, b) => a - b));
}

describe("simulated controller in the page", { concurrency: 1 }, () => {
  it("updates a switching KindE end to end: fields, phases, progress, success text", async () => {
    const view = await open("?simulate=KindE&clock=virtual");
    await openImage(view, "loader-4104.dat");
    const opened = await view.state();
    assert.equal(opened.fields.fileName, "loader-4104.dat", "the file's own name, no folder of the module's");
    assert.match(opened.fields.crc, /^[0-9A-F]{1,8}$/);
    assert.match(opened.fields.imageVersion, /^v\d+\.\d\d/);
    await view.until(() => window.zarvoPage.state.fields.deviceVersion, 10000);
    const state = await runToEnd(view);
    assertConfirmed(state);
    for (const phase of ["switching", "waiting", "erasing", "writing", "finishing"]) assert.ok(state.phases.includes(phase));
    assertProgressRan(state);
    assert.equal(state.boxes.length, 1);
    assert.equal(state.boxes[0].failure, false);
    assert.equal(state.boxes[0].text.trim(), "Updated successful!");
    assert.equal(await view.page.isVisible("#success"), true);
    assert.equal(await view.page.textContent("#title"), "Zarvo v1.02");
    // The dialog's labels, each found by its control's name.
    assert.deepEqual(await view.page.$$eval(".fields .label", (labels) => labels.map((label) => label.textContent)),
      ["UFW File：", "UFW CRC32：", "UFW Version：", "Controller Version："]);
    assert.equal(await view.page.textContent("#update"), "Update");
    assert.match(await view.page.textContent("#tip"), /^Tip: \n1\. .+\n2\. .+$/);
    assert.equal(await view.page.getAttribute("html", "lang"), "en");
    // While it waited for the loader, the title said so with the time left.
    assert.ok(state.titles.some((title) => /waiting for the controller in its update mode, \d+ s left$/.test(title)),
      JSON.stringify(state.titles));
    await view.context.close();
  });

  // Every identity with the sample that the page chooses for it at first
  // (the module's table says which): its loader takes it.
  for (const [kind, image] of [["KindA", "ufw.dat"], ["KindB", "loader-4102.dat"], ["KindC", "loader-4102.dat"],
    ["KindD", "loader-4103.dat"], ["KindE", "loader-4104.dat"], ["KindF", "loader-4105.dat"],
    ["KindG", "loader-4104.dat"], ["KindU", "ufw.dat"]])
  it(`updates ${kind} end to end with the sample chosen for it, ${image}`, async () => {
    const view = await open(`?simulate=${kind}&clock=virtual`);
    assert.equal(await view.page.inputValue("#sample"), image);
    await view.page.click("#openSample");
    await view.until(() => window.zarvoPage.state.fields.crc, 10000);
    assert.equal((await view.state()).fields.fileName, image);
    const state = await runToEnd(view, 30000, /^\s*\d\. /);
    assertConfirmed(state);
    assertProgressRan(state);
    assert.equal(state.success, true);
    assert.equal(state.boxes.at(-1).text.trim(), "Updated successful!");
    // KindB's user is asked to enter the loader by hand first.
    assert.equal(state.boxes.length, kind === "KindB" ? 2 : 1);
    await view.context.close();
  });

  it("tries the module's identity without a controller, offering every bundled sample", async () => {
    const view = await open("");
    await view.page.click("#trySimulated");
    await view.page.waitForURL(/\?simulate=/, { timeout: 15000 });
    await pageReady(view.page);
    assert.equal(new URL(view.page.url()).searchParams.get("simulate"), "KindE");
    const offered = await view.page.$$eval("#sample option", (options) => options.map((option) => option.value));
    const bundled = (await readdir(path.join(root, "samples"))).filter((name) => name.endsWith(".dat")).sort();
    assert.deepEqual([...offered].sort(), bundled);
    assert.equal(await view.page.inputValue("#sample"), "loader-4104.dat");
    assert.equal((await view.state()).error, "");
    await view.context.close();
  });

  it("updates KindU with the Chinese texts for a zh-CN browser", async () => {
    const view = await open("?simulate=KindU&clock=virtual", { locale: "zh-CN" });
    await openImage(view, "ufw.dat");
    const state = await runToEnd(view);
    assertConfirmed(state);
    assert.ok(state.phases.includes("writing") && state.phases.includes("verifying"));
    assertProgressRan(state);
    assert.match(await view.page.textContent("#mode"), /模拟/);
    // Every text the page owns is Chinese, the labels of the dialog too, and
    // the page says which language it is in.
    assert.equal(await view.page.getAttribute("html", "lang"), "zh-CN");
    const owned = await view.page.$$eval(".fields .label, #tip, #update, #success, #trySimulated, #openSample, #dropText, #final",
      (elements) => elements.map((element) => element.textContent));
    for (const text of owned) assert.match(text, /[\u4e00-\u9fff]/, `not Chinese: ${text}`);
    assert.match(await view.page.textContent("#final"), new RegExp(`^完成：手柄现在的版本是 ${state.ended.version.replace(/\./g, "\\.")}`));
    assert.equal(await view.page.getAttribute("#progress", "aria-label"), "升级进度");
    await view.context.close();
  });

  for (const [locale, words] of [["en-US", /^Firmware update failure\n/], ["zh-CN", /[\u4e00-\u9fff]/]])
  it(`tells a refused image in a failure box in ${locale} and gives the buttons back`, async () => {
    const view = await open("?simulate=KindE&clock=virtual", { locale });
    await openImage(view, "ufw.dat");
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    await view.page.click("#update");
    // The box holds the run's end until the user has closed it.
    await view.page.waitForSelector("#boxes .box.failure", { timeout: 15000 });
    assert.equal((await view.state()).ended, null);
    const state = await closeBoxesUntilEnded(view);
    assert.equal(state.ended.code, "image-refused");
    assert.equal(state.boxes.length, 1);
    assert.equal(state.boxes[0].failure, true);
    assert.match(state.boxes[0].text, words);
    assert.deepEqual(state.buttons, { update: true, open: true });
    assert.ok(!state.phases.includes("switching"), "nothing was sent that changes the controller");
    await view.context.close();
  });

  // Only the loader's usual code disagrees (a KindF's loader usually reports
  // 0x4105): the page asks before the switch, "No" first. "No" sends
  // nothing and shows no failure box; "Yes" switches, and the loader's own
  // code decides (this one reports 0x4105: refused after the switch).
  for (const [locale, pattern] of [["en-US", /usually reports 0x4105/], ["zh-CN", /通常报告 0x4105/]])
  it(`asks before the switch for an image of another product code in ${locale}`, async () => {
    for (const answer of ["no", "yes"]) {
      const view = await open("?simulate=KindF&clock=virtual", { locale });
      await openImage(view, "loader-4102.dat");
      await view.until(() => window.zarvoPage.state.buttons.update, 15000);
      await view.page.click("#update");
      await view.page.waitForSelector("#boxes .box.question", { timeout: 15000 });
      const asked = await view.state();
      assert.equal(asked.boxes.length, 1);
      assert.match(asked.boxes[0].text, pattern);
      assert.match(asked.boxes[0].text, /0x4102/);
      assert.equal(await view.page.evaluate(() => document.activeElement.dataset.answer), "no");
      await shoot(view, `page-question-${locale}.png`);
      await view.page.click(`#boxes .box.question button[data-answer="${answer}"]`);
      const state = await closeBoxesUntilEnded(view);
      assert.equal(state.ended.code, "image-refused");
      if (answer === "no") {
        assert.ok(!state.phases.includes("switching"), "nothing was sent that changes the controller");
        assert.equal(state.boxes.length, 1, "no failure box repeats the user's answer");
      } else {
        assert.ok(state.phases.includes("switching"));
        assert.match(state.ended.reason, /the loader is 0x4105/);
      }
      assert.deepEqual(view.errors, []);
      await view.context.close();
    }
  });

  // "Open" checks the file at once: a file that is no image is refused
  // with a box, no version is shown and "Update" stays disabled.
  for (const [locale, words] of [["en-US", /too short to be a firmware image/], ["zh-CN", /该文件太短/]])
  it(`refuses a file that is no image at Open in ${locale}`, async () => {
    const view = await open("?simulate=KindC&clock=virtual", { locale });
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    await view.page.setInputFiles("#imageInput",
      { name: "ten.dat", mimeType: "application/octet-stream", buffer: Buffer.alloc(10, 0x41) });
    await view.page.waitForSelector("#boxes .box.failure", { timeout: 15000 });
    const state = await view.state();
    assert.match(state.boxes[0].text, words);
    await shoot(view, `page-refused-at-open-${locale}.png`);
    assert.equal(state.fields.imageVersion || "", "");
    assert.equal(state.buttons.update, false);
    assert.equal(state.ended, null, "no run started");
    assert.deepEqual(view.errors, []);
    await view.context.close();
  });

  // The status line under the bar says what the module's events say, in
  // order: the switch, the wait with its time left, the percentage written,
  // the restart, and the confirmed end with the version the controller reports.
  for (const [locale, lines] of [
    ["en-US", {
      switching: /^Asking the controller into its update mode$/,
      waiting: /^Waiting for the controller in its update mode: \d+ s left$/,
      writing: /^Writing (\d+) %; do not unplug the controller$/,
      restarting: /^Waiting for the controller to restart: \d+ s left$/,
      end: /^Confirmed: the controller reports (v\d+\.\d\d)$/,
    }],
    ["zh-CN", {
      switching: /^正在请求手柄进入升级模式$/,
      waiting: /^正在等待手柄进入升级模式，剩余 \d+ 秒$/,
      writing: /^正在写入 (\d+)%，请勿拔出手柄$/,
      restarting: /^正在等待手柄重新启动，剩余 \d+ 秒$/,
      end: /^已确认：手柄报告版本 (v\d+\.\d\d)$/,
    }]])
  it(`tells the run on the status line in ${locale}`, async () => {
    const view = await open("?simulate=KindE&clock=virtual", { locale });
    await openImage(view, "loader-4104.dat");
    const state = await runToEnd(view);
    assertConfirmed(state);
    const seen = state.statusSeen;
    const order = ["switching", "waiting", "writing", "restarting", "end"]
      .map((name) => seen.findIndex((line) => lines[name].test(line)));
    assert.ok(order.every((at) => at >= 0), JSON.stringify(seen));
    assert.deepEqual(order, [...order].sort((a, b) => a - b), JSON.stringify(seen));
    const written = seen.map((line) => lines.writing.exec(line)).filter(Boolean).map((match) => Number(match[1]));
    assert.ok(written.length > 10, `${written.length} percentages`);
    assert.deepEqual(written, [...written].sort((a, b) => a - b));
    assert.ok(written.at(-1) >= 99, `writing ended at ${written.at(-1)} %`);
    assert.equal(state.percents.at(-1), written.at(-1));
    assert.ok(state.timesLeft.length > 0, "the wait told its time left");
    assert.equal(lines.end.exec(state.status)[1], state.ended.version);
    // The line shown is the last told, and screen readers hear it.
    assert.equal(await view.page.textContent("#status"), state.status);
    assert.equal(await view.page.getAttribute("#status", "aria-live"), "polite");
    await view.context.close();
  });

  // A controller that restarts with the version it had: written, not
  // confirmed. The failure box says so and keeps the details in a part the
  // user opens; no success is shown, and the buttons come back.
  for (const [locale, texts] of [
    ["en-US", { line: /^Written; not confirmed: it reports (v\d+\.\d\d)$/, summary: "Details", code: /\nCode: not-confirmed$/ }],
    ["zh-CN", { line: /^已写入，未确认：手柄报告版本 (v\d+\.\d\d)$/, summary: "详细信息", code: /\n代码：not-confirmed$/ }]])
  it(`tells an update that the controller does not confirm in ${locale}, with details`, async () => {
    const view = await open("?simulate=KindE:keep-version&clock=virtual", { locale });
    await openImage(view, "loader-4104.dat");
    await view.until(() => window.zarvoPage.state.fields.deviceVersion && window.zarvoPage.state.buttons.update, 15000);
    const before = (await view.state()).fields.deviceVersion;
    await view.page.click("#update");
    const box = view.page.locator("#boxes .box.failure");
    await box.waitFor({ timeout: 30000 });
    assert.equal(await box.locator("summary").textContent(), texts.summary);
    assert.equal(await box.locator("details pre").isVisible(), false, "the details are closed at first");
    await box.locator("summary").click();
    assert.equal(await box.locator("details pre").isVisible(), true);
    const details = await box.locator("details pre").textContent();
    assert.match(details, texts.code);
    await shoot(view, `page-not-confirmed-${locale}.png`);
    const state = await closeBoxesUntilEnded(view);
    assert.deepEqual(view.errors, []);
    const { code, confirmed, version } = state.ended;
    assert.deepEqual({ code, confirmed, version }, { code: "not-confirmed", confirmed: false, version: before });
    assert.ok(state.phases.includes("confirming"), state.phases.join(" "));
    assert.equal(state.boxes.length, 1);
    assert.match(state.boxes[0].text, texts.line);
    assert.equal(state.boxes[0].details.trim(), details);
    assert.match(state.status, texts.line);
    assert.equal(state.success, false);
    assert.equal(await view.page.isHidden("#success"), true);
    assert.deepEqual(state.buttons, { update: true, open: true });
    await view.context.close();
  });

  // Faults of the simulated controller, as the page shows them: a chunk sent
  // again on the status line, a refusal with its chain of steps in the
  // details, a controller that does not come back after its restart.
  for (const [spelling, image, check] of [
    ["KindE:lose-answer=3", "loader-4104.dat", (state) => {
      assertConfirmed(state);
      assert.deepEqual(state.retries.map(({ chunk, attempt }) => [chunk, attempt]), [[3, 2]]);
      assert.ok(state.statusSeen.some((line) => /^Chunk 3 not confirmed, trying again \(2 of \d+\)$/.test(line)),
        JSON.stringify(state.statusSeen));
    }],
    ["KindE:refuse-chunk=5", "loader-4104.dat", (state) => {
      const { code, confirmed, holds, chain } = state.ended;
      assert.deepEqual({ code, confirmed, holds }, { code: "controller-refused", confirmed: false, holds: "loader-erased" });
      assert.match(chain[0], /^writing chunk 5 at 0x[0-9A-F]{8}$/);
      assert.match(chain.at(-1), /0x00EE/);
      const box = state.boxes.at(-1);
      assert.ok(box.failure);
      for (const step of chain) assert.ok(box.details.includes(step), box.details);
      assert.match(box.details, /firmware erased/);
      assert.equal(state.fields.deviceVersion, "in its update mode");
      assert.match(state.status, /^The update failed\. /);
    }],
    ["KindU:never-back", "ufw.dat", (state) => {
      const { code, confirmed, version } = state.ended;
      assert.deepEqual({ code, confirmed, version }, { code: "not-confirmed", confirmed: false, version: "" });
      assert.equal(state.status, "Written; not confirmed: it did not come back within 15 s");
      assert.equal(state.boxes.at(-1).failure, true);
      assert.equal(state.success, false);
    }]])
  it(`shows ${spelling}'s run as it goes and ends`, async () => {
    const view = await open(`?simulate=${spelling}&clock=virtual`);
    await openImage(view, image);
    const state = await runToEnd(view);
    check(state);
    await view.context.close();
  });

  // Counted, not timed: the browser paints between the run's steps, so the
  // bar is seen at many places on its way, not only at its start and end.
  it("keeps the page painting during an update in real time", async () => {
    const view = await open("?simulate=KindE");
    await openImage(view, "loader-4104.dat");
    await view.page.evaluate(() => {
      window.paintedProgress = [];
      const frame = () => {
        window.paintedProgress.push(window.zarvoPage.state.progress);
        if (!window.zarvoPage.state.ended) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    await view.page.click("#update");
    await view.until(() => window.zarvoPage.state.progress >= 50, 30000);
    if (process.env.ZARVO_PAGE_SCREENSHOT) await view.page.locator("body").screenshot({ path: process.env.ZARVO_PAGE_SCREENSHOT });
    assertConfirmed(await closeBoxesUntilEnded(view));
    const painted = await view.page.evaluate(() => window.paintedProgress);
    assert.ok(painted.length > 20, `${painted.length} frames`);
    const between = new Set(painted.filter((position) => position > 0 && position < 100));
    assert.ok(between.size >= 10, `frames showed the bar at ${[...between].join(", ")} on its way`);
    await view.context.close();
  });
});

describe("WebHID backend against a stand-in of navigator.hid", { concurrency: 1 }, () => {
  const identityFilters = async (view) => view.page.evaluate(() => {
    const { module } = window.zarvoPage;
    return module.zarvoTake(module._zarvo_describe()).identities
      .map(({ vendorId, productId, mode }) => ({ v: vendorId, p: productId, mode }));
  });

  it("connects, switches KindE into its loader, asks once for the loader and updates it", async () => {
    const view = await open("", { hid: { kind: "KindE" } });
    assert.equal(await view.page.isVisible("#connect"), true);
    assert.equal((await view.state()).buttons.update, false);
    await view.page.click("#connect");
    await openImage(view, "loader-4104.dat");
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    await view.page.click("#update");
    // The loader is a new device: the page asks for it, filtered to the loaders.
    await view.page.waitForSelector("#connectLoader:not([hidden])", { timeout: 15000 });
    assert.equal(await view.page.textContent("#connectLoader"), "Connect the controller in update mode");
    await view.page.click("#connectLoader");
    const state = await closeBoxesUntilEnded(view);
    assert.deepEqual(view.errors, []);
    assertConfirmed(state);
    assertProgressRan(state);
    assert.equal(await view.page.isHidden("#connectLoader"), true);

    const log = await view.page.evaluate(() => window.zarvoStandIn.log);
    const table = await identityFilters(view);
    const asPairs = (filters) => filters.map((f) => `${f.vendorId}:${f.productId}`).sort();
    assert.equal(log.requests.length, 2, JSON.stringify(log.requests));
    assert.deepEqual(asPairs(log.requests[0]), table.map((r) => `${r.v}:${r.p}`).sort());
    assert.deepEqual(asPairs(log.requests[1]), table.filter((r) => r.mode !== "application").map((r) => `${r.v}:${r.p}`).sort());
    // Unnumbered reports go as report 0 with the 64 bytes after it, the
    // numbered ones with their 63; the three devices were written to: the
    // controller, its loader and the controller back from its restart, asked
    // its version (the granted controller comes back without asking).
    const shapes = new Set(log.sent.map((s) => `${s.reportId}/${s.length}`));
    for (const shape of shapes) assert.ok(["0/64", "1/63", "129/63"].includes(shape), shape);
    assert.ok(shapes.has("0/64"));
    assert.equal(new Set(log.sent.map((s) => s.path)).size, 3);
    assert.ok(log.inputReports > 10);
    // The controller's leaving is told; the loader, not granted then, comes without a connect.
    assert.deepEqual(log.events[0], { type: "disconnect", vendorId: 0x7a04, productId: 0x4104 });
    const loaders = new Set(table.filter((r) => r.mode !== "application").map((r) => `${r.v}:${r.p}`));
    assert.ok(!log.events.some((e) => e.type === "connect" && loaders.has(`${e.vendorId}:${e.productId}`)));
    await view.context.close();
  });

  // The page's waits for a report end with the report, not with the read's
  // time-out: the version shows before the link's next turn after the
  // answer (the stand-in counts its turns; nothing is timed).
  for (const kind of ["KindA", "KindE", "KindD"])
  it(`shows ${kind}'s version as soon as its answer comes`, async () => {
    const view = await open("", { hid: { kind, grantAll: true } });
    await view.until(() => window.zarvoStandIn.log.versionSeen, 15000);
    const seen = await view.page.evaluate(() => window.zarvoStandIn.log.versionSeen);
    assert.match(seen.shown, /\d/);
    assert.equal(seen.poll, seen.lastInputPoll + 1,
      `the answer came in turn ${seen.lastInputPoll}, the version showed by turn ${seen.poll}`);
    assert.deepEqual(view.errors, []);
    await view.context.close();
  });

  it("takes a loader granted before without asking", async () => {
    const view = await open("", { hid: { kind: "KindE", grantAll: true } });
    await openImage(view, "loader-4104.dat");
    const state = await runToEnd(view);
    assertConfirmed(state);
    const log = await view.page.evaluate(() => window.zarvoStandIn.log);
    assert.equal(log.requests.length, 0);
    assert.equal(await view.page.isHidden("#connectLoader"), true);
    // The controller left, and its loader came as a connect of a loader identity.
    const table = await identityFilters(view);
    const modeOf = (e) => table.find((r) => r.v === e.vendorId && r.p === e.productId).mode;
    assert.deepEqual(log.events.slice(0, 2).map((e) => `${e.type} ${modeOf(e)}`), ["disconnect application", "connect loader"]);
    await view.context.close();
  });

  it("updates KindU, granted earlier, through the backend", async () => {
    const view = await open("", { hid: { kind: "KindU", grantAll: true } });
    await openImage(view, "ufw.dat");
    const state = await runToEnd(view, 60000);
    assertConfirmed(state);
    assertProgressRan(state);
    const log = await view.page.evaluate(() => window.zarvoStandIn.log);
    assert.ok(log.sent.every((s) => s.reportId === 0 || s.length === 63));
    await view.context.close();
  });

  it("refuses a second tab while the first updates, past its switch, and lets it update afterwards", async () => {
    const first = await open("", { hid: { kind: "KindE", grantAll: true } });
    const second = await open("", { hid: { kind: "KindE", grantAll: true }, context: first.context });
    for (const view of [first, second]) {
      await openImage(view, "loader-4104.dat");
      await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    }
    await first.page.click("#update");
    // The first tab's controller is in its loader now, under another path.
    await first.until(() => window.zarvoPage.state.phases.includes("writing"), 30000);
    const sentBefore = await second.page.evaluate(() => window.zarvoStandIn.log.sent.length);
    await second.page.click("#update");
    const refused = await closeBoxesUntilEnded(second, 15000);
    assert.equal((await first.state()).ended, null, "the first tab was still updating");
    assert.deepEqual([refused.ended.code, refused.ended.reason, refused.ended.confirmed, refused.ended.holds],
      ["busy", "the controller is being updated by another program", false, "unchanged"]);
    assert.equal(refused.boxes.length, 1);
    assert.equal(refused.boxes[0].failure, true);
    assert.equal(refused.boxes[0].text, "Firmware update failure\n\nAnother program is updating this controller.");
    assert.equal(refused.buttons.update, false);
    assert.equal(await second.page.evaluate(() => window.zarvoStandIn.log.sent.length), sentBefore, "nothing was sent");

    assertConfirmed(await closeBoxesUntilEnded(first));
    // The first tab asks the controller that came back for its version, a
    // moment's use of the lock too; then the lock is free.
    await first.until(() => window.zarvoStandIn.log.events.filter((e) => e.type === "connect").length >= 2, 15000);
    await second.page.waitForFunction(async () => (await navigator.locks.query()).held.length === 0, null,
      { timeout: 15000, polling: 20 });
    // The refused tab, reloaded, updates.
    await second.page.reload({ timeout: 15000 });
    await pageReady(second.page);
    await openImage(second, "loader-4104.dat");
    await second.until(() => window.zarvoPage.state.fields.deviceVersion, 15000);
    assert.notEqual((await second.state()).fields.deviceVersion, "in use elsewhere");
    const state = await runToEnd(second);
    assertConfirmed(state);
    assert.deepEqual(first.errors, []);
    await first.context.close();
  });

  it("shows a tab opened during another's update the controller in use, with Update off", async () => {
    const first = await open("", { hid: { kind: "KindU", grantAll: true } });
    await openImage(first, "ufw.dat");
    await first.until(() => window.zarvoPage.state.buttons.update, 15000);
    await first.page.click("#update");
    await first.until(() => window.zarvoPage.state.phases.includes("writing"), 30000);
    const second = await open("", { hid: { kind: "KindU", grantAll: true }, context: first.context });
    await second.until(() => window.zarvoPage.state.fields.deviceVersion, 15000);
    const seen = await second.state();
    assert.equal((await first.state()).ended, null, "the first tab was still updating");
    assert.equal(seen.fields.deviceVersion, "in use elsewhere");
    assert.equal(seen.buttons.update, false);
    assertConfirmed(await closeBoxesUntilEnded(first, 60000));
    await first.context.close();
  });

  it("updates without a lock where the browser has none", async () => {
    const view = await open("", { hid: { kind: "KindE", grantAll: true }, noLocks: true });
    await openImage(view, "loader-4104.dat");
    assertConfirmed(await runToEnd(view));
    await view.context.close();
  });

  it("names the browsers that have WebHID when this one has none", async () => {
    const view = await open("", { noHid: true });
    const text = await view.page.textContent("#problem");
    assert.equal(await view.page.isVisible("#problem"), true);
    assert.equal((await view.state()).problem, "noWebHid");
    for (const name of ["Chrome", "Edge", "Opera"]) assert.ok(text.includes(name), name);
    assert.equal(await view.page.isHidden("#connect"), true);
    await view.context.close();
  });
});

// axe-core's findings on the page as it stands: [] when it finds no fault.
async function accessibilityFaults(page) {
  await page.addScriptTag({ path: axeScript });
  return page.evaluate(async () => (await window.axe.run(document)).violations
    .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(" ")).join(", ")}`));
}

describe("the page in a user's hands", { concurrency: 1 }, () => {
  // The grant step for the loader, and while the controller is in neither
  // state it started in nor a finished one: the page's buttons that leave
  // are off, leaving asks, and the end names the version it reports now.
  for (const [locale, texts] of [
    ["en-US", { why: /is a new USB device, so it asks once more/, left: /^\d+ s left$/, final: /^Done: the controller now reports (v\d+\.\d\d)\.$/ }],
    ["zh-CN", { why: /这是一个新的 USB 设备/, left: /^剩余 \d+ 秒$/, final: /^完成：手柄现在的版本是 (v\d+\.\d\d)。$/ }]])
  it(`guides the grant of the loader and guards leaving in ${locale}`, async () => {
    const view = await open("", { hid: { kind: "KindE" }, locale });
    await view.page.click("#connect");
    await openImage(view, "loader-4104.dat");
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    assert.equal((await view.state()).changesController, false);
    await view.page.click("#update");
    await view.page.waitForSelector("#grantStep:not([hidden])", { timeout: 15000 });
    await view.until(() => document.getElementById("grantTimeLeft").textContent, 15000);
    assert.match(await view.page.textContent("#grantWhy"), texts.why);
    assert.match(await view.page.textContent("#grantTimeLeft"), texts.left);
    assert.equal(await view.page.isVisible("#doNotUnplug"), true);
    for (const name of ["#trySimulated", "#identity", "#connect"]) assert.equal(await view.page.isDisabled(name), true, name);
    await shoot(view, `page-grant-${locale}.png`);
    // Closing the tab asks (the browser's question); staying keeps the run.
    const asked = new Promise((resolve) => {
      view.page.once("dialog", (dialog) => { resolve(dialog.type()); dialog.dismiss(); });
      view.page.once("close", () => resolve("closed without asking"));
    });
    await view.page.close({ runBeforeUnload: true });
    assert.equal(await asked, "beforeunload");
    assert.equal(view.page.isClosed(), false);
    await view.page.click("#connectLoader");
    const state = await closeBoxesUntilEnded(view);
    assertConfirmed(state);
    assert.equal(await view.page.evaluate(() => document.getElementById("progress").value), 100);
    assert.equal(await view.page.textContent("#percent"), "100 %");
    const final = texts.final.exec(await view.page.textContent("#final"));
    assert.equal(final && final[1], state.ended.version);
    assert.equal(await view.page.isHidden("#doNotUnplug"), true);
    assert.equal(await view.page.isDisabled("#trySimulated"), false);
    await shoot(view, `page-final-${locale}.png`);
    assert.deepEqual(view.errors, []);
    // Nothing to guard any more: the tab closes without a question.
    let question = false;
    view.page.once("dialog", (dialog) => { question = true; dialog.dismiss(); });
    await view.page.close({ runBeforeUnload: true });
    await view.page.waitForEvent("close", { timeout: 5000 }).catch(() => {});
    assert.equal(question, false);
    assert.equal(view.page.isClosed(), true);
    await view.context.close();
  });

  // The wait for the loader runs out on the grant (the browser's clock moved
  // past it): the page says the controller waits in its update mode, and
  // "Connect" then "Update" carry on.
  for (const [locale, missed] of [["en-US", /^The controller is waiting in its update mode/], ["zh-CN", /^手柄正在升级模式中等待/]])
  it(`tells a grant that came too late as such, and carries on after Connect, in ${locale}`, async () => {
    const view = await open("", { hid: { kind: "KindE" }, locale, clock: true });
    await view.page.click("#connect");
    await openImage(view, "loader-4104.dat");
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    await view.page.click("#update");
    await view.page.waitForSelector("#grantStep:not([hidden])", { timeout: 15000 });
    await view.page.clock.fastForward(61000);
    const box = view.page.locator("#boxes .box.failure");
    await box.waitFor({ timeout: 15000 });
    assert.match(await box.locator("p").textContent(), missed);
    assert.doesNotMatch(await box.locator("p").textContent(), /did not come back/);
    await shoot(view, `page-grant-missed-${locale}.png`);
    const ended = await closeBoxesUntilEnded(view);
    assert.equal(ended.ended.code, "not-back");
    await view.until(() => window.zarvoPage.state.notice === "grantMissed", 5000);
    assert.equal(await view.page.isHidden("#grantStep"), true);
    assert.equal(await view.page.isDisabled("#connect"), false);
    await view.page.click("#connect");
    await view.until(() => window.zarvoPage.state.buttons.update && window.zarvoPage.state.notice === "", 15000);
    const state = await runToEnd(view);
    assertConfirmed(state);
    await view.context.close();
  });

  // Where the page cannot reach a controller it says why in one sentence
  // and shows no dialog that would pretend to work.
  for (const [where, problem, words, reach] of [
    ["over plain http on a name of the network", "insecure", /open this page over https/,
      async () => open("", { at: `http://${lanName}:${new URL(origin).port}` })],
    ["from a file", "fileUrl", /cannot run from a file/, async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.goto(`file://${pageDir}/index.html`);
      await pageReady(page);
      return { page, context, errors, state: () => page.evaluate(() => window.zarvoPage.state) };
    }],
    ["in a frame of another site", "frame", /inside another site/, async () => {
      const context = await browser.newContext();
      const top = await context.newPage();
      const errors = [];
      top.on("pageerror", (error) => errors.push(error.message));
      const other = `http://127.0.0.1:${new URL(origin).port}`;
      await top.goto(`${other}/test/frame.html?src=${encodeURIComponent(`${origin}/index.html`)}`);
      const frame = await (await top.waitForSelector("iframe")).contentFrame();
      await pageReady(frame);
      return { page: frame, context, errors, state: () => frame.evaluate(() => window.zarvoPage.state) };
    }]])
  it(`says what to do when opened ${where}`, async () => {
    const view = await reach();
    const state = await view.state();
    assert.equal(state.problem, problem);
    assert.match(await view.page.textContent("#problem"), words);
    assert.equal(await view.page.isVisible("#problem"), true);
    assert.equal(await view.page.isHidden("#dialog"), true);
    assert.equal(await view.page.isHidden("#connect"), true);
    assert.deepEqual(view.errors, []);
    await view.context.close();
  });

  // The page's module catches no exception: a throw aborts it, and every
  // later call into it fails. The page says so instead of standing still.
  for (const [locale, told] of [["en-US", /^The page stopped working \(unreachable\)\. If an update was going on, do not unplug/],
                                ["zh-CN", /^页面已停止工作（unreachable）。如果升级正在进行，请不要拔下手柄/]])
  it(`tells a module that stopped working in ${locale}`, async () => {
    const view = await open("?simulate=KindE&clock=virtual", { locale });
    await openImage(view, "loader-4104.dat");
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    await view.page.evaluate(() => {
      window.zarvoPage.module.ccall = () => Promise.reject(new WebAssembly.RuntimeError("unreachable"));
    });
    // The page's next turn of the module (its timer ticks) meets the failure.
    await view.until(() => window.zarvoPage.state.problem === "brokeOff", 5000);
    assert.match(await view.page.textContent("#problem"), told);
    assert.equal(await view.page.isHidden("#dialog"), true, "no dialog that looks as if it still worked");
    await view.context.close();
  });

  it("tells a chooser closed without a controller, no controller, and one that has gone", async () => {
    const view = await open("", { hid: { kind: "KindE", chooser: "cancel" } });
    await view.until(() => window.zarvoPage.state.notice === "noController", 5000);
    assert.match(await view.page.textContent("#notice"), /No controller is connected/);
    await view.page.click("#connect");
    await view.until(() => window.zarvoPage.state.notice === "chooserEmpty", 5000);
    assert.match(await view.page.textContent("#notice"), /No controller was chosen/);
    assert.equal((await view.state()).error, "");
    await view.context.close();

    const granted = await open("", { hid: { kind: "KindE", grantAll: true } });
    await granted.until(() => window.zarvoPage.state.fields.deviceVersion, 15000);
    assert.match(await granted.page.textContent("#deviceVersion"), /\d/);
    assert.equal(await granted.page.evaluate(() => window.zarvoStandIn.unplug()), true);
    await granted.until(() => window.zarvoPage.state.notice === "noController", 5000);
    assert.equal(await granted.page.textContent("#deviceVersion"), "", "no version of a controller that has gone");
    assert.deepEqual(granted.errors, []);
    await granted.context.close();
  });

  // A profile on disk (the browser installs nothing from a private one).
  it("works offline once opened, installs, and is served compressed", async () => {
    const profile = await mkdtemp(path.join(tmpdir(), "zarvo-page-profile-"));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.ZARVO_CHROMIUM || "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"], timeout: 30000 });
    const page = await context.newPage();
    const encodings = {};
    page.on("response", (response) => {
      const name = new URL(response.url()).pathname.split("/").pop();
      if (/^zarvo-update\.(js|wasm)$/.test(name)) encodings[name] = response.headers()["content-encoding"];
    });
    await page.goto(`${origin}/index.html?simulate=KindE&clock=virtual`);
    await pageReady(page);
    assert.deepEqual(encodings, { "zarvo-update.js": "gzip", "zarvo-update.wasm": "gzip" });
    await page.evaluate(() => navigator.serviceWorker.ready);
    const cdp = await context.newCDPSession(page);
    const { installabilityErrors } = await cdp.send("Page.getInstallabilityErrors");
    assert.deepEqual(installabilityErrors, []);
    await context.setOffline(true);
    await page.reload();
    await pageReady(page);
    const view = { page, context, errors: [], state: () => page.evaluate(() => window.zarvoPage.state),
      until: (predicate, timeout = 30000) => page.waitForFunction(predicate, null, { timeout, polling: 20 }) };
    page.on("pageerror", (error) => view.errors.push(error.message));
    await page.click("#openSample");
    await view.until(() => window.zarvoPage.state.fields.crc, 10000);
    assertConfirmed(await runToEnd(view));
    await context.close();
    await rm(profile, { recursive: true, force: true });
  });

  it("keeps the keyboard in a box, answers No on Escape, and passes the accessibility check", async () => {
    const start = await open("", { hid: { kind: "KindE" } });
    assert.deepEqual(await accessibilityFaults(start.page), []);
    await start.context.close();

    const view = await open("?simulate=KindF&clock=virtual");
    await openImage(view, "loader-4102.dat");
    await view.until(() => window.zarvoPage.state.buttons.update, 15000);
    await view.page.click("#update");
    await view.page.waitForSelector("#boxes .box.question", { timeout: 15000 });
    assert.deepEqual(await accessibilityFaults(view.page), []);
    const focused = () => view.page.evaluate(() => document.activeElement.dataset.answer || document.activeElement.id);
    const stops = [];
    for (let i = 0; i < 3; ++i) {
      await view.page.keyboard.press("Tab");
      stops.push(await focused());
    }
    assert.deepEqual(stops, ["yes", "no", "yes"]);
    await view.page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "no");
    await view.page.keyboard.press("Escape");
    const state = await closeBoxesUntilEnded(view);
    assert.equal(state.ended.code, "image-refused");
    assert.ok(!state.phases.includes("switching"), "Escape answered No: nothing was sent");
    assert.equal(await view.page.evaluate(() => document.activeElement.id), "update", "the focus is back where it was");
    assert.deepEqual(await accessibilityFaults(view.page), []);
    await view.context.close();
  });

  it("reaches every simulated identity from the page, and ships no test's module", async () => {
    const view = await open("");
    const offered = await view.page.$$eval("#identity option", (options) => options.map((option) => option.value));
    const table = await view.page.evaluate(() => {
      const { module } = window.zarvoPage;
      return module.zarvoTake(module._zarvo_describe()).identities.map(({ name }) => name);
    });
    assert.deepEqual(offered, table);
    await view.page.selectOption("#identity", "KindU");
    await view.page.click("#trySimulated");
    await view.page.waitForURL(/\?simulate=KindU/, { timeout: 15000 });
    await pageReady(view.page);
    assert.equal(await view.page.inputValue("#sample"), "ufw.dat");
    assert.equal(await view.page.evaluate(() => typeof window.zarvoPage.module._zarvo_bridge_plug), "undefined");
    for (const name of await readdir(pageDir))
      if (/\.(js|wasm)$/.test(name)) assert.ok(!(await readFile(path.join(pageDir, name))).includes("zarvo_bridge"), name);
    await view.context.close();
  });
});

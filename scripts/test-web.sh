#!/usr/bin/env bash
# Builds the page (scripts/build-web.sh) and runs its tests in the system's
# headless Chromium (tests/web/page.test.mjs): simulated updates of every
# identity and the WebHID backend against a stand-in of navigator.hid.
# ZARVO_PAGE_SCREENSHOT=docs/page.png also takes the README's picture of the
# page during an update; ZARVO_PAGE_SHOTS=docs its pictures of the question
# before a switch, of a file refused at "Open", of the unconfirmed end, of
# the grant step for the loader, of its time run out and of the final screen,
# in both languages.
set -euo pipefail
cd "$(dirname "$0")/.."
# The driver and the accessibility check at the versions web/package-lock.json
# pins (again when another is there).
versions() {
  node -e '
    const names = ["playwright-core", "axe-core"];
    const of = process.argv[1] === "pinned"
      ? (name) => require("./web/package-lock.json").packages[`node_modules/${name}`].version
      : (name) => { try { return require(`./web/node_modules/${name}/package.json`).version; } catch { return ""; } };
    console.log(names.map(of).join(" "));' "$1"
}
[ "$(versions installed)" = "$(versions pinned)" ] || (cd web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
bash scripts/build-web.sh
export ZARVO_PAGE_DIR="$PWD/${ZARVO_WEB_BUILD_DIR:-build-web}/page"
if [ -n "${ZARVO_PAGE_SCREENSHOT:-}" ]; then
  ZARVO_PAGE_SCREENSHOT=$(realpath -m "$ZARVO_PAGE_SCREENSHOT")
  export ZARVO_PAGE_SCREENSHOT
fi
if [ -n "${ZARVO_PAGE_SHOTS:-}" ]; then
  ZARVO_PAGE_SHOTS=$(realpath -m "$ZARVO_PAGE_SHOTS")
  export ZARVO_PAGE_SHOTS
fi
# One file, and its suites run one test at a time (each runs a browser context
# of its own). No --test-concurrency: Debian 12's Node 18 has no such option.
timeout 600 node --test tests/web/page.test.mjs

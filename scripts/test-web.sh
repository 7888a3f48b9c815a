#!/usr/bin/env bash
# Builds the page (scripts/build-web.sh) and runs its tests in the system's
# headless Chromium (tests/web/page.test.mjs): simulated updates of every
# identity and the WebHID backend against a stand-in of navigator.hid.
# ZARVO_PAGE_SCREENSHOT=docs/page.png also takes the README's picture of the
# page during an update.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules/playwright-core ] || (cd web && npm ci --no-audit --no-fund)
bash scripts/build-web.sh
export ZARVO_PAGE_DIR="$PWD/${ZARVO_WEB_BUILD_DIR:-build-web}/page"
if [ -n "${ZARVO_PAGE_SCREENSHOT:-}" ]; then
  ZARVO_PAGE_SCREENSHOT=$(realpath -m "$ZARVO_PAGE_SCREENSHOT")
  export ZARVO_PAGE_SCREENSHOT
fi
# One test at a time: each runs a browser context of its own.
timeout 600 node --test --test-concurrency=1 tests/web/page.test.mjs

#!/usr/bin/env bash
# Builds the page and measures its start-up in headless Chromium
# (bench/PageFigures.mjs): first paint, module started, bytes of a first
# load, with the module precompressed and without. Exits non-zero when a
# figure misses its target. Run it on an otherwise idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d web/node_modules/playwright-core ] || (cd web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
bash scripts/build-web.sh >/dev/null
ZARVO_PAGE_DIR="$PWD/${ZARVO_WEB_BUILD_DIR:-build-web}/page" node bench/PageFigures.mjs

#!/usr/bin/env bash
# The one list of Debian packages that building, running and testing need.
# Used by the README and by CI; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libhidapi-dev libudev-dev
  umockdev libumockdev-dev
  qt6-base-dev libgl-dev
  # Qt's own dialogs and buttons in Chinese.
  qt6-translations-l10n
  libcli11-dev nlohmann-json3-dev
  # The catalogue of our texts: xgettext, msgmerge, msgcmp (scripts/update-po.sh).
  gettext
  # scripts/fuzz.sh: clang with libFuzzer and the sanitizer runtimes.
  clang libclang-rt-14-dev
  # The Windows programs: cross compiler, and Wine with fonts for the tests.
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine fonts-wqy-microhei xvfb xauth
  # The benchmarks: GNU time reports a program's peak memory.
  time
  # A compiler cache for every build (scripts/test.sh).
  ccache
  # scripts/package.sh and its checks: the Debian packages (built from
  # debian/ by dpkg-buildpackage), the Windows installer and zip, the
  # validators of their metadata, hardening-check (devscripts) and
  # diffoscope for the reproducibility check.
  dpkg-dev debhelper devscripts diffoscope-minimal
  lintian nsis zip unzip appstream desktop-file-utils man-db bash-completion
  # The page (scripts/build-web.sh) and its tests in a real browser.
  emscripten chromium
)
# Node and npm drive the page's tests; a machine that has its own Node keeps it.
# Debian 12's own (Node 18) is enough: the pinned driver and the tests need no later one.
command -v npm >/dev/null || packages+=(nodejs npm)

# The page's test driver, at the version web/package-lock.json pins (it
# drives the system's Chromium and downloads no browser); installed again
# when another version is there.
install_page_driver() {
  local web pinned installed
  web="$(dirname "$0")/../web"
  pinned=$(cd "$web" && node -p 'require("./package-lock.json").packages["node_modules/playwright-core"].version')
  installed=$(cd "$web" && node -p 'try { require("./node_modules/playwright-core/package.json").version } catch { "" }')
  [ "$installed" = "$pinned" ] && return
  (cd "$web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_page_driver
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_page_driver

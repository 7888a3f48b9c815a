#!/usr/bin/env bash
# Builds the page with Emscripten into build-web/page/: index.html, the
# module (.js and .wasm), the stylesheet, the script and the sample images.
# Serve that folder with any static server, e.g.
#   cd build-web/page && python3 -m http.server 8000
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's Emscripten finds its own acorn module only through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
build=${ZARVO_WEB_BUILD_DIR:-build-web}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
emcmake cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_WERROR=ON "${launcher[@]}"
cmake --build "$build" -j"${ZARVO_JOBS:-1}"
echo "page: $build/page"

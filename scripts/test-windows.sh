#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64 and runs the
# tests under Wine, on a virtual X display for the dialog.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

dir=build-win
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON >/dev/null
cmake --build "$dir" -j "$(nproc)"

# Wine and its services run on the virtual display that the dialog uses.
xvfb-run -a bash scripts/wine-session.sh "$dir" \
  bash -c "cd '$dir' && ctest --output-on-failure -j $(nproc) --timeout 300"

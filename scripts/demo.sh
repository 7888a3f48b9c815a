#!/usr/bin/env bash
# The main job, with no hardware: builds the command line and updates a
# simulated KindE controller with a bundled sample image. The controller
# switches into its loader, comes back under another USB identity, and the
# tool carries on by itself to the end. Then three at once: two KindE and a
# KindG, side by side, each followed through its switch by its USB port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zarvo-update -j "$(nproc)"
./build/cli/zarvo-update --simulate KindE update samples/loader-4104.dat "$@"
./build/cli/zarvo-update --simulate KindE,KindE,KindG update samples/loader-4104.dat --all

#!/usr/bin/env bash
# Builds with warnings as errors and runs the whole suite, then builds and runs
# it once more under AddressSanitizer and UndefinedBehaviorSanitizer, and once
# more under ThreadSanitizer; runs each fuzz target for a bounded time; then
# cross-builds the Windows programs and runs their tests under Wine; builds the
# page with Emscripten and runs its tests in headless Chromium; last, makes
# the packages and installs, runs and removes each (scripts/test-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run_suite() {  # build-dir, extra cmake options...; $exclude: a ctest regex of tests left out
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 300 ${exclude:+-E "$exclude"})
}

run_suite build -DZARVO_BUILD_BENCH=ON  # the benchmarks are built, not run
echo "== again under AddressSanitizer and UndefinedBehaviorSanitizer =="
# The warnings were judged by the build above; GCC's extra flow analysis
# under the sanitizers only adds false "maybe uninitialized" reports. The Qt
# window is left out here to keep the run short.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DZARVO_SANITIZE=ON -DZARVO_WERROR=OFF -DZARVO_BUILD_GUI=OFF

echo "== again under ThreadSanitizer =="
# A report fails the test that made it. ThreadSanitizer cannot see the
# futex-based locks inside libraries not built for it and reports races within
# them, so these are left out:
# - the Qt window: Qt's file dialog, raster fill pool and QThread hand-overs;
# - the umockdev backend tests (hidapi.*): umockdev's GLib testbed thread.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 exclude='^hidapi\.' \
  run_suite build-tsan -DZARVO_TSAN=ON -DZARVO_WERROR=OFF -DZARVO_BUILD_GUI=OFF

echo "== fuzzing: each target for a bounded time, from its seeds and regressions =="
bash scripts/fuzz.sh

echo "== the Windows programs, under Wine =="
bash scripts/test-windows.sh

echo "== the page, in headless Chromium =="
bash scripts/test-web.sh

echo "== the packages: made from the builds above, checked, installed and removed =="
bash scripts/test-packages.sh

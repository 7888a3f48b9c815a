#!/usr/bin/env bash
# Builds with warnings as errors and runs the whole suite, then builds and runs
# it once more under AddressSanitizer and UndefinedBehaviorSanitizer, and once
# more under ThreadSanitizer; runs each fuzz target for a bounded time; then
# cross-builds the Windows programs and runs their tests under Wine; builds the
# page with Emscripten and runs its tests in headless Chromium; last, builds
# the Debian packages with dpkg-buildpackage (the suite once more, on that
# hardened build) and the Windows ones, checks them, builds them again in
# another folder to compare, and installs, runs and removes each
# (scripts/test-packages.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Every build below compiles through ccache (CMakeLists.txt, build-web.sh).
# Paths under the clone are hashed relative to it, and the build folder is not
# hashed, so a second clone or worktree on the same machine hits the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zarvo-ccache}
ccache --max-size=5G >/dev/null

# Each stage's wall time, printed at the end whether the run passed or not.
stage_names=() stage_seconds=()
stage_started=0 stage_current="install the packages"
stage() {
  stage_names+=("$stage_current") stage_seconds+=($((SECONDS - stage_started)))
  stage_current=$1 stage_started=$SECONDS
  echo "== $1 =="
}
print_stage_times() {
  local rc=$?
  stage_names+=("$stage_current") stage_seconds+=($((SECONDS - stage_started)))
  echo "== stage times (exit $rc) =="
  for i in "${!stage_names[@]}"; do
    printf '%6d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '%6d s  in all\n' "$SECONDS"
  ccache --show-stats 2>/dev/null | grep -iE 'hits|misses' | head -n 3 || true
}
trap print_stage_times EXIT

jobs=$(nproc)
run_suite() {  # build-dir, extra cmake options...; $exclude: a ctest regex of tests left out
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 300 ${exclude:+-E "$exclude"})
}

stage "build and run the suite"
run_suite build -DZARVO_BUILD_BENCH=ON  # the benchmarks are built, not run
stage "again under AddressSanitizer and UndefinedBehaviorSanitizer"
# The warnings were judged by the build above; GCC's extra flow analysis
# under the sanitizers only adds false "maybe uninitialized" reports. The Qt
# window is left out here to keep the run short.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DZARVO_SANITIZE=ON -DZARVO_WERROR=OFF -DZARVO_BUILD_GUI=OFF

stage "again under ThreadSanitizer"
# A report fails the test that made it. ThreadSanitizer cannot see the
# futex-based locks inside libraries not built for it and reports races within
# them, so these are left out:
# - the Qt window: Qt's file dialog, raster fill pool and QThread hand-overs;
# - the umockdev backend tests (hidapi.*): umockdev's GLib testbed thread.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 exclude='^hidapi\.' \
  run_suite build-tsan -DZARVO_TSAN=ON -DZARVO_WERROR=OFF -DZARVO_BUILD_GUI=OFF

stage "fuzzing: each target for a bounded time, from its seeds and regressions"
bash scripts/fuzz.sh

stage "the Windows programs, under Wine"
bash scripts/test-windows.sh

stage "the page, in headless Chromium"
bash scripts/test-web.sh

stage "the packages: built, checked, built again to compare, installed and removed"
bash scripts/test-packages.sh

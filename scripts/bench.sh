#!/usr/bin/env bash
# Measures the figures the tool is held to (transfer and update against the
# link's floor, CPU share, peak memory, CRC throughput, start-up, the peak
# memory of a replay of a trace of 10^6 events; several
# controllers side by side; a station's memory over 10 minutes of arrivals;
# the doctor with eight controllers on umockdev's fake nodes), each beside its target; then the Qt window's (its
# event loop during an update and an arrival, its start to first paint), on the
# offscreen platform unless there is a display; exits non-zero when one
# misses. Then the micro-benchmarks.
# Run it on an otherwise idle machine: the figures are real time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_BUILD_BENCH=ON >/dev/null
cmake --build build --target zarvo_figures zarvo_scale_figures zarvo_station_figures zarvo_doctor_figures zarvo_window_figures zarvo_bench -j "$(nproc)"
status=0
./build/bench/zarvo_figures || status=$?
./build/bench/zarvo_scale_figures || status=$?
./build/bench/zarvo_station_figures || status=$?
sh tests/hidapi/umockdev-run.sh ./build/bench/zarvo_doctor_figures || status=$?
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"; fi
./build/bench/zarvo_window_figures || status=$?
./build/bench/zarvo_bench --benchmark_min_time=0.2
exit $status

#!/usr/bin/env bash
# Records the traces in tests/traces/ again, from the simulated controller on
# the virtual clock: one per identity's update and per important failure.
# Run it after a change of the bytes on the wire that is meant, look at the
# difference (git diff tests/traces), and say in the commit why they changed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -d "$build" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target zarvo_cli_tests
ZARVO_RECORD_TRACES=1 "$build/tests/zarvo_cli_tests" --gtest_filter=Traces.EveryFixtureReplaysToItsEnd
echo "recorded: $(ls tests/traces/*.jsonl | wc -l) traces in tests/traces/"

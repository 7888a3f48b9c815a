#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, and runs each for a bounded time
# from its seed corpus (fuzz/corpus/<target>) and the inputs that once crashed
# it (fuzz/regressions/<target>). New corpus entries go to a scratch folder,
# never into the repository. Exits non-zero when a target finds a crash, a leak
# or a time-out, and prints where the input that did it was saved.
#
#   ZARVO_FUZZ_SECONDS  time per target, default 60
#   ZARVO_FUZZ_TARGETS  the targets to run, default "header inspect answers sim descriptor trace"
#   ZARVO_FUZZ_WORK     the scratch folder (kept); by default a new one under
#                       /tmp, removed again when nothing was found
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

seconds=${ZARVO_FUZZ_SECONDS:-60}
targets=${ZARVO_FUZZ_TARGETS:-"header inspect answers sim descriptor trace"}
work=${ZARVO_FUZZ_WORK:-}
keep_work=1
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/zarvo-fuzz.XXXXXX)
  keep_work=0
fi
mkdir -p "$work/tmp"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_BUILD_FUZZ=ON \
  -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_GUI=OFF >/dev/null
cmake --build build-fuzz -j 2 --target zarvo_fuzz

failed=()
for target in $targets; do
  out="$work/$target"
  mkdir -p "$out/corpus" "$out/found"
  echo "== fuzz $target for ${seconds}s (log: $out/log)"
  # The scratch corpus comes first: libFuzzer writes new entries only there.
  # Inputs that the targets write to files go to the scratch folder too.
  if TMPDIR="$work/tmp" UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/zarvo_fuzz_$target" "$out/corpus" "fuzz/corpus/$target" "fuzz/regressions/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$out/found/" \
      -print_final_stats=1 >"$out/log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$out/log" || true
  else
    failed+=("$target")
    grep -E '^==[0-9]+==ERROR|^SUMMARY|runtime error|ALARM|out-of-memory|what\(\)' "$out/log" | head -5 || true
    for input in "$out"/found/*; do
      [ -e "$input" ] && echo "FOUND by $target: $input (replay: build-fuzz/fuzz/zarvo_fuzz_$target $input)"
    done
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (work folder $work)"
  exit 1
fi
echo "fuzzing found nothing in: $targets"
[ "$keep_work" -eq 1 ] || rm -rf "$work"

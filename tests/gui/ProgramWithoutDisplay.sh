#!/usr/bin/env bash
# zarvo-update-gui with no display: --help and --version answer on standard
# output and exit 0; two FILE arguments and an unknown simulated fault are
# mistakes (exit 2, on the offscreen platform, since mistakes are judged after
# Qt's own options).
# Usage: ProgramWithoutDisplay.sh PROGRAM VERSION
set -u
program=$1 version=$2
fail() { echo "$*" >&2; exit 1; }
[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || fail "a display is set"

help=$("$program" --help) || fail "--help exited $?"
[[ $help == "Usage: zarvo-update-gui [--simulate KIND] [--record TRACE] [--verbose] [FILE]"* ]] || fail "--help said: $help"
text=$("$program" --version) || fail "--version exited $?"
[ "$text" = "zarvo-update-gui $version (window title \"Zarvo v1.02\")" ] || fail "--version said: $text"

QT_QPA_PLATFORM=offscreen "$program" a.dat b.dat 2>/dev/null
status=$?
[ $status -eq 2 ] || fail "two files: exit $status"

said=$(QT_QPA_PLATFORM=offscreen "$program" --simulate KindC:refuse 2>&1 >/dev/null)
status=$?
[ $status -eq 2 ] || fail "an unknown fault: exit $status"
[[ $said == *"zarvo-update-gui: --simulate: unknown fault 'refuse' in 'KindC:refuse'; the faults: refuse-chunk=N,"* ]] ||
  fail "an unknown fault: $said"
# The trace is never written over the image the window is given.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'not a trace' >"$dir/fw.dat"
# A window that starts instead would run until closed: 60 s, then it is a failure.
said=$(QT_QPA_PLATFORM=offscreen timeout 60 "$program" --simulate KindC --record "$dir/fw.dat" "$dir/fw.dat" 2>&1 >/dev/null)
status=$?
[ $status -eq 2 ] || fail "--record over the image: exit $status"
[[ $said == *"--record would write the trace over the image $dir/fw.dat"* ]] || fail "--record over the image: $said"
[ "$(cat "$dir/fw.dat")" = "not a trace" ] || fail "--record over the image: the image was overwritten"
echo ok

#!/usr/bin/env bash
# zarvo-update-gui --record ended by a signal: the program exits 128 + the
# signal's number and writes its trace first, whose last line carries that
# exit code (a program that the signal killed would leave no trace).
# Usage: SignalEndsProgram.sh PROGRAM
set -u
program=$1
fail() { echo "$*" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

for signal in TERM HUP INT; do
  trace="$dir/$signal.jsonl"
  mkfifo "$dir/err-$signal"
  QT_QPA_PLATFORM=offscreen "$program" --simulate KindC --record "$trace" --verbose 2>"$dir/err-$signal" &
  pid=$!
  exec 3<"$dir/err-$signal"
  # Ready once the window has looked for its controller: the handlers are in
  # by then. Each line is awaited at most 60 s.
  ready=0
  while IFS= read -r -t 60 line <&3; do
    if [[ $line == *m_DevicePath* ]]; then ready=1; break; fi
  done
  [ $ready -eq 1 ] || { kill -KILL "$pid"; fail "SIG$signal: the window never looked for its controller"; }
  cat <&3 >/dev/null &
  drain=$!
  exec 3<&-
  kill -"$signal" "$pid"
  # A window that the signal does not end is the fault this looks for: it is
  # given 60 s, then killed and told.
  for ((tenths = 0; tenths < 600; ++tenths)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "SIG$signal: the window did not end within 60 s"
  fi
  wait "$pid"
  status=$?
  wait "$drain"
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal: exit $status, not $expected"
  [ -s "$trace" ] || fail "SIG$signal: no trace written"
  last=$(tail -n 1 "$trace")
  [[ $last == *'"ev":"result"'*'"exitCode":'"$expected"* ]] || fail "SIG$signal: the trace ends with $last"
done
echo ok

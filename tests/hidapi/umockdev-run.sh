#!/bin/sh
# Runs one test process under umockdev's preload, with a short scratch folder
# of its own as TMPDIR: umockdev serves the fake nodes through Unix sockets
# under its testbed folder, and a socket path holds at most 108 bytes. The
# same folder holds the controller locks (ZARVO_LOCK_DIR in place of
# /run/lock, and XDG_RUNTIME_DIR): test processes that run side by side each
# fake their own /dev/hidraw0 on port 1-1, which is not one controller.
#
#   umockdev-run.sh [--preload-first LIBRARY] PROGRAM [ARGUMENTS...]
#
# --preload-first puts LIBRARY in front of the preload; the AddressSanitizer
# runtime must come first of all.
set -u
first=""
if [ "${1:-}" = "--preload-first" ]; then
  first=$2
  shift 2
fi
scratch=$(mktemp -d /tmp/zu.XXXXXX) || exit 1
if [ -n "$first" ]; then
  TMPDIR=$scratch ZARVO_LOCK_DIR=$scratch XDG_RUNTIME_DIR=$scratch LD_PRELOAD="$first:libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
else
  TMPDIR=$scratch ZARVO_LOCK_DIR=$scratch XDG_RUNTIME_DIR=$scratch umockdev-wrapper "$@"
fi
status=$?
rm -rf "$scratch"
exit $status

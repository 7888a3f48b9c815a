#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine: CTest's emulator.
# The prefix is the one scripts/test-windows.sh prepares (WINEPREFIX), or
# Wine's default.
export WINEDEBUG=${WINEDEBUG:--all}
exec /usr/bin/wine "$@"

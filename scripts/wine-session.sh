#!/usr/bin/env bash
# Runs a command in a Wine session of its own: the prefix in BUILD_DIR/wineprefix
# (made on first use), one server for the whole command, Wine's own services
# started first, and font replacements that cover the dialog's Chinese texts.
# Run it on the X display that the programs will use (xvfb-run): the services
# started here hold on to the display they found.
# Usage: wine-session.sh BUILD_DIR COMMAND...
set -euo pipefail
dir=$(cd "$1" && pwd)
shift
export WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# A service that a test started would hold CTest's output pipe open, so the
# server and the services start here, detached from the command's output.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
WINEDLLOVERRIDES="mscoree=;mshtml=" wine wineboot -i </dev/null >/dev/null 2>&1
# The dialog's font, SimSun, and Wine's own dialog fonts fall back to a font
# that has the Chinese texts and the full-width colons.
{
  printf '\xff\xfe'
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for font in "宋体" "SimSun" "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
      printf '"%s"="WenQuanYi Micro Hei"\r\n' "$font"
    done
  } | iconv -f UTF-8 -t UTF-16LE
} >"$dir/wine-fonts.reg"
wine regedit /S "$dir/wine-fonts.reg" </dev/null >/dev/null 2>&1
"$@"

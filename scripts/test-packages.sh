#!/usr/bin/env bash
# Makes the packages (scripts/package.sh, whose Debian build runs the test
# suite on the hardened build) and tries each as a user and a distribution
# would take it: lintian on the source and the binaries, hardening-check,
# AppStream and the desktop entry; the two .deb files installed, run from
# /usr/bin and purged; the packages made once more in another folder,
# without the tests, and compared byte for byte (diffoscope shows a
# difference); the Windows installer run silently under Wine, with and
# without the PATH option, its programs and uninstall entry checked, and
# uninstalled silently; the zip opened and its program run.
# It leaves nothing in the tester's home.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What the places in the tester's home that programs write to hold now, to
# hold against what they hold at the end (compiler caches aside, which the
# builds fill, ours and ccache's own).
home_listing() {
  local places=() place
  for place in .cache .config .local .wine .Xauthority; do
    [ -e "$HOME/$place" ] && places+=("$HOME/$place")
  done
  [ ${#places[@]} -eq 0 ] ||
    find "${places[@]}" \( -path "${CCACHE_DIR:-$HOME/.cache/zarvo-ccache}" -o -path "$HOME/.cache/ccache" \) \
      -prune -o -print | LC_ALL=C sort
}
mkdir -p "${CCACHE_DIR:-$HOME/.cache/zarvo-ccache}"
home_listing >"$work/home-before"

started=$SECONDS
bash scripts/package.sh
echo "== made in $((SECONDS - started)) s =="

# ZARVO_APPSTREAM_ID, ZARVO_RELEASE_DATE: facts of the package build.
. build-deb/package.env
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)
cli_deb=dist/zarvo-update_${version}_$arch.deb
gui_deb=dist/zarvo-update-gui_${version}_$arch.deb
setup=dist/zarvo-update-$upstream-setup.exe
zip=dist/zarvo-update-$upstream-windows-x64.zip
expected_version="zarvo-update $upstream (window title \"Zarvo v1.02\")"

echo "== the Debian packages: lintian, hardening, AppStream, desktop entry =="
# Overrides, each with its reason, are in debian/*lintian-overrides: the
# first changelog entry closes no ITP bug (these packages are not uploaded
# to Debian), and the binary samples and fuzzing inputs have no text lines.
lintian --fail-on error,warning --display-info --pedantic --display-experimental --info \
  "dist/zarvo-update_${version}_$arch.changes" "dist/zarvo-update_$version.dsc"
dpkg-deb -x "$cli_deb" "$work/cli"
dpkg-deb -x "$gui_deb" "$work/gui"
# Every hardening feature but control-flow protection, which no program
# linked on Debian 12 carries (its C start files are not marked for it; see
# debian/rules).
hardening-check --nocfprotection "$work/cli/usr/bin/zarvo-update" "$work/gui/usr/bin/zarvo-update-gui"
# The command line's package needs no Qt; the window's needs the command line's.
! dpkg-deb -f "$cli_deb" Depends | grep -qi qt || fail "zarvo-update depends on Qt"
dpkg-deb -f "$gui_deb" Depends | grep -q "zarvo-update (= $version)" || fail "zarvo-update-gui does not depend on zarvo-update"
metainfo=$work/gui/usr/share/metainfo/$ZARVO_APPSTREAM_ID.metainfo.xml
appstreamcli validate --no-net "$metainfo"
desktop-file-validate "$work/gui/usr/share/applications/zarvo-update.desktop"
grep -q '^Exec=zarvo-update-gui %f$' "$work/gui/usr/share/applications/zarvo-update.desktop" ||
  fail "the desktop entry does not pass a file"
grep -q "<release version=\"$upstream\" date=\"$ZARVO_RELEASE_DATE\"" "$metainfo" || fail "no release $upstream in the AppStream data"
! grep -rl 'example\.org' "$metainfo" || fail "the AppStream data names a made-up address"
# One modalias for each identity that the udev rule lets the user open.
from_rule=$(sed -n 's/.*idVendor}=="\([0-9a-f]*\)".*idProduct}=="\([0-9a-f]*\)".*/usb:v\U\1\Ep\U\2\Ed*/p' \
  res/70-zarvo-controllers.rules | sort)
from_metainfo=$(sed -n 's|.*<modalias>\(.*\)</modalias>.*|\1|p' "$metainfo" | sort)
[ -n "$from_rule" ] && [ "$from_rule" = "$from_metainfo" ] || fail "modaliases differ from the udev rule"
# The manuals render without warnings and name every option that --help names.
for page in cli/usr/share/man/man1/zarvo-update gui/usr/share/man/man1/zarvo-update-gui; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$work/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done
manual=$(zcat "$work/cli/usr/share/man/man1/zarvo-update.1.gz" | sed 's/\\-/-/g')
help=$("$work/cli/usr/bin/zarvo-update" --help; for c in list inspect update pack replay; do
  "$work/cli/usr/bin/zarvo-update" "$c" --help; done)
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -q -- "$option" <<<"$manual" || fail "zarvo-update(1) does not name $option"
done
# ... every command in its SYNOPSIS, and --all and --device beside update ...
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' <<<"$manual")
for command in $("$work/cli/usr/bin/zarvo-update" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z]*\) .*/\1/p'); do
  grep -q "^\.B $command$" <<<"$synopsis" || fail "zarvo-update(1)'s SYNOPSIS does not show $command"
done
grep -q -- '--all' <<<"$synopsis" && grep -q -- '--device' <<<"$synopsis" || fail "the SYNOPSIS does not show --all and --device"
# ... its exit statuses in rising order ...
statuses=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH/{/^\.TP/{n;s/^\.BR\? //;s/[^0-9]\+/\n/g;p}}' <<<"$manual" | grep .)
[ "$statuses" = "$(sort -n <<<"$statuses")" ] || fail "zarvo-update(1)'s exit statuses are not in order"
# ... and every fault of a simulated controller that --help lists, in both manuals.
for page in cli/usr/share/man/man1/zarvo-update gui/usr/share/man/man1/zarvo-update-gui; do
  text=$(zcat "$work/$page.1.gz" | sed 's/\\-/-/g')
  for fault in $("$work/cli/usr/bin/zarvo-update" --help |
                 sed -n '/^Faults of a simulated controller/,$s/^  \([a-z][a-z-]*\).*/\1/p'); do
    grep -q -- "^\.BI\? $fault" <<<"$text" || fail "$page.1 does not describe the fault $fault"
  done
done
# Each package describes the commands there are: replay included.
for command in list inspect update pack replay; do
  dpkg-deb -f "$cli_deb" Description | grep -qw "$command" || fail "zarvo-update's Description does not name $command"
done
grep -qw replay "$metainfo" || fail "the AppStream description does not name replay"

echo "== the Debian packages: install, run, purge =="
cli_files=(
  usr/bin/zarvo-update
  usr/lib/udev/rules.d/70-zarvo-controllers.rules
  usr/share/man/man1/zarvo-update.1.gz
  usr/share/bash-completion/completions/zarvo-update
  usr/share/doc/zarvo-update/copyright usr/share/doc/zarvo-update/THIRD-PARTY.gz
  usr/share/doc/zarvo-update/changelog.Debian.gz
)
gui_files=(
  usr/bin/zarvo-update-gui
  usr/share/applications/zarvo-update.desktop
  "usr/share/metainfo/$ZARVO_APPSTREAM_ID.metainfo.xml"
  usr/share/man/man1/zarvo-update-gui.1.gz
  usr/share/bash-completion/completions/zarvo-update-gui
  usr/share/doc/zarvo-update-gui/copyright usr/share/doc/zarvo-update-gui/THIRD-PARTY.gz
)
for size in 16 24 32 48 256; do gui_files+=("usr/share/icons/hicolor/${size}x$size/apps/zarvo-update.png"); done
for file in "${cli_files[@]}"; do [ -f "$work/cli/$file" ] || fail "not in zarvo-update: /$file"; done
for file in "${gui_files[@]}"; do [ -f "$work/gui/$file" ] || fail "not in zarvo-update-gui: /$file"; done
# On the machine itself when it may be changed (root, and no zarvo-update of
# its own installed); else into a scratch root, with the maintainer scripts
# run outside it.
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W -f='${Status}' zarvo-update zarvo-update-gui 2>/dev/null | grep -q 'ok installed'; then
  root=""
  dpkg_root=()
else
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
  touch "$root/var/lib/dpkg/status"
  dpkg_root=(--root="$root" --force-script-chrootless --force-depends --force-not-root)
fi
dpkg "${dpkg_root[@]}" -i "$cli_deb" "$gui_deb"
for file in "${cli_files[@]}" "${gui_files[@]}"; do [ -f "$root/$file" ] || fail "not installed: /$file"; done
[ "$("$root/usr/bin/zarvo-update" --version)" = "$expected_version" ] || fail "zarvo-update --version"
"$root/usr/bin/zarvo-update" list --simulate KindC | grep -q KindC || fail "zarvo-update list --simulate KindC"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/zarvo-update-gui" --version)" = \
  "${expected_version/zarvo-update/zarvo-update-gui}" ] || fail "zarvo-update-gui --version"
# As an ordinary user (when there is one to be): the programs and the completion.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && [ -z "$root" ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/nonexistent)
else
  as_user=(env)
fi
"${as_user[@]}" "$root/usr/bin/zarvo-update" --simulate KindC update samples/loader-4102.dat >/dev/null ||
  fail "zarvo-update --simulate KindC update, as $("${as_user[@]}" id -un)"
"${as_user[@]}" bash -c ". /usr/share/bash-completion/bash_completion
  . '$root/usr/share/bash-completion/completions/zarvo-update'
  COMP_WORDS=(zarvo-update --simulate K); COMP_CWORD=2; COMP_LINE='zarvo-update --simulate K'; COMP_POINT=\${#COMP_LINE}
  _zarvo_update; [[ \${#COMPREPLY[@]} -eq 8 ]]" || fail "the completion does not offer the identities"
dpkg "${dpkg_root[@]}" --purge zarvo-update-gui zarvo-update
for file in "${cli_files[@]}" "${gui_files[@]}"; do [ ! -e "$root/$file" ] || fail "left after purging: /$file"; done
for dir in usr/share/doc/zarvo-update usr/share/doc/zarvo-update-gui; do
  [ ! -e "$root/$dir" ] || fail "left after purging: /$dir"
done

echo "== reproducible: the packages made again in another folder =="
started=$SECONDS
# Without the tests, which ran on the first build; the compiler cache serves
# the second (its paths are mapped away), so it costs little.
ZARVO_PACKAGE_DIR=$work/elsewhere/build ZARVO_DIST=$work/dist-again DEB_BUILD_OPTIONS=nocheck \
  bash scripts/package.sh >"$work/again.log" 2>&1 || { tail -n 40 "$work/again.log"; fail "the second build"; }
same=0
for file in "$cli_deb" "$gui_deb" dist/*-dbgsym_*.deb dist/*.tar.xz "$zip" "$setup"; do
  again=$work/dist-again/$(basename "$file")
  if cmp -s "$file" "$again"; then
    same=$((same + 1))
  else
    diffoscope --text - "$file" "$again" | head -n 200 || true
    fail "$(basename "$file") differs between the two builds"
  fi
done
echo "$same files byte for byte the same, made again in $((SECONDS - started)) s"

echo "== the Windows zip =="
unzip -q "$zip" -d "$work/zip"
portable=$work/zip/zarvo-update-$upstream-windows-x64
for file in zarvo-update.exe zarvo-update-gui.exe README.txt LICENSE.txt THIRD-PARTY.txt; do
  [ -f "$portable/$file" ] || fail "not in the zip: $file"
done
# The README is the one for Windows, in Windows' line ends.
grep -q '^Zarvo Update .* for Windows' "$portable/README.txt" || fail "README.txt is not the Windows one"
! grep -qv $'\r$' "$portable/README.txt" || fail "README.txt has lines without CR LF"

echo "== the Windows installer, under Wine =="
cat >"$work/wine-check.sh" <<'CHECK'
set -euo pipefail
setup=$1 portable=$2 expected=$3 version=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zarvo-update'
unixpath() { winepath -u "$(wine cmd /c echo "$1" | tr -d '\r')"; }
user_path() { wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_\(EXPAND_\)\?SZ *//p'; }
[ "$(wine "$portable/zarvo-update.exe" --version | tr -d '\r')" = "$expected" ] || fail "the zip's zarvo-update.exe --version"
# (cmd's echo would keep the quotation marks of a path with blanks.)
dir=$(unixpath '%LOCALAPPDATA%')/Programs/zarvo-update
windir=$(wine cmd /c echo '%LOCALAPPDATA%\Programs\zarvo-update' | tr -d '\r')
shortcut="$(unixpath '%APPDATA%')/Microsoft/Windows/Start Menu/Programs/Zarvo Update.lnk"
temp=$(unixpath '%TEMP%')
mkdir -p "$temp"
# A PATH of the user's own, which the installer extends and the uninstaller
# gives back as it was.
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\tools;%USERPROFILE%\bin' /f >/dev/null
own_path=$(user_path)
for option in "" /ADDTOPATH; do
  ls -A "$temp" | sort >"$temp.before"
  wine "$setup" /S $option
  for file in zarvo-update.exe zarvo-update-gui.exe uninstall.exe README.txt LICENSE.txt THIRD-PARTY.txt; do
    [ -f "$dir/$file" ] || fail "not installed: $file"
  done
  [ -f "$shortcut" ] || fail "no Start-menu entry"
  wine reg query "$key" /v DisplayVersion | tr -d '\r' | grep -q "REG_SZ *$version$" || fail "no uninstall entry with $version"
  wine reg query "$key" /v UninstallString >/dev/null || fail "no uninstall command"
  wine reg query "$key" /v HelpLink | tr -d '\r' | grep -qF "$windir\\README.txt" || fail "no help link to the README"
  if [ -n "$option" ]; then
    [ "$(user_path)" = "$own_path;$windir" ] || fail "PATH with /ADDTOPATH: $(user_path)"
    # A new program finds the command line on its PATH.
    wine cmd /c 'zarvo-update --version' | tr -d '\r' | grep -qF "$expected" || fail "zarvo-update is not found on PATH"
  else
    [ "$(user_path)" = "$own_path" ] || fail "PATH changed without the option: $(user_path)"
  fi
  [ "$(wine "$dir/zarvo-update.exe" --version | tr -d '\r')" = "$expected" ] || fail "the installed zarvo-update.exe --version"
  wine "$dir/zarvo-update.exe" list --simulate KindC | grep -q KindC || fail "the installed zarvo-update.exe list"
  # The uninstaller runs from a copy of itself and returns at once: wait for
  # its work, and for the copy to go, at most a minute.
  wine "$dir/uninstall.exe" /S
  for _ in $(seq 120); do
    if [ ! -e "$dir" ] && [ ! -e "$shortcut" ] && ! wine reg query "$key" >/dev/null 2>&1 &&
       [ "$(ls -A "$temp" | sort)" = "$(cat "$temp.before")" ]; then break; fi
    sleep 0.5
  done
  [ ! -e "$dir" ] || fail "left after uninstalling: $(ls -A "$dir")"
  [ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
  ! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is left"
  [ "$(user_path)" = "$own_path" ] || fail "PATH after uninstalling: $(user_path)"
  left=$(comm -13 "$temp.before" <(ls -A "$temp" | sort))
  [ -z "$left" ] || fail "left in %TEMP% after uninstalling: $left"
  echo "installed${option:+ with $option}, run and uninstalled"
done
CHECK
mkdir -p "$work/wine"
# Wine writes no menu entries or file types for the user's desktop.
WINEDLLOVERRIDES="winemenubuilder.exe=d" xvfb-run -a bash scripts/wine-session.sh "$work/wine" \
  bash "$work/wine-check.sh" "$PWD/$setup" "$portable" "$expected_version" "$upstream"

home_listing >"$work/home-after"
left=$(comm -13 "$work/home-before" "$work/home-after")
[ -z "$left" ] || fail "left in $HOME: $left"
echo "== packages: all checks passed =="

#!/usr/bin/env bash
# Makes the packages (scripts/package.sh) and tries each as a user would get
# it: the .deb is checked by lintian, appstreamcli and desktop-file-validate,
# installed, run from /usr/bin and removed; the Windows installer is run
# silently under Wine, its programs and uninstall entry checked, and
# uninstalled silently; the zip is opened and its program run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh

native=${ZARVO_BUILD_DIR:-build}
. "$native/packaging/package.env"
version=$ZARVO_VERSION
deb=dist/zarvo-update_${version}_$(dpkg --print-architecture).deb
setup=dist/zarvo-update-$version-setup.exe
zip=dist/zarvo-update-$version-windows-x64.zip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expected_version="zarvo-update $version (window title \"Zarvo v1.02\")"

echo "== the Debian package: lintian, AppStream, desktop entry =="
# An override, when one is ever needed, goes into packaging/debian/lintian-overrides
# with its reason; today there is none.
lintian --fail-on error,warning --info "$deb"
dpkg-deb -x "$deb" "$work/content"
metainfo=$work/content/usr/share/metainfo/$ZARVO_APPSTREAM_ID.metainfo.xml
appstreamcli validate --no-net "$metainfo"
desktop-file-validate "$work/content/usr/share/applications/zarvo-update.desktop"
grep -q '^Exec=zarvo-update-gui %f$' "$work/content/usr/share/applications/zarvo-update.desktop" ||
  fail "the desktop entry does not pass a file"
grep -q "<release version=\"$version\" date=\"$ZARVO_RELEASE_DATE\"" "$metainfo" || fail "no release $version in the AppStream data"
# One modalias for each identity that the udev rule lets the user open.
from_rule=$(sed -n 's/.*idVendor}=="\([0-9a-f]*\)".*idProduct}=="\([0-9a-f]*\)".*/usb:v\U\1\Ep\U\2\Ed*/p' \
  res/70-zarvo-controllers.rules | sort)
from_metainfo=$(sed -n 's|.*<modalias>\(.*\)</modalias>.*|\1|p' "$metainfo" | sort)
[ -n "$from_rule" ] && [ "$from_rule" = "$from_metainfo" ] || fail "modaliases differ from the udev rule"
# The manuals render without warnings and name every option that --help names.
for page in zarvo-update zarvo-update-gui; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$work/content/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page(1): $warnings"
done
manual=$(zcat "$work/content/usr/share/man/man1/zarvo-update.1.gz" | sed 's/\\-/-/g')
help=$("$work/content/usr/bin/zarvo-update" --help; for c in list inspect update pack; do
  "$work/content/usr/bin/zarvo-update" "$c" --help; done)
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  grep -q -- "$option" <<<"$manual" || fail "zarvo-update(1) does not name $option"
done
# ... and every fault of a simulated controller that --help lists, in both manuals.
for page in zarvo-update zarvo-update-gui; do
  text=$(zcat "$work/content/usr/share/man/man1/$page.1.gz" | sed 's/\\-/-/g')
  for fault in $("$work/content/usr/bin/zarvo-update" --help |
                 sed -n '/^Faults of a simulated controller/,$s/^  \([a-z][a-z-]*\).*/\1/p'); do
    grep -q -- "^\.BI\? $fault" <<<"$text" || fail "$page(1) does not describe the fault $fault"
  done
done

echo "== the Debian package: install, run, remove =="
files=(
  usr/bin/zarvo-update usr/bin/zarvo-update-gui
  usr/lib/udev/rules.d/70-zarvo-controllers.rules
  usr/share/applications/zarvo-update.desktop
  "usr/share/metainfo/$ZARVO_APPSTREAM_ID.metainfo.xml"
  usr/share/man/man1/zarvo-update.1.gz usr/share/man/man1/zarvo-update-gui.1.gz
  usr/share/bash-completion/completions/zarvo-update usr/share/bash-completion/completions/zarvo-update-gui
  usr/share/doc/zarvo-update/copyright usr/share/doc/zarvo-update/THIRD-PARTY usr/share/doc/zarvo-update/changelog.gz
)
for size in 16 24 32 48 256; do files+=("usr/share/icons/hicolor/${size}x$size/apps/zarvo-update.png"); done
# On the machine itself when it may be changed (root, and no zarvo-update of
# its own installed); else into a scratch root, with the maintainer scripts
# run outside it.
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W -f='${Status}' zarvo-update 2>/dev/null | grep -q 'ok installed'; then
  root=""
  dpkg -i "$deb"
  dpkg_root=()
else
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
  touch "$root/var/lib/dpkg/status"
  dpkg_root=(--root="$root" --force-script-chrootless --force-depends --force-not-root)
  dpkg "${dpkg_root[@]}" -i "$deb"
fi
for file in "${files[@]}"; do [ -f "$root/$file" ] || fail "not installed: /$file"; done
[ "$("$root/usr/bin/zarvo-update" --version)" = "$expected_version" ] || fail "zarvo-update --version"
"$root/usr/bin/zarvo-update" list --simulate KindC | grep -q KindC || fail "zarvo-update list --simulate KindC"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/zarvo-update-gui" --version)" = \
  "${expected_version/zarvo-update/zarvo-update-gui}" ] || fail "zarvo-update-gui --version"
bash -c ". /usr/share/bash-completion/bash_completion
  . '$root/usr/share/bash-completion/completions/zarvo-update'
  COMP_WORDS=(zarvo-update --simulate K); COMP_CWORD=2; COMP_LINE='zarvo-update --simulate K'; COMP_POINT=\${#COMP_LINE}
  _zarvo_update; [[ \${#COMPREPLY[@]} -eq 8 ]]" || fail "the completion does not offer the identities"
dpkg "${dpkg_root[@]}" -r zarvo-update
for file in "${files[@]}"; do [ ! -e "$root/$file" ] || fail "left after removal: /$file"; done

echo "== the Windows zip =="
unzip -q "$zip" -d "$work/zip"
portable=$work/zip/zarvo-update-$version-windows-x64
for file in zarvo-update.exe zarvo-update-gui.exe README.txt LICENSE.txt THIRD-PARTY.txt; do
  [ -f "$portable/$file" ] || fail "not in the zip: $file"
done

echo "== the Windows installer, under Wine =="
cat >"$work/wine-check.sh" <<'CHECK'
set -euo pipefail
setup=$1 portable=$2 expected=$3 version=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\zarvo-update'
unixpath() { winepath -u "$(wine cmd /c echo "$1" | tr -d '\r')"; }
[ "$(wine "$portable/zarvo-update.exe" --version | tr -d '\r')" = "$expected" ] || fail "the zip's zarvo-update.exe --version"
wine "$setup" /S
# (cmd's echo would keep the quotation marks of a path with blanks.)
dir=$(unixpath '%LOCALAPPDATA%')/Programs/zarvo-update
shortcut="$(unixpath '%APPDATA%')/Microsoft/Windows/Start Menu/Programs/Zarvo Update.lnk"
for file in zarvo-update.exe zarvo-update-gui.exe uninstall.exe README.txt LICENSE.txt THIRD-PARTY.txt; do
  [ -f "$dir/$file" ] || fail "not installed: $file"
done
[ -f "$shortcut" ] || fail "no Start-menu entry"
wine reg query "$key" /v DisplayVersion | tr -d '\r' | grep -q "REG_SZ *$version$" || fail "no uninstall entry with $version"
wine reg query "$key" /v UninstallString >/dev/null || fail "no uninstall command"
[ "$(wine "$dir/zarvo-update.exe" --version | tr -d '\r')" = "$expected" ] || fail "the installed zarvo-update.exe --version"
wine "$dir/zarvo-update.exe" list --simulate KindC | grep -q KindC || fail "the installed zarvo-update.exe list"
# The uninstaller runs from a copy of itself and returns at once: wait for
# its work, at most a minute.
wine "$dir/uninstall.exe" /S
for _ in $(seq 120); do
  if [ ! -e "$dir" ] && [ ! -e "$shortcut" ] && ! wine reg query "$key" >/dev/null 2>&1; then break; fi
  sleep 0.5
done
[ ! -e "$dir" ] || fail "left after uninstalling: $(ls -A "$dir")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstall entry is left"
echo "installed, run and uninstalled"
CHECK
mkdir -p "$work/wine"
xvfb-run -a bash scripts/wine-session.sh "$work/wine" \
  bash "$work/wine-check.sh" "$PWD/$setup" "$portable" "$expected_version" "$version"
echo "== packages: all checks passed =="

#!/usr/bin/env bash
# Makes every package into dist/: the Debian package, the Windows installer
# and the portable Windows zip. Builds only the two programs, in the build
# folders that the tests use (build: native, build-win: the Windows cross
# build), and reuses what is already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

native=${ZARVO_BUILD_DIR:-build}
windows=${ZARVO_WIN_BUILD_DIR:-build-win}
jobs=$(nproc)
dist=$PWD/dist
stage=$dist/.stage
rm -rf "$stage"
mkdir -p "$stage"

echo "== the programs =="
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON >/dev/null
cmake --build "$native" -j "$jobs" --target zarvo-update zarvo-update-gui
cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON >/dev/null
cmake --build "$windows" -j "$jobs" --target zarvo-update zarvo-update-gui
# ZARVO_VERSION, ZARVO_HOMEPAGE...: the version of record and its facts.
# shellcheck source=/dev/null
. "$native/packaging/package.env"
version=$ZARVO_VERSION
if [ "$(sed -n '1s/^zarvo-update (\([^)]*\)).*/\1/p' packaging/debian/changelog)" != "$version" ]; then
  echo "packaging/debian/changelog does not begin with version $version" >&2
  exit 1
fi

echo "== Debian package =="
root=$stage/deb
DESTDIR=$root cmake --install "$native" --prefix /usr --strip >/dev/null
gzip -9n "$root"/usr/share/man/man1/*.1
doc=$root/usr/share/doc/zarvo-update
install -d -m 755 "$doc" "$root/DEBIAN"
install -m 644 packaging/debian/copyright THIRD-PARTY "$doc/"
gzip -9nc packaging/debian/changelog >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"
if [ -s packaging/debian/lintian-overrides ]; then
  install -D -m 644 packaging/debian/lintian-overrides "$root/usr/share/lintian/overrides/zarvo-update"
fi
install -m 755 packaging/debian/postinst packaging/debian/postrm "$root/DEBIAN/"
# The dependencies are those of the libraries the programs link.
mkdir -p "$stage/shlibs/debian"
printf 'Source: zarvo-update\n\nPackage: zarvo-update\nArchitecture: any\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O -e"$root/usr/bin/zarvo-update" -e"$root/usr/bin/zarvo-update-gui" |
  sed -n 's/^shlibs:Depends=//p')
arch=$(dpkg --print-architecture)
size=$(du -sk "$root/usr" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@INSTALLED_SIZE@|$size|" \
  -e "s|@DEPENDS@|$depends|" -e "s|@HOMEPAGE@|$ZARVO_HOMEPAGE|" packaging/debian/control.in >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
deb=$dist/zarvo-update_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"

echo "== Windows installer and zip =="
win=$stage/windows
mkdir -p "$win"
for program in cli/zarvo-update.exe win/zarvo-update-gui.exe; do
  x86_64-w64-mingw32-strip -o "$win/$(basename "$program")" "$windows/$program"
done
# Texts with Windows line ends, so that Notepad shows their lines.
sed 's/$/\r/' README.md >"$win/README.txt"
sed 's/$/\r/' LICENSE >"$win/LICENSE.txt"
sed 's/$/\r/' THIRD-PARTY >"$win/THIRD-PARTY.txt"
cp res/icons/zarvo-update.ico "$win/"

portable=zarvo-update-$version-windows-x64
mkdir -p "$stage/$portable"
cp "$win"/*.exe "$win"/*.txt "$stage/$portable/"
rm -f "$dist/$portable.zip"
(cd "$stage" && zip -q -X -r "$dist/$portable.zip" "$portable")
echo "$dist/$portable.zip"

setup=$dist/zarvo-update-$version-setup.exe
size=$(du -sk --exclude=zarvo-update.ico "$win" | cut -f1)
makensis -V2 -DVERSION="$version" -DSTAGE="$win" -DOUTFILE="$setup" -DSIZE_KB="$size" \
  packaging/windows/installer.nsi
echo "$setup"
rm -rf "$stage"

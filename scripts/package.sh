#!/usr/bin/env bash
# Makes every package into dist/: the source package and the two Debian
# packages (zarvo-update, the command line, and zarvo-update-gui, the
# window) that dpkg-buildpackage builds from it, and the Windows installer and portable zip,
# made from a cross build of the two Windows programs.
#
# The source tree as it is (committed or not, without what git ignores) is
# copied into ZARVO_PACKAGE_DIR (build-deb) and both builds run there, so
# that they leave nothing in the tree and their results nothing beside it.
# Every build goes through the compiler cache with the copy's paths mapped
# away, so what the tests' builds compiled is reused, and a build in another
# folder gives the same bytes. Every date in the packages is that of the
# newest debian/changelog entry (SOURCE_DATE_EPOCH). The Debian build runs
# the tests unless DEB_BUILD_OPTIONS says nocheck. ZARVO_DIST names another
# output folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

dist=$(realpath -m "${ZARVO_DIST:-dist}")
work=$(realpath -m "${ZARVO_PACKAGE_DIR:-build-deb}")
jobs=$(nproc)
# debhelper gives the build a HOME of its own: the compiler cache is named.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zarvo-ccache} CCACHE_NOHASHDIR=1
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
upstream=${version%-*}
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
export SOURCE_DATE_EPOCH
# The work folder is made anew; of the output folder only the packages' files.
rm -rf "$work"
mkdir -p "$work" "$dist"
rm -f "$dist"/zarvo-update[-_]*

echo "== Debian packages: dpkg-buildpackage in $work =="
src=$work/zarvo-update-$upstream
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  xargs -0 cp -a --parents -t "$src"
# The source package beside them, made before the build touches the copy:
# the tree without debian/ as the upstream tarball, and debian/.
tar --exclude="zarvo-update-$upstream/debian" --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
  --owner=0 --group=0 --numeric-owner -C "$work" -cJf "$work/zarvo-update_$upstream.orig.tar.xz" \
  "zarvo-update-$upstream"
(cd "$work" && dpkg-source -b "zarvo-update-$upstream")
# The tests run on the build that is packaged, with its hardening flags; the
# build folder's paths are mapped away (dpkg-buildflags' fixfilepath), so the
# compiler cache serves a build in another folder. CMake stops when the
# changelog's version is not its own.
cd "$src"
CCACHE_BASEDIR=$src DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs" \
  dpkg-buildpackage -b -us -uc
cp "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$work"/*.dsc "$work"/*.tar.xz "$dist/"
# The build's facts for scripts/test-packages.sh: the AppStream ID, the release date.
cp obj-*/packaging/package.env "$work/package.env"
ls "$dist"/*.deb

echo "== Windows installer and zip =="
windows=$src/build-win
export CCACHE_BASEDIR=$src
cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON >/dev/null
cmake --build "$windows" -j "$jobs" --target zarvo-update zarvo-update-gui
stage=$work/windows
win=$stage/files
mkdir -p "$win"
for program in cli/zarvo-update.exe win/zarvo-update-gui.exe; do
  x86_64-w64-mingw32-strip -o "$win/$(basename "$program")" "$windows/$program"
done
# Texts with Windows line ends, so that Notepad shows their lines.
sed -e "s/@VERSION@/$upstream/g" -e 's/$/\r/' packaging/windows/README.txt >"$win/README.txt"
sed 's/$/\r/' LICENSE >"$win/LICENSE.txt"
sed 's/$/\r/' THIRD-PARTY >"$win/THIRD-PARTY.txt"
cp res/icons/zarvo-update.ico "$win/"
# The installer and the zip keep each file's date: the changelog's.
touch -h -d "@$SOURCE_DATE_EPOCH" "$win"/*

portable=zarvo-update-$upstream-windows-x64
mkdir -p "$stage/$portable"
cp -p "$win"/*.exe "$win"/*.txt "$stage/$portable/"
touch -d "@$SOURCE_DATE_EPOCH" "$stage/$portable"
# Names in one order, times in UTC (zip keeps local time), no owners or
# Unix times (-X).
(cd "$stage" && find "$portable" -type f | LC_ALL=C sort |
  TZ=UTC zip -q -X -D -@ "$dist/$portable.zip")
echo "$dist/$portable.zip"

setup=$dist/zarvo-update-$upstream-setup.exe
size=$(du -ck --apparent-size "$win"/*.exe "$win"/*.txt | tail -n 1 | cut -f1)
makensis -V2 -DVERSION="$upstream" -DSTAGE="$win" -DOUTFILE="$setup" -DSIZE_KB="$size" \
  packaging/windows/installer.nsi
echo "$setup"

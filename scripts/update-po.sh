#!/usr/bin/env bash
# The catalogue of our own texts: makes po/zarvo-update.pot from the sources
# (every Tr("...") and TrMark("...") of the programs, every Tr("...") of the
# page's scripts) and merges it into each po/*.po, where
# a translator then fills in what is new.
#   --check  changes nothing; fails when the .pot is stale, or a .po lacks a
#            translation, holds a fuzzy one or is malformed.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
[ "${1:-}" = --check ] && check=true

# The sources of the programs, in a fixed order (the .pot lists messages in
# the order it meets them). The tests say nothing to a user.
sources() {
  git ls-files '*.cpp' '*.h' 2>/dev/null | grep -vE '^(tests|bench|fuzz)/' | LC_ALL=C sort ||
    find . \( -name '*.cpp' -o -name '*.h' \) -not -path './build*' -not -path './tests/*' -not -path './bench/*' \
      -not -path './fuzz/*' | sed 's#^\./##' | LC_ALL=C sort
}

# The page's own words; the rest of its scripts say nothing of ours.
scripts() { echo web/PageWords.js; }

make_pot() {  # output
  sources | xgettext --files-from=- --output="$1" --language=C++ --from-code=UTF-8 \
    --keyword= --keyword=Tr:1 --keyword=TrMark:1 \
    --add-comments=TRANSLATORS: --add-location=file --package-name=zarvo-update
  # The messages are ASCII; the translations are UTF-8.
  sed -i 's/charset=CHARSET/charset=UTF-8/' "$1"
  scripts | xgettext --files-from=- --output="$1" --join-existing --language=JavaScript --from-code=UTF-8 \
    --keyword= --keyword=Tr:1 --add-comments=TRANSLATORS: --add-location=file --package-name=zarvo-update
}

# The date of making changes with every run; the rest must not.
without_date() { grep -v '^"POT-Creation-Date:' "$1"; }

if ! $check; then
  make_pot po/zarvo-update.pot
  for po in po/*.po; do
    msgmerge --quiet --update --backup=off --no-fuzzy-matching --add-location=file "$po" po/zarvo-update.pot
  done
  exit 0
fi

failed=0
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
make_pot "$fresh"
if ! diff -u <(without_date po/zarvo-update.pot) <(without_date "$fresh"); then
  echo "po/zarvo-update.pot is stale: run scripts/update-po.sh and translate what is new" >&2
  failed=1
fi
for po in po/*.po; do
  # msgcmp counts untranslated and fuzzy messages as missing.
  msgcmp "$po" "$fresh" || { echo "$po lacks translations (above)" >&2; failed=1; }
  msgfmt --check --output-file=/dev/null "$po" || failed=1
done
exit $failed

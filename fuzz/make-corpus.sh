#!/usr/bin/env bash
# Writes the seed corpora in fuzz/corpus/<target>/ from the sample images in
# samples/. The seeds are committed; run this again after changing an input
# format of a target. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf fuzz/corpus
mkdir -p fuzz/corpus/{header,inspect}

# Image files as they are, and cut short.
for target in header inspect; do
  cp samples/*.dat "fuzz/corpus/$target/"
  head -c 28 samples/loader-4102.dat >"fuzz/corpus/$target/header-only.dat"
  head -c 10 samples/ufw.dat >"fuzz/corpus/$target/short.dat"
done

echo "seeds: $(find fuzz/corpus -type f | wc -l) files in fuzz/corpus"

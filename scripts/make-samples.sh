#!/usr/bin/env bash
# Remakes the sample images in samples/ with the tool's own pack command, from
# payloads that a fixed generator draws (the same bytes every time).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=./build/cli/zarvo-update
[ -x "$tool" ] || cmake --build build --target zarvo-update
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import random, sys
r = random.Random(20261214)
for name, size in [("payload-loader.bin", 8192), ("payload-ufw.bin", 16384)]:
    with open(f"{sys.argv[1]}/{name}", "wb") as out:
        out.write(bytes(r.randrange(256) for _ in range(size)))
PY

for pid in 4102 4103 4104 4105 4108; do
  "$tool" pack "$work/payload-loader.bin" -o "samples/loader-$pid.dat" --pid "0x$pid" --version 205
done
"$tool" pack "$work/payload-ufw.bin" -o samples/ufw.dat --pid 0x4107 --version 102

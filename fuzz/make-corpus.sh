#!/usr/bin/env bash
# Writes the seed corpora in fuzz/corpus/<target>/ from the sample images in
# samples/ and from the answers that the tests pin byte for byte
# (tests/protocol/FrameTest.cpp, tests/app/VersionQueryBoundsTest.cpp, the
# simulated controller's answers). The seeds are committed; run this again
# after changing an input format of a target. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf fuzz/corpus
mkdir -p fuzz/corpus/{header,inspect,answers}

# Image files as they are, and cut short.
for target in header inspect; do
  cp samples/*.dat "fuzz/corpus/$target/"
  head -c 28 samples/loader-4102.dat >"fuzz/corpus/$target/header-only.dat"
  head -c 10 samples/ufw.dat >"fuzz/corpus/$target/short.dat"
done

python3 - <<'PY'
import struct

def crc16(data):  # CRC-16/MODBUS, as wire/Crc.cpp
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc

def write(target, name, data):
    with open(f"fuzz/corpus/{target}/{name}", "wb") as out:
        out.write(bytes(data))

def pad(data, size):
    return bytes(data) + bytes(size - len(data))

# ---- answers: scenario byte, flag byte (1: the device goes at the end), 64-byte answers
def answer(command, payload=b"", status=0):  # 00 05 status echo length ... payload at 18
    return pad(struct.pack("<BBHHH", 0, 5, status, command, len(payload)) + bytes(10) + bytes(payload), 64)

def report(*head):
    return pad(head, 64)

OPERATIONS, PAD_VERSION, APP_VERSION, LOADER_VERSION, CHUNKED, BLOCK = range(6)
def script(scenario, *answers, gone=False):
    return bytes([scenario, 1 if gone else 0]) + b"".join(answers)

product_4102 = struct.pack("<I", 0x4102)
layout = struct.pack("<IIII", 0x200, 0x40000, 0, 4096)  # data offset, area size, -, block size
# The fuzz target's UFW image: 600 payload bytes, byte i = i & 0xFF. The head
# check covers 4096 bytes from the data offset; the rest counts as zeros.
head = pad(bytes(i & 0xFF for i in range(0x200, 600)), 4096)
checksum = struct.pack("<H", crc16(head))

write("answers", "operations", script(OPERATIONS, answer(8, product_4102), answer(5, bytes(range(46))),
      answer(4), answer(4), answer(3), answer(2), answer(193, layout), answer(195, b"\x34\x12"), answer(7)))
write("answers", "operations-other-reports", script(OPERATIONS, report(0x66, 0xA5), answer(3), answer(8, b"", 1),
      answer(8, product_4102), gone=True))
strays = [report(0x01, 0x80, 0x80, 0x80, 0x80)] * 3
write("answers", "pad-version", script(PAD_VERSION, *strays, report(0x66, 0xA5, 0x41, 0x07, 0x00, 0x02, 0x01)))
write("answers", "pad-version-other-product", script(PAD_VERSION, report(0x66, 0xA5, 0x41, 0x08, 0, 2, 1)))
write("answers", "pad-version-gone", script(PAD_VERSION, gone=True))
write("answers", "app-version", script(APP_VERSION, report(0x21, 0xCD, 0x00, 0x1A)))
write("answers", "app-version-unset", script(APP_VERSION, report(0x21, 0xFF, 0xFF, 0x00)))
write("answers", "loader-version", script(LOADER_VERSION, answer(8, product_4102), answer(5, b"\xcd\x00\x1a\x00")))
write("answers", "loader-version-silent", script(LOADER_VERSION))
write("answers", "chunked-update", script(CHUNKED, answer(8, product_4102), answer(4),
      answer(3), answer(3), answer(3), answer(2), answer(7)))
write("answers", "chunked-update-other-product", script(CHUNKED, answer(8, struct.pack("<I", 0x4108))))
write("answers", "chunked-update-gone", script(CHUNKED, answer(8, product_4102), answer(4), answer(3), gone=True))
write("answers", "block-update", script(BLOCK, answer(193, layout), answer(4), answer(3), answer(3),
      answer(194), answer(195, checksum), answer(7)))
write("answers", "block-update-bad-checksum", script(BLOCK, answer(193, layout), answer(4), answer(3), answer(3),
      answer(194), answer(195, b"\x00\x00")))
write("answers", "block-update-small-blocks", script(BLOCK, answer(193, struct.pack("<IIII", 500, 0, 0, 16)),
      *[answer(4)] * 7, answer(3), answer(3), answer(3)))

PY
echo "seeds: $(find fuzz/corpus -type f | wc -l) files in fuzz/corpus"

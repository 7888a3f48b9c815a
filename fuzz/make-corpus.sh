#!/usr/bin/env bash
# Writes the seed corpora in fuzz/corpus/<target>/ from the sample images in
# samples/ and from the frames, answers and report descriptors that the tests
# pin byte for byte (tests/protocol/FrameTest.cpp,
# tests/app/VersionQueryBoundsTest.cpp, the simulated controller's answers,
# tests/hidapi/BackendPartsTest.cpp). The seeds are committed; run this again
# after changing an input format of a target. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf fuzz/corpus
mkdir -p fuzz/corpus/{header,inspect,answers,sim,descriptor,trace} fuzz/regressions/trace

# Image files as they are, and cut short. An inspect seed starts with the
# length of a part of the file's name and that part (none, or UTF-8 "bildä").
for sample in samples/*.dat; do
  cp "$sample" fuzz/corpus/header/
  { printf '\0'; cat "$sample"; } >"fuzz/corpus/inspect/$(basename "$sample")"
done
head -c 28 samples/loader-4102.dat >fuzz/corpus/header/header-only.dat
head -c 10 samples/ufw.dat >fuzz/corpus/header/short.dat
{ printf '\0'; head -c 28 samples/loader-4102.dat; } >fuzz/corpus/inspect/header-only.dat
{ printf '\0'; head -c 10 samples/ufw.dat; } >fuzz/corpus/inspect/short.dat
{ printf '\6bild\303\244'; cat samples/loader-4108.dat; } >fuzz/corpus/inspect/named-loader-4108.dat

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

# ---- sim: start byte (family * 2 + 1 for the loader role), then reports, each a length byte and its bytes
def frame(command, address=0, size=0, payload=b"", crc=True, length=None):  # report ID 0, then command_frame
    length = len(payload) if length is None else length  # a read names its count without carrying bytes
    body = struct.pack("<BHHHHII", 5, command, 0, length, crc16(payload) if crc else 0, size, address)
    return pad(b"\x00" + body + bytes(payload), 65)

def reports(start, *items):
    return bytes([start]) + b"".join(bytes([len(r)]) + r for r in items)

A, B, D, E, F = range(5)
APP, LOADER = 0, 1
pad_request = lambda code: pad([0x01, 0x66, 0xAA, 0x00, code], 64)
app_request = lambda code, fifth: pad([0x81, 0x05, 0x00, code, fifth], 64)
version_poll = pad([0x00, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00], 65)
# The golden frames of FrameTest: ReadInfo, and a 4-byte image write at 0x08014000.
read_info = pad([0x00, 0x05, 0x08, 0, 0, 0, 0x04, 0, 0, 0, 0x04], 65)
golden_write = pad([0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0xA1, 0x2B, 0x64,
                    0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x08, 0x01, 0x02, 0x03, 0x04], 65)
standard_session = [read_info, frame(4, 0x08014000, 100), golden_write, frame(5, 0x08014000, 4, crc=False, length=4),
                    frame(2, 0x01017040, 4, b"\xcd\x00\x00\x00"), frame(7)]
write("sim", "loader-b", reports(B * 2 + LOADER, *standard_session, app_request(0x21, 0x01)))
write("sim", "loader-d", reports(D * 2 + LOADER, *standard_session, read_info))
write("sim", "app-a-to-ufw-loader", reports(A * 2 + APP, pad_request(0x21), pad_request(0x50), frame(193),
      frame(4, 0, 4096), frame(3, 0x200, 4, b"\x01\x02\x03\x04"), frame(194),
      frame(195, 0, 12, struct.pack("<III", 0, 4096, 0), crc=False), frame(7), version_poll))
write("sim", "app-e-to-loader", reports(E * 2 + APP, app_request(0x21, 0x01), app_request(0x51, 0x00), read_info))
write("sim", "app-f-to-loader", reports(F * 2 + APP, version_poll, app_request(0x51, 0x00), read_info,
      frame(4, 0x08014000, 0x800)))
write("sim", "app-b-no-switch", reports(B * 2 + APP, app_request(0x21, 0x01), app_request(0x51, 0x00)))
write("sim", "odd-shapes", reports(E * 2 + LOADER, b"", b"\x00", golden_write[1:], b"\x01" + golden_write[1:],
      frame(9), frame(5, 0x01017040, 60, crc=False, length=60), frame(195, 0, 4, b"\x00\x00\x00\x00")))

# ---- descriptor: a byte naming where to cut, then the report descriptor
def vendor_descriptor(numbered):  # tests/support/UmockdevHidraw.cpp
    return bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01] + ([0x85, 0x01] if numbered else []) +
                 [0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,
                  0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0])
write("descriptor", "vendor-unnumbered", b"\x10" + vendor_descriptor(False))
write("descriptor", "vendor-numbered", b"\x10" + vendor_descriptor(True))
write("descriptor", "long-item-then-report-id", bytes([4, 0xFE, 0x01, 0x10, 0x00, 0x85, 0x02]))
write("descriptor", "report-id-byte-as-data", bytes([3, 0x27, 0x85, 0x85, 0x85, 0x85, 0xC0]))
PY

# Traces as the tests hold them, one cut inside a line, and one cut after a whole line.
cp tests/traces/c-image-refused.jsonl tests/traces/c-unplugged.jsonl fuzz/corpus/trace/
head -c 1500 tests/traces/c-unplugged.jsonl >fuzz/corpus/trace/cut-in-a-line.jsonl
head -n 12 tests/traces/e-to-g.jsonl >fuzz/corpus/trace/cut-after-a-line.jsonl
echo "seeds: $(find fuzz/corpus -type f | wc -l) files in fuzz/corpus"

// Fuzzes every answer the tool takes from a controller: the test that an input
// report answers a loader command, and the payloads decoded from answers (the
// product code of command 8, memory read by command 5, the UFW layout of 193,
// the checksum of 195, the version answers of the version query), both in the
// protocol operations alone and inside the version query and the two update
// sequences of the engine.
//
// The real channel (CHid), protocol and engine run over the scripted device of
// the tests (support/FakeHid.h) on the virtual clock: each read hands back the
// next 64 bytes of the input; once the input is used up, reads time out, or
// the device goes when the flag says so. The protocol's pauses, deadlines and
// retries are all bounded, so every run ends after a bounded number of reads.
//
// Input: byte 0 picks the scenario (modulo their count), bit 0 of byte 1 ends
// the script with the device gone instead of time-outs, then the answers, 64
// bytes each (a short last one is filled up with zeros).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/FakeHid.h"
#include "support/RecordingWindow.h"
#include "update/UpdateEngine.h"

using namespace zarvo;

namespace {

enum class Scenario { Operations, PadVersion, AppVersion, LoaderVersion, ChunkedUpdate, BlockUpdate, Count };

// The two images the update sequences send, written once per process: a
// loader image for product 0x4102 with a 100-byte payload and a UFW image with
// a 600-byte payload. Payload byte i is i & 0xFF; make-corpus.sh computes the
// checksum answer of its seeds from the same bytes.
class CImages {
 public:
  CImages() : loader(Write("loader", 0x4102, 205, 100)), ufw(Write("ufw", kUfwImagePid, 102, 600)) {}
  ~CImages() {
    std::error_code ignored;
    std::filesystem::remove(loader, ignored);
    std::filesystem::remove(ufw, ignored);
  }
  const std::string loader;
  const std::string ufw;

 private:
  static std::string Write(const std::string& name, std::uint32_t pid, std::uint16_t version, std::uint32_t size) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("zarvo-fuzz-answers-" + std::to_string(::getpid()) + "-" + name + ".dat");
    qv_firmware_header header;
    header.version = version;
    header.pid = pid;
    header.fileContent = size;
    header.eraseAddress = 0x08014000;
    std::vector<std::uint8_t> bytes(kHeaderSize + size);
    const auto head = EncodeHeader(header);
    std::copy(head.begin(), head.end(), bytes.begin());
    for (std::uint32_t i = 0; i < size; ++i) bytes[kHeaderSize + i] = static_cast<std::uint8_t>(i);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
    return path.string();
  }
};

// The engine with all it works on, for a controller of one identity.
struct Rig {
  explicit Rig(DeviceKind kind) {
    const ControllerRow& identity = ControllerOf(kind);
    backend.interfaces = {{"fake:0", identity.vendorId, identity.productId}};
    hid.UseInterface(backend.interfaces[0]);
    state.DeviceKind.SetOnly(kind);
    run.Begin(false);
  }

  // What "Open" of the dialog leaves for the update sequences.
  void OpenImage(const std::string& path) {
    if (!imageFile.Open(path)) std::abort();
    std::array<std::uint8_t, kHeaderSize> header{};
    imageFile.ReadAt(0, header);
    data.imageHeader = DecodeHeader(header);
    state.imageOpen = true;
    state.imageVersion = data.imageHeader.version;
    state.imageBeta = data.imageHeader.beta;
  }

  // An update sequence reports its end exactly once (the front ends wait for
  // it), or finishes and waits for the controller's restart; the bar only
  // ever shows 0..100.
  void CheckRunEnded() {
    const bool restarting = run.State() == RunState::Restarting;
    if (window.Results().size() != (restarting ? 0u : 1u)) std::abort();
    for (const std::string& op : window.Ops()) {
      if (op.rfind("progress ", 0) != 0) continue;
      const int value = std::stoi(op.substr(9));
      if (value < 0 || value > 100) std::abort();
    }
  }

  CVirtualClock clock;
  test::CFakeBackend backend{clock};
  SharedState state;
  DialogData data;
  CHid hid{backend, state.DeviceKind};
  CProtocol protocol{hid, clock};
  test::CRecordingWindow window;
  CImageFile imageFile;
  std::atomic<bool> stop{false};
  CRun run{window};
  CUpdateEngine engine{{state, data, hid, protocol, window, imageFile, window, run, stop, nullptr}};
};

// Each loader operation once, in turn, each with a destination of exactly the
// size it asks for.
void RunOperations(CProtocol& protocol) {
  std::uint8_t info[4];
  protocol.ReadInfo(info, sizeof info);
  std::uint8_t memory[kMaxPayload];
  protocol.ReadMemory(memory, sizeof memory, 0x08014034);
  protocol.EraseRange(0x08014000, 100);
  protocol.EraseBlock(0, 4096);
  protocol.WriteMemory(memory, 0x08014000, sizeof memory, 100, CProtocol::WriteCommand::Image);
  protocol.WriteVersionWord(205, 0x01017040);
  std::uint8_t layout[16];
  protocol.UfwCommand(cmd::kUfwLayout, nullptr, 0, 0, 0, layout, sizeof layout, 16);
  std::uint8_t range[12] = {};
  std::uint8_t checksum[2];
  protocol.UfwCommand(cmd::kUfwChecksum, range, sizeof range, 0, sizeof range, checksum, sizeof checksum, 0);
  protocol.FinishUpdate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CImages images;
  if (size < 2) return 0;
  const auto scenario = static_cast<Scenario>(data[0] % static_cast<std::uint8_t>(Scenario::Count));
  const bool endsGone = (data[1] & 1) != 0;

  DeviceKind kind = DeviceKind::C;
  if (scenario == Scenario::PadVersion) kind = DeviceKind::A;
  if (scenario == Scenario::AppVersion) kind = DeviceKind::E;
  if (scenario == Scenario::BlockUpdate) kind = DeviceKind::U;
  Rig rig(kind);
  for (std::size_t at = 2; at < size; at += kInputReportDataSize) {
    test::ReadStep step{ReadStatus::Report, {}};
    std::copy_n(data + at, std::min(kInputReportDataSize, size - at), step.data.begin());
    rig.backend.state->reads.push_back(step);
  }
  if (endsGone) rig.backend.state->reads.push_back(test::Gone());

  switch (scenario) {
    case Scenario::Operations:
      rig.hid.OpenDevice();
      RunOperations(rig.protocol);
      break;
    case Scenario::PadVersion:
    case Scenario::AppVersion:
    case Scenario::LoaderVersion:
      rig.engine.QueryDeviceVersion();
      // The query is bounded in time: its two seconds and at most one more read.
      if (scenario != Scenario::LoaderVersion && rig.clock.Now() > kVersionQueryTime + rig.hid.ReadTimeout())
        std::abort();
      break;
    case Scenario::ChunkedUpdate:
      rig.OpenImage(images.loader);
      rig.hid.OpenDevice();
      rig.engine.ChunkedUpdate(true);
      rig.CheckRunEnded();
      break;
    case Scenario::BlockUpdate:
      rig.OpenImage(images.ufw);
      rig.hid.OpenDevice();
      rig.engine.GuardedBlockUpdate();
      rig.CheckRunEnded();
      break;
    case Scenario::Count:
      break;
  }
  return 0;
}

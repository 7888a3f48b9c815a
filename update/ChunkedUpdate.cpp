// The chunked update: a loader image into a standard loader (KindC, KindD,
// KindG), erased as one range and written in 46-byte chunks at writeBase.
#include <algorithm>
#include <cstdio>

#include "protocol/AddressTable.h"
#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/Preflight.h"
#include "update/UpdateEngine.h"
#include "wire/Crc.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

int Percent(std::uint32_t done, std::uint32_t total) {
  // 64-bit product: a 32-bit one would wrap for payloads beyond 42 MB.
  return static_cast<int>(static_cast<std::uint64_t>(done) * 100 / total);
}

}  // namespace

bool CUpdateEngine::MayMakeFinal(const Crc32& sent) {
  if (sent.Value() != m.data.imageCrc32) {
    End({RunEnd::FileProblem, kImageChangedReason});
    return false;
  }
  if (Stopping()) {
    End({RunEnd::Stopped, "stopped before the image was made final"});
    return false;
  }
  return true;
}

bool CUpdateEngine::ImageFitForUpdate(std::optional<std::uint32_t> loaderProductCode) {
  m.listener.OnPhase(Phase::Checking);
  const DeviceKind kind = m.state.DeviceKind.Current().value_or(DeviceKind::C);
  auto refusal = PreflightCheck({kind, m.data.imageHeader, m.imageFile.Size(), loaderProductCode});
  if (!refusal) return true;
  End(std::move(*refusal));
  return false;
}

void CUpdateEngine::ChunkedUpdate(bool readProductCode) {
  auto& state = m.state;
  auto& data = m.data;
  if (readProductCode) {
    state.loaderProductCode = 0;
    std::uint8_t info[4];
    const CommandOutcome read = m.protocol.ReadInfo(info, 4);
    if (read) state.loaderProductCode = GetLe32(info, 0);
    // A loader that went is gone, not one that reports no product code.
    if (read.exchange == Exchange::Gone) {
      End(FailedExchange(read, "the query of the loader's product code"));
      return;
    }
  }
  // The addresses belong to the attached loader: take them by its product
  // code, as the loader query does, also when no query ran for this loader.
  const LoaderAddresses addresses = AddressesForProductCode(state.loaderProductCode.load());
  data.writeBase = addresses.writeBase;
  data.versionAddr = addresses.versionAddr;

  state.updateBusy = 1;
  if (!state.imageOpen) {
    ShowNoImageMessage();
    return;
  }
  std::array<std::uint8_t, kHeaderSize> header{};  // a short file leaves zeros, not old fields
  m.imageFile.ReadAt(0, header);
  data.imageHeader = DecodeHeader(header);
  const std::uint32_t length = data.imageHeader.fileContent;
  data.payloadLength = length;
  data.progressBytes = 0;
  if (!ImageFitForUpdate(state.loaderProductCode.load())) return;
  if (Stopping()) {
    End({RunEnd::Stopped, "stopped before the erase"});
    return;
  }
  // The bytes sent are the bytes shown: the CRC-32 of the header read here
  // and of every payload byte sent must be the one "Open" showed before the
  // image is made final.
  Crc32 sent;
  sent.Update(header);

  m.listener.OnPhase(Phase::Erasing);
  if (const CommandOutcome erased = m.protocol.EraseRange(data.imageHeader.eraseAddress, length); !erased) {
    End(FailedExchange(erased, "the erase of " + std::to_string(length) + " bytes at " +
                                    Hex(data.imageHeader.eraseAddress)));
    return;
  }

  m.listener.OnPhase(Phase::Writing);
  // A chunk never carries more than what remains of the payload, so bytes
  // beyond it (a file that grew) are never read.
  const auto chunkAt = [&](std::uint32_t offset) {
    return std::span(data.chunkBuffer).first(std::min<std::size_t>(kMaxPayload, length - offset));
  };
  std::size_t n = m.imageFile.ReadAt(kHeaderSize, chunkAt(0));
  m.window.SetProgress(Percent(data.progressBytes, length));

  std::uint32_t acknowledged = 0;
  int chunkNumber = 0;
  int attempts = 0;
  while (acknowledged < length) {
    if (Stopping()) {
      End({RunEnd::Stopped, "stopped while writing"});
      return;
    }
    // The file was checked before the erase; if it changed since, a short
    // read would send empty chunks without end.
    if (n != std::min<std::size_t>(kMaxPayload, length - acknowledged)) {
      End({RunEnd::FileProblem, "the image file ended early at payload offset " + std::to_string(acknowledged)});
      return;
    }
    const std::uint32_t address = data.writeBase + acknowledged;
    const CommandOutcome written = m.protocol.WriteMemory(data.chunkBuffer.data(), address, n, length, true);
    if (written) {
      sent.Update(ByteSpan(data.chunkBuffer.data(), n));
      acknowledged += static_cast<std::uint32_t>(n);
      ++chunkNumber;
      attempts = 0;
      n = m.imageFile.ReadAt(kHeaderSize + acknowledged, chunkAt(acknowledged));
      data.progressBytes += static_cast<std::uint32_t>(n);
      m.window.SetProgress(Percent(data.progressBytes, length));
      continue;
    }
    // The same chunk goes again at the same address, a bounded number of
    // times, and not at all once the controller has gone.
    if (written.exchange == Exchange::Gone || m.hid.DeviceGone() || ++attempts >= kChunkAttempts) {
      const CommandOutcome told = m.hid.DeviceGone() ? CommandOutcome{Exchange::Gone} : written;
      End(FailedExchange(told, "chunk " + std::to_string(chunkNumber) + " at " + Hex(address)));
      return;
    }
    m.listener.OnChunkResent(chunkNumber, address, attempts + 1);
  }

  if (!MayMakeFinal(sent)) return;

  state.autoUpdateOnLoader = 0;
  state.updateBusy = 0;
  m.window.EnableButton(Button::Open, true);
  m.window.EnableButton(Button::Update, true);
  m.listener.OnPhase(Phase::Finishing);
  if (const CommandOutcome word = m.protocol.WriteVersionWord(state.imageVersion, data.versionAddr); !word) {
    End(FailedExchange(word, "the version word at " + Hex(data.versionAddr)));
    return;
  }
  m.protocol.FinishUpdate();
  m.listener.OnPhase(Phase::Done);
  m.window.MessageBox(FrameSuccessText(LoadUiText(kTextChunkedSuccess)), LoadUiText(kTextTitle));
  m.window.ShowSuccessLabel(true);
  m.window.SetProgress(0);
  End({RunEnd::Success, ""});
}

}  // namespace zarvo

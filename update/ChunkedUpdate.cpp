// The chunked update: a loader image into a standard loader (KindC, KindD,
// KindG), erased as one range and written in 46-byte chunks at writeBase.
#include "protocol/AddressTable.h"
#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/PayloadTransfer.h"
#include "update/Preflight.h"
#include "update/UpdateEngine.h"
#include "wire/Crc.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

std::string NameChunk(int chunk, std::uint32_t address) {
  return "chunk " + std::to_string(chunk) + " at " + Hex(address);
}

}  // namespace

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

  const PayloadTransfer transfer{.fileOffset = kHeaderSize,
                                 .length = length,
                                 .firstAddress = data.writeBase,
                                 .skipped = 0,
                                 .retry = kChunkedUpdateRetry,
                                 .nameChunk = NameChunk};
  if (!TransferPayload(transfer, sent)) return;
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

// The chunked update: a loader image into a standard loader, erased as one
// range and written in 46-byte chunks at writeBase.
#include "family/ControllerTable.h"
#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/PayloadTransfer.h"
#include "update/Preflight.h"
#include "update/UpdateEngine.h"
#include "wire/Crc.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

ChunkNames NameChunk(int chunk, std::uint32_t address) {
  std::vector<TrArg> args{{"chunk", std::to_string(chunk)}, {"address", Hex(address)}};
  return {{TrMark("chunk {chunk} at {address}"), args}, {TrMark("writing chunk {chunk} at {address}"), args}};
}

}  // namespace

bool CUpdateEngine::ImageFitForUpdate(std::optional<std::uint32_t> loaderProductCode) {
  m_Run.Enter(RunState::Checking);
  const DeviceKind kind = m_State.DeviceKind.Current().value_or(DeviceKind::C);
  auto refusal = PreflightCheck({kind, m_Data.imageHeader, m_ImageFile.Size(), loaderProductCode});
  if (!refusal) return true;
  End(std::move(*refusal));
  return false;
}

void CUpdateEngine::ChunkedUpdate(bool readProductCode) {
  auto& state = m_State;
  auto& data = m_Data;
  if (readProductCode) {
    state.loaderProductCode = 0;
    std::uint32_t productCode = 0;
    const CommandOutcome read = m_Protocol.ReadProductCode(productCode);
    if (read) state.loaderProductCode = productCode;
    // A loader that went is gone, not one that reports no product code.
    if (read.exchange == Exchange::Gone) {
      End(FailedExchange(read, {TrMark("the query of the loader's product code"), {}}));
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
  m_ImageFile.ReadAt(0, header);
  data.imageHeader = DecodeHeader(header);
  const std::uint32_t length = data.imageHeader.fileContent;
  data.payloadLength = length;
  data.progressBytes = 0;
  if (!ImageFitForUpdate(state.loaderProductCode.load())) return;
  if (StoppedBefore(TrMark("stopped before the erase"))) return;
  // The bytes sent are the bytes "Open" read: the CRC-32 of the header read
  // here and of every payload byte sent must be the one "Open" took of the
  // same bytes, before the image is made final.
  CCrc32 sent;
  sent.Update(header);

  m_Run.Enter(RunState::Erasing);
  if (const CommandOutcome erased = m_Protocol.EraseRange(data.imageHeader.eraseAddress, length); !erased) {
    End(FailedExchange(erased, {TrMark("the erase of {bytes} bytes at {address}"),
                                   {{"bytes", std::to_string(length)}, {"address", Hex(data.imageHeader.eraseAddress)}}}));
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
  m_Run.Enter(RunState::Finishing);
  if (const CommandOutcome word = m_Protocol.WriteVersionWord(state.imageVersion, data.versionAddr); !word) {
    End(FailedExchange(word, {TrMark("the version word at {address}"), {{"address", Hex(data.versionAddr)}}}));
    return;
  }
  m_Protocol.FinishUpdate();
  AwaitRestart(FrameSuccessText(LoadUiText(kTextChunkedSuccess)));
}

void CUpdateEngine::AwaitRestart(std::string successText) {
  // "Open" and "Update" stay disabled until the controller has confirmed
  // the update or the wait has ended: the image checked against it must
  // stay the one written, and no second run may start on it meanwhile.
  m_Data.successText = std::move(successText);
  m_Window.SetProgress(0);
  m_Run.SetDeadline(m_Protocol.Clock().Now() + kConfirmDeadline);
  m_Run.Enter(RunState::Restarting);
}

}  // namespace zarvo

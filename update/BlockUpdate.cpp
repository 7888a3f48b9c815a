// The block update: a UFW image into the UFW loader, erased block by
// block, written from the loader's data offset, and checked by the CRC-16 of
// the first 4096 bytes written. Its steps: layout, erase, write, head check,
// finish; each one that fails ends the run and says why.
#include <algorithm>
#include <array>

#include "protocol/LoaderPayloads.h"
#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/PayloadTransfer.h"
#include "update/UpdateEngine.h"
#include "wire/Crc.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

// The part of the payload that the loader's head check covers.
constexpr std::uint32_t kHeadSize = 4096;

ChunkNames NameChunk(int chunk, std::uint32_t offset) {
  std::vector<TrArg> args{{"chunk", std::to_string(chunk)}, {"offset", std::to_string(offset)}};
  return {{TrMark("chunk {chunk} at offset {offset}"), args},
          {TrMark("writing chunk {chunk} at offset {offset}"), args}};
}

}  // namespace

// What the UFW loader says of its area, and what follows for this image.
struct CUpdateEngine::UfwPlan {
  std::uint32_t dataOffset = 0;  // leading payload bytes the loader does not take
  std::uint32_t blockSize = 0;   // its erase block
  std::uint32_t length = 0;      // the bytes to send: the payload from dataOffset on
  std::uint32_t blockCount = 0;  // blocks that hold them
};

void CUpdateEngine::GuardedBlockUpdate() {
  if (m_State.updateBusy) return;
  BlockUpdate();
}

void CUpdateEngine::BlockUpdate() {
  auto& state = m_State;
  m_Window.EnableButton(Button::Update, false);
  if (!state.DeviceKind.KindU) return;
  state.updateBusy = 1;
  if (!state.imageOpen) {
    ShowNoImageMessage();
    return;
  }
  if (!ImageFitForUpdate(std::nullopt)) return;

  UfwPlan layout;
  if (!ReadUfwLayout(layout) || !EraseUfwBlocks(layout) || !WriteUfwPayload(layout) || !CheckUfwHead(layout))
    return;
  FinishBlockUpdate();
}

bool CUpdateEngine::ReadUfwLayout(UfwPlan& layout) {
  const std::uint32_t fileContent = m_Data.imageHeader.fileContent;
  std::uint8_t answer[UfwLayout::kSize] = {};
  if (const CommandOutcome answered =
          m_Protocol.UfwCommand(cmd::kUfwLayout, nullptr, 0, 0, 0, answer, sizeof answer, UfwLayout::kSize);
      !answered) {
    End(FailedExchange(answered, {TrMark("the layout query"), {}}));
    return false;
  }
  layout.dataOffset = UfwLayout::dataOffset::Get(answer);
  layout.blockSize = UfwLayout::blockSize::Get(answer);
  // A zero block size or an offset past the payload would divide by zero and
  // wrap the length around: nothing is erased for such an answer.
  if (layout.blockSize == 0 || layout.dataOffset >= fileContent) {
    End(ImageRefused(ImageRefusal::LayoutUnfit,
                     {TrMark("the UFW loader's layout (data offset {offset}, block size {size}) cannot take a "
                             "payload of {bytes} bytes"),
                      {{"offset", std::to_string(layout.dataOffset)},
                       {"size", std::to_string(layout.blockSize)},
                       {"bytes", std::to_string(fileContent)}}}));
    return false;
  }
  layout.length = fileContent - layout.dataOffset;
  layout.blockCount =
      static_cast<std::uint32_t>((std::uint64_t{layout.length} + layout.blockSize - 1) / layout.blockSize);
  return true;
}

bool CUpdateEngine::EraseUfwBlocks(const UfwPlan& layout) {
  if (StoppedBefore(TrMark("stopped before the erase"))) return false;
  m_Run.Enter(RunState::Erasing);
  for (std::uint32_t i = 0; i < layout.blockCount; ++i) {
    // Every block written is erased first: a block left as it was would hold
    // a mix of old and new bytes that the loader's check of the first 4096
    // bytes never sees, so a frame the channel did not take ends the run too.
    const std::uint32_t offset = i * layout.blockSize;
    const CommandOutcome erased = m_Protocol.EraseBlock(offset, layout.blockSize);
    if (!erased) {
      End(FailedExchange(erased, {TrMark("the erase of block {block} at offset {offset}"),
                                     {{"block", std::to_string(i)}, {"offset", std::to_string(offset)}}}));
      return false;
    }
    if (Stopping()) {
      End({RunEnd::Stopped, "stopped while erasing"});
      return false;
    }
  }
  return true;
}

bool CUpdateEngine::WriteUfwPayload(const UfwPlan& layout) {
  m_Data.progressBytes = 0;
  if (!m_State.imageOpen) {
    End({RunEnd::NoImage, "no image is open"});
    return false;
  }
  const std::uint64_t start = kHeaderSize + std::uint64_t{layout.dataOffset};
  // The bytes sent are the bytes "Open" read: the CRC-32 of the file's
  // header, of the bytes the loader does not take and of every byte sent must
  // be the one "Open" took of the same bytes, before the loader is asked to
  // keep the image.
  CCrc32 sent;
  std::array<std::uint8_t, 512> piece;
  for (std::uint64_t offset = 0; offset < start;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), start - offset));
    const auto dest = std::span(piece).first(want);
    const std::size_t got = m_ImageFile.ReadAt(offset, dest);
    sent.Update(dest.first(got));
    if (got != dest.size()) break;  // a file cut short: the CRC differs
    offset += got;
  }
  const PayloadTransfer transfer{.fileOffset = start,
                                 .length = layout.length,
                                 .firstAddress = 0,
                                 .skipped = layout.dataOffset,
                                 .retry = kBlockUpdateRetry,
                                 .nameChunk = NameChunk};
  if (!TransferPayload(transfer, sent)) return false;
  m_State.ufwSwitchRequested = 0;
  return MayMakeFinal(sent);
}

bool CUpdateEngine::CheckUfwHead(const UfwPlan& layout) {
  m_Run.Enter(RunState::Verifying);
  if (const CommandOutcome saved = m_Protocol.UfwCommand(cmd::kUfwSaveHead, nullptr, 0, 0, 0, nullptr, 0, 0); !saved) {
    End(FailedExchange(saved, {TrMark("the save-head command"), {}}));
    return false;
  }
  std::uint8_t range[UfwChecksumRequest::kSize] = {};  // from offset 0
  UfwChecksumRequest::length::Put(range, kHeadSize);
  std::uint8_t checksum[UfwChecksumAnswer::kSize] = {};
  if (const CommandOutcome summed = m_Protocol.UfwCommand(cmd::kUfwChecksum, range, sizeof range, 0, sizeof range,
                                                          checksum, sizeof checksum, 0);
      !summed) {
    End(FailedExchange(summed, {TrMark("the checksum command"), {}}));
    return false;
  }
  // Bytes beyond a head shorter than 4096 count as zeros.
  std::array<std::uint8_t, kHeadSize> head{};
  m_ImageFile.ReadAt(kHeaderSize + std::uint64_t{layout.dataOffset}, head);
  const std::uint16_t expected = Crc16(head);
  const std::uint16_t reported = UfwChecksumAnswer::crc::Get(checksum);
  if (expected != reported) {
    End({RunEnd::VerifyFailed, "the loader's CRC-16 of the first 4096 bytes written is " + Hex(reported, 4) +
                                   ", the image's is " + Hex(expected, 4)});
    return false;
  }
  return true;
}

void CUpdateEngine::FinishBlockUpdate() {
  m_State.updateBusy = 0;
  m_Run.Enter(RunState::Finishing);
  m_Protocol.FinishUpdate();
  AwaitRestart(std::string(kBlockSuccessMessage));
}

}  // namespace zarvo

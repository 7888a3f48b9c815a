// The block update: a UFW image into the UFW loader (KindU), erased block by
// block, written from the loader's data offset, and checked by the CRC-16 of
// the first 4096 bytes written.
#include <algorithm>

#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/UpdateEngine.h"
#include "wire/Crc.h"
#include "wire/HexText.h"

namespace zarvo {

void CUpdateEngine::GuardedBlockUpdate() {
  if (m.state.updateBusy) return;
  BlockUpdate();
}

void CUpdateEngine::BlockUpdate() {
  auto& state = m.state;
  auto& data = m.data;
  m.window.EnableButton(Button::Update, false);
  if (!state.DeviceKind.KindU) return;
  state.updateBusy = 1;
  const qv_firmware_header& header = data.imageHeader;
  if (!state.imageOpen) {
    ShowNoImageMessage();
    return;
  }
  if (!ImageFitForUpdate(std::nullopt)) return;

  std::uint8_t layout[16] = {};
  if (const CommandOutcome answered =
          m.protocol.UfwCommand(cmd::kUfwLayout, nullptr, 0, 0, 0, layout, sizeof layout, 16);
      !answered) {
    End(FailedExchange(answered, "the layout query"));
    return;
  }
  const std::uint32_t dataOffset = GetLe32(layout, 0);
  const std::uint32_t blockSize = GetLe32(layout, 12);
  // A zero block size or an offset past the payload would divide by zero and
  // wrap the length around: nothing is erased for such an answer.
  if (blockSize == 0 || dataOffset >= header.fileContent) {
    End({.end = RunEnd::ImageRefused,
         .reason = "image refused: the UFW loader's layout (data offset " + std::to_string(dataOffset) +
                   ", block size " + std::to_string(blockSize) + ") cannot take a payload of " +
                   std::to_string(header.fileContent) + " bytes",
         .refusal = ImageRefusal::LayoutUnfit});
    return;
  }
  const std::uint32_t length = header.fileContent - dataOffset;
  const std::uint32_t blockCount = static_cast<std::uint32_t>((std::uint64_t{length} + blockSize - 1) / blockSize);

  m.listener.OnPhase(Phase::Erasing);
  for (std::uint32_t i = 0; i < blockCount; ++i) {
    // Every block written is erased first: a block left as it was would hold
    // a mix of old and new bytes that the loader's check of the first 4096
    // bytes never sees, so a frame the channel did not take ends the run too.
    const CommandOutcome erased = m.protocol.EraseBlock(i * blockSize, blockSize);
    if (!erased) {
      End(FailedExchange(erased, "the erase of block " + std::to_string(i) + " at offset " +
                                     std::to_string(i * blockSize)));
      return;
    }
    if (Stopping()) {
      End({RunEnd::Stopped, "stopped while erasing"});
      return;
    }
  }

  data.progressBytes = 0;
  if (!state.imageOpen) {
    End({RunEnd::NoImage, "no image is open"});
    return;
  }
  m.listener.OnPhase(Phase::Writing);
  m.window.SetProgress(0);
  const std::uint64_t start = kHeaderSize + std::uint64_t{dataOffset};
  // The bytes sent are the bytes shown: the CRC-32 of the file's header, of
  // the bytes the loader does not take and of every byte sent must be the
  // one "Open" showed before the loader is asked to keep the image.
  Crc32 sent;
  for (std::uint64_t offset = 0; offset < start;) {
    const auto piece = std::span(data.chunkBuffer).first(std::min<std::uint64_t>(data.chunkBuffer.size(), start - offset));
    const std::size_t got = m.imageFile.ReadAt(offset, piece);
    sent.Update(piece.first(got));
    if (got != piece.size()) break;  // a file cut short: the CRC differs
    offset += got;
  }
  // A chunk never carries more than what remains of the payload.
  const auto chunkAt = [&](std::uint32_t offset) {
    return std::span(data.chunkBuffer).first(std::min<std::size_t>(kMaxPayload, length - offset));
  };
  std::uint32_t acknowledged = 0;
  int chunkNumber = 0;
  do {
    if (Stopping()) {
      End({RunEnd::Stopped, "stopped while writing"});
      return;
    }
    const std::size_t n = m.imageFile.ReadAt(start + acknowledged, chunkAt(acknowledged));
    if (n != std::min<std::size_t>(kMaxPayload, length - acknowledged)) {
      End({RunEnd::FileProblem,
           "the image file ended early at payload offset " + std::to_string(dataOffset + acknowledged)});
      return;
    }
    if (const CommandOutcome written = m.protocol.WriteMemory(data.chunkBuffer.data(), acknowledged, n, length, true);
        !written) {
      End(FailedExchange(written, "chunk " + std::to_string(chunkNumber) + " at offset " + std::to_string(acknowledged)));
      return;
    }
    sent.Update(ByteSpan(data.chunkBuffer.data(), n));
    acknowledged += static_cast<std::uint32_t>(n);
    ++chunkNumber;
    data.progressBytes += static_cast<std::uint32_t>(m.imageFile.ReadAt(start + acknowledged, chunkAt(acknowledged)));
    m.window.SetProgress(static_cast<int>(std::uint64_t{data.progressBytes} * 100 / length));
  } while (acknowledged < length);

  state.ufwSwitchRequested = 0;
  if (!MayMakeFinal(sent)) return;
  m.listener.OnPhase(Phase::Verifying);
  if (const CommandOutcome saved = m.protocol.UfwCommand(cmd::kUfwSaveHead, nullptr, 0, 0, 0, nullptr, 0, 0); !saved) {
    End(FailedExchange(saved, "the save-head command"));
    return;
  }
  std::uint8_t range[12] = {};
  PutLe32(range, 4, 4096);
  std::uint8_t checksum[2] = {};
  if (const CommandOutcome summed =
          m.protocol.UfwCommand(cmd::kUfwChecksum, range, sizeof range, 0, sizeof range, checksum, 2, 0);
      !summed) {
    End(FailedExchange(summed, "the checksum command"));
    return;
  }
  // Bytes beyond a short head are zero, so the check never depends on an
  // earlier run.
  data.headBuffer.fill(0);
  m.imageFile.ReadAt(start, data.headBuffer);
  const std::uint16_t expected = Crc16(data.headBuffer);
  const std::uint16_t reported = GetLe16(checksum, 0);
  if (expected != reported) {
    End({RunEnd::VerifyFailed, "the loader's CRC-16 of the first 4096 bytes written is " + Hex(reported, 4) +
                                   ", the image's is " + Hex(expected, 4)});
    return;
  }

  state.updateBusy = 0;
  m.listener.OnPhase(Phase::Finishing);
  m.protocol.FinishUpdate();
  m.listener.OnPhase(Phase::Done);
  m.window.SetProgress(0);
  m.window.MessageBox(std::string(kBlockSuccessMessage), LoadUiText(kTextTitle));
  m.window.ShowSuccessLabel(true);
  m.window.EnableButton(Button::Update, true);
  m.window.EnableButton(Button::Open, true);
  End({RunEnd::Success, ""});
}

}  // namespace zarvo

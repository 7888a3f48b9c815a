#include "update/PayloadTransfer.h"

#include <algorithm>
#include <span>

#include "update/Outcomes.h"
#include "update/UpdateEngine.h"

namespace zarvo {
namespace {

int Percent(std::uint32_t done, std::uint32_t total) {
  // 64-bit product: a 32-bit one would wrap for payloads beyond 42 MB.
  return static_cast<int>(static_cast<std::uint64_t>(done) * 100 / total);
}

}  // namespace

bool CUpdateEngine::TransferPayload(const PayloadTransfer& transfer, CCrc32& sent) {
  auto& data = m_Data;
  const std::uint32_t length = transfer.length;
  m_Run.Enter(RunState::Writing);
  // A chunk never carries more than what remains of the payload, so bytes
  // beyond it (a file that grew) are never read.
  const auto chunkAt = [&](std::uint32_t done) {
    return std::span(data.chunkBuffer).first(std::min<std::size_t>(kMaxPayload, length - done));
  };
  // The chunk read after each confirmed one is the next to go out, and its
  // size is what the bar counts; the first chunk is never counted.
  std::size_t n = m_ImageFile.ReadAt(transfer.fileOffset, chunkAt(0));
  m_Window.SetProgress(Percent(data.progressBytes, length));
  // The run's own count is of the bytes the controller confirmed: it reaches
  // the whole, where the bar (which never counts the first chunk) does not.
  m_Run.Progress(0, length);

  std::uint32_t acknowledged = 0;
  int chunkNumber = 0;
  int attempts = 0;
  while (acknowledged < length) {
    if (Stopping()) {
      End({RunEnd::Stopped, "stopped while writing"});
      return false;
    }
    // The file was checked before the erase; if it changed since, a short
    // read would send empty chunks without end.
    if (n != std::min<std::size_t>(kMaxPayload, length - acknowledged)) {
      End({RunEnd::FileProblem,
           "the image file ended early at payload offset " + std::to_string(transfer.skipped + acknowledged)});
      return false;
    }
    const std::uint32_t address = transfer.firstAddress + acknowledged;
    const CommandOutcome written = m_Protocol.WriteMemory(data.chunkBuffer.data(), address, n, length,
                                                          CProtocol::WriteCommand::Image);
    if (written) {
      sent.Update(ByteSpan(data.chunkBuffer.data(), n));
      acknowledged += static_cast<std::uint32_t>(n);
      ++chunkNumber;
      attempts = 0;
      n = m_ImageFile.ReadAt(transfer.fileOffset + acknowledged, chunkAt(acknowledged));
      data.progressBytes += static_cast<std::uint32_t>(n);
      m_Window.SetProgress(Percent(data.progressBytes, length));
      m_Run.Progress(acknowledged, length);
      continue;
    }
    const bool gone = written.exchange == Exchange::Gone || m_Hid.DeviceGone();
    if (gone || ++attempts >= transfer.retry.attempts) {
      const ChunkNames names = transfer.nameChunk(chunkNumber, address);
      End(FailedExchange(gone ? CommandOutcome{.exchange = Exchange::Gone, .systemReason = written.systemReason} : written,
                         names.chunk, names.writing));
      return false;
    }
    m_Run.Retry({.chunk = chunkNumber, .address = address, .attempt = attempts + 1,
                 .attempts = transfer.retry.attempts});
  }
  return true;
}

bool CUpdateEngine::MayMakeFinal(const CCrc32& sent) {
  m_Run.Enter(RunState::Verifying);
  // Bytes after the image are never sent: the part that is, as "Open" read it.
  if (sent.Value() != m_Data.sentCrc32) {
    RunResult changed = EndedBy(RunEnd::FileProblem, {kImageChangedReason, {}});
    changed.imageChanged = true;
    End(std::move(changed));
    return false;
  }
  if (Stopping()) {
    End({RunEnd::Stopped, "stopped before the image was made final"});
    return false;
  }
  return true;
}

}  // namespace zarvo

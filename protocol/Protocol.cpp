#include "protocol/Protocol.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

bool CProtocol::SendCommand(std::uint16_t command, std::uint32_t address, std::uint32_t size,
                            const std::uint8_t* payload, std::size_t length, bool withCrc, bool wholeFrame) {
  const command_frame frame = BuildFrame(command, address, size, payload, length, withCrc);
  const auto bytes = frame.Encode();
  if (wholeFrame) return m_Hid.WriteHidWithId(bytes.data(), 0x00, kFrameSize) != 0;
  return m_Hid.WriteHid(bytes.data(), static_cast<std::uint8_t>(kFrameHeaderSize + frame.carried)) != 0;
}

CommandOutcome CProtocol::ReadResponse(std::uint16_t command) {
  std::array<std::uint8_t, 64> report;
  if (m_Hid.ReadHid(report.data(), 64) != kReadOk)
    return {m_Hid.DeviceGone() ? Exchange::Gone : Exchange::NoAnswer};
  responseBuffer = report;
  return ClassifyAnswer(responseBuffer, command);
}

void CProtocol::TakePayload(std::uint8_t* dest, std::size_t count) const {
  if (count == 0) return;
  std::memcpy(dest, responseBuffer.data() + kResponsePayloadOffset, std::min(count, kMaxPayload));
}

CommandOutcome CProtocol::EraseRange(std::uint32_t address, std::uint32_t size) {
  SendCommand(cmd::kErase, address, size, nullptr, 0, false, false);
  m_Clock.SleepFor(kEraseRangeFirstPause);
  CommandOutcome told;
  for (int read = 0; read < kEraseRangeReads; ++read) {
    const CommandOutcome outcome = ReadResponse(cmd::kErase);
    if (outcome) return outcome;
    told = MoreTelling(told, outcome);
    if (outcome.exchange == Exchange::Gone) break;
    SendCommand(cmd::kErase, address, size, nullptr, 0, false, false);
    m_Clock.SleepFor(kEraseRangeRetryPause);
  }
  return told;
}

CommandOutcome CProtocol::EraseBlock(std::uint32_t address, std::uint32_t size) {
  if (!SendCommand(cmd::kErase, address, size, nullptr, 0, true, false)) {
    // A write that the system gave up on may have reached the loader: that
    // erase counts as sent and not confirmed.
    return {m_Hid.LastWriteUnconfirmed() ? Exchange::NoAnswer : Exchange::NotSent};
  }
  const Millis deadline = m_Clock.Now() + kEraseBlockDeadline;
  CommandOutcome told;
  for (;;) {
    const CommandOutcome outcome = ReadResponse(cmd::kErase);
    if (outcome) return outcome;
    told = MoreTelling(told, outcome);
    if (m_Hid.DeviceGone()) return {Exchange::Gone};
    if (m_Clock.Now() >= deadline) return told;
  }
}

CommandOutcome CProtocol::ReadOrInfo(std::uint16_t code, std::uint8_t* dest, std::size_t count,
                                     std::uint32_t address) {
  const auto size = static_cast<std::uint32_t>(count);
  SendCommand(code, address, size, nullptr, count, false, false);
  CommandOutcome told;
  for (int read = 0; read < kReadInfoReads; ++read) {
    const CommandOutcome outcome = ReadResponse(code);
    if (outcome) {
      TakePayload(dest, count);
      return outcome;
    }
    told = MoreTelling(told, outcome);
    if (outcome.exchange == Exchange::Gone) break;
    // Silence: the frame goes again. Another report: read on.
    if (outcome.exchange == Exchange::NoAnswer && read + 1 < kReadInfoReads)
      SendCommand(code, address, size, nullptr, count, false, false);
  }
  return told;
}

CommandOutcome CProtocol::ReadInfo(std::uint8_t* dest, std::size_t count) {
  return ReadOrInfo(cmd::kReadInfo, dest, count, 0);
}

CommandOutcome CProtocol::ReadMemory(std::uint8_t* dest, std::size_t count, std::uint32_t address) {
  return ReadOrInfo(cmd::kReadMemory, dest, count, address);
}

CommandOutcome CProtocol::WriteMemory(const std::uint8_t* data, std::uint32_t address, std::size_t count,
                                      std::uint32_t size, bool imageData) {
  const std::uint16_t code = imageData ? cmd::kWriteImage : cmd::kWriteData;
  SendCommand(code, address, size, data, count, true, true);
  CommandOutcome told;
  for (int read = 0; read < kWriteMemoryReads; ++read) {
    const CommandOutcome outcome = ReadResponse(code);
    if (outcome) return outcome;
    told = MoreTelling(told, outcome);
    if (outcome.exchange == Exchange::Gone) break;  // nothing more will come
  }
  return told;
}

CommandOutcome CProtocol::WriteVersionWord(std::uint32_t versionWord, std::uint32_t address) {
  std::array<std::uint8_t, 4> word{};
  PutLe32(word, 0, versionWord);
  return WriteMemory(word.data(), address, 4, 4, false);
}

CommandOutcome CProtocol::FinishUpdate() {
  m_Clock.SleepFor(kFinishPause);
  SendCommand(cmd::kFinish, 0, 0, nullptr, 0, false, false);
  return ReadResponse(cmd::kFinish);
}

CommandOutcome CProtocol::UfwCommand(std::uint8_t command, const std::uint8_t* payload, std::size_t payloadLength,
                                     std::uint32_t address, std::uint32_t size, std::uint8_t* dest,
                                     std::size_t count, Millis pauseMs) {
  SendCommand(command, address, size, payload, payloadLength, false, false);
  if (pauseMs) m_Clock.SleepFor(pauseMs);
  const CommandOutcome outcome = ReadResponse(command);
  if (outcome) TakePayload(dest, count);
  return outcome;
}

int CProtocol::SendPadReport(std::uint8_t request) {
  // Report ID 0x01 first; WriteHidRaw adds the zero 64th byte.
  std::array<std::uint8_t, 63> report{0x01, 0x66, 0xAA, 0x00, request};
  return m_Hid.WriteHidRaw(report.data(), 63) ? 1 : -1;
}

int CProtocol::Send81Report(std::uint8_t request, std::uint8_t fifth) {
  // The bytes after the 0x81 report ID; 64 go out, so the 64th data byte stays
  // in the shared buffer.
  std::array<std::uint8_t, 64> data{0x05, 0x00, request, fifth};
  return m_Hid.WriteHid81(data.data(), 64);
}

int CProtocol::PadVersionRequest() { return SendPadReport(0x21); }
int CProtocol::UfwSwitchRequest() { return SendPadReport(0x50); }
int CProtocol::AppVersionRequest() { return Send81Report(0x21, 0x01) ? 1 : -1; }
int CProtocol::LoaderSwitchRequest() { return Send81Report(0x51, 0x00) ? 1 : 0; }

void CProtocol::VersionPoll() {
  const std::uint8_t poll[6] = {0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
  m_Hid.WriteHid(poll, 6);
}

}  // namespace zarvo

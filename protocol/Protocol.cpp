#include "protocol/Protocol.h"

#include <algorithm>
#include <cstring>

#include "protocol/LoaderPayloads.h"
#include "protocol/VendorReports.h"

namespace zarvo {

bool CProtocol::SendCommand(std::uint16_t command, std::uint32_t address, std::uint32_t size,
                            const std::uint8_t* payload, std::size_t length, FrameOptions options) {
  const command_frame frame = BuildFrame(command, address, size, payload, length, options);
  const auto bytes = frame.Encode();
  if (options.wholeFrame) return m_Hid.WriteHidWithId(bytes.data(), 0x00, kFrameSize) != 0;
  return m_Hid.WriteHid(bytes.data(), static_cast<std::uint8_t>(kFrameHeaderSize + frame.carried)) != 0;
}

CommandOutcome CProtocol::Lost(Exchange exchange) const {
  // A frame that did not go out says why; one that went out leaves it empty.
  return {.exchange = exchange, .systemReason = m_Hid.LastWriteError()};
}

CommandOutcome CProtocol::ReadResponse(std::uint16_t command) {
  std::array<std::uint8_t, command_response::kSize> report;
  if (m_Hid.ReadHid(report.data(), command_response::kSize) != kReadOk)
    return Lost(m_Hid.DeviceGone() ? Exchange::Gone : Exchange::NoAnswer);
  // A report that is no answer replaces the buffer too, so the payload in it counts only after an
  // Answered outcome.
  responseBuffer = report;
  return ClassifyAnswer(responseBuffer, command);
}

void CProtocol::TakePayload(std::uint8_t* dest, std::size_t count) const {
  // Lets a caller with nothing to fetch pass a null dest, since memcpy with a null pointer is
  // undefined even for zero bytes.
  if (count == 0) return;
  const ByteSpan payload = command_response::payload::View(responseBuffer);
  std::memcpy(dest, payload.data(), std::min(count, payload.size()));
}

CommandOutcome CProtocol::EraseRange(std::uint32_t address, std::uint32_t size) {
  SendCommand(cmd::kErase, address, size, nullptr, 0);
  m_Clock.SleepFor(kEraseRangeFirstPause);
  CommandOutcome told;
  for (int read = 0; read < kEraseRangeReads; ++read) {
    const CommandOutcome outcome = ReadResponse(cmd::kErase);
    if (outcome) return outcome;
    told = MoreTelling(told, outcome);
    if (outcome.exchange == Exchange::Gone) break;
    SendCommand(cmd::kErase, address, size, nullptr, 0);
    m_Clock.SleepFor(kEraseRangeRetryPause);
  }
  return told;
}

CommandOutcome CProtocol::EraseBlock(std::uint32_t address, std::uint32_t size) {
  if (!SendCommand(cmd::kErase, address, size, nullptr, 0, {.withCrc = true})) {
    // A write that the system gave up on may have reached the loader: that
    // erase counts as sent and not confirmed.
    return m_Hid.LastWriteUnconfirmed() ? CommandOutcome{Exchange::NoAnswer} : Lost(Exchange::NotSent);
  }
  const Millis deadline = m_Clock.Now() + kEraseBlockDeadline;
  CommandOutcome told;
  for (;;) {
    const CommandOutcome outcome = ReadResponse(cmd::kErase);
    if (outcome) return outcome;
    told = MoreTelling(told, outcome);
    if (m_Hid.DeviceGone()) return Lost(Exchange::Gone);
    if (m_Clock.Now() >= deadline) return told;
  }
}

CommandOutcome CProtocol::ReadOrInfo(std::uint16_t code, std::uint8_t* dest, std::size_t count,
                                     std::uint32_t address) {
  const auto size = static_cast<std::uint32_t>(count);
  SendCommand(code, address, size, nullptr, count);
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
      SendCommand(code, address, size, nullptr, count);
  }
  return told;
}

CommandOutcome CProtocol::ReadInfo(std::uint8_t* dest, std::size_t count) {
  return ReadOrInfo(cmd::kReadInfo, dest, count, 0);
}

CommandOutcome CProtocol::ReadProductCode(std::uint32_t& productCode) {
  std::uint8_t info[LoaderInfo::productCode::kEnd] = {};
  const CommandOutcome read = ReadInfo(info, sizeof info);
  if (read) productCode = LoaderInfo::productCode::Get(info);
  return read;
}

CommandOutcome CProtocol::ReadMemory(std::uint8_t* dest, std::size_t count, std::uint32_t address) {
  return ReadOrInfo(cmd::kReadMemory, dest, count, address);
}

CommandOutcome CProtocol::WriteMemory(const std::uint8_t* data, std::uint32_t address, std::size_t count,
                                      std::uint32_t size, WriteCommand write) {
  const std::uint16_t code = write == WriteCommand::Image ? cmd::kWriteImage : cmd::kWriteData;
  SendCommand(code, address, size, data, count, {.withCrc = true, .wholeFrame = true});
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
  std::array<std::uint8_t, LoaderVersionWord::kSize> word{};
  LoaderVersionWord::whole::Put(word, versionWord);
  return WriteMemory(word.data(), address, word.size(), word.size(), WriteCommand::Data);
}

CommandOutcome CProtocol::FinishUpdate() {
  m_Clock.SleepFor(kFinishPause);
  SendCommand(cmd::kFinish, 0, 0, nullptr, 0);
  return ReadResponse(cmd::kFinish);
}

CommandOutcome CProtocol::UfwCommand(std::uint8_t command, const std::uint8_t* payload, std::size_t payloadLength,
                                     std::uint32_t address, std::uint32_t size, std::uint8_t* dest,
                                     std::size_t count, Millis pauseMs) {
  SendCommand(command, address, size, payload, payloadLength);
  if (pauseMs) m_Clock.SleepFor(pauseMs);
  const CommandOutcome outcome = ReadResponse(command);
  if (outcome) TakePayload(dest, count);
  return outcome;
}

int CProtocol::SendPadReport(std::uint8_t request) {
  // Report ID first; WriteHidRaw adds the report's last byte, a zero.
  const auto report = EncodePadRequest(request);
  return m_Hid.WriteHidRaw(report.data(), PadRequest::kSize - 1) ? 1 : -1;
}

int CProtocol::Send81Report(std::uint8_t request, std::uint8_t argument) {
  // WriteHid81 takes 64 bytes after the report ID and sends the first 63 of
  // them: the 64th, a zero, stays in the shared report buffer.
  const auto report = EncodeAppRequest(request, argument);
  std::array<std::uint8_t, AppRequest::kSize> data{};
  std::copy(report.begin() + 1, report.end(), data.begin());
  return m_Hid.WriteHid81(data.data(), AppRequest::kSize);
}

// Compare the result with 1: the failure value -1 is nonzero, so a plain truth test would take it
// for success.
int CProtocol::PadVersionRequest() { return SendPadReport(vendor::kVersionRequest); }
int CProtocol::UfwSwitchRequest() { return SendPadReport(vendor::kUfwSwitch); }
int CProtocol::AppVersionRequest() { return Send81Report(vendor::kVersionRequest, vendor::kAsk) ? 1 : -1; }
int CProtocol::LoaderSwitchRequest() { return Send81Report(vendor::kLoaderSwitch, vendor::kSwitch) ? 1 : 0; }

void CProtocol::VersionPoll() {
  // The bytes after report ID 0x00; WriteHid sends them as it sends a frame's header.
  const auto poll = EncodeVersionPoll();
  m_Hid.WriteHid(poll.data() + 1, VersionPollReport::kSize - 1);
}

}  // namespace zarvo

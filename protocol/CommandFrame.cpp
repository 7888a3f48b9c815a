#include "protocol/CommandFrame.h"

#include <algorithm>

#include "wire/Crc.h"

namespace zarvo {

std::array<std::uint8_t, kFrameSize> command_frame::Encode() const {
  std::array<std::uint8_t, kFrameSize> bytes{};
  bytes[0] = kFrameMarker;
  PutLe16(bytes, 1, command);
  PutLe16(bytes, 3, 0);
  PutLe16(bytes, 5, length);
  PutLe16(bytes, 7, crc);
  PutLe32(bytes, 9, size);
  PutLe32(bytes, 13, address);
  std::copy_n(payload.begin(), carried, bytes.begin() + kFrameHeaderSize);
  return bytes;
}

command_frame BuildFrame(std::uint16_t command, std::uint32_t address, std::uint32_t size, const std::uint8_t* payload,
                         std::size_t length, bool withCrc) {
  command_frame frame;
  frame.command = command;
  frame.size = size;
  frame.address = address;
  const std::size_t n = std::min(length, kMaxPayload);
  frame.length = static_cast<std::uint16_t>(n);
  if (payload) {
    std::copy_n(payload, n, frame.payload.begin());
    frame.carried = n;
  }
  if (withCrc) frame.crc = Crc16(ByteSpan(frame.payload.data(), frame.carried));
  return frame;
}

command_frame DecodeFrame(ByteSpan frame) {
  command_frame f;
  f.command = GetLe16(frame, 1);
  f.length = GetLe16(frame, 5);
  f.crc = GetLe16(frame, 7);
  f.size = GetLe32(frame, 9);
  f.address = GetLe32(frame, 13);
  f.carried = std::min<std::size_t>(f.length, kMaxPayload);
  std::copy_n(frame.begin() + kFrameHeaderSize, f.carried, f.payload.begin());
  return f;
}

std::array<std::uint8_t, kFrameSize> BuildAnswer(std::uint16_t command, std::uint16_t status, ByteSpan payload) {
  std::array<std::uint8_t, kFrameSize> answer{};
  answer[1] = kFrameMarker;
  PutLe16(answer, 2, status);
  PutLe16(answer, 4, command);
  const std::size_t n = std::min(payload.size(), kMaxPayload);
  PutLe16(answer, 6, static_cast<std::uint16_t>(n));
  std::copy_n(payload.begin(), n, answer.begin() + kResponsePayloadOffset);
  return answer;
}

CommandOutcome ClassifyAnswer(ByteSpan response, std::uint16_t command) {
  if (response.size() < kResponsePayloadOffset || response[0] != 0x00 || response[1] != kFrameMarker)
    return {Exchange::NotAFrame};
  const std::uint16_t status = GetLe16(response, 2);
  const std::uint16_t echo = GetLe16(response, 4);
  if (status != 0) return {Exchange::Refused, status, echo};
  if (echo != command) return {Exchange::OtherCommand, status, echo};
  return {Exchange::Answered, status, echo};
}

bool IsAnswerTo(ByteSpan response, std::uint16_t command) { return ClassifyAnswer(response, command).Ok(); }

CommandOutcome MoreTelling(const CommandOutcome& a, const CommandOutcome& b) {
  const auto rank = [](Exchange e) {
    switch (e) {
      case Exchange::Answered: return 6;
      case Exchange::Gone: return 5;
      case Exchange::Refused: return 4;
      case Exchange::OtherCommand: return 3;
      case Exchange::NotAFrame: return 2;
      case Exchange::NotSent: return 1;
      case Exchange::NoAnswer: return 0;
    }
    return 0;
  };
  return rank(b.exchange) > rank(a.exchange) ? b : a;
}

}  // namespace zarvo

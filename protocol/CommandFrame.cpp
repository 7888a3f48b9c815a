#include "protocol/CommandFrame.h"

#include <algorithm>

#include "wire/Crc.h"

namespace zarvo {

namespace {
using F = command_frame::Layout;
using R = command_response;
}  // namespace

std::array<std::uint8_t, kFrameSize> command_frame::Encode() const {
  std::array<std::uint8_t, kFrameSize> bytes{};
  F::marker::Put(bytes);
  F::command::Put(bytes, command);
  F::argument::Put(bytes);
  F::length::Put(bytes, length);
  F::crc::Put(bytes, crc);
  F::size::Put(bytes, size);
  F::address::Put(bytes, address);
  std::copy_n(payload.begin(), carried, F::payload::View(MutableByteSpan(bytes)).begin());
  return bytes;
}

command_frame BuildFrame(std::uint16_t command, std::uint32_t address, std::uint32_t size, const std::uint8_t* payload,
                         std::size_t length, FrameOptions options) {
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
  if (options.withCrc) frame.crc = Crc16(ByteSpan(frame.payload.data(), frame.carried));
  return frame;
}

command_frame DecodeFrame(ByteSpan frame) {
  command_frame f;
  f.command = F::command::Get(frame);
  f.length = F::length::Get(frame);
  f.crc = F::crc::Get(frame);
  f.size = F::size::Get(frame);
  f.address = F::address::Get(frame);
  // A received length can exceed the payload field, and the copy must not: 60 stays in length but
  // gives carried 46.
  f.carried = std::min<std::size_t>(f.length, kMaxPayload);
  std::copy_n(F::payload::View(frame).begin(), f.carried, f.payload.begin());
  return f;
}

std::array<std::uint8_t, kFrameSize> BuildAnswer(std::uint16_t command, std::uint16_t status, ByteSpan payload) {
  std::array<std::uint8_t, R::kSize> answer{};
  R::prefix::Put(answer);
  R::marker::Put(answer);
  R::status::Put(answer, status);
  R::command::Put(answer, command);
  const std::size_t n = std::min(payload.size(), kMaxPayload);
  R::payloadLength::Put(answer, static_cast<std::uint16_t>(n));
  std::copy_n(payload.begin(), n, R::payload::View(MutableByteSpan(answer)).begin());
  return answer;
}

CommandOutcome ClassifyAnswer(ByteSpan response, std::uint16_t command) {
  // The size test comes first because the field reads after it need the 18 bytes before the
  // payload.
  if (response.size() < R::payload::kOffset || !R::prefix::Holds(response) || !R::marker::Holds(response))
    return {Exchange::NotAFrame};
  const std::uint16_t status = R::status::Get(response);
  const std::uint16_t echo = R::command::Get(response);
  // Status goes before echo, so an error answer counts as Refused even when it echoes another
  // command.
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
  // A tie keeps a, so a caller that folds its reads in order reports the first of equal rank;
  // Refused (4) followed by NoAnswer (0) stays Refused.
  return rank(b.exchange) > rank(a.exchange) ? b : a;
}

}  // namespace zarvo

#pragma once
// What a simulated controller received and answered, in order, for tests to
// assert on and for a person to read when a run goes wrong.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"

namespace zarvo {

enum class SimLogKind {
  Received,    // a request it took and acted on (text says what it did)
  Rejected,    // a report it refused to read: wrong length, report ID or marker; no answer
  Answered,    // an input report it sent
  AnswerLost,  // an answer that a fault kept from the host
  Left,        // it dropped off the bus
  Arrived,     // it came onto the bus (plugged in, or back after a switch)
  Note,        // anything else worth knowing (a hand entry, a report lost in flight)
};

struct SimLogEntry {
  Millis time = 0;
  SimLogKind kind = SimLogKind::Note;
  std::uint16_t command = 0;  // the command of a frame, the request byte of a vendor report
  std::uint16_t status = 0;   // the status of an answer
  std::vector<std::uint8_t> bytes;
  std::string text;
};

std::string_view LogKindName(SimLogKind kind);
// One line: time, kind, command, text and the leading bytes in hex.
std::string FormatLogEntry(const SimLogEntry& entry);

}  // namespace zarvo

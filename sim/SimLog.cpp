#include "sim/SimLog.h"

#include <algorithm>
#include <cstdio>

namespace zarvo {

std::string_view LogKindName(SimLogKind kind) {
  switch (kind) {
    case SimLogKind::Received: return "received";
    case SimLogKind::Rejected: return "rejected";
    case SimLogKind::Answered: return "answered";
    case SimLogKind::AnswerLost: return "answer lost";
    case SimLogKind::Left: return "left";
    case SimLogKind::Arrived: return "arrived";
    case SimLogKind::Note: return "note";
  }
  return "";
}

std::string FormatLogEntry(const SimLogEntry& entry) {
  char head[96];
  std::snprintf(head, sizeof head, "%8llu ms  %-11s cmd %3u status %u  ", static_cast<unsigned long long>(entry.time),
                std::string(LogKindName(entry.kind)).c_str(), entry.command, entry.status);
  std::string line = head + entry.text;
  // The leading bytes are enough to recognise a report; the rest is mostly payload.
  constexpr std::size_t kShown = 24;
  if (!entry.bytes.empty()) line += "  [";
  for (std::size_t i = 0; i < std::min(entry.bytes.size(), kShown); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", entry.bytes[i]);
    line += byte;
  }
  if (entry.bytes.size() > kShown) line += " ...";
  if (!entry.bytes.empty()) line += "]";
  return line;
}

}  // namespace zarvo

#include "sim/SimSpelling.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace zarvo {
namespace {

enum class Value { None, Chunk, Time, Identity };

// A parsed value: the number (a chunk, or milliseconds) or the identity.
struct Given {
  std::uint64_t number = 0;
  DeviceKind kind = DeviceKind::C;
};

// A chunk fault: a row on image writes, nth counted within each transfer.
SimFault ChunkRow(SimFaultKind kind, const Given& given, int count) {
  SimFault fault;
  fault.kind = kind;
  fault.command = simreq::kWriteImage;
  fault.nth = static_cast<int>(given.number) + 1;
  fault.count = count;
  fault.perTransfer = true;
  return fault;
}

struct FaultName {
  std::string_view name;
  Value value;
  std::string_view help;
  void (*apply)(SimSpelling& spelling, const Given& given);
};

constexpr FaultName kFaults[] = {
    {"refuse-chunk", Value::Chunk, "refuses chunk N each time it is sent (status 0x00EE)",
     [](SimSpelling& spelling, const Given& given) {
       spelling.faults.push_back(ChunkRow(SimFaultKind::ErrorStatus, given, 0));
     }},
    {"silent-from", Value::Chunk, "writes chunk N and the ones after it, but sends no answer",
     [](SimSpelling& spelling, const Given& given) {
       spelling.faults.push_back(ChunkRow(SimFaultKind::LoseAnswer, given, 0));
     }},
    {"lose-answer", Value::Chunk, "loses its answer to chunk N once (the chunk goes again)",
     [](SimSpelling& spelling, const Given& given) {
       spelling.faults.push_back(ChunkRow(SimFaultKind::LoseAnswer, given, 1));
     }},
    {"stray-at", Value::Chunk, "sends a report that answers nothing just before chunk N's answer",
     [](SimSpelling& spelling, const Given& given) {
       spelling.faults.push_back(ChunkRow(SimFaultKind::StrayReport, given, 1));
     }},
    {"unplug-at", Value::Chunk, "drops off the bus when chunk N arrives; plugged in again 3 s later",
     [](SimSpelling& spelling, const Given& given) {
       SimFault fault = ChunkRow(SimFaultKind::LeaveBus, given, 1);
       fault.returnAfterMs = kUnplugReplugAfterMs;
       spelling.faults.push_back(fault);
     }},
    {"slow-answers", Value::Time, "sends every answer TIME later than it would",
     [](SimSpelling& spelling, const Given& given) {
       SimFault fault;
       fault.kind = SimFaultKind::LateAnswer;
       fault.count = 0;
       fault.delayMs = given.number;
       spelling.faults.push_back(fault);
     }},
    {"never-back", Value::None, "does not come back the first time it leaves to switch role",
     [](SimSpelling& spelling, const Given&) {
       spelling.faults.push_back(SimFault{.kind = SimFaultKind::NeverReturn});
     }},
    {"late-return", Value::Time, "comes back TIME after leaving to switch role (else 0.5 s)",
     [](SimSpelling& spelling, const Given& given) { spelling.reenumerationMs = given.number; }},
    {"return-as", Value::Identity, "comes back from its first switch with the USB IDs of KIND",
     [](SimSpelling& spelling, const Given& given) {
       const ControllerRow& ids = ControllerOf(given.kind);
       spelling.faults.push_back(
           SimFault{.kind = SimFaultKind::ReturnAs, .vendorId = ids.vendorId, .productId = ids.productId});
     }},
    {"keep-version", Value::None, "restarts after the update with the version it had (a firmware that did not take)",
     [](SimSpelling& spelling, const Given&) { spelling.keepsVersion = true; }},
    {"arrive-at", Value::Time, "is plugged in TIME after the start, not at once",
     [](SimSpelling& spelling, const Given& given) { spelling.arriveAtMs = given.number; }},
    {"pull-out-at", Value::Time, "is pulled out for good TIME after the start, whatever it is doing",
     [](SimSpelling& spelling, const Given& given) { spelling.pullOutAtMs = given.number; }},
    {"busy", Value::None, "is held by another program",
     [](SimSpelling& spelling, const Given&) { spelling.busy = true; }},
    {"access-denied", Value::None, "refuses to be opened, as to a user without the rights",
     [](SimSpelling& spelling, const Given&) { spelling.deniesOpen = true; }},
};

// Far beyond any image's chunks, and nth stays an int.
constexpr std::uint64_t kMaxChunk = 10'000'000;
constexpr Millis kMaxTimeMs = 3'600'000;

std::string Spelling(const FaultName& fault) {
  std::string text(fault.name);
  switch (fault.value) {
    case Value::None: break;
    case Value::Chunk: text += "=N"; break;
    case Value::Time: text += "=TIME"; break;
    case Value::Identity: text += "=KIND"; break;
  }
  return text;
}

std::string FaultList() {
  std::string text;
  for (const FaultName& fault : kFaults) text += (text.empty() ? "" : ", ") + Spelling(fault);
  return text;
}

std::optional<std::uint64_t> Digits(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "N": a chunk counted from 0. "800ms", "15s": a time. A mistake says what is expected.
std::optional<Given> ReadValue(const FaultName& fault, std::string_view value, std::string* error) {
  const std::string name(fault.name);
  const auto refuse = [&](const std::string& expected) -> std::optional<Given> {
    *error = name + " takes " + expected + ", not '" + std::string(value) + "'";
    return std::nullopt;
  };
  Given given;
  switch (fault.value) {
    case Value::None: break;
    case Value::Chunk: {
      const auto n = Digits(value);
      if (!n || *n > kMaxChunk)
        return refuse("a chunk number counted from 0, at most " + std::to_string(kMaxChunk) + " (" + name + "=5)");
      given.number = *n;
      break;
    }
    case Value::Time: {
      const bool ms = value.ends_with("ms");
      const bool s = !ms && value.ends_with("s");
      const auto n = Digits(value.substr(0, value.size() - (ms ? 2 : s ? 1 : value.size())));
      if ((!ms && !s) || !n || *n > (ms ? kMaxTimeMs : kMaxTimeMs / 1000))
        return refuse("a time with its unit, at most an hour (" + name + "=15s, " + name + "=800ms)");
      given.number = ms ? *n : *n * 1000;
      break;
    }
    case Value::Identity: {
      const auto kind = ParseDeviceKind(value);
      if (!kind) return refuse("an identity, " + KindNamesText() + " (" + name + "=KindF)");
      given.kind = *kind;
      break;
    }
  }
  return given;
}

}  // namespace

std::optional<SimSpelling> ParseSimSpelling(std::string_view text, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  const std::size_t colon = text.find(':');
  const std::string_view kindText = text.substr(0, colon);
  const auto kind = ParseDeviceKind(kindText);
  if (!kind) {
    *error = "unknown identity '" + std::string(kindText) + "' (" + KindNamesText() + ")";
    return std::nullopt;
  }
  SimSpelling spelling{.kind = *kind};
  std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  bool more = colon != std::string_view::npos;
  while (more) {
    const std::size_t next = rest.find(':');
    const std::string_view word = rest.substr(0, next);
    more = next != std::string_view::npos;
    rest = more ? rest.substr(next + 1) : std::string_view();

    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const FaultName* fault = nullptr;
    for (const FaultName& row : kFaults)
      if (row.name == name) fault = &row;
    if (!fault) {
      *error = (name.empty() ? std::string("a fault without a name") : "unknown fault '" + std::string(name) + "'") +
               " in '" + std::string(text) + "'; the faults: " + FaultList();
      return std::nullopt;
    }
    const bool hasValue = equals != std::string_view::npos;
    if (hasValue != (fault->value != Value::None)) {
      *error = hasValue ? std::string(name) + " takes no value"
                        : std::string(name) + " needs a value: " + Spelling(*fault);
      return std::nullopt;
    }
    const auto given = ReadValue(*fault, hasValue ? word.substr(equals + 1) : std::string_view(), error);
    if (!given) return std::nullopt;
    fault->apply(spelling, *given);
  }
  return spelling;
}

SimControllerConfig SimConfigFor(const SimSpelling& spelling) {
  SimControllerConfig config = SimControllerConfig::ForKind(spelling.kind);
  config.faults = spelling.faults;
  if (spelling.reenumerationMs) config.timing.reenumerationMs = *spelling.reenumerationMs;
  config.deniesOpen = spelling.deniesOpen;
  config.keepsVersion = spelling.keepsVersion;
  return config;
}

std::string SimFaultHelp(std::string_view indent) {
  std::size_t width = 0;
  for (const FaultName& fault : kFaults) width = std::max(width, Spelling(fault).size());
  std::string text;
  for (const FaultName& fault : kFaults) {
    const std::string spelling = Spelling(fault);
    text += std::string(indent) + spelling + std::string(width + 2 - spelling.size(), ' ') + std::string(fault.help) +
            '\n';
  }
  return text;
}

}  // namespace zarvo

/*
 * Plays one controller as a state machine that the caller drives. A report from the host goes to
 * the vendor request handler or the loader frame handler, depending on the current role; it is
 * checked, counted against the configured faults, carried out on the simulated memories and
 * logged. The result is a reaction: answers, a busy time and possibly a departure, all timed
 * relative to the moment passed in, since nothing here waits or keeps a clock. A role switch is
 * only planned by the request that asks for it. It takes effect when the caller reports the
 * arrival, so departures must be followed up with the Note methods for the role, the identity and
 * the saved head to stay right.
 */
#include "sim/SimController.h"

#include <algorithm>
#include <cstdio>

#include "protocol/CommandFrame.h"
#include "protocol/LoaderPayloads.h"
#include "protocol/VendorReports.h"
#include "wire/Crc.h"
#include "wire/HexText.h"

namespace zarvo {

namespace {

constexpr std::size_t kCommandReportSize = 1 + kFrameSize;  // report ID 0x00, then the frame
constexpr std::uint8_t kCommandReportId = 0x00;

InputReport FrameAnswer(std::uint16_t echo, std::uint16_t status, ByteSpan payload) {
  const auto bytes = BuildAnswer(echo, status, payload);
  InputReport answer;
  std::copy(bytes.begin(), bytes.end(), answer.begin());
  return answer;
}

// What a controller sends on its own now and then: a gamepad state with the
// sticks centred. It answers nothing.
InputReport StrayInputReport() {
  // Value-initialised, so the bytes after the four 0x80 ones are zero.
  InputReport report{};
  report[0] = 0x01;
  std::fill_n(report.begin() + 1, 4, 0x80);
  return report;
}

// The remainder by 0xFF is at most 0xFE, so old firmware never contains 0xFF, the usual value of
// an erased flash cell. Index 0 gives 1, index 1 gives 14, and index 20 gives 261 % 255 = 6.
std::uint8_t OldFirmwareByte(std::size_t i) { return static_cast<std::uint8_t>((i * 13 + 1) % 0xFF); }

// Starts from the map that belongs to the product code and replaces only the values the
// configuration sets. The page size is kept at 1 or more because EraseRange divides by it.
SimMemoryMap MapOf(const SimControllerConfig& config, std::optional<std::uint32_t> productCode) {
  SimMemoryMap map = SimMemoryMapFor(productCode);
  map.flashBase = config.flashBase.value_or(map.flashBase);
  map.flashSize = config.flashSize.value_or(map.flashSize);
  map.pageSize = std::max<std::uint32_t>(config.flashPageSize.value_or(map.pageSize), 1);
  return map;
}

}  // namespace

SimControllerConfig SimControllerConfig::ForKind(DeviceKind kind) {
  // Application identities of all families are tried before loader identities, so a kind that
  // matches in both passes resolves to the application one.
  SimControllerConfig config;
  // The first line that shows this identity: G is taken as family E's loader.
  for (const bool inApplication : {true, false})
    for (const SimFamily family : kSimFamilies)
      if (SimFamilyKind(family, inApplication) == kind) {
        config.family = family;
        // The role comes from the kind's own mode and not from the pass that matched.
        config.role = ControllerOf(kind).mode == DeviceMode::Application ? SimRole::Application : SimRole::Loader;
        return config;
      }
  // No family shows this kind: the caller gets the default configuration.
  return config;
}

// Members are initialised in the order the class declares them, so the product code must be
// declared before the map and the map before the flash built from it. Family D always starts as a
// loader. The UFW area is rounded up to whole blocks: 10000 bytes with 4096-byte blocks become
// 14095 / 4096 = 3 blocks, 12288 bytes; a block size of 0 leaves the size as configured.
CSimController::CSimController(const SimControllerConfig& config)
    : m_Family(config.family),
      m_Role(config.family == SimFamily::D ? SimRole::Loader : config.role),
      m_NextRole(m_Role),
      m_ProductCode(config.productCode ? config.productCode : SimFamilyProductCode(config.family)),
      m_Map(MapOf(config, m_ProductCode)),
      m_Version(config.version),
      m_Beta(config.beta),
      m_Flash(m_Map.flashBase, m_Map.flashSize),
      // Whole blocks only, so that every block erase inside the area stays inside it.
      m_UfwArea(0, config.ufwBlockSize ? (config.ufwAreaSize + config.ufwBlockSize - 1) / config.ufwBlockSize *
                                             config.ufwBlockSize
                                       : config.ufwAreaSize),
      m_UfwDataOffset(config.ufwDataOffset),
      m_UfwBlockSize(config.ufwBlockSize),
      m_VersionAfterUfwUpdate(config.versionAfterUfwUpdate),
      m_KeepsVersion(config.keepsVersion),
      m_AllowSameValue(config.allowSameValueRewrite),
      m_DeniesOpen(config.deniesOpen),
      m_Timing(config.timing) {
  // The slot starts with the version the controller already has, so a standard loader that
  // finishes without touching it restarts with the same version and beta.
  LoaderVersionWord::version::Put(m_VersionSlot, m_Version);
  LoaderVersionWord::beta::Put(m_VersionSlot, m_Beta);
  std::vector<std::uint8_t> old(config.oldFirmwareSize);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = OldFirmwareByte(i);
  // Programs as much of the old firmware as fits between the start address and the end of the
  // memory; the rest is cut off.
  const auto place = [&old](CSimFlash& memory, std::uint32_t at) {
    if (at < memory.Base()) return;
    // Computed in 64 bits, because base plus size may reach past the 32-bit range.
    const std::uint64_t room = static_cast<std::uint64_t>(memory.Base()) + memory.Size() - at;
    memory.Program(at, ByteSpan(old.data(), static_cast<std::size_t>(std::min<std::uint64_t>(old.size(), room))));
  };
  // The start is checked first: for one beyond the end, the room computed in place would wrap
  // round to a huge number.
  if (m_Flash.Contains(m_Map.writeBase, 0)) place(m_Flash, m_Map.writeBase);
  place(m_UfwArea, 0);
  for (const SimFault& fault : config.faults) AddFault(fault);
}

// Derived on each call from family and role, so the identity changes at the moment NoteArrived
// changes the role.
DeviceKind CSimController::Kind() const {
  return SimFamilyKind(m_Family, m_Role == SimRole::Application);
}

// Identifiers set by a ReturnAs fault take precedence over those of the kind; both halves come
// from the same pair, so vendor and product always match up.
std::uint16_t CSimController::VendorId() const {
  return m_PresentedIds ? m_PresentedIds->first : ControllerOf(Kind()).vendorId;
}

std::uint16_t CSimController::ProductId() const {
  return m_PresentedIds ? m_PresentedIds->second : ControllerOf(Kind()).productId;
}

// ---------------------------------------------------------------------------
// Memory

bool CSimController::InVersionSlot(std::uint32_t address, std::size_t count) const {
  // The whole range must lie in the slot; one that only overlaps it does not count. The sums are
  // 64-bit so that an address near the top of the range cannot wrap.
  const std::uint64_t slot = m_Map.versionAddr;
  return address >= slot && address + static_cast<std::uint64_t>(count) <= slot + m_VersionSlot.size();
}

// The version slot lies over the flash: where both cover an address, the slot's byte is the one
// read.
std::optional<std::uint8_t> CSimController::ReadByte(std::uint64_t address) const {
  // The address is 64-bit so that a read running past the top fails here instead of wrapping to 0:
  // two bytes from 0xFFFFFFFF ask for 0x100000000 second.
  if (address > 0xFFFFFFFFu) return std::nullopt;
  const auto at = static_cast<std::uint32_t>(address);
  if (InVersionSlot(at, 1)) return m_VersionSlot[at - m_Map.versionAddr];
  if (m_Flash.Contains(at, 1)) return m_Flash.At(at);
  return std::nullopt;
}

// All or nothing: one unreadable byte fails the whole read. Going byte by byte lets a range cross
// between flash and version slot. A count of 0 succeeds with an empty vector.
std::optional<std::vector<std::uint8_t>> CSimController::ReadMemory(std::uint32_t address, std::size_t count) const {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto byte = ReadByte(static_cast<std::uint64_t>(address) + i);
    if (!byte) return std::nullopt;
    bytes[i] = *byte;
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Reports from the host

SimReaction CSimController::HandleReport(ByteSpan report, Millis now) {
  // Uses the role held now. A report that arrives between a planned switch and the departure is
  // still handled in the old role.
  return m_Role == SimRole::Application ? HandleVendorReport(report, now) : HandleFrame(report, now);
}

// Handles one loader command. Reports rejected for shape or marker get no answer and do not
// advance any fault counter; every decoded frame does get an answer, with an error status if need
// be, unless a fault withholds it.
SimReaction CSimController::HandleFrame(ByteSpan report, Millis now) {
  if (report.size() != kCommandReportSize || report[0] != kCommandReportId) {
    Reject(now, report, "a loader takes only 65-byte reports with report ID 0x00");
    return {};
  }
  const ByteSpan frame = report.subspan(1);
  if (!command_frame::Layout::marker::Holds(frame)) {
    Reject(now, report, "no frame marker");
    return {};
  }
  Request request;
  request.frame = DecodeFrame(frame);
  // A view into the report, valid only during this call; whatever must last is copied by the
  // command that carries it out.
  request.payload = command_frame::Layout::payload::View(frame).first(request.frame.carried);

  // An erase begins a new transfer. The counters are reset before matching, so the erase itself
  // counts as the first request of that transfer.
  if (request.frame.command == simreq::kErase)
    for (FaultRow& row : m_Faults)
      if (row.fault.perTransfer) row.seen = 0;
  // Called once per request, because each call advances the counters.
  const Firing firing = MatchFaults(request.frame.command);
  // The command is not carried out and no answer goes out; memory stays as it was.
  if (firing.leave) return LeaveOnFault(now, request.frame.command, report, firing);

  Outcome outcome;
  // A status fault replaces the command altogether, so memory does not change and a finish does
  // not restart.
  if (firing.status) {
    outcome.status = static_cast<SimStatus>(*firing.status);
    outcome.text = "not carried out (fault)";
  } else if (request.frame.length > kMaxPayload) {
    outcome.status = SimStatus::BadLength;
    outcome.text = "payload length " + std::to_string(request.frame.length) + " over 46";
  } else {
    outcome = m_Family == SimFamily::A ? ExecuteUfw(request) : ExecuteStandard(request);
  }
  Record(now, SimLogKind::Received, request.frame.command, static_cast<std::uint16_t>(outcome.status), report,
         outcome.text);

  SimReaction reaction;
  // The busy time is used twice: it tells the caller how long the controller takes no further
  // report, and it delays the answer until the work is done.
  reaction.busyMs = outcome.busyMs;
  const auto status = static_cast<std::uint16_t>(outcome.status);
  const std::uint16_t echo = firing.echo.value_or(request.frame.command);
  SendAnswer(reaction, now, request.frame.command, FrameAnswer(echo, status, outcome.payload), outcome.busyMs, status,
             firing);
  // A lost answer does not prevent the restart. With no busy time, 50 ms of fault delay and 4 ms
  // of latency, the controller leaves 54 ms from now.
  if (outcome.restarts) {
    // It restarts once its answer has reached the host.
    const Millis answered = outcome.busyMs + firing.extraDelayMs + m_Timing.latencyMs;
    // Family D goes back into its loader, since the constructor gives it no application role
    // either.
    const SimRole next = m_Family == SimFamily::D ? SimRole::Loader : SimRole::Application;
    reaction.departure = PlanSwitch(next, answered, now);
  }
  return reaction;
}

// Works in two steps: the report is first reduced to a question and a code, then answered the same
// way whichever format it came in. The code is what faults match on and what the log shows.
SimReaction CSimController::HandleVendorReport(ByteSpan report, Millis now) {
  enum class Ask { Version, Switch };
  std::optional<Ask> ask;
  std::uint16_t code = 0;
  if (IsVersionPoll(report)) {
    // The poll the tool sends after a read that brought nothing: answered like
    // a version request, which lets a query recover from a lost answer.
    ask = Ask::Version;
    code = simreq::kVersionPoll;
  } else if (m_Family == SimFamily::A) {
    if (const auto request = DecodePadRequest(report)) {
      code = *request;
      if (code == vendor::kVersionRequest) ask = Ask::Version;
      if (code == vendor::kUfwSwitch) ask = Ask::Switch;
    }
  } else if (const auto request = DecodeAppRequest(report)) {
    code = request->request;
    if (code == vendor::kVersionRequest && request->argument == vendor::kAsk) ask = Ask::Version;
    // Family B has no switch request: its loader is entered by hand.
    if (code == vendor::kLoaderSwitch && request->argument == vendor::kSwitch && m_Family != SimFamily::B)
      ask = Ask::Switch;
  }
  // Rejected before faults are matched, so reports it does not understand never use up a fault's
  // count.
  if (!ask) {
    char why[96];
    std::snprintf(why, sizeof why, "%s does not take this report (ID 0x%02X, %zu bytes)",
                  std::string(ControllerOf(Kind()).name).c_str(), report.empty() ? 0u : report[0], report.size());
    Reject(now, report, why);
    return {};
  }

  const Firing firing = MatchFaults(code);
  if (firing.leave) return LeaveOnFault(now, code, report, firing);

  SimReaction reaction;
  if (*ask == Ask::Version) {
    Record(now, SimLogKind::Received, code, 0, report, "version request");
    SendAnswer(reaction, now, code, VersionAnswer(), 0, 0, firing);
    return reaction;
  }
  Record(now, SimLogKind::Received, code, 0, report, "switch request: restarting into the loader");
  // Families other than A restart without an answer, so faults that lose, delay or alter an answer
  // change nothing for them here. For A the fault delay is added too: an acknowledgement held back
  // 30 ms with 4 ms latency arrives at 34 ms, just when the controller leaves.
  Millis leaveAt = m_Timing.latencyMs;
  if (m_Family == SimFamily::A) {
    // Acknowledges before it restarts; the host reads any report as the acknowledgement.
    InputReport ack{};
    PadAnswer::signature::Put(ack);
    PadAnswer::direction::Put(ack);
    PadAnswer::productId::Put(ack);
    PadAnswer::request::Put(ack, vendor::kUfwSwitch);
    SendAnswer(reaction, now, code, ack, 0, 0, firing);
    leaveAt += firing.extraDelayMs;
  }
  reaction.departure = PlanSwitch(SimRole::Loader, leaveAt, now);
  return reaction;
}

// Reports m_Version, not the version slot, so a word written in the loader does not show until
// Finish has taken it over. Bytes not set here stay zero, and the family A format carries no beta
// number.
InputReport CSimController::VersionAnswer() const {
  InputReport answer{};
  if (m_Family == SimFamily::A) {
    PadAnswer::signature::Put(answer);
    PadAnswer::direction::Put(answer);
    PadAnswer::productId::Put(answer);
    PadAnswer::version::Put(answer, m_Version);
  } else {
    AppAnswer::echo::Put(answer, vendor::kVersionRequest);
    AppAnswer::version::Put(answer, m_Version);
    AppAnswer::beta::Put(answer, static_cast<std::uint8_t>(m_Beta));
  }
  return answer;
}

// ---------------------------------------------------------------------------
// Standard loader

CSimController::Outcome CSimController::ExecuteStandard(const Request& request) {
  // Commands 2 and 3 share Write, which lets only command 2 reach the version slot.
  switch (request.frame.command) {
    case 2:
    case 3: return Write(request, m_Flash);
    case 4: return EraseRange(request);
    case 5: return Read(request);
    case 7: return Finish();
    case 8: {
      Outcome outcome;
      outcome.payload.resize(LoaderInfo::kSize);
      // A controller without a product code reports 0.
      LoaderInfo::productCode::Put(outcome.payload, m_ProductCode.value_or(0));
      LoaderInfo::flashBase::Put(outcome.payload, m_Flash.Base());
      LoaderInfo::flashSize::Put(outcome.payload, m_Flash.Size());
      outcome.text = "information: product code " + Hex(m_ProductCode.value_or(0));
      return outcome;
    }
    default: return {SimStatus::UnknownCommand, {}, 0, "unknown command", false};
  }
}

// Checks run in a fixed order: empty, checksum, version slot, bounds, erased state. A write that
// fails any of them changes nothing, and the first failure decides the status.
CSimController::Outcome CSimController::Write(const Request& request, CSimFlash& memory) {
  const std::size_t n = request.payload.size();
  const std::string what = std::to_string(n) + " bytes at " + Hex(request.frame.address);
  if (n == 0) return {SimStatus::BadLength, {}, 0, "write of no bytes", false};
  if (Crc16(request.payload) != request.frame.crc) return {SimStatus::BadCrc, {}, 0, "write " + what + ": bad CRC", false};
  // The version word may be overwritten without an erase. This needs command 2, the main flash and
  // a range wholly inside the slot; any other write goes through the normal flash checks.
  if (request.frame.command == 2 && &memory == &m_Flash && InVersionSlot(request.frame.address, n)) {
    std::copy(request.payload.begin(), request.payload.end(),
              m_VersionSlot.begin() + (request.frame.address - m_Map.versionAddr));
    return {SimStatus::Ok, {}, 0, "version word now " + Hex(VersionWord()), false};
  }
  if (!memory.Contains(request.frame.address, n)) return {SimStatus::BadAddress, {}, 0, "write " + what + ": outside", false};
  // Must precede Program, so that a refused write leaves no part of its bytes behind.
  if (!memory.CanProgram(request.frame.address, request.payload, m_AllowSameValue))
    return {SimStatus::NotErased, {}, 0, "write " + what + ": not erased", false};
  memory.Program(request.frame.address, request.payload);
  if (&memory == &m_UfwArea) {
    // Keeps a second copy of the head, cut off at kUfwHeadSize: 10 bytes written 4 bytes before
    // that limit copy only 4. EraseBlocks does not touch this copy, so the head can still be
    // checksummed after its block is erased.
    for (std::size_t i = 0; i < n && request.frame.address + i < kUfwHeadSize; ++i)
      m_UfwHead[request.frame.address + i] = request.payload[i];
  }
  return {SimStatus::Ok, {}, 0, "wrote " + what, false};
}

CSimController::Outcome CSimController::EraseRange(const Request& request) {
  if (request.frame.size == 0 || !m_Flash.Contains(request.frame.address, request.frame.size))
    return {SimStatus::BadAddress, {}, 0, "erase " + Hex(request.frame.address) + " +" + std::to_string(request.frame.size) +
                                              ": outside", false};
  // Flash erases whole pages: every page the range touches.
  const std::uint32_t base = m_Flash.Base();
  const std::uint32_t page = m_Map.pageSize;
  const std::uint64_t first = (request.frame.address - base) / page * page;
  const std::uint64_t end = std::min<std::uint64_t>(
      (static_cast<std::uint64_t>(request.frame.address - base) + request.frame.size + page - 1) / page * page,
      m_Flash.Size());
  const auto from = static_cast<std::uint32_t>(base + first);
  const auto bytes = static_cast<std::size_t>(end - first);
  m_Flash.Erase(from, bytes);
  // A version word that lives in flash goes with its page.
  if (m_Flash.Contains(m_Map.versionAddr, m_VersionSlot.size()) && m_Map.versionAddr >= from &&
      m_Map.versionAddr - from < bytes)
    m_VersionSlot.fill(CSimFlash::kErased);
  Outcome outcome;
  // Rounded up to whole milliseconds, so a small erase still takes time: 100 bytes at 3 ms per KiB
  // give 1323 / 1024 = 1 ms.
  outcome.busyMs = (bytes * m_Timing.eraseMsPerKiB + 1023) / 1024;
  outcome.text = "erased " + Hex(from) + " +" + std::to_string(bytes);
  return outcome;
}

// The count is the frame's length field, which HandleFrame has already limited. Going through
// ReadMemory means a version word just written reads back at once.
CSimController::Outcome CSimController::Read(const Request& request) const {
  const auto bytes = ReadMemory(request.frame.address, request.frame.length);
  if (!bytes) return {SimStatus::BadAddress, {}, 0, "read at " + Hex(request.frame.address) + ": outside", false};
  return {SimStatus::Ok, *bytes, 0, "read " + std::to_string(bytes->size()) + " bytes at " + Hex(request.frame.address),
          false};
}

// Settles the version that the application will report and asks for a restart; HandleFrame plans
// the switch from the flag.
CSimController::Outcome CSimController::Finish() {
  Outcome outcome;
  outcome.restarts = true;
  if (m_KeepsVersion) {
    outcome.text = "finish: restarting with the version it had, " + std::to_string(m_Version);
    return outcome;
  }
  if (m_Family == SimFamily::A) {
    // The new version counts only if command 194 came since the loader was entered; otherwise the
    // controller restarts with the old one.
    if (m_HeadSaved) {
      m_Version = m_VersionAfterUfwUpdate;
      m_Beta = 0;
    }
  } else {
    // The low half is the version, the high half the beta: 0x00020105 gives version 0x0105 and
    // beta 2. A slot that was erased and not rewritten is taken over just the same.
    const std::uint32_t word = VersionWord();
    m_Version = static_cast<std::uint16_t>(word);
    m_Beta = static_cast<std::uint16_t>(word >> 16);
  }
  outcome.text = "finish: restarting with version " + std::to_string(m_Version);
  return outcome;
}

// ---------------------------------------------------------------------------
// UFW loader

CSimController::Outcome CSimController::ExecuteUfw(const Request& request) {
  switch (request.frame.command) {
    case 193: {
      Outcome outcome;
      outcome.payload.resize(UfwLayout::kSize);
      UfwLayout::dataOffset::Put(outcome.payload, m_UfwDataOffset);
      // The size after rounding to whole blocks, which may be larger than the configured one.
      UfwLayout::areaSize::Put(outcome.payload, m_UfwArea.Size());
      UfwLayout::blockSize::Put(outcome.payload, m_UfwBlockSize);
      outcome.text = "layout";
      return outcome;
    }
    case 3: return Write(request, m_UfwArea);
    case 4: return EraseBlocks(request);
    case 194:
      // Only sets a flag for Finish; the head bytes were already copied by Write.
      m_HeadSaved = true;
      return {SimStatus::Ok, {}, 0, "head saved", false};
    case 195: {
      if (request.payload.size() < UfwChecksumRequest::kSize)
        return {SimStatus::BadLength, {}, 0, "checksum request too short", false};
      const std::uint32_t offset = UfwChecksumRequest::offset::Get(request.payload);
      const std::uint32_t length = UfwChecksumRequest::length::Get(request.payload);
      const std::string what = std::to_string(length) + " bytes at " + Hex(offset);
      if (!m_UfwArea.Contains(offset, length)) return {SimStatus::BadAddress, {}, 0, "checksum " + what, false};
      Outcome outcome;
      outcome.payload.resize(UfwChecksumAnswer::kSize);
      // A range wholly inside the head is read from the saved copy, one that reaches even a byte
      // past it from the area. The 64-bit sum keeps a large offset from wrapping into the head.
      const bool inHead = std::uint64_t{offset} + length <= kUfwHeadSize;
      UfwChecksumAnswer::crc::Put(
          outcome.payload, Crc16(inHead ? ByteSpan(m_UfwHead).subspan(offset, length) : m_UfwArea.View(offset, length)));
      outcome.text = "checksum of " + what;
      return outcome;
    }
    case 7: return Finish();
    default: return {SimStatus::UnknownCommand, {}, 0, "unknown command", false};
  }
}

CSimController::Outcome CSimController::EraseBlocks(const Request& request) {
  const std::string what = Hex(request.frame.address) + " +" + std::to_string(request.frame.size);
  if (Crc16(request.payload) != request.frame.crc) return {SimStatus::BadCrc, {}, 0, "erase " + what + ": bad CRC", false};
  // The zero test comes first because the remainder would otherwise divide by zero.
  if (m_UfwBlockSize == 0 || request.frame.address % m_UfwBlockSize != 0)
    return {SimStatus::BadAlignment, {}, 0, "erase " + what + ": not on a block", false};
  if (request.frame.size == 0 || !m_UfwArea.Contains(request.frame.address, request.frame.size))
    return {SimStatus::BadAddress, {}, 0, "erase " + what + ": outside", false};
  // Rounded up to whole blocks: 5000 bytes with 4096-byte blocks give 9095 / 4096 = 2 blocks, 8192
  // bytes erased.
  const std::uint32_t blocks = (request.frame.size + m_UfwBlockSize - 1) / m_UfwBlockSize;
  m_UfwArea.Erase(request.frame.address, static_cast<std::size_t>(blocks) * m_UfwBlockSize);
  Outcome outcome;
  outcome.busyMs = blocks * m_Timing.ufwEraseMsPerBlock;
  outcome.text = "erased " + std::to_string(blocks) + " block(s) at " + Hex(request.frame.address);
  return outcome;
}

// ---------------------------------------------------------------------------
// Faults, answers, role switches

CSimController::Firing CSimController::MatchFaults(std::uint16_t code) {
  // Collects all faults due on this request into one result. Several may apply together: delays
  // add up, while for a status or an echo the later fault in the list wins.
  Firing firing;
  for (FaultRow& row : m_Faults) {
    const SimFault& fault = row.fault;
    // These two concern coming back on the bus, so PlanSwitch counts them by switches instead of
    // requests.
    if (fault.kind == SimFaultKind::NeverReturn || fault.kind == SimFaultKind::ReturnAs) continue;
    if (fault.command && *fault.command != code) continue;
    // Counts every matching request, whether or not the fault fires on it. It fires from number
    // nth on, count times: nth 2 and count 3 mean requests 2, 3 and 4. A count of 0 has no end.
    const int seen = ++row.seen;
    if (seen < fault.nth || (fault.count != 0 && seen >= fault.nth + fault.count)) continue;
    switch (fault.kind) {
      case SimFaultKind::LoseAnswer: firing.lose = true; break;
      case SimFaultKind::ErrorStatus: firing.status = fault.status; break;
      case SimFaultKind::WrongEcho: firing.echo = fault.echo.value_or(static_cast<std::uint16_t>(code + 1)); break;
      case SimFaultKind::StrayReport: firing.stray = true; break;
      case SimFaultKind::LateAnswer: firing.extraDelayMs += fault.delayMs; break;
      case SimFaultKind::LeaveBus:
        firing.leave = true;
        firing.leaveReturnAfterMs = fault.returnAfterMs;
        break;
      case SimFaultKind::NeverReturn:
      case SimFaultKind::ReturnAs: break;
    }
  }
  return firing;
}

void CSimController::SendAnswer(SimReaction& reaction, Millis now, std::uint16_t code, const InputReport& answer,
                               Millis atMs, std::uint16_t status, const Firing& firing) {
  const Millis at = atMs + firing.extraDelayMs;
  // Queued ahead of the real answer with the same time, so it comes first in the reaction. It goes
  // out even if the answer itself is lost.
  if (firing.stray) {
    const InputReport stray = StrayInputReport();
    reaction.outputs.push_back({stray, at});
    Record(now + at, SimLogKind::Answered, code, 0, stray, "stray report (fault)");
  }
  if (firing.lose) {
    Record(now + at, SimLogKind::AnswerLost, code, status, answer, "answer lost (fault)");
    return;
  }
  reaction.outputs.push_back({answer, at});
  std::string text = firing.extraDelayMs ? "late (fault)" : "";
  if (firing.echo) text += (text.empty() ? "" : ", ") + std::string("wrong echo (fault)");
  Record(now + at, SimLogKind::Answered, code, status, answer, text);
}

// Fixes the role and identity for the next arrival but leaves the current ones alone, since the
// controller is still on the bus until the departure.
SimReaction::Departure CSimController::PlanSwitch(SimRole next, Millis afterMs, Millis now) {
  m_NextRole = next;
  m_ReturnIds.reset();
  SimReaction::Departure departure{afterMs, true, m_Timing.reenumerationMs};
  // Counts planned switches, hand entries included; drops through LeaveOnFault are not counted.
  // The nth and count window works as in MatchFaults.
  const int nth = ++m_Switches;
  for (const FaultRow& row : m_Faults) {
    const SimFault& fault = row.fault;
    if (nth < fault.nth || (fault.count != 0 && nth >= fault.nth + fault.count)) continue;
    if (fault.kind == SimFaultKind::NeverReturn) departure.returns = false;
    if (fault.kind == SimFaultKind::ReturnAs) m_ReturnIds = std::make_pair(fault.vendorId, fault.productId);
  }
  if (!departure.returns) Record(now, SimLogKind::Note, 0, 0, {}, "will not come back (fault)");
  return departure;
}

SimReaction CSimController::LeaveOnFault(Millis now, std::uint16_t code, ByteSpan report, const Firing& firing) {
  Record(now, SimLogKind::Received, code, 0, report, "dropped off the bus on this request (fault)");
  // Comes back in the role it has now, with its normal identifiers, as after a loss of contact and
  // not a switch.
  m_NextRole = m_Role;
  m_ReturnIds.reset();
  SimReaction reaction;
  // Leaves at once. A return time of 0 means that it does not come back.
  reaction.departure = SimReaction::Departure{0, firing.leaveReturnAfterMs != 0, firing.leaveReturnAfterMs};
  return reaction;
}

SimReaction CSimController::HandEntry(Millis now) {
  if (m_Role != SimRole::Application) {
    Record(now, SimLogKind::Note, 0, 0, {}, "hand entry: already in the loader");
    return {};
  }
  Record(now, SimLogKind::Note, 0, 0, {}, "hand entry: replugged into the loader");
  SimReaction reaction;
  // There is no request here, so request faults do not apply, but NeverReturn and ReturnAs do,
  // through PlanSwitch.
  reaction.departure = PlanSwitch(SimRole::Loader, 0, now);
  return reaction;
}

void CSimController::NoteLeft(Millis now, const std::string& why) { Record(now, SimLogKind::Left, 0, 0, {}, why); }

void CSimController::NoteArrived(Millis now) {
  // Entering the UFW loader from the application starts a fresh update. A loader that dropped off
  // and came back as a loader keeps its saved head. The test compares with the old role, so it
  // must run before the assignment below.
  if (m_NextRole != m_Role && m_Family == SimFamily::A && m_NextRole == SimRole::Loader) {
    m_HeadSaved = false;
    m_UfwHead.fill(0);
  }
  m_Role = m_NextRole;
  // Also clears an earlier substitute when there is no new one, so identifiers from a ReturnAs
  // fault last for one stay on the bus.
  m_PresentedIds = m_ReturnIds;
  m_ReturnIds.reset();
  char text[64];
  // Built after role and identifiers are set, so the log names what the host now sees.
  std::snprintf(text, sizeof text, "%s %04X:%04X", std::string(ControllerOf(Kind()).name).c_str(), VendorId(),
                ProductId());
  Record(now, SimLogKind::Arrived, 0, 0, {}, text);
}

// Drops any planned switch: after a pulled cable the controller keeps the role it had.
void CSimController::NoteUnplugged(Millis now) {
  m_NextRole = m_Role;
  m_ReturnIds.reset();
  NoteLeft(now, "unplugged");
}

void CSimController::NoteLostInFlight(Millis now, ByteSpan report) {
  Record(now, SimLogKind::Note, 0, 0, report, "report lost: the controller had left");
}

void CSimController::Reject(Millis now, ByteSpan report, std::string why) {
  Record(now, SimLogKind::Rejected, 0, 0, report, std::move(why));
}

// Copies the bytes, so entries outlive the report. Entries stay in the order they were recorded;
// answers carry a later time than now if they are delayed, so times in the log need not ascend.
void CSimController::Record(Millis now, SimLogKind kind, std::uint16_t command, std::uint16_t status, ByteSpan bytes,
                           std::string text) {
  m_Log.push_back({now, kind, command, status, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(text)});
}

// Includes requests that failed or met a fault, as they are logged as Received too; rejected
// reports are not counted.
std::size_t CSimController::CountReceived(std::uint16_t command) const {
  return static_cast<std::size_t>(std::count_if(m_Log.begin(), m_Log.end(), [command](const SimLogEntry& entry) {
    return entry.kind == SimLogKind::Received && entry.command == command;
  }));
}

std::string CSimController::DescribeLog() const {
  std::string text;
  for (const SimLogEntry& entry : m_Log) text += FormatLogEntry(entry) + "\n";
  return text;
}

}  // namespace zarvo

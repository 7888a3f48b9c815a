#pragma once
// One simulated game controller with all its roles: application mode (version
// answers and switch requests), the standard loader (erase, write, read,
// information, finish over a flash model) and the UFW loader (layout, block
// erase, writes at offsets, head save, CRC-16 of a range).
//
// It checks what it receives as a strict device does. A report it cannot read
// (wrong length, report ID or marker, or in application mode a request it does
// not have) is logged and gets no answer. A frame it can read but must refuse (bad CRC,
// address outside its memory, write into bytes that are not erased, payload
// length over 46, unknown command) gets an answer with a non-zero status and
// changes nothing.
//
// The controller keeps no time of its own: the bus hands it each report at the
// moment it arrives and carries out what it answers (reports to send, time it
// is busy, leaving the bus). Tests read its memory and its log back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "hid/HidBackend.h"
#include "hid/Identity.h"
#include "protocol/CommandFrame.h"
#include "protocol/LoaderPayloads.h"
#include "sim/SimFaults.h"
#include "sim/SimFlash.h"
#include "sim/SimLog.h"
#include "sim/SimMemoryMap.h"

namespace zarvo {

enum class SimRole { Application, Loader };

// Status words of a refused frame.
enum class SimStatus : std::uint16_t {
  Ok = 0,
  BadCrc = 1,          // the frame's CRC is not the CRC-16 of the payload it carries
  BadAddress = 2,      // the range lies (partly) outside the memory
  NotErased = 3,       // a byte to be written is neither erased nor already that value
  BadLength = 4,       // payload length over 46, a write of nothing, a short checksum request
  UnknownCommand = 5,  // a command this loader does not have
  BadAlignment = 6,    // a UFW block erase that does not start on a block
};

struct SimTiming {
  Millis latencyMs = 1;          // each report, either way, arrives this long after it was sent
  Millis eraseMsPerKiB = 2;      // standard loader range erase, per KiB of pages erased
  Millis ufwEraseMsPerBlock = 20;
  Millis reenumerationMs = 500;  // from leaving the bus to coming back after a switch
};

struct SimControllerConfig {
  SimFamily family = SimFamily::B;
  SimRole role = SimRole::Loader;  // family D is always in its loader
  // The firmware it runs: reported in application mode, and the loader's first
  // version word (beta in the high half).
  std::uint16_t version = 100;
  std::uint16_t beta = 0;
  // What command 8 reports; it also places the application and the version
  // word (SimMemoryMapFor). Unset: the family's own (SimFamilyProductCode).
  // Family A's UFW loader has no command 8.
  std::optional<std::uint32_t> productCode{};
  // Standard loader flash. Unset: as the memory map has it.
  std::optional<std::uint32_t> flashBase{};
  std::optional<std::uint32_t> flashSize{};
  std::optional<std::uint32_t> flashPageSize{};
  // Bytes of an earlier firmware programmed at writeBase (and at the start of
  // the UFW area), so that a write without an erase fails as on a real part.
  std::uint32_t oldFirmwareSize = 0x1000;
  // Programming a byte to the value it already holds changes no bit, so a chunk
  // resent after a lost answer is taken. False: only erased bytes may be written.
  bool allowSameValueRewrite = true;
  // UFW loader: its answer to command 193 and the size of its area.
  std::uint32_t ufwDataOffset = 0x200;
  std::uint32_t ufwBlockSize = 4096;
  std::uint32_t ufwAreaSize = 0x40000;
  // The application version a family-A controller reports after a UFW update
  // whose head was saved. A UFW image's version is in its header, which the
  // loader never receives, so the simulated controller is told it: 102 is the
  // version of the bundled samples/ufw.dat.
  std::uint16_t versionAfterUfwUpdate = 102;
  // After a finish it restarts with the firmware it had: its version stays
  // (a firmware that did not take).
  bool keepsVersion = false;
  SimTiming timing;
  std::vector<SimFault> faults{};
  // Opening it is refused, as to a user without the rights to its nodes.
  bool deniesOpen = false;

  // A controller that shows up with this identity: G is taken as family E,
  // U as family A in its UFW loader, C as family B in its loader.
  static SimControllerConfig ForKind(DeviceKind kind);
};

// What the controller does about one happening, in its own time from the
// moment the happening reached it. The bus adds the link latency to reports.
struct SimReaction {
  struct Output {
    InputReport data{};
    Millis atMs = 0;
  };
  struct Departure {
    Millis afterMs = 0;  // when it drops off the bus
    bool returns = false;
    Millis returnAfterMs = 0;  // from dropping off to coming back
  };
  std::vector<Output> outputs;
  Millis busyMs = 0;  // reports that arrive meanwhile wait
  std::optional<Departure> departure;
};

class CSimController {
 public:
  explicit CSimController(const SimControllerConfig& config);

  SimFamily Family() const { return m_Family; }
  SimRole Role() const { return m_Role; }
  // The identity of its current role.
  DeviceKind Kind() const;
  // The IDs it presents on the bus: those of Kind(), unless a ReturnAs fault
  // made it come back with others.
  std::uint16_t VendorId() const;
  std::uint16_t ProductId() const;
  // The application version it reports (after a finish, the one it took from
  // the version word, or the UFW setting).
  std::uint16_t Version() const { return m_Version; }
  std::uint16_t Beta() const { return m_Beta; }
  std::optional<std::uint32_t> ProductCode() const { return m_ProductCode; }
  // Where its loader puts the application and keeps the version word.
  const SimMemoryMap& Addresses() const { return m_Map; }
  const SimTiming& Timing() const { return m_Timing; }
  bool DeniesOpen() const { return m_DeniesOpen; }

  // Memory read-back. ReadMemory sees what command 5 sees (the version slot
  // over the flash); nullopt when any byte lies outside both.
  std::optional<std::vector<std::uint8_t>> ReadMemory(std::uint32_t address, std::size_t count) const;
  std::uint32_t VersionWord() const { return LoaderVersionWord::whole::Get(m_VersionSlot); }
  const CSimFlash& Flash() const { return m_Flash; }
  const CSimFlash& UfwArea() const { return m_UfwArea; }
  // Whether this UFW loader session has saved the head (command 194).
  bool HeadSaved() const { return m_HeadSaved; }

  void AddFault(const SimFault& fault) { m_Faults.push_back({fault, 0}); }
  void ClearFaults() { m_Faults.clear(); }

  const std::vector<SimLogEntry>& Log() const { return m_Log; }
  // For a run of hours (a benchmark): the log keeps every report otherwise.
  void ClearLog() { std::vector<SimLogEntry>().swap(m_Log); }
  // Requests taken (not rejected) with this command or request code.
  std::size_t CountReceived(std::uint16_t command) const;
  std::string DescribeLog() const;

 private:
  friend class CSimBusCore;  // the bus hands over reports and carries out reactions
  friend class CSimDeviceServer;  // the same doors, for a test that is the link itself

  struct FaultRow {
    SimFault fault;
    int seen = 0;
  };
  // The faults that fire on one request.
  struct Firing {
    bool lose = false;
    bool stray = false;
    bool leave = false;
    Millis leaveReturnAfterMs = 0;
    Millis extraDelayMs = 0;
    std::optional<std::uint16_t> status;
    std::optional<std::uint16_t> echo;
  };
  struct Request {
    command_frame frame;  // the header fields, as the tool's own decoder reads them
    ByteSpan payload;     // the bytes `length` says are carried; what follows is stale
  };
  struct Outcome {
    SimStatus status = SimStatus::Ok;
    std::vector<std::uint8_t> payload;
    Millis busyMs = 0;
    std::string text;
    bool restarts = false;  // command 7: leave and come back in the application role
  };

  // Entry points for the bus.
  SimReaction HandleReport(ByteSpan report, Millis now);
  SimReaction HandEntry(Millis now);
  void NoteLeft(Millis now, const std::string& why);
  void NoteArrived(Millis now);
  void NoteUnplugged(Millis now);
  void NoteLostInFlight(Millis now, ByteSpan report);

  SimReaction HandleFrame(ByteSpan report, Millis now);
  SimReaction HandleVendorReport(ByteSpan report, Millis now);
  Outcome ExecuteStandard(const Request& request);
  Outcome ExecuteUfw(const Request& request);
  Outcome Write(const Request& request, CSimFlash& memory);
  Outcome EraseRange(const Request& request);
  Outcome EraseBlocks(const Request& request);
  Outcome Read(const Request& request) const;
  Outcome Finish();

  Firing MatchFaults(std::uint16_t code);
  // Sends `answer` at atMs with the answer faults applied; logs what went out.
  void SendAnswer(SimReaction& reaction, Millis now, std::uint16_t code, const InputReport& answer, Millis atMs,
                  std::uint16_t status, const Firing& firing);
  SimReaction::Departure PlanSwitch(SimRole next, Millis afterMs, Millis now);
  SimReaction LeaveOnFault(Millis now, std::uint16_t code, ByteSpan report, const Firing& firing);
  InputReport VersionAnswer() const;
  bool InVersionSlot(std::uint32_t address, std::size_t count) const;
  std::optional<std::uint8_t> ReadByte(std::uint64_t address) const;
  void Reject(Millis now, ByteSpan report, std::string why);
  void Record(Millis now, SimLogKind kind, std::uint16_t command, std::uint16_t status, ByteSpan bytes,
              std::string text);

  SimFamily m_Family;
  SimRole m_Role;
  SimRole m_NextRole;  // the role it comes back in
  std::optional<std::uint32_t> m_ProductCode;
  SimMemoryMap m_Map;
  std::uint16_t m_Version;
  std::uint16_t m_Beta;
  std::array<std::uint8_t, LoaderVersionWord::kSize> m_VersionSlot{};
  CSimFlash m_Flash;
  CSimFlash m_UfwArea;
  std::uint32_t m_UfwDataOffset;
  std::uint32_t m_UfwBlockSize;
  std::uint16_t m_VersionAfterUfwUpdate;
  bool m_KeepsVersion;
  bool m_AllowSameValue;
  bool m_DeniesOpen;
  bool m_HeadSaved = false;
  // The UFW loader assembles the head (the first kUfwHeadSize bytes of its
  // area) in RAM, cleared when the loader starts, and command 194 saves it.
  // A checksum of a range inside the head is taken over that copy, so bytes
  // the host did not send count as zero, not as erased flash.
  static constexpr std::uint32_t kUfwHeadSize = 4096;
  std::array<std::uint8_t, kUfwHeadSize> m_UfwHead{};
  SimTiming m_Timing;
  std::vector<FaultRow> m_Faults;
  int m_Switches = 0;  // role switches planned so far, counted by NeverReturn and ReturnAs
  std::optional<std::pair<std::uint16_t, std::uint16_t>> m_ReturnIds;  // for the pending comeback
  std::optional<std::pair<std::uint16_t, std::uint16_t>> m_PresentedIds;
  std::vector<SimLogEntry> m_Log;
};

}  // namespace zarvo

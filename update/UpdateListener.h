#pragma once
// A narrow report of how a run goes, for front ends that tell more than the
// window does (the command line), for the simulated user and for tests: the
// phase it is in, a chunk sent again, the user asked to enter the loader by
// hand, and how it ended. The window shows the end through the dialog's own
// message boxes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zarvo {

// How a run ended. Every end but Success carries a reason that says what the
// controller did (or what was wrong with the image) in plain English.
enum class RunEnd {
  Success,
  ImageRefused,       // the image does not suit the controller: nothing was sent that changes it
  NoImage,            // "Update" or a worker found no image open
  FileProblem,        // the image file could not be read
  NoController,       // no known controller is attached
  AccessDenied,       // a known controller is attached but may not be opened
  NoAnswer,           // the controller stopped answering
  ControllerRefused,  // it answered with an error status
  BadAnswer,          // it answered, but not with the answer asked for
  VerifyFailed,       // what it holds does not match what was written
  Gone,               // it was unplugged during the run
  NotReturned,        // it did not come back after a switch into its loader
  Busy,               // another program holds the controller: nothing was sent
  Stopped,            // the run was asked to stop
};

// The stable machine name of an end ("image-refused", "no-answer", ...).
std::string_view RunEndCode(RunEnd end);

// Why an image was refused, for the user's language; the reason text says the
// same in English with the numbers.
enum class ImageRefusal {
  None,
  ShortFile,       // shorter than the header
  EmptyPayload,    // fileContent is 0
  SizeMismatch,    // the file's size is not 28 + fileContent
  NotUfwImage,     // the controller takes UFW images only
  NotLoaderImage,  // the controller takes loader images only
  WrongProduct,    // made for another product code
  LayoutUnfit,     // the UFW loader's layout cannot take the image
  EraseMismatch,   // the header erases another range than the one written
};

struct RunResult {
  RunEnd end = RunEnd::Success;
  std::string reason;  // what failed and where, empty on success
  ImageRefusal refusal = ImageRefusal::None;
  // The controller is left in one of its loaders (not a gamepad until it is
  // updated or reset).
  bool inLoader = false;
  bool Ok() const { return end == RunEnd::Success; }
};

// The stages of a run, in the order they come.
enum class Phase {
  Checking,   // the image against the controller
  Switching,  // asking the controller into its loader
  Waiting,    // for it to come back in its loader
  Erasing,
  Writing,
  Verifying,  // the UFW loader's checksum of what was written
  Finishing,  // the version word and the restart
  Done,       // the controller holds the image; only the success message is left
};

// The stable machine name of a phase ("checking", "switching", ...).
std::string_view PhaseCode(Phase phase);

class IUpdateListener {
 public:
  virtual ~IUpdateListener() = default;
  virtual void OnPhase(Phase /*phase*/) {}
  // A chunk (0-based) was not confirmed and goes again at the same address.
  virtual void OnChunkResent(int /*chunk*/, std::uint32_t /*address*/, int /*attempt*/) {}
  // The dialog is about to show how to enter the loader by hand (a controller
  // that no request switches): the run waits for the user to do so. The box
  // that shows it may stay open until the loader arrives.
  virtual void OnAskedToEnterLoader() {}
  virtual void OnRunEnded(const RunResult& /*result*/) {}
};

// Passes every report on to another listener (or to none): the base of a
// listener that adds to what a front end listens to already.
class CForwardingListener : public IUpdateListener {
 public:
  explicit CForwardingListener(IUpdateListener* next) : m_Next(next) {}
  void OnPhase(Phase phase) override {
    if (m_Next) m_Next->OnPhase(phase);
  }
  void OnChunkResent(int chunk, std::uint32_t address, int attempt) override {
    if (m_Next) m_Next->OnChunkResent(chunk, address, attempt);
  }
  void OnAskedToEnterLoader() override {
    if (m_Next) m_Next->OnAskedToEnterLoader();
  }
  void OnRunEnded(const RunResult& result) override {
    if (m_Next) m_Next->OnRunEnded(result);
  }

 private:
  IUpdateListener* m_Next;
};

// Passes every report on, and calls `asked` when the dialog asks the user to
// enter the loader by hand: how the front ends' simulated user knows when to
// hold the buttons.
class CHandEntryListener : public CForwardingListener {
 public:
  CHandEntryListener(std::function<void()> asked, IUpdateListener* next)
      : CForwardingListener(next), m_Asked(std::move(asked)) {}
  void OnAskedToEnterLoader() override {
    m_Asked();
    CForwardingListener::OnAskedToEnterLoader();
  }

 private:
  std::function<void()> m_Asked;
};

}  // namespace zarvo

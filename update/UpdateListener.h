#pragma once
// How a run goes and how it ended, as every face is told it: the events of
// the run and the one value of its end.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "ui/Catalogue.h"
#include "update/RunState.h"

namespace zarvo {

// How a run ended: the code that scripts read ("ok", "no-answer", ...). Every
// end but Success carries a reason that says what the controller did (or
// what was wrong with the image) in plain English.
enum class RunEnd {
  Success,            // written, and the controller reports the image's version
  NotConfirmed,       // written, but the controller did not come back or reports another version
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
  BrokeOff,           // an exception broke it off: what the controller holds is not known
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

// What the controller holds when a run has ended: what the user can do next
// follows from it.
enum class ControllerHolds {
  Unchanged,     // its firmware as it was: nothing that changes it was sent
  LoaderIntact,  // it waits in its loader; nothing was erased
  LoaderErased,  // it waits in its loader with its firmware erased or part-written: only an update brings it back
  NewImage,      // the image, made final
  Unknown,       // it went, or did not come back: it may be anywhere
};

// The stable machine name ("unchanged", "loader-erased", ...).
std::string_view ControllerHoldsCode(ControllerHolds holds);

// The one value that tells how a run ended.
struct RunResult {
  RunEnd end = RunEnd::Success;
  std::string reason;  // what failed and where, in one line; empty on success
  ImageRefusal refusal = ImageRefusal::None;
  // The steps that led to the end, outermost first: "writing chunk 5 at
  // 0x080140E6", "the loader refused it with status 0x00EE"; kept as
  // messages, so that the failure box shows them in the user's language. One
  // step that says what the reason says when the reason says it all; empty
  // where no step of ours is known (an image's own problems, a trace's end).
  std::vector<TrMessage> chain;
  // What the system said of a report it could not send or read, where it
  // said anything (errno's or GetLastError's text).
  std::string systemReason;
  // The image file changed under the run (the bytes sent are not the bytes
  // whose CRC-32 was shown).
  bool imageChanged = false;
  // Set by the dialog when the run ends.
  ControllerHolds holds = ControllerHolds::Unchanged;
  // The controller is left in one of its loaders (not a gamepad until it is
  // updated or reset).
  bool inLoader = false;
  // The version the controller reported after its restart, as its version
  // box shows it; empty when it did not come back or was not asked.
  std::string versionAfter;
  // Why a written image is not confirmed.
  enum class Unconfirmed { No, NotBack, OtherVersion, BackInLoader, NoVersion };
  Unconfirmed unconfirmed = Unconfirmed::No;
  bool Ok() const { return end == RunEnd::Success; }
  bool Written() const { return end == RunEnd::Success || end == RunEnd::NotConfirmed; }
};

// The chain in English, as JSON and the page's tests read it.
std::vector<std::string> EnglishChain(const RunResult& result);

// The state in which a run with this result ends.
RunState EndStateOf(const RunResult& result);

// A chunk that was not confirmed and goes again, attempt of attempts.
struct RunRetry {
  int chunk = 0;  // 0-based
  std::uint32_t address = 0;
  int attempt = 0;  // the attempt that starts now, 2 for the first retry
  int attempts = 0;
};

// The run's stream of typed events, in the order they happen: a state entered,
// bytes written, the time left while a controller is awaited, a chunk sent
// again, the user asked to enter the loader by hand, and the end. Called from
// the thread that runs the step (the dialog's or its worker's).
class IUpdateListener {
 public:
  virtual ~IUpdateListener() = default;
  virtual void OnState(RunState /*state*/) {}
  virtual void OnProgress(std::uint32_t /*done*/, std::uint32_t /*total*/) {}
  // While the run waits with a deadline (Waiting, Restarting): what is left
  // of it, about once a second.
  virtual void OnTimeLeft(Millis /*left*/) {}
  virtual void OnRetry(const RunRetry& /*retry*/) {}
  // The dialog is about to show how to enter the loader by hand (a controller
  // that no request switches): the run waits for the user to do so. The box
  // that shows it may stay open until the loader arrives.
  virtual void OnAskedToEnterLoader() {}
  virtual void OnRunEnded(const RunResult& /*result*/) {}
};

// Passes every event on to another listener (or to none): the base of a
// listener that adds to what a front end listens to already.
class CForwardingListener : public IUpdateListener {
 public:
  explicit CForwardingListener(IUpdateListener* next) : m_Next(next) {}
  void OnState(RunState state) override {
    if (m_Next) m_Next->OnState(state);
  }
  void OnProgress(std::uint32_t done, std::uint32_t total) override {
    if (m_Next) m_Next->OnProgress(done, total);
  }
  void OnTimeLeft(Millis left) override {
    if (m_Next) m_Next->OnTimeLeft(left);
  }
  void OnRetry(const RunRetry& retry) override {
    if (m_Next) m_Next->OnRetry(retry);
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

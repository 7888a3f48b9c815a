#pragma once
// SIGINT, SIGTERM and SIGHUP end the window as they end the command line: the
// run stops at its next safe point, the trace of --record is written, and the
// program exits 128 + the signal's number; a second one ends the process at
// once. The handler only writes the number into a pipe, which a socket
// notifier watches: the window is closed from the event loop, never from the
// handler.
#include <functional>

#include <QObject>

class QSocketNotifier;

namespace zarvo {

class CUpdateWindow;

class CSignalStop final : public QObject {
  Q_OBJECT

 public:
  // quit ends the event loop with the exit code it is given. One object at a
  // time per process; the handlers before it come back when it goes. Made
  // before the window: a signal that comes earlier waits in the pipe until
  // the event loop runs.
  explicit CSignalStop(std::function<void(int exitCode)> quit);
  ~CSignalStop() override;
  CSignalStop(const CSignalStop&) = delete;
  CSignalStop& operator=(const CSignalStop&) = delete;

  // The window that a signal closes (null: none any more).
  void Watch(CUpdateWindow* window) { m_Window = window; }
  // The signal that came, 0 while none did.
  int Signal() const;

  static int ExitCodeOf(int signal) { return 128 + signal; }

 private:
  void TakeSignal();

  std::function<void(int)> m_Quit;
  CUpdateWindow* m_Window = nullptr;
  QSocketNotifier* m_Notifier = nullptr;
};

}  // namespace zarvo

#include "gui/SignalStop.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

#include "gui/UpdateWindow.h"

namespace zarvo {
namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_Signal{0};
int g_Pipe[2] = {-1, -1};
std::array<struct sigaction, kSignals.size()> g_Previous{};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (!g_Signal.compare_exchange_strong(none, signal)) _exit(CSignalStop::ExitCodeOf(signal));
  const int saved = errno;  // the interrupted code may be about to read it
  const auto number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(g_Pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

CSignalStop::CSignalStop(std::function<void(int exitCode)> quit) : m_Quit(std::move(quit)) {
  g_Signal = 0;
  if (pipe2(g_Pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their default then
  m_Notifier = new QSocketNotifier(g_Pipe[0], QSocketNotifier::Read, this);
  connect(m_Notifier, &QSocketNotifier::activated, this, &CSignalStop::TakeSignal);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &g_Previous[i]);
}

CSignalStop::~CSignalStop() {
  if (!m_Notifier) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_Previous[i], nullptr);
  m_Notifier->setEnabled(false);
  close(g_Pipe[0]);
  close(g_Pipe[1]);
  g_Pipe[0] = g_Pipe[1] = -1;
  g_Signal = 0;
}

int CSignalStop::Signal() const { return g_Signal.load(); }

void CSignalStop::TakeSignal() {
  unsigned char number = 0;
  if (read(g_Pipe[0], &number, 1) != 1) return;
  // As the close box does, without the question: the run stops at its next
  // safe point and the worker is joined before the loop ends.
  if (m_Window) m_Window->Shutdown();
  m_Quit(ExitCodeOf(number));
}

}  // namespace zarvo

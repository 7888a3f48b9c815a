#include "cli/Interrupt.h"

#include <csignal>

#ifdef _WIN32
#include "hid/win32/Win32.h"
#else
#include <unistd.h>
#endif

namespace zarvo::cli {
namespace {

std::atomic<int> g_Signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  int none = 0;
  // TerminateProcess, not ExitProcess: this thread must not wait on locks
  // that the run's threads may hold.
  if (!g_Signal.compare_exchange_strong(none, signal))
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ExitCodeOfSignal(signal)));
  // The console closing, a logoff or a shutdown end the process as soon as
  // this returns: wait here while the run reaches its safe point and the
  // program ends by itself (the system ends it after its own time-out).
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}
#else
extern "C" void OnSignal(int signal) {
  int none = 0;
  if (!g_Signal.compare_exchange_strong(none, signal)) _exit(ExitCodeOfSignal(signal));
}
#endif

}  // namespace

std::atomic<int>& InterruptSignal() { return g_Signal; }

void InstallInterruptHandlers() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a signal never turns a read of the controller into an error.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace zarvo::cli

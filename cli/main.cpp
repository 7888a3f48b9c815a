#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>

#include "hid/win32/Win32.h"
#include <shellapi.h>

#include "hid/win32/WideText.h"
#include "ui/win32/StringTableTexts.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "base/StateFolder.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // The arguments as UTF-8 (argv holds them in the ANSI code page, which
  // cannot name every path), and UTF-8 on the console.
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  std::vector<std::string> arguments;
  for (int i = 0; i < wideCount; ++i) arguments.push_back(zarvo::Utf8FromWide(wide[i]));
  LocalFree(wide);
  std::vector<char*> utf8Argv;
  for (auto& argument : arguments) utf8Argv.push_back(argument.data());
  utf8Argv.push_back(nullptr);
  argc = wideCount;
  argv = utf8Argv.data();
  const UINT consoleCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  zarvo::UseStringTableTexts();
  const bool outIsTerminal = _isatty(_fileno(stdout)) != 0;
  std::size_t terminalColumns = 80;
  CONSOLE_SCREEN_BUFFER_INFO console;
  if (outIsTerminal && GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &console))
    terminalColumns = static_cast<std::size_t>(console.srWindow.Right - console.srWindow.Left + 1);
#else
  const bool outIsTerminal = isatty(STDOUT_FILENO) != 0;
  std::size_t terminalColumns = 80;
  winsize size{};
  if (outIsTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) terminalColumns = size.ws_col;
#endif
  zarvo::cli::InstallInterruptHandlers();
  zarvo::cli::CliEnvironment env{.out = std::cout, .err = std::cerr, .outIsTerminal = outIsTerminal,
                                 .terminalColumns = terminalColumns, .clock = nullptr, .configureSimulation = {}, .inspectSimulation = {},
                                 .backend = nullptr, .interrupt = &zarvo::cli::InterruptSignal(),
                                 .trace = nullptr, .journalFolder = zarvo::UserStateFolder()};
  const int exitCode = zarvo::cli::RunCommandLine(argc, argv, env);
#ifdef _WIN32
  // The console goes back to the user's code page.
  std::cout.flush();
  SetConsoleOutputCP(consoleCodePage);
#endif
  return exitCode;
}

// zarvo-update-gui.exe: the one-window firmware updater on Windows. Without
// options it works on the controllers attached to this machine; --simulate
// KIND puts one simulated controller of that identity on a simulated bus.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/DebugOutput.h"
#include "base/StateFolder.h"
#include "hid/Identity.h"
#include "hid/win32/WideText.h"
#include "hid/win32/Win32.h"
#include "hid/win32/Win32DoctorFacts.h"
#include "hid/win32/Win32HidBackend.h"
#include "sim/SimulatedUser.h"
#include "ui/Catalogue.h"
#include "ui/ProgramVersion.h"
#include "ui/Texts.h"
#include "ui/win32/StringTableTexts.h"
#include "update/UpdateListener.h"
#include "win/UpdateDialog.h"

#include <shellapi.h>

namespace {

std::wstring Usage() {
  return zarvo::WideFromUtf8(zarvo::Tr(
      "zarvo-update-gui [--simulate KIND] [--verbose]\n\n"
      "Updates the firmware of a USB game controller.\n\n"
      "--simulate KIND\tWork on one simulated controller of identity KIND ({kinds}, or the letter alone).\n"
      "--verbose\tAlso write the diagnostic lines to standard error; they always go to the debugger output.\n"
      "--help\tShow this text.\n"
      "--version\tShow the version.",
      {{"kinds", zarvo::KindNamesText()}}));
}

struct Arguments {
  std::optional<std::string> simulate;
  bool verbose = false;
};

int Tell(const std::wstring& text, int exitCode) {
  MessageBoxW(nullptr, text.c_str(), L"zarvo-update-gui", MB_OK | (exitCode ? MB_ICONERROR : MB_ICONINFORMATION));
  return exitCode;
}

// The arguments after the program's name, or the exit code when the program
// ends at once (help, version, a mistake).
std::optional<int> ParseArguments(Arguments& arguments) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> words;
  for (int i = 1; i < count; ++i) words.push_back(zarvo::Utf8FromWide(wide[i]));
  LocalFree(wide);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--help" || word == "-h") return Tell(Usage(), 0);
    if (word == "--version") return Tell(zarvo::WideFromUtf8(zarvo::ProgramVersionText("zarvo-update-gui")), 0);
    if (word == "--verbose") {
      arguments.verbose = true;
    } else if (word == "--simulate" && i + 1 < words.size()) {
      arguments.simulate = words[++i];
    } else if (word.rfind("--simulate=", 0) == 0) {
      arguments.simulate = word.substr(std::string("--simulate=").size());
    } else {
      return Tell(zarvo::WideFromUtf8(zarvo::Tr("Unexpected argument '{argument}'.", {{"argument", word}})) + L"\n\n" +
                      Usage(),
                  2);
    }
  }
  return std::nullopt;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace zarvo;
  UseStringTableTexts();
  Arguments arguments;
  if (const auto exitCode = ParseArguments(arguments)) return *exitCode;
  if (arguments.verbose) SetDebugEnabled(true);

  CRealClock clock;
  std::unique_ptr<CSimBus> bus;
  std::unique_ptr<CSimulatedUser> user;
  std::unique_ptr<zarvo::CHandEntryListener> listener;
  CWin32HidBackend system;
  IHidBackend* backend = &system;
  CWin32UpdateDialog::Options options;
  options.journalFolder = UserStateFolder();
  if (arguments.simulate) {
    const auto kind = ParseDeviceKind(*arguments.simulate);
    if (!kind)
      return Tell(WideFromUtf8(Tr("Unknown controller identity '{kind}' ({kinds}).",
                                  {{"kind", *arguments.simulate}, {"kinds", KindNamesText()}})),
                  2);
    bus = std::make_unique<CSimBus>(clock);
    user = std::make_unique<CSimulatedUser>(*bus, *kind);
    backend = bus.get();
    // The simulated user enters the loader when the dialog asks for it.
    listener = std::make_unique<zarvo::CHandEntryListener>([&user = *user] { user.AskedToEnterLoader(); }, nullptr);
    options.listener = listener.get();
  }
  // What "Why?" checks: this system's HID interfaces, so not under --simulate.
  CWin32DoctorFacts doctorFacts(system);
  if (!arguments.simulate) options.doctorFacts = &doctorFacts;
  CWin32UpdateDialog dialog(*backend, arguments.simulate ? nullptr : &system, clock, std::move(options));
  if (dialog.DoModal() == -1)
    return Tell(WideFromUtf8(Tr("The window could not be made: {reason}", {{"reason", SystemErrorText(GetLastError())}})),
                1);
  return 0;
}

// zarvo-update-gui: the one-window firmware updater. Without options it works
// on the controllers attached to this machine; --simulate KIND[:FAULT...] puts
// one simulated controller of that identity, with those faults, on a
// simulated bus instead. With FILE
// the window opens that image once it is shown. --record TRACE writes every
// report of the session to a trace when the window has closed, or when a
// signal has ended the program (exit 128 + its number).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "gui/GuiArguments.h"
#include "gui/QtTranslations.h"
#include "gui/SignalStop.h"
#include "gui/SimulatedController.h"
#include "gui/UpdateWindow.h"
#include "gui/WindowRecording.h"
#include "app/UpdateDlg.h"
#include "base/DebugOutput.h"
#include "base/FileReplacement.h"
#include "base/StateFolder.h"
#include "hid/hidapi/HidapiBackend.h"
#include "hid/hidapi/LinuxDoctorFacts.h"
#include "ui/ProgramVersion.h"
#include "ui/Texts.h"

namespace {

std::vector<std::string> Words(int argc, char** argv) { return {argv + (argc > 0 ? 1 : 0), argv + argc}; }

}  // namespace

int main(int argc, char** argv) {
  using namespace zarvo;
  // Help and the version need no display: answered before Qt looks for one.
  // Qt's own options (-platform, -style...) are still in argv here; they
  // count only once the application object has taken them out.
  const GuiArguments early = ParseGuiArguments(Words(argc, argv));
  if (early.action == GuiArguments::Action::Help) {
    std::fputs(GuiUsage().c_str(), stdout);
    return 0;
  }
  if (early.action == GuiArguments::Action::Version) {
    std::printf("%s\n", ProgramVersionText("zarvo-update-gui").c_str());
    return 0;
  }

  // The command line as given, for a trace's head line: the application
  // object takes Qt's own options out of argv.
  const std::vector<std::string> commandLine(argv, argv + argc);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zarvo-update-gui"));
  QApplication::setApplicationVersion(QStringLiteral(ZARVO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("zarvo-update"));
  CSignalStop signalStop([](int code) { QCoreApplication::exit(code); });

  std::vector<std::string> words;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) words.push_back(QFile::encodeName(arguments[i]).toStdString());
  const GuiArguments options = ParseGuiArguments(words);
  if (options.action == GuiArguments::Action::Mistake) {
    std::fprintf(stderr, "zarvo-update-gui: %s\n%s", options.mistake.c_str(), GuiUsage().c_str());
    return 2;
  }
  // The trace is renamed over its path at the end: never over the image.
  if (options.record && options.file && IsSameFile(*options.record, *options.file)) {
    std::fprintf(stderr, "zarvo-update-gui: --record would write the trace over the image %s\n",
                 options.file->c_str());
    return 2;
  }
  if (options.verbose) SetDebugEnabled(true);
  // The file dialog and the box buttons speak the language of the window's texts.
  const std::unique_ptr<QTranslator> qtTexts = LoadQtTranslations(UiLanguage());
  if (qtTexts) QCoreApplication::installTranslator(qtTexts.get());

  CRealClock clock;
  std::unique_ptr<CSimBus> bus;
  std::unique_ptr<CSimulatedController> simulated;
  std::unique_ptr<IHidBackend> system;
  IHidBackend* backend = nullptr;
  // What "Why?" checks: this system's rules and nodes, so not under --simulate.
  std::unique_ptr<IDoctorFacts> doctorFacts;
  if (options.simulate) {
    // Checked with the arguments.
    const SimSpelling spelling = ParseSimSpelling(*options.simulate, nullptr).value_or(SimSpelling{});
    bus = std::make_unique<CSimBus>(clock);
    simulated = std::make_unique<CSimulatedController>(*bus, spelling);
    backend = bus.get();
  } else {
    system = std::make_unique<CHidapiBackend>(clock);
    backend = system.get();
    doctorFacts = std::make_unique<CLinuxDoctorFacts>(*system);
  }
  IUpdateListener* listener = simulated.get();
  std::unique_ptr<CWindowRecording> recording;
  if (options.record) {
    recording = std::make_unique<CWindowRecording>(*backend, clock, commandLine, listener);
    backend = &recording->Backend();
    listener = recording.get();
  }

  int exitCode = 0;
  std::string lastImage;  // the image open when the window closed: an input the trace must not replace
  {
    CUpdateWindow window(*backend, clock, {.chooser = nullptr, .listener = listener, .doctorFacts = doctorFacts.get(),
                                           .journalFolder = UserStateFolder()});
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    signalStop.Watch(&window);
    window.show();
    if (options.file) {
      // The whole path, as the file dialog gives it, once the window is up.
      const std::string path =
          QFile::encodeName(QFileInfo(QFile::decodeName(QByteArray::fromStdString(*options.file))).absoluteFilePath())
              .toStdString();
      QTimer::singleShot(0, &window, [&window, path] { window.OpenImageFile(path); });
    }
    exitCode = app.exec();
    signalStop.Watch(nullptr);
    lastImage = window.Dialog().Data().imagePath;
  }
  // A signal ends the program as it ends the command line, also one that
  // came as the window was closing.
  if (const int signal = signalStop.Signal()) exitCode = CSignalStop::ExitCodeOf(signal);
  // The window and the interfaces it held are gone: the trace is whole.
  if (recording) {
    std::string error;
    if (!lastImage.empty() && IsSameFile(*options.record, lastImage)) {
      std::fprintf(stderr, "zarvo-update-gui: the trace was not written: %s is the image the window had open\n",
                   options.record->c_str());
      if (exitCode == 0) exitCode = kExitTraceNotWritten;
    } else if (!recording->Finish(*options.record, exitCode, &error)) {
      std::fprintf(stderr, "zarvo-update-gui: %s\n", error.c_str());
      if (exitCode == 0) exitCode = kExitTraceNotWritten;
    }
  }
  return exitCode;
}

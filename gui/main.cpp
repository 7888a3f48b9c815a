// zarvo-update-gui: the one-window firmware updater. Without options it works
// on the controllers attached to this machine; --simulate KIND puts one
// simulated controller of that identity on a simulated bus instead.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QCommandLineParser>

#include "gui/QtTranslations.h"
#include "gui/SimulatedController.h"
#include "gui/UpdateWindow.h"
#include "hid/DebugOutput.h"
#include "hid/hidapi/HidapiBackend.h"
#include "ui/Texts.h"

int main(int argc, char** argv) {
  using namespace zarvo;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zarvo-update-gui"));
  QApplication::setApplicationVersion(QStringLiteral(ZARVO_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("zarvo-update"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Updates the firmware of a USB game controller."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption simulate(
      QStringLiteral("simulate"),
      QStringLiteral("Work on one simulated controller of identity KIND (KindA ... KindG, KindU, or A ... U)."),
      QStringLiteral("KIND"));
  const QCommandLineOption verbose(QStringLiteral("verbose"),
                                   QStringLiteral("Write the diagnostic lines to standard error."));
  parser.addOption(simulate);
  parser.addOption(verbose);
  parser.process(app);
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "zarvo-update-gui: unexpected argument '%s'\n", qPrintable(parser.positionalArguments().front()));
    return 2;
  }
  if (parser.isSet(verbose)) SetDebugEnabled(true);
  // The file dialog and the box buttons speak the language of the window's texts.
  const std::unique_ptr<QTranslator> qtTexts = LoadQtTranslations(UiLanguage());
  if (qtTexts) QCoreApplication::installTranslator(qtTexts.get());

  RealClock clock;
  std::unique_ptr<SimBus> bus;
  std::unique_ptr<CSimulatedController> simulated;
  std::unique_ptr<IHidBackend> system;
  IHidBackend* backend = nullptr;
  if (parser.isSet(simulate)) {
    const auto kind = ParseDeviceKind(parser.value(simulate).toStdString());
    if (!kind) {
      std::fprintf(stderr, "zarvo-update-gui: unknown controller identity '%s' (KindA ... KindG, KindU)\n",
                   qPrintable(parser.value(simulate)));
      return 2;
    }
    bus = std::make_unique<SimBus>(clock);
    simulated = std::make_unique<CSimulatedController>(*bus, *kind);
    backend = bus.get();
  } else {
    system = std::make_unique<CHidapiBackend>(clock);
    backend = system.get();
  }

  CUpdateWindow window(*backend, clock, {.chooser = nullptr, .listener = simulated.get()});
  QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
  window.show();
  return app.exec();
}

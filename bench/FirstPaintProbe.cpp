// A Qt generic plugin that the window figures load into zarvo-update-gui
// (QT_QPA_GENERIC_PLUGINS=zarvofirstpaint): at the program's first paint
// event it writes the monotonic clock in nanoseconds to the file that
// ZARVO_FIRST_PAINT_FILE names and ends the program's event loop. The program
// itself is the one built and installed; nothing in it knows of the probe.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <chrono>
#include <fstream>

namespace {

class CFirstPaintFilter final : public QObject {
 public:
  // Qt deletes what a generic plugin made with the application: no parent.
  CFirstPaintFilter() { QCoreApplication::instance()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_Painted && event->type() == QEvent::Paint) {
      m_Painted = true;
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::ofstream(qgetenv("ZARVO_FIRST_PAINT_FILE").toStdString())
          << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << '\n';
      // After this paint has been made.
      QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool m_Painted = false;
};

}  // namespace

class CFirstPaintProbe final : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "FirstPaintProbe.json")

 public:
  QObject* create(const QString& /*key*/, const QString& /*parameters*/) override {
    return new CFirstPaintFilter;
  }
};

#include "FirstPaintProbe.moc"

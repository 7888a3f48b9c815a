// The window around the dialog's logic, on the offscreen platform, with the
// simulated bus and the virtual clock.
#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/CutShortOffer.h"
#include "app/UpdateDlg.h"
#include "gui/AppIcon.h"
#include "gui/CaptionWidth.h"
#include "gui/DialogTemplate.h"
#include "gui/DialogUnits.h"
#include "gui/GuiArguments.h"
#include "gui/QtFileChooser.h"
#include "gui/QtTranslations.h"
#include "gui/SignalStop.h"
#include "gui/SimulatedController.h"
#include "gui/UpdateWindow.h"
#include "gui/WindowRecording.h"
#include "protocol/Protocol.h"
#include "sim/SimBus.h"
#include "sim/SimSpelling.h"
#include "support/BusBackend.h"
#include "support/EnglishSentence.h"
#include "support/FedDoctorFacts.h"
#include "support/ImageFiles.h"
#include "trace/Replay.h"
#include "ui/Catalogue.h"
#include "ui/FailureTexts.h"
#include "ui/QuestionTexts.h"
#include "image/ImageFile.h"
#include "update/RunJournalFolder.h"
#include "ui/Texts.h"
#include "update/RunTexts.h"
#include "wire/Crc.h"

using namespace zarvo;

namespace {

// The rows of a test that runs in both of the window's languages.
void AddBothLanguages() {
  QTest::addColumn<QByteArray>("language");
  QTest::newRow("English") << QByteArray("en_US");
  QTest::newRow("Chinese") << QByteArray("zh_CN");
}

// LANGUAGE for one test, and as it was after it.
class CLanguageForTest {
 public:
  explicit CLanguageForTest(const QByteArray& language) : m_Before(qgetenv("LANGUAGE")) {
    qputenv("LANGUAGE", language);
  }
  ~CLanguageForTest() { qputenv("LANGUAGE", m_Before); }
  CLanguageForTest(const CLanguageForTest&) = delete;
  CLanguageForTest& operator=(const CLanguageForTest&) = delete;

 private:
  QByteArray m_Before;
};

const QString kTitle = QStringLiteral("Zarvo v1.02");
constexpr std::uint32_t kWriteBase = 0x08014000;

class CRecordingListener final : public IUpdateListener {
 public:
  void OnState(RunState phase) override {
    std::lock_guard lock(m_Mutex);
    m_Phases.push_back(phase);
  }
  bool Reached(RunState phase) {
    std::lock_guard lock(m_Mutex);
    return std::find(m_Phases.begin(), m_Phases.end(), phase) != m_Phases.end();
  }
  void OnRunEnded(const RunResult& result) override {
    if (atEnd) atEnd(result);
    std::lock_guard lock(m_Mutex);
    m_Ends.push_back(result.end);
  }
  std::optional<RunEnd> LastEnd() {
    std::lock_guard lock(m_Mutex);
    if (m_Ends.empty()) return std::nullopt;
    return m_Ends.back();
  }
  // Called on the worker as a run ends; set before the run starts.
  std::function<void(const RunResult&)> atEnd;

 private:
  std::mutex m_Mutex;
  std::vector<RunState> m_Phases;
  std::vector<RunEnd> m_Ends;
};

// Answers the modal dialogs that the window runs in event loops of their own:
// every millisecond it hands the active modal widget to the handler, which
// closes it or leaves it for a later look.
class CModalResponder {
 public:
  explicit CModalResponder(std::function<void(QWidget*)> handler) : m_Handler(std::move(handler)) {
    QObject::connect(&m_Timer, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) m_Handler(modal);
    });
    m_Timer.start(1);
  }

 private:
  std::function<void(QWidget*)> m_Handler;
  QTimer m_Timer;
};

struct SeenBox {
  QString text;
  QString caption;
  bool workerRunning = false;
  bool successLabelHidden = false;
};

// The window on a simulated bus; the window goes before the bus and the clock.
struct Rig {
  CVirtualClock clock;
  CSimBus bus{clock};
  CRecordingListener listener;
  std::unique_ptr<CUpdateWindow> window;
  std::string journalFolder;  // none unless a test gives one

  // outer: a listener that passes the reports on to this rig's listener.
  CUpdateWindow& Open(IHidBackend* backend = nullptr, IUpdateListener* outer = nullptr,
                      IDoctorFacts* doctorFacts = nullptr) {
    window = std::make_unique<CUpdateWindow>(backend ? *backend : bus, clock,
                                             CUpdateWindow::Options{nullptr, outer ? outer : &listener, doctorFacts,
                                                                    journalFolder});
    window->show();
    return *window;
  }
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    bus.WithController(0, [&](CSimController& controller) {
      if (auto memory = controller.ReadMemory(address, count)) bytes = *memory;
    });
    return bytes;
  }
  // What the controller holds of a run's last steps: how many finish
  // commands it took, and its version word.
  std::pair<std::size_t, std::uint32_t> FinishState() {
    std::pair<std::size_t, std::uint32_t> state;
    bus.WithController(0, [&](CSimController& controller) {
      state = {controller.CountReceived(cmd::kFinish), controller.VersionWord()};
    });
    return state;
  }
};

// The ways a user ends the window: 0 Escape, 1 the close box, 2 Enter in an edit.
void CloseBy(CUpdateWindow& window, int how) {
  if (how == 0) QTest::keyClick(&window, Qt::Key_Escape);
  if (how == 1) window.close();
  if (how == 2) {
    window.EditOf(Edit::Crc)->setFocus();
    QTest::keyClick(window.EditOf(Edit::Crc), Qt::Key_Return);
  }
}

// The question a close asks while a run changes the controller, as seen.
struct SeenQuestion {
  QString text;
  QString caption;
  QMessageBox::StandardButtons buttons;
  bool noIsDefault = false;
  QWidget* owner = nullptr;
  int width = 0;
  int widthForCaption = 0;
};

// Reads the question if the box is one; true when it was.
bool ReadQuestion(QWidget* modal, SeenQuestion& seen) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  if (!box || !box->button(QMessageBox::No)) return false;
  seen = {box->text(),
          box->windowTitle(),
          box->standardButtons(),
          box->defaultButton() == box->button(QMessageBox::No),
          box->parentWidget(),
          box->width(),
          CaptionBoxWidth(box->windowTitle(), box->font())};
  return true;
}

// Runs the event loop until the condition holds or the bound has passed. The
// loop waits for events rather than sleeping, so a worker's queued calls are
// taken the moment they arrive.
bool WaitUntil(const std::function<bool()>& condition, int boundMs = 30000) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  check.start(0);
  QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
  loop.exec();
  return condition();
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What the fault parser says about a spelling.
QString ParserSays(const char* spelling) {
  std::string error;
  ParseSimSpelling(spelling, &error);
  return QString::fromStdString(error);
}

// The window with its message box drawn over its middle, as a user sees
// them (the offscreen platform draws each on its own).
void SaveWindowWithBox(QWidget& window, QWidget& box, const QString& path) {
  const QPixmap under = window.grab();
  const QPixmap over = box.grab();
  const QSize size = under.size().expandedTo(over.size());
  QPixmap picture(size);
  picture.fill(window.palette().color(QPalette::Window));
  QPainter painter(&picture);
  painter.drawPixmap((size.width() - under.width()) / 2, (size.height() - under.height()) / 2, under);
  painter.setPen(window.palette().color(QPalette::Dark));
  const QRect frame((size.width() - over.width()) / 2, (size.height() - over.height()) / 2, over.width(),
                    over.height());
  painter.drawPixmap(frame.topLeft(), over);
  painter.drawRect(frame.adjusted(-1, -1, 0, 0));
  painter.end();
  if (!picture.save(path)) qWarning("could not save %s", qPrintable(path));
}

// Runs the event loop until the condition holds; while a finished run waits
// for its controller to restart (no worker runs then), `advance` moves the
// simulated clock on by half a second at a time, so the controller comes
// back (or its 15 s pass). Bounded as WaitUntil.
bool WaitAcrossRestart(CUpdateWindow& window, const std::function<void()>& advance,
                       const std::function<bool()>& condition) {
  for (int look = 0; look < 600; ++look) {
    if (WaitUntil(condition, 50)) return true;
    if (!window.Dialog().WorkerRunning() && window.Dialog().Run().State() == RunState::Restarting) advance();
  }
  return condition();
}

// "Update" on an image opened already, every message box accepted, until
// the run has ended (the controller restarted and told its version) and its
// last box is closed.
bool UpdateByClick(CUpdateWindow& window, const std::string& imagePath, const std::function<void()>& advance) {
  if (!window.Dialog().OpenImage(imagePath)) return false;
  std::size_t boxes = 0;
  CModalResponder responder([&](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      ++boxes;
      box->accept();
    }
  });
  QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
  return WaitAcrossRestart(window, advance, [&] {
    return boxes > 0 && !window.Dialog().WorkerRunning() && !window.Dialog().Run().Active();
  });
}

// A notification source with a descriptor, as the udev monitor has one: the
// simulated bus's events, released when the test writes to the pipe. Hung up,
// its descriptor reads as ready for ever, and after the next take it has
// none any more, as the udev monitor whose socket is gone.
class CPipeMonitor final : public IDeviceMonitor {
 public:
  explicit CPipeMonitor(std::unique_ptr<IDeviceMonitor> inner) : m_Inner(std::move(inner)) {
    if (::pipe(m_Fds) != 0) qFatal("pipe failed");
    ::fcntl(m_Fds[0], F_SETFL, O_NONBLOCK);
  }
  ~CPipeMonitor() override {
    ::close(m_Fds[0]);
    if (m_Fds[1] >= 0) ::close(m_Fds[1]);
  }
  int FileDescriptor() const override { return m_Gone ? -1 : m_Fds[0]; }
  std::vector<DeviceEvent> TakeEvents(std::uint32_t) override {
    ++takes;
    char drain[16];
    while (::read(m_Fds[0], drain, sizeof drain) > 0) {
    }
    m_Gone = m_Fds[1] < 0;
    return m_Inner->TakeEvents(0);
  }
  void Signal() {
    if (::write(m_Fds[1], "x", 1) != 1) qFatal("write failed");
  }
  void HangUp() {
    ::close(m_Fds[1]);
    m_Fds[1] = -1;
  }
  int takes = 0;

 private:
  std::unique_ptr<IDeviceMonitor> m_Inner;
  int m_Fds[2] = {-1, -1};
  bool m_Gone = false;
};

class CDescriptorBackend final : public test::CBusBackend {
 public:
  using CBusBackend::CBusBackend;
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override {
    auto monitor = std::make_unique<CPipeMonitor>(m_Bus.CreateMonitor());
    m_Monitor = monitor.get();
    return monitor;
  }
  CPipeMonitor* Monitor() const { return m_Monitor; }

 private:
  CPipeMonitor* m_Monitor = nullptr;
};

// Counts the file questions and answers each with one path.
class CCountingChooser final : public IFileChooser {
 public:
  explicit CCountingChooser(std::string answer) : m_Answer(std::move(answer)) {}
  std::string ChooseFile(const std::string&, const std::string&) override {
    ++asked;
    return m_Answer;
  }
  int asked = 0;

 private:
  std::string m_Answer;
};

// Every text of ours that the status line can show, at its widest values.
QStringList EveryStatusText() {
  QStringList texts;
  for (int s = 0; s <= static_cast<int>(RunState::Stopped); ++s)
    texts << QString::fromStdString(RunStatusText(static_cast<RunState>(s), 100, 60));
  texts << QString::fromStdString(RetryStatusText({.chunk = 9999, .address = 0x08040000, .attempt = 3, .attempts = 3}));
  using Unconfirmed = RunResult::Unconfirmed;
  for (const RunEnd end : {RunEnd::Success, RunEnd::NotConfirmed, RunEnd::ImageRefused, RunEnd::Gone, RunEnd::Stopped})
    for (const Unconfirmed u : {Unconfirmed::No, Unconfirmed::NotBack, Unconfirmed::BackInLoader,
                                Unconfirmed::NoVersion, Unconfirmed::OtherVersion})
      for (const auto holds : {ControllerHolds::Unchanged, ControllerHolds::LoaderIntact,
                               ControllerHolds::LoaderErased, ControllerHolds::NewImage, ControllerHolds::Unknown}) {
        RunResult result{end, {}};
        result.unconfirmed = u;
        result.holds = holds;
        result.versionAfter = u == Unconfirmed::OtherVersion || end == RunEnd::Success ? "v99.99 beta 99" : "";
        texts << QString::fromStdString(EndStatusText(result));
      }
  texts.removeDuplicates();
  return texts;
}

// The room an edit gives its text: the style's contents rectangle less the
// line edit's own margin of 2 px a side.
int EditTextWidth(QLineEdit& edit) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = edit.rect();
  option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
  return edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).width() - 4;
}

// The lines a label's text takes at a width, wrapped at words as QLabel wraps it.
int LinesOf(const QString& text, const QFont& font, int width) {
  int lines = 0;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      ++lines;
    }
    layout.endLayout();
  }
  return lines;
}

}  // namespace

Q_DECLARE_METATYPE(zarvo::DeviceKind)
Q_DECLARE_METATYPE(zarvo::GuiArguments::Action)

class UpdateWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void dialogUnits_data() {
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<QRect>("units");
    QTest::addColumn<QRect>("pixels");
    // Each coordinate scales on its own and rounds to the nearest pixel, halves up.
    QTest::newRow("progress bar, 7x14 font") << 7 << 14 << QRect(7, 153, 406, 14) << QRect(12, 268, 711, 25);
    QTest::newRow("dialog size, 6x13 font") << 6 << 13 << QRect(0, 0, 483, 174) << QRect(0, 0, 725, 283);
    QTest::newRow("dialog with status line, 6x13 font") << 6 << 13 << QRect(0, 0, 483, 188) << QRect(0, 0, 725, 306);
    QTest::newRow("status line, 6x13 font") << 6 << 13 << QRect(7, 171, 469, 10) << QRect(11, 278, 704, 16);
    QTest::newRow("file edit, 8x16 font") << 8 << 16 << QRect(105, 7, 317, 14) << QRect(210, 14, 634, 28);
    QTest::newRow("one unit, 5x10 font") << 5 << 10 << QRect(1, 1, 1, 1) << QRect(1, 1, 1, 1);
    QTest::newRow("nothing") << 7 << 14 << QRect(0, 0, 0, 0) << QRect(0, 0, 0, 0);
  }
  void dialogUnits() {
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    const DialogRect rect{units.x(), units.y(), units.width(), units.height()};
    QCOMPARE(DialogRectToPixels(rect, {baseX, baseY}), pixels);
  }

  void nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("English") << QStringLiteral("File type(*.dat)|*.dat||") << QStringList{"File type (*.dat)"};
    QTest::newRow("Chinese") << QStringLiteral("文件类型中显示的内容(*.dat)|*.dat||")
                             << QStringList{QStringLiteral("文件类型中显示的内容 (*.dat)")};
    QTest::newRow("two entries, two patterns") << QStringLiteral("Images|*.dat;*.bin|All files (*.*)|*.*||")
                                               << QStringList{"Images (*.dat *.bin)", "All files (*.*)"};
    QTest::newRow("empty") << QString() << QStringList{};
  }
  void nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(QtNameFilters(filter.toStdString()), expected);
  }

  void dialogFontFamily_data() {
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("simplifiedChinese");
    QTest::addColumn<QString>("systemFamily");
    QTest::addColumn<QString>("chosen");
    const QStringList cjk{"AR PL UMing CN", "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
    const QStringList plain{"DejaVu Sans", "Liberation Serif"};
    QTest::newRow("SimSun installed") << QStringList{"DejaVu Sans", "SimSun", "Noto Sans CJK SC"} << QStringList{
        "Noto Sans CJK SC", "SimSun"} << "Noto Sans CJK SC" << "SimSun";
    QTest::newRow("SimSun by its Chinese name") << QStringList{"DejaVu Sans", QStringLiteral("宋体")}
                                                << QStringList{QStringLiteral("宋体")} << "DejaVu Sans"
                                                << QStringLiteral("宋体");
    QTest::newRow("SimSun, other spelling") << QStringList{"simsun"} << QStringList{"simsun"} << "DejaVu Sans"
                                            << "SimSun";
    QTest::newRow("system family covers Chinese") << plain + cjk << cjk << "Noto Sans CJK SC" << "Noto Sans CJK SC";
    QTest::newRow("system family does not") << plain + cjk << cjk << "DejaVu Sans" << "AR PL UMing CN";
    QTest::newRow("nothing covers Chinese") << plain << QStringList{} << "DejaVu Sans" << "DejaVu Sans";
  }
  void dialogFontFamily() {
    QFETCH(QStringList, installed);
    QFETCH(QStringList, simplifiedChinese);
    QFETCH(QString, systemFamily);
    QFETCH(QString, chosen);
    QCOMPARE(ChooseDialogFontFamily(installed, simplifiedChinese, systemFamily), chosen);
  }

  // The font this machine gives the dialog can show the Chinese message
  // texts whenever one of its families can.
  void dialogFontOnThisSystem() {
    const QFont font = DialogFont();
    QCOMPARE(font.pointSize(), 9);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic());
    if (!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) {
      // The family the font resolves to, not only the one asked for.
      const QString resolved = QFontInfo(font).family();
      QVERIFY2(QFontDatabase::writingSystems(resolved).contains(QFontDatabase::SimplifiedChinese),
               qPrintable(resolved));
    }
  }

  // Template 102: controls in creation order with their ids, texts and
  // places, a fixed size, the tab order and the icon.
  void templateLayout() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    const DialogBaseUnits base = BaseUnitsOf(window.font());
    QCOMPARE(window.font().pointSize(), 9);
    QCOMPARE(window.size(), QSize(HorizontalUnitsToPixels(kDialogWidthUnits, base),
                                 VerticalUnitsToPixels(kDialogHeightUnits, base)));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(!(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);

    // The widget class that shows each kind of control of the template.
    const auto classOf = [](ControlKind kind) {
      switch (kind) {
        case ControlKind::ProgressBar: return "QProgressBar";
        case ControlKind::PushButton: return "QPushButton";
        case ControlKind::StaticCentred:
        case ControlKind::StaticLeft: return "QLabel";
        case ControlKind::Edit: return "QLineEdit";
      }
      return "";
    };
    // The template's controls; "Why?" beside the status line is the window's own.
    auto controls = window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    controls.removeIf([](QWidget* widget) { return !widget->property("controlId").isValid(); });
    QCOMPARE(controls.size(), qsizetype(kDialogControls.size()));
    for (qsizetype i = 0; i < controls.size(); ++i) {
      const ControlTemplate& want = kDialogControls[i];
      const QString text = QString::fromUtf8(want.text);
      QWidget* control = controls[i];
      QCOMPARE(control->property("controlId").toInt(), want.id);
      QCOMPARE(control->metaObject()->className(), classOf(want.kind));
      QCOMPARE(control->geometry(), DialogRectToPixels(want.rect, base));
      if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(bool(label->alignment() & Qt::AlignHCenter), want.kind == ControlKind::StaticCentred);
      }
      if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
      if (auto* edit = qobject_cast<QLineEdit*>(control)) QVERIFY(edit->isReadOnly());
    }
    QCOMPARE(window.SuccessLabel(), controls[2]);
    QCOMPARE(window.ProgressBar()->minimum(), 0);
    QCOMPARE(window.ProgressBar()->maximum(), 100);

    QStringList tabOrder;
    QWidget* stop = window.OpenButton();
    do {
      if (stop->focusPolicy() & Qt::TabFocus) tabOrder << stop->objectName();
      stop = stop->nextInFocusChain();
    } while (stop != window.OpenButton());
    // The chain is a ring; read it from "Update".
    const auto first = tabOrder.indexOf("updateButton");
    QVERIFY(first >= 0);
    tabOrder = tabOrder.mid(first) + tabOrder.mid(0, first);
    QCOMPARE(tabOrder, (QStringList{"updateButton", "openButton", "fileNameEdit", "crcEdit", "imageVersionEdit",
                                    "deviceVersionEdit", "why"}));

    const auto sizes = window.windowIcon().availableSizes();
    for (const int size : kIconSizes) QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
  }

  void startsWithoutController() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    QCOMPARE(window.windowTitle(), kTitle);
    for (Edit edit : {Edit::FileName, Edit::Crc, Edit::ImageVersion, Edit::DeviceVersion})
      QVERIFY(window.EditOf(edit)->text().isEmpty());
    QCOMPARE(window.ProgressBar()->value(), 0);
    QVERIFY(window.SuccessLabel()->isHidden());
    QVERIFY(!window.UpdateButton()->isEnabled());
    QVERIFY(window.OpenButton()->isEnabled());
  }

  void startsWithController_data() {
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<QString>("version");
    QTest::newRow("KindC loader") << DeviceKind::C << "v1.00";
    QTest::newRow("KindA application") << DeviceKind::A << "100";
    QTest::newRow("KindE application") << DeviceKind::E << "v1.00";
  }
  void startsWithController() {
    QFETCH(DeviceKind, kind);
    QFETCH(QString, version);
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(kind));
    CUpdateWindow& window = rig.Open();
    QCOMPARE(window.EditOf(Edit::DeviceVersion)->text(), version);
    QVERIFY(window.UpdateButton()->isEnabled());
    QCOMPARE(window.windowTitle(), kTitle);
  }

  // "Why?" beside the status line while no controller can be updated: from
  // the keyboard it opens a box of the blocking findings only, each with its
  // fix, in the user's language, the doctor's own words in its details. It
  // goes when a controller comes, and comes back when it goes.
  void whyListsBlockingFindings_data() {
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QStringList>("sentences");
    QTest::newRow("English") << QByteArray("en_US")
                             << QStringList{"No udev rule gives this user access to every controller.",
                                            "The system sees no controller.",
                                            "plug a controller in, with a cable that carries data."};
    QTest::newRow("Chinese") << QByteArray("zh_CN")
                             << QStringList{QStringLiteral("没有 udev 规则让此用户访问所有型号的手柄。"),
                                            QStringLiteral("系统未发现手柄。"),
                                            QStringLiteral("请用可传输数据的数据线连接手柄。")};
  }
  void whyListsBlockingFindings() {
    QFETCH(QByteArray, language);
    QFETCH(QStringList, sentences);
    const CLanguageForTest inLanguage(language);
    // No rule and no controller block; a device of the vendor that this
    // version does not know only warns.
    test::CFedFacts facts;
    facts.rules.clear();
    facts.interfaces = {{"/dev/hidraw9", ControllerOf(DeviceKind::E).vendorId, 0x4199, "1-3"}};
    Rig rig;
    CUpdateWindow& window = rig.Open(nullptr, nullptr, &facts);
    QPushButton* why = window.WhyButton();
    QVERIFY(why->isVisible());
    QVERIFY(window.StatusLabel()->geometry().right() < why->geometry().left());

    QString text, details;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        text = box->text();
        details = box->detailedText();
        box->accept();
      }
    });
    // Tab reaches it after the last edit, and Space presses it.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.EditOf(Edit::DeviceVersion)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), why);
    QTest::keyClick(why, Qt::Key_Space);
    QVERIFY(WaitUntil([&] { return !text.isEmpty(); }));
    for (const QString& sentence : sentences) QVERIFY2(text.contains(sentence), qPrintable(text));
    // The rule's fix is the command, untranslated.
    QVERIFY2(text.contains(QStringLiteral("zarvo-update doctor --udev-rule | sudo tee /etc/udev/rules.d/")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("hidraw9")) && !details.contains(QStringLiteral("hidraw9")),
             qPrintable(text + details));
    QVERIFY2(details.contains(QStringLiteral("the system sees no controller; fix: plug a controller in")),
             qPrintable(details));

    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    QVERIFY(WaitUntil([&] { return why->isHidden(); }));
    QCOMPARE(window.StatusLabel()->geometry().right(), why->geometry().right());
    rig.bus.Unplug(0);
    QVERIFY(WaitUntil([&] { return why->isVisible(); }));
  }

  // A controller that this user may not open: "Why?" says so, with the
  // command that applies the rule.
  void whyForARefusedController() {
    test::CFedFacts facts;
    facts.access["/dev/hidraw3"] = {false, "Permission denied"};
    Rig rig;
    SimControllerConfig denied = SimControllerConfig::ForKind(DeviceKind::C);
    denied.deniesOpen = true;
    rig.bus.AddController(denied);
    // The window's own notice of the refused controller comes too, at a tick of its timer.
    QStringList texts;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        texts << box->text();
        box->accept();
      }
    });
    CUpdateWindow& window = rig.Open(nullptr, nullptr, &facts);
    QVERIFY(window.WhyButton()->isVisible());
    QTest::mouseClick(window.WhyButton(), Qt::LeftButton);
    const auto why = [&] { return texts.filter(QStringLiteral("What on this system stops an update:")); };
    QVERIFY(WaitUntil([&] { return !why().isEmpty(); }));
    QCOMPARE(why().first(), QStringLiteral("What on this system stops an update:\n\n"
                                           "\u2022 This user may not open the controller at /dev/hidraw3.\n"
                                           "  Fix: run sudo udevadm control --reload-rules && sudo udevadm trigger"));
  }

  // With a controller to update there is no "Why?", whatever the doctor
  // would say; nor without the doctor's facts (--simulate).
  void noWhyWithAControllerOrWithoutFacts() {
    test::CFedFacts facts;
    facts.holders["/dev/hidraw3"] = {{HoldKind::Lock, 4321, "other"}};
    {
      Rig rig;
      rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
      CUpdateWindow& window = rig.Open(nullptr, nullptr, &facts);
      QVERIFY(window.UpdateButton()->isEnabled());
      QVERIFY(window.WhyButton()->isHidden());
    }
    Rig rig;
    CUpdateWindow& window = rig.Open();
    QVERIFY(!window.UpdateButton()->isEnabled());
    QVERIFY(window.WhyButton()->isHidden());
  }

  // "Open" through the file dialog, then "Update" through to the success
  // message, all by clicks.
  void fullUpdate_data() {
    QTest::addColumn<DeviceKind>("kind");
    QTest::addColumn<uint>("pid");
    QTest::newRow("KindC") << DeviceKind::C << 0x4102u;
    QTest::newRow("KindG") << DeviceKind::G << 0x4104u;
  }
  void fullUpdate() {
    QFETCH(DeviceKind, kind);
    QFETCH(uint, pid);
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(kind));
    CUpdateWindow& window = rig.Open();
    const auto payload = test::MakePayload(46 * 40 + 7);
    const test::CTempImage image(test::LoaderHeader(pid, static_cast<std::uint32_t>(payload.size()), 205), payload);
    const QString path = QString::fromStdString(image.Path());

    QStringList filters;
    QString startDirectory;
    std::vector<SeenBox> boxes;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* files = qobject_cast<QFileDialog*>(modal)) {
        filters = files->nameFilters();
        startDirectory = files->directory().absolutePath();
        files->selectFile(path);
        QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->text(), box->windowTitle(), window.Dialog().WorkerRunning(),
                         window.SuccessLabel()->isHidden()});
        box->accept();
      }
    });

    QTest::mouseClick(window.OpenButton(), Qt::LeftButton);
    QCOMPARE(filters, QStringList{"File type (*.dat)"});
    QCOMPARE(startDirectory, QDir::currentPath());
    QCOMPARE(window.EditOf(Edit::FileName)->text(), path);
    QCOMPARE(window.EditOf(Edit::ImageVersion)->text(), QStringLiteral("v2.05"));
    QCOMPARE(window.EditOf(Edit::Crc)->text(),
             QString::number(ComputeCrc32(FileBytes(image.Path())), 16).toUpper());

    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QVERIFY(WaitAcrossRestart(window, [&] { rig.bus.RunFor(500); },
                              [&] { return !boxes.empty() && !window.Dialog().WorkerRunning(); }));
    QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Success));
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].text, QStringLiteral("\n Updated successful! \n"));
    QCOMPARE(boxes[0].caption, kTitle);
    // The box came once the restarted controller had told its version, on
    // the window's thread, and the label only after it.
    QVERIFY(!boxes[0].workerRunning);
    QVERIFY(boxes[0].successLabelHidden);
    QVERIFY(!window.SuccessLabel()->isHidden());
    QCOMPARE(window.ProgressBar()->value(), 0);
    QVERIFY(window.OpenButton()->isEnabled());
    QVERIFY(rig.Memory(kWriteBase, payload.size()) == payload);
    QCOMPARE(window.EditOf(Edit::DeviceVersion)->text(), QStringLiteral("v2.05"));
    QCOMPARE(window.StatusText(), QStringLiteral("Confirmed: the controller reports v2.05"));
    QVERIFY(WaitUntil([&] { return window.UpdateButton()->isEnabled(); }));
  }

  // KindB: "Update" shows how to enter the loader by hand; the simulated user
  // does so two seconds later, and the arrival of the loader runs the update.
  void handEntryUpdate() {
    Rig rig;
    CSimulatedController controller(rig.bus, {.kind = DeviceKind::B}, &rig.listener);
    CUpdateWindow& window = rig.Open(nullptr, &controller);
    const auto payload = test::MakePayload(46 * 20 + 3);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())), payload);
    QVERIFY(window.Dialog().OpenImage(image.Path()));

    std::vector<SeenBox> boxes;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->text(), box->windowTitle(), window.Dialog().WorkerRunning(), true});
        box->accept();
      }
    });
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].text, QString::fromStdString(LoadUiText(kTextEnterLoaderByHand)));

    rig.bus.RunFor(kHandEntryDelayMs - 1);
    QCOMPARE(rig.bus.Controller(0).Kind(), DeviceKind::B);
    rig.bus.RunFor(5000);  // leaves, and comes back in its loader
    QVERIFY(WaitAcrossRestart(window, [&] { rig.bus.RunFor(500); },
                              [&] { return boxes.size() == 2 && !window.Dialog().WorkerRunning(); }));
    QCOMPARE(boxes[1].text, QStringLiteral("\n Updated successful! \n"));
    QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Success));
    QVERIFY(rig.Memory(kWriteBase, payload.size()) == payload);
  }

  // A fault spelled as the program's --simulate takes it: KindC refusing
  // chunk 5. The run ends with the refusal's box, chunks 0 to 4 are written
  // and chunk 5 is not, and "Update" again meets the same chunk refused.
  // ZARVO_WINDOW_FAILURE_SCREENSHOT=path keeps a picture of the window and
  // its box (the README's).
  // A window that starts with a cut-short run's controller waiting in its
  // loader asks, in the user's language, whether to finish it with the same
  // image: Yes runs the update to its end and the journal goes; No sends
  // nothing. An image that has changed since is told and never used.
  void offersToFinishCutShortRun_data() {
    AddBothLanguages();
  }
  void offersToFinishCutShortRun() {
    QFETCH(QByteArray, language);
    const CLanguageForTest inLanguage(language);
    const auto payload = test::MakePayload(46 * 10 + 7);
    enum class Answer { Yes, No, ImageChanged };
    for (const Answer answer : {Answer::Yes, Answer::No, Answer::ImageChanged}) {
      QTemporaryDir state;
      QVERIFY(state.isValid());
      Rig rig;
      rig.journalFolder = state.path().toStdString();
      rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
      test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())), payload);
      CImageFile file;
      QVERIFY(file.Open(image.Path()));
      const RunJournal journal{.imagePath = image.Path(),
                               .imageCrc32 = file.Crc32OfWholeFile(),
                               .port = CSimBus::PortOf(0),
                               .identity = "KindE",
                               .lastSeenAs = "KindC",
                               .phase = RunState::Writing,
                               .holds = ControllerHolds::LoaderErased};
      file.Close();
      CRunJournalFolder folder(rig.journalFolder);
      QVERIFY(folder.Keep(journal, nullptr));
      if (answer == Answer::ImageChanged) {
        const test::CTempImage rebuilt(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())),
                                       test::MakePayload(payload.size(), 2));
        std::filesystem::copy_file(rebuilt.Path(), image.Path(), std::filesystem::copy_options::overwrite_existing);
      }
      std::vector<SeenBox> boxes;
      CModalResponder responder([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        boxes.push_back({box->text(), box->windowTitle()});
        if (box->button(QMessageBox::Yes))
          box->button(answer == Answer::Yes ? QMessageBox::Yes : QMessageBox::No)->click();
        else
          box->accept();
      });
      CUpdateWindow& window = rig.Open();
      const auto erasesBefore = [&] {
        std::size_t count = 0;
        rig.bus.WithController(0, [&](CSimController& c) { count = c.CountReceived(cmd::kErase); });
        return count;
      };
      const std::size_t erases = erasesBefore();
      if (answer == Answer::Yes) {
        QVERIFY(WaitAcrossRestart(window, [&] { rig.bus.RunFor(500); }, [&] {
          return boxes.size() >= 2 && !window.Dialog().WorkerRunning() && !window.Dialog().Run().Active();
        }));
        QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Success));
        QCOMPARE(window.Dialog().Data().imagePath, image.Path());
        QVERIFY(folder.ReadAll().empty());
      } else {
        QVERIFY(WaitUntil([&] { return boxes.size() == 1; }));
        QTest::qWait(0);
        QVERIFY(!window.Dialog().Run().Active() && !window.Dialog().WorkerRunning());
        QCOMPARE(erasesBefore(), erases);
        QCOMPARE(folder.ReadAll().size(), std::size_t{1});
      }
      QCOMPARE(boxes[0].caption, QString::fromStdString(LoadUiText(kTextTitle)));
      const std::string expected = answer == Answer::ImageChanged ? CutShortImageChangedNotice(journal)
                                                                  : FinishCutShortQuestion(journal);
      QCOMPARE(boxes[0].text, QString::fromStdString(expected));
      // The user's language, with the port and the image named.
      QVERIFY2(boxes[0].text.contains(language == "zh_CN" ? QStringLiteral("上次的更新被中断")
                                                           : QStringLiteral("was cut short")),
               qPrintable(boxes[0].text));
      QVERIFY(boxes[0].text.contains(QString::fromStdString(journal.port)));
      QVERIFY(boxes[0].text.contains(QString::fromStdString(image.Path())));
    }
  }

  void simulatedFaultFromItsSpelling_data() {
    AddBothLanguages();
  }
  void simulatedFaultFromItsSpelling() {
    QFETCH(QByteArray, language);
    const CLanguageForTest inLanguage(language);
    Rig rig;
    const auto spelling = ParseSimSpelling("KindC:refuse-chunk=5", nullptr);
    QVERIFY(spelling);
    CSimulatedController controller(rig.bus, *spelling, &rig.listener);
    CUpdateWindow& window = rig.Open(nullptr, &controller);
    const auto payload = test::MakePayload(46 * 20 + 3);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())), payload);
    // Under the name a user would see.
    QTemporaryDir directory;
    const QString shown = directory.filePath(QStringLiteral("loader-4102.dat"));
    QVERIFY(QFile::copy(QString::fromStdString(image.Path()), shown));
    QVERIFY(window.Dialog().OpenImage(shown.toStdString()));
    const QString screenshot = qEnvironmentVariable("ZARVO_WINDOW_FAILURE_SCREENSHOT");
    const std::vector<std::uint8_t> written(payload.begin(), payload.begin() + 46 * 5);
    const std::vector<std::uint8_t> erased(46, 0xFF);
    for (int run = 0; run < 2; ++run) {
      std::vector<SeenBox> boxes;
      QString details;
      CModalResponder responder([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          boxes.push_back({box->text(), box->windowTitle(), window.Dialog().WorkerRunning(), true});
          details = box->detailedText();
          if (run == 0 && language == "en_US" && !screenshot.isEmpty()) SaveWindowWithBox(window, *box, screenshot);
          box->accept();
        }
      });
      QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
      QVERIFY2(WaitUntil([&] { return boxes.size() == 1 && !window.Dialog().WorkerRunning(); }),
               "the run did not end with one box");
      QCOMPARE(boxes[0].text, QString::fromStdString(FailureMessage(FailureReason::ControllerRefused, true)));
      QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::ControllerRefused));
      // The box's details: the chain from the chunk to the refusal, what the
      // controller holds and the code, in the user's language.
      const auto result = window.Dialog().LastResult();
      QVERIFY(result);
      QCOMPARE(details, QString::fromStdString(FailureDetails(*result)));
      // Each step in the user's language, no English sentence of ours among
      // them; the run's English reason for scripts is the same in both.
      const bool chinese = language == "zh_CN";
      QVERIFY2(details.contains(chinese ? QStringLiteral("正在写入地址 0x080140E6 处的第 5 块\n")
                                        : QStringLiteral("writing chunk 5 at 0x080140E6\n")),
               qPrintable(details));
      QVERIFY2(details.contains(chinese ? QStringLiteral("\u2190 升级模式以状态 0x00EE 拒绝了它\n")
                                        : QStringLiteral("\u2190 the loader refused it with status 0x00EE\n")),
               qPrintable(details));
      QCOMPARE(test::HasEnglishSentence(details.toStdString()), !chinese);
      QCOMPARE(result->reason, std::string("the loader refused chunk 5 at 0x080140E6 (status 0x00EE)"));
      QCOMPARE(EnglishChain(*result), (std::vector<std::string>{"writing chunk 5 at 0x080140E6",
                                                                "the loader refused it with status 0x00EE"}));
      QVERIFY2(details.contains(language == "zh_CN" ? QStringLiteral("代码：") : QStringLiteral("Code: ")),
               qPrintable(details));
      QVERIFY(details.contains(QString::fromStdString(HoldsText(ControllerHolds::LoaderErased))));
      // The status line ends on the failure; shortened where it is too
      // long, with the whole of it as the tooltip.
      QCOMPARE(window.StatusText(), QString::fromStdString(EndStatusText(*result)));
      QLabel* status = window.StatusLabel();
      const bool fits =
          status->fontMetrics().horizontalAdvance(window.StatusText()) <= status->contentsRect().width();
      QCOMPARE(status->text() == window.StatusText(), fits);
      QCOMPARE(status->toolTip(), fits ? QString() : window.StatusText());
      QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) <= status->contentsRect().width());
      QVERIFY(rig.Memory(kWriteBase, written.size()) == written);
      QVERIFY(rig.Memory(kWriteBase + 46 * 5, 46) == erased);
    }
  }

  // --record: the window's session goes to a trace with the update's writes
  // and the run's result; a window driven the same way against the trace
  // matches it to the end, and one that sends another image differs at a
  // write.
  void recordedUpdateReplays() {
    const auto payload = test::MakePayload(46 * 12 + 5);
    const auto size = static_cast<std::uint32_t>(payload.size());
    const test::CTempImage image(test::LoaderHeader(0x4102, size, 205), payload);
    const test::CTempImage otherBytes(test::LoaderHeader(0x4102, size, 205), test::MakePayload(payload.size(), 2));
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const std::string tracePath = directory.filePath(QStringLiteral("window.jsonl")).toStdString();
    {
      Rig rig;
      rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
      CWindowRecording recording(rig.bus, rig.clock, {"zarvo-update-gui", "--record", tracePath}, &rig.listener);
      QVERIFY(UpdateByClick(rig.Open(&recording.Backend(), &recording), image.Path(), [&] { rig.bus.RunFor(500); }));
      QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Success));
      rig.window.reset();
      std::string error;
      QVERIFY2(recording.Finish(tracePath, 0, &error), error.c_str());
    }
    std::ifstream file(tracePath, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::string error;
    const auto trace = ParseTrace(text, &error);
    QVERIFY2(trace, error.c_str());
    QCOMPARE(trace->commandLine, (std::vector<std::string>{"zarvo-update-gui", "--record", tracePath}));
    QVERIFY(trace->result);
    QCOMPARE(trace->result->code, std::string("ok"));
    QCOMPARE(trace->result->exitCode, 0);
    // Every byte of the payload went out in the recorded writes.
    std::string written;
    for (const TraceEvent& event : trace->events)
      if (event.kind == TraceKind::Write) written += HexText(event.bytes);
    QVERIFY(written.find(HexText(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 40))) !=
            std::string::npos);
    QVERIFY(written.find(HexText(std::vector<std::uint8_t>(payload.end() - 5, payload.end()))) != std::string::npos);

    for (const bool same : {true, false}) {
      std::istringstream events(text);
      const auto outline = OutlineTrace(events, &error);
      QVERIFY2(outline, error.c_str());
      events.clear();
      events.seekg(0);
      CVirtualClock clock;
      CReplayBackend replay(*outline, events, clock);
      {
        CUpdateWindow window(replay, clock, CUpdateWindow::Options{});
        window.show();
        QVERIFY(UpdateByClick(window, same ? image.Path() : otherBytes.Path(), [&] { clock.Advance(500); }));
      }
      replay.CheckEnd();
      const auto difference = replay.Difference();
      if (same) {
        QVERIFY2(!difference, difference ? difference->text.c_str() : "");
        QCOMPARE(replay.Matched(), trace->events.size());
      } else {
        QVERIFY(difference);
        QVERIFY2(difference->text.find("of the write") != std::string::npos, difference->text.c_str());
      }
    }
  }

  // SIGTERM, SIGHUP or SIGINT ends the window as it ends the command line:
  // no question, a run stops between two chunks with nothing that finishes
  // the controller, the event loop ends with 128 + the signal, and the trace
  // written then holds the stopped run and that exit code.
  void signalEndsTheWindowAndTheTraceIsWritten_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("duringRun");
    QTest::newRow("SIGTERM while writing") << SIGTERM << true;
    QTest::newRow("SIGHUP while writing") << SIGHUP << true;
    QTest::newRow("SIGINT with no run") << SIGINT << false;
  }
  void signalEndsTheWindowAndTheTraceIsWritten() {
    QFETCH(int, signal);
    QFETCH(bool, duringRun);
    QTemporaryDir directory;
    const std::string tracePath = directory.filePath(QStringLiteral("t.jsonl")).toStdString();
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CWindowRecording recording(rig.bus, rig.clock, {"zarvo-update-gui"}, &rig.listener);
    CUpdateWindow& window = rig.Open(&recording.Backend(), &recording);
    std::optional<int> exitCode;
    std::optional<CSignalStop> signalStop(std::in_place, [&](int code) { exitCode = code; });
    signalStop->Watch(&window);
    const auto payload = test::MakePayload(46 * 400);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())), payload);
    QVERIFY(window.Dialog().OpenImage(image.Path()));
    const auto finishBefore = rig.FinishState();
    bool asked = false;
    CModalResponder responder([&](QWidget* modal) {
      SeenQuestion seen;
      if (ReadQuestion(modal, seen)) {
        asked = true;
        static_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click();
      }
    });
    if (duringRun) {
      // The worker waits on its progress change meanwhile: still writing.
      bool raised = false;
      connect(window.ProgressBar(), &QProgressBar::valueChanged, this, [&](int value) {
        if (value > 0 && !std::exchange(raised, true)) std::raise(signal);
      });
      QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    } else {
      std::raise(signal);
    }
    QVERIFY2(WaitUntil([&] { return exitCode.has_value(); }), "the signal never ended the window");
    QCOMPARE(*exitCode, 128 + signal);
    QVERIFY(window.isHidden());
    QVERIFY(!window.Dialog().WorkerRunning());
    QVERIFY(!asked);
    if (duringRun) {
      QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Stopped));
      QVERIFY(rig.FinishState() == finishBefore);
    }
    signalStop.reset();  // the handlers before it are back
    rig.window.reset();
    std::string error;
    QVERIFY2(recording.Finish(tracePath, *exitCode, &error), error.c_str());
    const auto trace = ParseTrace(recording.Text(), &error);
    QVERIFY2(trace, error.c_str());
    QVERIFY(trace->result);
    QCOMPARE(trace->result->exitCode, 128 + signal);
    QCOMPARE(trace->result->code, duringRun ? std::string("stopped") : std::string(kNoRunCode));
    QVERIFY(QFile::exists(QString::fromStdString(tracePath)));
  }

  // A window session with no run that ended says so in the last line.
  void recordedSessionWithoutRun() {
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CWindowRecording recording(rig.bus, rig.clock, {"zarvo-update-gui"}, &rig.listener);
    rig.Open(&recording.Backend(), &recording);
    rig.window.reset();
    QTemporaryDir directory;
    const std::string tracePath = directory.filePath(QStringLiteral("t.jsonl")).toStdString();
    std::string error;
    QVERIFY(recording.Finish(tracePath, 0, &error));
    const auto trace = ParseTrace(recording.Text(), &error);
    QVERIFY2(trace, error.c_str());
    QVERIFY(trace->result);
    QCOMPARE(trace->result->code, std::string(kNoRunCode));
    // The window's look for a controller and its version query are there.
    QVERIFY(std::any_of(trace->events.begin(), trace->events.end(),
                        [](const TraceEvent& event) { return event.kind == TraceKind::Read; }));
    QVERIFY(!recording.Finish(directory.filePath(QStringLiteral("no/such/dir/t.jsonl")).toStdString(), 0, &error));
    QVERIFY(!error.empty());
  }

  // A window operation from a worker returns only once the GUI thread has
  // made the change.
  void windowOpFromWorkerWaits() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    std::atomic<bool> changed{false};
    QThread* changedOn = nullptr;
    connect(window.ProgressBar(), &QProgressBar::valueChanged, this, [&](int value) {
      changedOn = QThread::currentThread();
      changed = value == 50;
    });
    std::atomic<bool> changedBeforeReturn{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      window.WindowOps().SetProgress(50);
      changedBeforeReturn = changed.load();
      returned = true;
    });
    const bool done = WaitUntil([&] { return returned.load(); });
    if (!done) window.Shutdown();  // lets the worker go, so the test ends with a failure, not a hang
    worker.join();
    QVERIFY(done);
    QVERIFY(changedBeforeReturn);
    QCOMPARE(changedOn, QThread::currentThread());
    QCOMPARE(window.ProgressBar()->value(), 50);
  }

  // A message box from a worker holds the worker until it is closed, while the
  // window goes on painting and taking device notifications.
  void messageBoxFromWorkerWaits() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    QVERIFY(window.EditOf(Edit::DeviceVersion)->text().isEmpty());

    int paints = 0;
    struct PaintCounter : QObject {
      int& count;
      explicit PaintCounter(int& c) : count(c) {}
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
      }
    } counter(paints);
    window.ProgressBar()->installEventFilter(&counter);

    std::atomic<bool> boxClosed{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedWhileOpen{false};
    std::atomic<bool> closedBeforeReturn{false};
    SeenBox seen;
    int paintsAtOpen = -1;
    CModalResponder responder([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box || boxClosed) return;
      if (returned) returnedWhileOpen = true;
      if (paintsAtOpen < 0) {
        QCOMPARE(box->parentWidget(), &window);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        paintsAtOpen = paints;
        window.ProgressBar()->update();
        rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));  // plugged in meanwhile
      }
      const bool arrivalTaken =
          window.EditOf(Edit::DeviceVersion)->text() == QStringLiteral("v1.00") && window.UpdateButton()->isEnabled();
      if (paints == paintsAtOpen || !arrivalTaken) return;
      seen = {box->text(), box->windowTitle(), false, false};
      boxClosed = true;
      box->accept();
    });
    std::thread worker([&] {
      window.WindowOps().MessageBox("\n Updated successful! \n", "Zarvo v1.02");
      closedBeforeReturn = boxClosed.load();
      returned = true;
    });
    const bool done = WaitUntil([&] { return returned.load(); });
    if (!done) window.Shutdown();  // lets the worker go, so the test ends with a failure, not a hang
    worker.join();
    QVERIFY(done);
    QVERIFY(closedBeforeReturn);
    QVERIFY(!returnedWhileOpen);
    QCOMPARE(seen.text, QStringLiteral("\n Updated successful! \n"));
    QCOMPARE(seen.caption, kTitle);
  }

  // The window closes while the worker waits on a window operation: the
  // window lets the worker go, stops it and joins it, and nothing the worker
  // does afterwards reaches the widgets. On a progress change the run writes,
  // so the user is asked first and answers "Yes": the run stops before the
  // controller is finished. On the success box the run has finished: no
  // question.
  void closeWhileWorkerWaits_data() {
    QTest::addColumn<bool>("onSuccessBox");
    QTest::newRow("on a progress change, stopped") << false;
    QTest::newRow("on the success message box") << true;
  }
  void closeWhileWorkerWaits() {
    QFETCH(bool, onSuccessBox);
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CUpdateWindow& window = rig.Open();
    const auto payload = test::MakePayload(46 * 400);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())), payload);
    QVERIFY(window.Dialog().OpenImage(image.Path()));
    const auto finishBefore = rig.FinishState();
    QSignalSpy finished(&window, &QDialog::finished);
    bool workerRunningAfterClose = true;
    int progressAtClose = -1;
    const auto closeWindow = [&] {
      progressAtClose = window.ProgressBar()->value();
      window.close();
      workerRunningAfterClose = window.Dialog().WorkerRunning();
    };
    std::optional<SeenQuestion> question;
    QStringList boxesAfterClose;
    CModalResponder responder([&](QWidget* modal) {
      SeenQuestion seen;
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (ReadQuestion(modal, seen)) {
        question = seen;
        box->button(QMessageBox::Yes)->click();
      } else if (box && onSuccessBox && window.isVisible()) {
        closeWindow();
      } else if (box && !window.isVisible()) {
        boxesAfterClose << box->text();
        box->accept();
      }
    });
    if (!onSuccessBox) {
      connect(window.ProgressBar(), &QProgressBar::valueChanged, this, [&](int value) {
        if (value > 0 && window.isVisible()) closeWindow();
      });
    }

    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QVERIFY(WaitAcrossRestart(window, [&] { rig.bus.RunFor(500); }, [&] { return finished.count() == 1; }));
    QVERIFY(!workerRunningAfterClose);
    QVERIFY(window.isHidden());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // What the worker did after the window had detached changed no widget.
    QVERIFY(window.SuccessLabel()->isHidden());
    QCOMPARE(window.ProgressBar()->value(), progressAtClose);
    // On the box the run had written everything; on a progress change it was
    // stopped between two chunks, and nothing that finishes the controller
    // went out.
    QCOMPARE(question.has_value(), !onSuccessBox);
    QCOMPARE(rig.listener.LastEnd(), std::optional(onSuccessBox ? RunEnd::Success : RunEnd::Stopped));
    if (!onSuccessBox) QVERIFY(rig.FinishState() == finishBefore);
    // After "Yes" the window said what the controller holds, as the stop
    // left it: in its loader, its firmware erased.
    const auto result = window.Dialog().LastResult();
    QVERIFY(result);
    QCOMPARE(boxesAfterClose,
             onSuccessBox ? QStringList{} : QStringList{QString::fromStdString(HoldsText(result->holds))});
    if (!onSuccessBox) QCOMPARE(result->holds, ControllerHolds::LoaderErased);
  }

  // Closed while a run writes, by any of the ways, the window asks first,
  // with No as the default; "No" keeps the window and the run, which goes on
  // to its success.
  void closeWhileRunWritesAsks_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Escape") << 0;
    QTest::newRow("close box") << 1;
    QTest::newRow("Enter in an edit") << 2;
  }
  void closeWhileRunWritesAsks() {
    QFETCH(int, how);
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CUpdateWindow& window = rig.Open();
    const auto payload = test::MakePayload(46 * 100);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())), payload);
    QVERIFY(window.Dialog().OpenImage(image.Path()));
    QSignalSpy finished(&window, &QDialog::finished);

    std::vector<SeenQuestion> questions;
    QStringList otherBoxes;
    CModalResponder responder([&](QWidget* modal) {
      SeenQuestion seen;
      if (ReadQuestion(modal, seen)) {
        questions.push_back(seen);
        static_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        otherBoxes.push_back(box->text());
        box->accept();
      }
    });
    // The worker waits on its progress change meanwhile: still writing.
    bool closed = false;
    bool shownAfterNo = false;
    bool runningAfterNo = false;
    connect(window.ProgressBar(), &QProgressBar::valueChanged, this, [&](int value) {
      if (value == 0 || closed) return;
      closed = true;
      CloseBy(window, how);
      shownAfterNo = window.isVisible();
      runningAfterNo = window.Dialog().WorkerRunning();
    });

    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QVERIFY(WaitAcrossRestart(window, [&] { rig.bus.RunFor(500); }, [&] {
      return rig.listener.LastEnd().has_value() && !window.Dialog().WorkerRunning();
    }));
    QCOMPARE(questions.size(), std::size_t(1));
    const SeenQuestion& q = questions[0];
    // Our own question, not the table's text 2 (which asks nothing).
    QCOMPARE(q.text, QString::fromStdString(LoadStopQuestion()));
    QVERIFY(q.text.startsWith(QStringLiteral("The firmware is being written. Stop now?")));
    QCOMPARE(q.caption, kTitle);
    QCOMPARE(q.buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QVERIFY(q.noIsDefault);
    QCOMPARE(q.owner, &window);
    QVERIFY2(q.width >= q.widthForCaption, qPrintable(QStringLiteral("%1 < %2").arg(q.width).arg(q.widthForCaption)));

    QVERIFY(shownAfterNo);
    QVERIFY(runningAfterNo);
    QCOMPARE(finished.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Success));
    QCOMPARE(otherBoxes, QStringList{QStringLiteral("\n Updated successful! \n")});
    QVERIFY(rig.Memory(kWriteBase, payload.size()) == payload);
    QCOMPARE(rig.FinishState().first, std::size_t(1));
  }

  // A notification source with a descriptor is watched, not polled.
  void notificationsThroughDescriptor() {
    Rig rig;
    CDescriptorBackend backend(rig.bus);
    CUpdateWindow& window = rig.Open(&backend);
    QVERIFY(backend.Monitor());
    QVERIFY(!window.UpdateButton()->isEnabled());
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    QCoreApplication::processEvents();
    QVERIFY(!window.UpdateButton()->isEnabled());  // nothing told the window yet
    backend.Monitor()->Signal();
    QVERIFY(WaitUntil([&] { return window.UpdateButton()->isEnabled(); }));
    QCOMPARE(window.EditOf(Edit::DeviceVersion)->text(), QStringLiteral("v1.00"));
  }

  // A descriptor that has hung up wakes a notifier at once, again and again:
  // once the monitor has no descriptor any more, the window polls it on its
  // timer instead, and still sees a controller come.
  void hungUpDescriptorTurnsToPolling() {
    Rig rig;
    CDescriptorBackend backend(rig.bus);
    CUpdateWindow& window = rig.Open(&backend);
    CPipeMonitor& monitor = *backend.Monitor();
    monitor.HangUp();
    QVERIFY(WaitUntil([&] { return monitor.FileDescriptor() < 0; }));
    const int takesBefore = monitor.takes;
    constexpr int kTurns = 2000;
    for (int turn = 0; turn < kTurns; ++turn) QCoreApplication::processEvents();
    // A notifier still on the hung-up pipe would have taken once a turn.
    QVERIFY2(monitor.takes - takesBefore < kTurns / 10, qPrintable(QString::number(monitor.takes - takesBefore)));
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    QVERIFY(WaitUntil([&] { return window.UpdateButton()->isEnabled(); }));
    QCOMPARE(window.EditOf(Edit::DeviceVersion)->text(), QStringLiteral("v1.00"));
  }

  // A run that ended without success: the window's own box with the warning
  // icon and only OK; closing the window closes it.
  void failureBoxClosedByShutdown() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    QSignalSpy shown(&window, &CUpdateWindow::MessageBoxShown);
    std::optional<SeenBox> seen;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner = nullptr;
    bool stillOpenAfterShutdown = false;
    CModalResponder responder([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;
      if (seen) {  // Shutdown left it open: close it so the test ends
        stillOpenAfterShutdown = true;
        box->accept();
        return;
      }
      seen = SeenBox{box->text(), box->windowTitle(), false, false};
      icon = box->icon();
      buttons = box->standardButtons();
      owner = box->parentWidget();
      window.Shutdown();
    });
    window.WindowOps().FailureBox("The controller did not answer.", "Zarvo v1.02");
    QVERIFY(seen);
    QCOMPARE(seen->text, QStringLiteral("The controller did not answer."));
    QCOMPARE(seen->caption, kTitle);
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(owner, &window);
    QVERIFY(!stillOpenAfterShutdown);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).toString(), seen->text);
  }

  // The loader came while its instructions were shown: the box goes as if OK
  // had been pressed. With no box open the call does nothing, then or later.
  void closeMessageBox() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    IWindowOps& ops = window.WindowOps();
    ops.CloseMessageBox();
    QVERIFY(window.isVisible());
    int looks = 0;
    bool closedByTest = false;
    CModalResponder responder([&](QWidget* modal) {
      if (!qobject_cast<QMessageBox*>(modal)) return;
      if (++looks == 3) {
        ops.CloseMessageBox();
      } else if (looks > 3) {  // still open: close it so the test ends
        closedByTest = true;
        static_cast<QMessageBox*>(modal)->accept();
      }
    });
    ops.MessageBox(LoadUiText(kTextEnterLoaderByHand), "Zarvo v1.02");
    // Open over the first two looks, gone at the third.
    QCOMPARE(looks, 3);
    QVERIFY(!closedByTest);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(window.isVisible());
  }

  // Nested waits balance; a stray restore leaves a cursor that someone else
  // set alone; closing the window takes back what a stopped run left set.
  void waitCursor() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    IWindowOps& ops = window.WindowOps();
    const auto shape = [] {
      const QCursor* cursor = QGuiApplication::overrideCursor();
      return cursor ? int(cursor->shape()) : -1;
    };
    QCOMPARE(shape(), -1);
    ops.ShowWaitCursor(true);
    QCOMPARE(shape(), int(Qt::WaitCursor));
    ops.ShowWaitCursor(true);
    ops.ShowWaitCursor(false);
    QCOMPARE(shape(), int(Qt::WaitCursor));
    ops.ShowWaitCursor(false);
    QCOMPARE(shape(), -1);

    QGuiApplication::setOverrideCursor(Qt::CrossCursor);
    ops.ShowWaitCursor(false);
    QCOMPARE(shape(), int(Qt::CrossCursor));
    ops.ShowWaitCursor(true);
    ops.ShowWaitCursor(true);
    window.Shutdown();
    QCOMPARE(shape(), int(Qt::CrossCursor));
    QGuiApplication::restoreOverrideCursor();
    QCOMPARE(shape(), -1);
  }

  // A box with a short text is still wide enough for its caption and the
  // frame's buttons, whatever its text's language.
  void boxFitsCaption_data() {
    QTest::addColumn<bool>("failure");
    QTest::addColumn<QString>("text");
    QTest::newRow("message, English") << false << QStringLiteral("\n Updated successful! \n");
    QTest::newRow("message, Chinese") << false << QStringLiteral("\n 升级成功！ \n");
    QTest::newRow("failure, English") << true << QStringLiteral("Update failed!");
    QTest::newRow("failure, Chinese") << true << QStringLiteral("升级失败！");
  }
  void boxFitsCaption() {
    QFETCH(bool, failure);
    QFETCH(QString, text);
    Rig rig;
    CUpdateWindow& window = rig.Open();
    int width = -1;
    int needed = 0;
    CModalResponder responder([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;
      width = box->width();
      needed = std::max(QFontMetrics(CaptionFont()).horizontalAdvance(kTitle),
                        QFontMetrics(box->font()).horizontalAdvance(kTitle)) +
               kCaptionFrameMargin;
      box->accept();
    });
    if (failure)
      window.WindowOps().FailureBox(text.toStdString(), kTitle.toStdString());
    else
      window.WindowOps().MessageBox(text.toStdString(), kTitle.toStdString());
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
  }

  // What a screen reader finds: each control's role and name (an edit is
  // named by its label), a description of ours in the user's language, and
  // an event when the status line or the bar changes.
  void accessibilityTree_data() {
    AddBothLanguages();
  }
  void accessibilityTree() {
    QFETCH(QByteArray, language);
    const CLanguageForTest inLanguage(language);
    Rig rig;
    CUpdateWindow& window = rig.Open();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(root);
    QHash<QString, QAccessibleInterface*> byName;
    for (int i = 0; i < root->childCount(); ++i)
      if (QAccessibleInterface* child = root->child(i); child && child->object())
        byName[child->object()->objectName()] = child;
    struct Want {
      const char* object;
      QAccessible::Role role;
      QString name;
    };
    const Want wants[] = {
        {"progressBar", QAccessible::ProgressBar, QString::fromStdString(Tr("Progress"))},
        {"updateButton", QAccessible::Button, "Update"},
        {"openButton", QAccessible::Button, "Open"},
        {"fileNameEdit", QAccessible::EditableText, "UFW File"},
        {"crcEdit", QAccessible::EditableText, "UFW CRC32"},
        {"imageVersionEdit", QAccessible::EditableText, "UFW Version"},
        {"deviceVersionEdit", QAccessible::EditableText, "Controller Version"},
        {"statusLine", QAccessible::StaticText, ""},
    };
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (const Want& want : wants) {
      QAccessibleInterface* control = byName.value(QString::fromLatin1(want.object));
      QVERIFY2(control, want.object);
      QCOMPARE(control->role(), want.role);
      QCOMPARE(control->text(QAccessible::Name), want.name);
      const QString description = control->text(QAccessible::Description);
      QVERIFY2(!description.isEmpty(), want.object);
      QCOMPARE(chinese.match(description).hasMatch(), language == "zh_CN");
    }
    QCOMPARE(byName.value("successLabel")->role(), QAccessible::StaticText);
    QCOMPARE(byName.value("successLabel")->text(QAccessible::Name), QStringLiteral("Updated successful!"));

    // The line's name is its whole text, even where the label shortens it.
    // (Setting the name sends the name-changed event, and the bar sends its
    // value-changed event; the offscreen platform's accessibility cannot be
    // switched on from a test to watch them.)
    const QString longLine = QString::fromStdString(RunStatusText(RunState::Waiting, 0, 60)).repeated(4);
    window.WindowOps().SetStatusText(longLine.toStdString());
    QVERIFY(window.StatusLabel()->text() != longLine);
    QCOMPARE(byName.value("statusLine")->text(QAccessible::Name), longLine);
  }

  // Every action by keyboard: Tab reaches both buttons and every edit, the
  // focus shows, and Space presses the button that has it.
  void keyboardReachesEveryActionWithVisibleFocus() {
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    const auto payload = test::MakePayload(46 * 4);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size()), 205), payload);
    CCountingChooser chooser(image.Path());
    CUpdateWindow window(rig.bus, rig.clock, CUpdateWindow::Options{&chooser, &rig.listener});
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.OpenButton()->setFocus();
    QTest::keyClick(window.OpenButton(), Qt::Key_Space);
    QCOMPARE(chooser.asked, 1);
    QVERIFY(window.UpdateButton()->isEnabled());
    // Each stop as Tab reaches it, and as it looks while another has the focus.
    QSet<QString> reached;
    std::map<QWidget*, QImage> focused;
    std::map<QWidget*, QImage> unfocused;
    for (int i = 0; i < 14; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      reached << now->objectName();
      focused[now] = now->grab().toImage();
      for (auto& [control, look] : focused)
        if (control != now) unfocused[control] = control->grab().toImage();
    }
    QCOMPARE(reached, (QSet<QString>{"updateButton", "openButton", "fileNameEdit", "crcEdit", "imageVersionEdit",
                                     "deviceVersionEdit"}));
    for (const auto& [control, look] : focused)
      QVERIFY2(unfocused.count(control) && look != unfocused[control], qPrintable(control->objectName()));
  }

  // Every label and every status text fits its control whole, in both
  // languages, measured in the font the window uses.
  void textsFitTheirControls_data() {
    AddBothLanguages();
  }
  void textsFitTheirControls() {
    QFETCH(QByteArray, language);
    const CLanguageForTest inLanguage(language);
    Rig rig;
    CUpdateWindow& window = rig.Open();
    const QFontMetrics metrics(window.font());
    for (auto* label : window.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (label == window.StatusLabel()) continue;
      // Each line below the first takes a line spacing; the last its full height.
      const QRect room = label->contentsRect();
      const int lines = LinesOf(label->text(), window.font(), room.width());
      const int needed = (lines - 1) * metrics.lineSpacing() + metrics.height();
      QVERIFY2(needed <= room.height(), qPrintable(QStringLiteral("\"%1\": %2 lines need %3 px, it has %4")
                                                       .arg(label->text())
                                                       .arg(lines)
                                                       .arg(needed)
                                                       .arg(room.height())));
    }
    for (auto* button : {window.OpenButton(), window.UpdateButton()})
      QVERIFY(metrics.horizontalAdvance(button->text()) <= button->contentsRect().width());
    const int statusRoom = window.StatusLabel()->contentsRect().width();
    for (const QString& text : EveryStatusText())
      QVERIFY2(metrics.horizontalAdvance(text) <= statusRoom,
               qPrintable(QStringLiteral("\"%1\": %2 > %3").arg(text).arg(metrics.horizontalAdvance(text)).arg(statusRoom)));
    QLineEdit& version = *window.EditOf(Edit::DeviceVersion);
    QStringList versionTexts{QString::fromStdString(LoadBusyText())};
    for (const bool present : {false, true})
      versionTexts << QString::fromStdString(VersionBoxText(ControllerHolds::LoaderErased, present));
    for (const QString& text : versionTexts)
      QVERIFY2(metrics.horizontalAdvance(text) <= EditTextWidth(version),
               qPrintable(QStringLiteral("\"%1\": %2 > %3").arg(text).arg(metrics.horizontalAdvance(text)).arg(EditTextWidth(version))));
  }

  // Qt's own texts follow the window's language; English loads none.
  void qtTranslations() {
    QVERIFY(!LoadQtTranslations(1033));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + QStringLiteral("/qtbase_zh_CN.qm")))
      QSKIP("Qt's Chinese translations are not installed (qt6-translations-l10n)");
    const auto translator = LoadQtTranslations(kLanguageChinesePrc);
    QVERIFY(translator);
    QCOMPARE(translator->translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
  }

  // With nothing running the window ends at once, without a question. Once
  // the controller has been asked into its loader the run has changed it:
  // the window asks, and the question closed by Escape keeps it.
  void endsOnEscapeCloseAndEnter_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("switching");
    QTest::newRow("Escape") << 0 << false;
    QTest::newRow("close box") << 1 << false;
    QTest::newRow("Enter in an edit") << 2 << false;
    QTest::newRow("close box while the controller switches") << 1 << true;
  }
  void endsOnEscapeCloseAndEnter() {
    QFETCH(int, how);
    QFETCH(bool, switching);
    Rig rig;
    std::optional<test::CTempImage> image;
    if (switching) {
      rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::E));
      image.emplace(test::LoaderHeader(0x4104, 46 * 4), test::MakePayload(46 * 4));
    }
    CUpdateWindow& window = rig.Open();
    if (switching) {
      QVERIFY(window.Dialog().OpenImage(image->Path()));
      QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
      QVERIFY(WaitUntil([&] { return rig.listener.Reached(RunState::Waiting); }));
    }
    QSignalSpy finished(&window, &QDialog::finished);
    std::vector<QString> boxes;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back(box->text());
        box->reject();
      }
    });
    CloseBy(window, how);
    if (switching) {
      QCOMPARE(boxes, std::vector<QString>{QString::fromStdString(LoadStopQuestion())});
      QCOMPARE(finished.count(), 0);
      QVERIFY(window.isVisible());
      return;
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY(window.isHidden());
    QVERIFY(boxes.empty());
  }

  // The window program's arguments: FILE, --simulate, and --help and
  // --version, which win over whatever mistake came before them.
  void guiArguments_data() {
    using Action = GuiArguments::Action;
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("simulate");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("mistake");
    QTest::newRow("nothing") << QStringList{} << Action::Run << "" << "" << "";
    QTest::newRow("file") << QStringList{"fw.dat"} << Action::Run << "" << "fw.dat" << "";
    QTest::newRow("simulate and file") << QStringList{"--simulate", "KindE", "fw.dat"} << Action::Run << "KindE"
                                       << "fw.dat" << "";
    QTest::newRow("file before options") << QStringList{"fw.dat", "--simulate=C", "--verbose"} << Action::Run << "C"
                                         << "fw.dat" << "";
    QTest::newRow("file after --") << QStringList{"--", "--help"} << Action::Run << "" << "--help" << "";
    QTest::newRow("two files") << QStringList{"a.dat", "b.dat"} << Action::Mistake << "" << "a.dat"
                               << "unexpected argument 'b.dat' (one FILE at most)";
    QTest::newRow("unknown option") << QStringList{"--fast"} << Action::Mistake << "" << ""
                                    << "unknown option '--fast'";
    QTest::newRow("simulate without kind") << QStringList{"--simulate"} << Action::Mistake << "" << ""
                                           << "--simulate needs a KIND";
    QTest::newRow("simulate with faults") << QStringList{"--simulate=KindC:refuse-chunk=5:late-return=15s"}
                                          << Action::Run << "KindC:refuse-chunk=5:late-return=15s" << "" << "";
    QTest::newRow("simulate an unknown fault")
        << QStringList{"--simulate", "KindC:refuse"} << Action::Mistake << "KindC:refuse" << ""
        << "--simulate: " + ParserSays("KindC:refuse");
    QTest::newRow("simulate a bad value") << QStringList{"--simulate", "KindE:late-return=15"} << Action::Mistake
                                          << "KindE:late-return=15" << ""
                                          << "--simulate: late-return takes a time with its unit, at most an hour "
                                             "(late-return=15s, late-return=800ms), not '15'";
    QTest::newRow("simulate an unknown identity") << QStringList{"--simulate", "KindZ"} << Action::Mistake << "KindZ"
                                                  << "" << "--simulate: unknown identity 'KindZ' (KindA ... KindG, KindU)";
    QTest::newRow("record") << QStringList{"--record", "t.jsonl", "fw.dat"} << Action::Run << "" << "fw.dat" << "";
    QTest::newRow("record=") << QStringList{"--record=t.jsonl"} << Action::Run << "" << "" << "";
    QTest::newRow("record without file") << QStringList{"--record"} << Action::Mistake << "" << ""
                                         << "--record needs a TRACE file";
    QTest::newRow("record= without file") << QStringList{"--record="} << Action::Mistake << "" << ""
                                          << "--record needs a TRACE file";
    QTest::newRow("help after a mistake") << QStringList{"--fast", "a", "b", "-h"} << Action::Help << "" << "" << "";
    QTest::newRow("version") << QStringList{"fw.dat", "--version", "--help"} << Action::Version << "" << "" << "";
    // The short forms Qt's own option parser took before.
    QTest::newRow("-v") << QStringList{"-v"} << Action::Version << "" << "" << "";
    QTest::newRow("-?") << QStringList{"-?"} << Action::Help << "" << "" << "";
  }
  void guiArguments() {
    QFETCH(QStringList, words);
    QFETCH(GuiArguments::Action, action);
    QFETCH(QString, simulate);
    QFETCH(QString, file);
    QFETCH(QString, mistake);
    std::vector<std::string> argv;
    for (const QString& word : words) argv.push_back(word.toStdString());
    const GuiArguments parsed = ParseGuiArguments(argv);
    QCOMPARE(parsed.action, action);
    QCOMPARE(QString::fromStdString(parsed.simulate.value_or("")), simulate);
    QCOMPARE(QString::fromStdString(parsed.file.value_or("")), file);
    QCOMPARE(QString::fromStdString(parsed.mistake), mistake);
    QCOMPARE(parsed.verbose, words.contains("--verbose"));
    const bool recorded = words.contains("--record=t.jsonl") || words.contains("t.jsonl");
    QCOMPARE(QString::fromStdString(parsed.record.value_or("")), recorded ? QStringLiteral("t.jsonl") : QString());
  }

  // Every command line of the window in the README's code blocks and its
  // manual page's examples parses into what it says: no mistake, and each
  // option with the word after it.
  void documentedGuiExamplesParse() {
    std::vector<std::vector<std::string>> examples;
    const auto take = [&examples](const std::string& line) {
      std::istringstream in(line.substr(0, line.find(" #")));
      std::vector<std::string> words;
      for (std::string word; in >> word;) words.push_back(word);
      if (!words.empty() && words[0].size() >= 16 && words[0].ends_with("zarvo-update-gui"))
        examples.emplace_back(words.begin() + 1, words.end());
    };
    std::ifstream readme(ZARVO_SOURCE_DIR "/README.md");
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
      if (line.rfind("```", 0) == 0) inBlock = !inBlock;
      else if (inBlock) take(line);
    }
    std::ifstream manual(ZARVO_SOURCE_DIR "/packaging/man/zarvo-update-gui.1.in");
    bool inExamples = false;
    for (std::string line; std::getline(manual, line);) {
      if (line.rfind(".SH", 0) == 0) inExamples = line == ".SH EXAMPLES";
      for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
      if (inExamples) take(line);
    }
    QVERIFY2(examples.size() >= 2, "no examples found in the README or the manual page");
    for (const auto& words : examples) {
      std::string text;
      for (const std::string& word : words) text += word + " ";
      const GuiArguments parsed = ParseGuiArguments(words);
      QVERIFY2(parsed.action == GuiArguments::Action::Run && parsed.mistake.empty(), (text + parsed.mistake).c_str());
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "--simulate") QCOMPARE(parsed.simulate.value_or(""), words[i + 1]);
        if (words[i] == "--record") QCOMPARE(parsed.record.value_or(""), words[i + 1]);
      }
      const bool hasFile = !words.empty() && words.back()[0] != '-' &&
                           (words.size() < 2 || (words[words.size() - 2] != "--simulate" &&
                                                 words[words.size() - 2] != "--record"));
      QCOMPARE(parsed.file.value_or(""), hasFile ? words.back() : std::string());
    }
  }

  // A FILE given to the program shows as "Open" shows the file it chose, and
  // stands for that one question only: the next "Open" asks the user.
  void fileArgumentOpensAsOpenDoes() {
    const auto payload = test::MakePayload(300);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size()), 205), payload);
    const test::CTempImage other(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size()), 103), payload);
    CCountingChooser chooser(other.Path());
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CUpdateWindow window(rig.bus, rig.clock, CUpdateWindow::Options{&chooser, &rig.listener});
    window.show();

    window.OpenImageFile(image.Path());
    QCOMPARE(chooser.asked, 0);
    QCOMPARE(window.EditOf(Edit::FileName)->text(), QString::fromStdString(image.Path()));
    QCOMPARE(window.EditOf(Edit::ImageVersion)->text(), QStringLiteral("v2.05"));
    QCOMPARE(window.EditOf(Edit::Crc)->text(), QString::number(ComputeCrc32(FileBytes(image.Path())), 16).toUpper());
    QVERIFY(window.UpdateButton()->isEnabled());

    QTest::mouseClick(window.OpenButton(), Qt::LeftButton);
    QCOMPARE(chooser.asked, 1);
    QCOMPARE(window.EditOf(Edit::FileName)->text(), QString::fromStdString(other.Path()));
    QCOMPARE(window.EditOf(Edit::ImageVersion)->text(), QStringLiteral("v1.03"));
  }

  // Only the loader's usual code disagrees: the window asks before the
  // switch with a question of its own ("No" the default), and shows in its
  // title that it waits for the loader, with the time left. "No" sends
  // nothing and no failure box follows.
  void asksBeforeTheSwitchAndShowsTheWait_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
  }
  void asksBeforeTheSwitchAndShowsTheWait() {
    QFETCH(bool, yes);
    Rig rig;
    SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::F);
    config.faults.push_back({.kind = SimFaultKind::NeverReturn});
    rig.bus.AddController(config);
    CUpdateWindow& window = rig.Open();
    const test::CTempImage image(test::LoaderHeader(0x4102, 46 * 3), test::MakePayload(46 * 3));
    window.OpenImageFile(image.Path());
    QVERIFY(window.UpdateButton()->isEnabled());
    std::vector<SeenQuestion> questions;
    QStringList otherBoxes;
    CModalResponder responder([&](QWidget* modal) {
      SeenQuestion seen;
      if (ReadQuestion(modal, seen)) {
        questions.push_back(seen);
        static_cast<QMessageBox*>(modal)->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        otherBoxes.push_back(box->text());
      }
    });
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QCOMPARE(questions.size(), std::size_t(1));
    QCOMPARE(questions[0].text, QString::fromStdString(UsualCodeQuestion(0x4102, 0x4105)));
    QCOMPARE(questions[0].caption, kTitle);
    QVERIFY(questions[0].noIsDefault);
    QCOMPARE(questions[0].owner, &window);
    std::size_t switches = 0;
    rig.bus.WithController(0, [&](CSimController& controller) { switches = controller.CountReceived(0x51); });
    if (!yes) {
      QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::ImageRefused));
      QCOMPARE(switches, std::size_t(0));
      QVERIFY(otherBoxes.isEmpty());
      QCOMPARE(window.windowTitle(), kTitle);
      QVERIFY(window.UpdateButton()->isEnabled());
      return;
    }
    // The request has gone to the bus (the simulated controller takes it as
    // its clock moves on, which nothing here waits for).
    QVERIFY(WaitUntil([&] { return rig.listener.Reached(RunState::Waiting) && !window.Dialog().WorkerRunning(); }));
    QVERIFY2(QRegularExpression(QStringLiteral("^Zarvo v1.02 \u2014 waiting for the controller in its update mode, "
                                               "(60|5\\d) s left$"))
                 .match(window.windowTitle())
                 .hasMatch(),
             qPrintable(window.windowTitle()));
    QVERIFY(!rig.listener.LastEnd().has_value());
  }

  // A file that is no image is refused at "Open": a failure box that names
  // the problem, no version, no CRC, "Update" disabled.
  void refusesAFileThatIsNoImageAtOpen() {
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CUpdateWindow& window = rig.Open();
    QVERIFY(window.UpdateButton()->isEnabled());
    const test::CTempImage tenBytes(std::vector<std::uint8_t>(10, 0x41));
    QStringList boxes;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back(box->text());
        box->accept();
      }
    });
    window.OpenImageFile(tenBytes.Path());
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].startsWith(QString::fromStdString(LoadFailureReason(FailureReason::ImageShortFile))));
    QVERIFY(window.EditOf(Edit::ImageVersion)->text().isEmpty());
    QVERIFY(window.EditOf(Edit::Crc)->text().isEmpty());
    QVERIFY(!window.UpdateButton()->isEnabled());
    QVERIFY(window.OpenButton()->isEnabled());
  }

  // A FILE that cannot be read gets the failure box that "Open" gives, with
  // the system's reason, and leaves the window as it was.
  void fileArgumentThatCannotBeRead() {
    Rig rig;
    CUpdateWindow& window = rig.Open();
    std::vector<SeenBox> boxes;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->text(), box->windowTitle(), false, false});
        box->accept();
      }
    });
    window.OpenImageFile("/nonexistent/fw.dat");
    QCOMPARE(boxes.size(), std::size_t(1));
    QVERIFY(boxes[0].text.startsWith(QString::fromStdString(LoadFailureReason(FailureReason::FileProblem))));
    QVERIFY(boxes[0].text.contains(QStringLiteral("/nonexistent/fw.dat: No such file or directory")));
    QCOMPARE(boxes[0].caption, kTitle);
    QVERIFY(window.EditOf(Edit::Crc)->text().isEmpty());
    QVERIFY(window.OpenButton()->isEnabled());
  }

  // The status line through a whole run in either language: the phases, the
  // percentage while writing, the restart's countdown and the confirmed end;
  // each line whole at the template's font.
  void statusLineThroughRun_data() {
    AddBothLanguages();
  }
  void statusLineThroughRun() {
    QFETCH(QByteArray, language);
    const CLanguageForTest inLanguage(language);
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CUpdateWindow& window = rig.Open();
    const auto payload = test::MakePayload(46 * 200);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size()), 205), payload);
    QVERIFY(window.Dialog().OpenImage(image.Path()));
    QVERIFY(window.StatusText().isEmpty());
    QStringList lines;
    bool allWhole = true;
    connect(&window, &CUpdateWindow::StatusTextShown, this, [&](const QString& text) {
      lines << text;
      allWhole &= window.StatusLabel()->text() == text && window.StatusLabel()->toolTip().isEmpty();
    });
    std::vector<SeenBox> boxes;
    CModalResponder responder([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->text(), box->windowTitle(), false, true});
        box->accept();
      }
    });
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QVERIFY(WaitAcrossRestart(window, [&] { rig.bus.RunFor(500); }, [&] { return !boxes.empty(); }));
    QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Success));
    const auto line = [](RunState state, int percent = 0, unsigned seconds = 0) {
      return QString::fromStdString(RunStatusText(state, percent, seconds));
    };
    // In this order, among the others.
    const QStringList expected{line(RunState::Checking),
                               line(RunState::Erasing),
                               line(RunState::Writing, 1),
                               line(RunState::Writing, 50),
                               line(RunState::Finishing),
                               line(RunState::Restarting, 0, 15),
                               line(RunState::Confirming),
                               QString::fromStdString(EndStatusText(*window.Dialog().LastResult()))};
    qsizetype at = 0;
    for (const QString& want : expected) {
      at = lines.indexOf(want, at);
      QVERIFY2(at >= 0, qPrintable(QStringLiteral("\"%1\" not among %2").arg(want, lines.join(" | "))));
    }
    QCOMPARE(lines.last(), expected.last());
    QCOMPARE(window.StatusText(), expected.last());
    if (language == "zh_CN") {
      QVERIFY(lines.contains(QStringLiteral("正在写入 50%，请勿拔出手柄")));
      QCOMPARE(window.StatusText(), QStringLiteral("已确认：手柄报告版本 v2.05"));
    } else {
      QCOMPARE(window.StatusText(), QStringLiteral("Confirmed: the controller reports v2.05"));
    }
    QVERIFY2(allWhole, "a line of the run was shortened");
  }

  // Closed while a run goes on and not answered: the question closes by
  // itself when the run ends, as "No", and the end's box shows; nothing of
  // the question stays open.
  void stopQuestionClosesWhenRunEnds() {
    Rig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CUpdateWindow& window = rig.Open();
    const auto payload = test::MakePayload(46 * 100);
    const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size()), 205), payload);
    QVERIFY(window.Dialog().OpenImage(image.Path()));
    QSignalSpy finished(&window, &QDialog::finished);
    QPointer<QMessageBox> question;
    QStringList otherBoxes;
    bool questionOpenUnderEnd = true;
    bool questionOutstayed = false;
    int looks = 0;
    CModalResponder responder([&](QWidget* modal) {
      SeenQuestion seen;
      if (ReadQuestion(modal, seen)) {
        question = static_cast<QMessageBox*>(modal);
        // Left open; the finished run waits for its controller meanwhile.
        // Answered only when it outstays its bound, so the test can end.
        if (++looks > 20000) {
          questionOutstayed = true;
          question->button(QMessageBox::No)->click();
        } else if (looks % 50 == 0 && !window.Dialog().WorkerRunning() &&
                   window.Dialog().Run().State() == RunState::Restarting) {
          rig.bus.RunFor(500);
        }
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        otherBoxes << box->text();
        questionOpenUnderEnd = question && question->isVisible();
        box->accept();
      }
    });
    bool asked = false;
    connect(window.ProgressBar(), &QProgressBar::valueChanged, this, [&](int value) {
      if (value == 0 || asked) return;
      asked = true;
      // From the event loop, as a key press comes, so the worker goes on.
      QTimer::singleShot(0, &window, [&] { QTest::keyClick(&window, Qt::Key_Escape); });
    });
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QVERIFY2(WaitUntil([&] { return !otherBoxes.isEmpty() && QApplication::activeModalWidget() == nullptr; }),
             "the run's end did not show over the question");
    QVERIFY(asked);
    QVERIFY2(!questionOutstayed, "the question stayed open after the run had ended");
    QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Success));
    QCOMPARE(otherBoxes, QStringList{QStringLiteral("\n Updated successful! \n")});
    QVERIFY(!questionOpenUnderEnd);
    QVERIFY(question.isNull() || !question->isVisible());
    QCOMPARE(finished.count(), 0);
    QVERIFY(window.isVisible());
  }

  // Escape while the window waits for the controller to come back in its
  // loader (no worker runs then): the switch request went out, so it asks;
  // "Yes" ends the run as stopped, says what the controller holds and
  // closes; "No" keeps the run and its countdown on the status line.
  void escapeWhileWaitingForLoaderAsks_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
  }
  void escapeWhileWaitingForLoaderAsks() {
    QFETCH(bool, yes);
    Rig rig;
    SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::F);
    config.faults.push_back({.kind = SimFaultKind::NeverReturn});
    rig.bus.AddController(config);
    CUpdateWindow& window = rig.Open();
    const test::CTempImage image(test::LoaderHeader(0x4102, 46 * 3), test::MakePayload(46 * 3));
    window.OpenImageFile(image.Path());
    QSignalSpy finished(&window, &QDialog::finished);
    const QString stopQuestion = QString::fromStdString(LoadStopQuestion());
    QStringList stopQuestions;
    QStringList otherBoxes;
    CModalResponder responder([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;
      if (box->text() == stopQuestion) {
        stopQuestions << box->text();
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
      } else if (box->button(QMessageBox::Yes)) {
        box->button(QMessageBox::Yes)->click();  // the image's code: go on
      } else {
        otherBoxes << box->text();
        box->accept();
      }
    });
    QTest::mouseClick(window.UpdateButton(), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return rig.listener.Reached(RunState::Waiting) && !window.Dialog().WorkerRunning(); }));
    // The countdown, from the window's next tick.
    const QRegularExpression countdown(QStringLiteral("^Waiting for the controller in its update mode: (60|5\\d) s left$"));
    QVERIFY2(WaitUntil([&] { return countdown.match(window.StatusText()).hasMatch(); }, 5000),
             qPrintable(window.StatusText()));
    QVERIFY(window.Dialog().RunChangesController());

    QTest::keyClick(&window, Qt::Key_Escape);
    QCOMPARE(stopQuestions, QStringList{stopQuestion});
    if (!yes) {
      QCOMPARE(finished.count(), 0);
      QVERIFY(window.isVisible());
      QCOMPARE(window.Dialog().Run().State(), RunState::Waiting);
      QVERIFY(window.Dialog().NextDeadline().has_value());
      QVERIFY(otherBoxes.isEmpty());
      return;
    }
    QVERIFY(WaitUntil([&] { return finished.count() == 1; }));
    QVERIFY(window.isHidden());
    const auto result = window.Dialog().LastResult();
    QVERIFY(result);
    QCOMPARE(result->end, RunEnd::Stopped);
    QCOMPARE(rig.listener.LastEnd(), std::optional(RunEnd::Stopped));
    QCOMPARE(otherBoxes, QStringList{QString::fromStdString(HoldsText(result->holds))});
    // Nothing of the wait stays behind to continue the run.
    QVERIFY(!window.Dialog().Run().Active());
    QVERIFY(!window.Dialog().NextDeadline().has_value());
    QCOMPARE(window.Dialog().State().autoUpdateOnLoader.load(), 0);
  }

};

QTEST_MAIN(UpdateWindowTest)
#include "UpdateWindowTest.moc"

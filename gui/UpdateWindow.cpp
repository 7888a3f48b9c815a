#include "gui/UpdateWindow.h"

#include <algorithm>
#include <array>

#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include "app/CutShortOffer.h"
#include "app/JournalsAtStart.h"
#include "app/UpdateDlg.h"
#include "gui/AppIcon.h"
#include "gui/CaptionWidth.h"
#include "gui/DialogTemplate.h"
#include "gui/DialogUnits.h"
#include "gui/QtFileChooser.h"
#include "gui/QtWindowOps.h"
#include "ui/Catalogue.h"
#include "ui/DoctorTexts.h"
#include "ui/QuestionTexts.h"
#include "ui/Texts.h"
#include "update/RunTexts.h"

namespace zarvo {
namespace {

// How often the dialog's switch-return deadline is looked at, and how often a
// notification source without a descriptor (the simulated bus) is polled.
constexpr int kDeadlineCheckMs = 250;
constexpr int kNotificationPollMs = 50;

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// What a screen reader says of a control beside its name. The buttons and
// labels are named by their text, the edits by their labels.
std::string DescriptionOf(int controlId) {
  switch (controlId) {
    case IDC_PROGRESS: return Tr("How much of the image has been written");
    case IDC_UPDATE: return Tr("Writes the open image into the controller");
    case IDC_OPEN: return Tr("Chooses the firmware image to write");
    case IDC_FILE_NAME: return Tr("The firmware image that is open");
    case IDC_CRC: return Tr("The CRC-32 of the open image");
    case IDC_IMAGE_VERSION: return Tr("The version of the open image");
    case IDC_DEVICE_VERSION: return Tr("The version the controller reports");
    case IDC_STATUS: return Tr("What the update does now, or how it ended");
    default: return {};
  }
}

// A label's text as the name of the edit beside it: "UFW File：" names "UFW File".
QString NameFromLabel(QString text) {
  text = text.trimmed();
  while (text.endsWith(QChar(0xFF1A)) || text.endsWith(QLatin1Char(':'))) text.chop(1);
  return text.trimmed();
}

}  // namespace

CUpdateWindow::CUpdateWindow(IHidBackend& backend, IClock& clock, Options options, QWidget* parent)
    : QDialog(parent) {
  // A fixed frame with a caption, a system menu and a close box, but no
  // minimise or maximise box; an ordinary top-level window so that it gets a
  // taskbar entry.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(FromUtf8(kTemplateCaption));
  setWindowIcon(ApplicationIcon());
  BuildControls();

  m_Ops = new CQtWindowOps(static_cast<IWindowOps&>(*this), this);
  m_QtChooser = std::make_unique<CQtFileChooser>(this);
  IFileChooser& chooser = options.chooser ? *options.chooser : static_cast<IFileChooser&>(*m_QtChooser);
  m_Chooser = std::make_unique<CPresetFileChooser>(chooser);
  m_Dlg = std::make_unique<CUpdateDlg>(backend, clock, *m_Ops, *m_Chooser, options.listener);
  m_Dlg->SetDoctorFacts(options.doctorFacts);

  connect(m_UpdateButton, &QPushButton::clicked, this, [this] {
    if (!m_ShutDown) m_Dlg->OnUpdate();
  });
  connect(m_OpenButton, &QPushButton::clicked, this, [this] {
    if (!m_ShutDown) m_Dlg->OnOpen();
  });
  connect(m_WhyButton, &QPushButton::clicked, this, [this] {
    if (!m_ShutDown) ShowWhy();
  });

  if (!options.journalFolder.empty()) {
    m_Journals = std::make_unique<CRunJournalFolder>(options.journalFolder);
    m_Dlg->SetJournalStore(m_Journals.get());
  }

  // Before the window is shown, as the dialog's initialisation runs.
  m_Dlg->OnInitDialog();
  WatchDevices();
  // A run cut short on this controller is offered once the window is up.
  if (m_Journals)
    QTimer::singleShot(0, this, [this, &backend, &clock] {
      if (!m_ShutDown) OfferToFinishCutShort(*m_Dlg, *m_Ops, LookAtCutShortRuns(*m_Journals, backend, clock));
    });

  m_DeadlineTimer = new QTimer(this);
  m_DeadlineTimer->setInterval(kDeadlineCheckMs);
  connect(m_DeadlineTimer, &QTimer::timeout, this, [this] {
    if (!m_ShutDown) m_Dlg->OnTimer();
  });
  m_DeadlineTimer->start();
}

CUpdateWindow::~CUpdateWindow() { Shutdown(); }

void CUpdateWindow::BuildControls() {
  setFont(DialogFont());
  const DialogBaseUnits base = BaseUnitsOf(font());
  setFixedSize(HorizontalUnitsToPixels(kDialogWidthUnits, base), VerticalUnitsToPixels(kDialogHeightUnits, base));

  QWidget* previousTabStop = nullptr;
  std::array<QWidget*, kDialogControls.size()> built{};
  for (const ControlTemplate& control : kDialogControls) {
    QWidget* widget = nullptr;
    const QString text = FromUtf8(control.text);
    switch (control.kind) {
      case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(this);
        bar->setAccessibleName(FromUtf8(Tr("Progress")));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        if (!m_ProgressBar) m_ProgressBar = bar;
        widget = bar;
        break;
      }
      case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        // Neither is drawn as the default button: Enter presses only the
        // button that has the focus (keyPressEvent), and the focus frame is
        // then the one mark that tells which.
        button->setAutoDefault(false);
        if (control.id == IDC_UPDATE) m_UpdateButton = button;
        if (control.id == IDC_OPEN) m_OpenButton = button;
        widget = button;
        break;
      }
      case ControlKind::StaticCentred:
      case ControlKind::StaticLeft: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        if (control.id == IDC_STATUS) {
          // One line, shortened to its width when it is longer; its name is
          // the whole text (ShowStatusText).
          m_StatusLabel = label;
          widget = label;
          break;
        }
        label->setWordWrap(true);
        label->setAlignment((control.kind == ControlKind::StaticCentred ? Qt::AlignHCenter : Qt::AlignLeft) |
                            Qt::AlignTop);
        // The success label is the first static of the template.
        if (!m_SuccessLabel) m_SuccessLabel = label;
        widget = label;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        if (control.id == IDC_FILE_NAME) m_FileNameEdit = edit;
        if (control.id == IDC_CRC) m_CrcEdit = edit;
        if (control.id == IDC_IMAGE_VERSION) m_ImageVersionEdit = edit;
        if (control.id == IDC_DEVICE_VERSION) m_DeviceVersionEdit = edit;
        widget = edit;
        break;
      }
    }
    widget->setObjectName(control.name.empty() ? QStringLiteral("static") : FromUtf8(control.name));
    widget->setProperty("controlId", control.id);
    widget->setGeometry(DialogRectToPixels(control.rect, base));
    if (const std::string description = DescriptionOf(control.id); !description.empty())
      widget->setAccessibleDescription(FromUtf8(description));
    built[static_cast<std::size_t>(&control - kDialogControls.data())] = widget;
    if (widget->focusPolicy() & Qt::TabFocus) {
      if (previousTabStop) setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    }
  }
  // An edit is named by its label, as a screen reader would name it on Windows.
  for (std::size_t i = 0; i < kDialogControls.size(); ++i) {
    const auto label = LabelOf(i);
    if (!label) continue;
    auto* text = static_cast<QLabel*>(built[*label]);
    built[i]->setAccessibleName(NameFromLabel(text->text()));
    text->setBuddy(built[i]);
  }

  // Not a control of the template: it takes the end of the status line
  // while shown, and comes last in the tab order.
  m_StatusPlace = m_StatusLabel->geometry();
  m_WhyButton = new QPushButton(FromUtf8(Tr("Why?")), this);
  m_WhyButton->setObjectName(QStringLiteral("why"));
  m_WhyButton->setFlat(true);
  m_WhyButton->setAutoDefault(false);
  m_WhyButton->setCursor(Qt::PointingHandCursor);
  // Drawn as a link, as wide as its text.
  QFont linkFont = m_WhyButton->font();
  linkFont.setUnderline(true);
  m_WhyButton->setFont(linkFont);
  QPalette linkColours = m_WhyButton->palette();
  linkColours.setColor(QPalette::ButtonText, linkColours.color(QPalette::Link));
  m_WhyButton->setPalette(linkColours);
  m_WhyButton->setAccessibleDescription(
      FromUtf8(Tr("Shows what on this system keeps the window from finding or opening a controller")));
  const int whyWidth = m_WhyButton->fontMetrics().horizontalAdvance(m_WhyButton->text()) + 2 * base.x;
  m_WhyButton->setGeometry(m_StatusPlace.right() + 1 - whyWidth, m_StatusPlace.y(), whyWidth,
                           m_StatusPlace.height());
  m_WhyButton->hide();
}

void CUpdateWindow::ShowWhyLink(bool shown) {
  if (m_WhyButton->isVisibleTo(this) == shown) return;
  QRect place = m_StatusPlace;
  if (shown) place.setRight(m_WhyButton->x() - 1);
  m_StatusLabel->setGeometry(place);
  m_WhyButton->setVisible(shown);
  ShowStatusText();
}

void CUpdateWindow::ShowWhy() {
  const std::vector<DoctorFinding> findings = m_Dlg->BlockingFindings();
  RunBox(QMessageBox::Information, BlockingFindingsText(findings), LoadUiText(kTextTitle), QMessageBox::Ok,
         FindingsAsFound(findings));
}

void CUpdateWindow::WatchDevices() {
  IDeviceMonitor* monitor = m_Dlg->Channel().Notifications();
  if (!monitor) return;
  if (monitor->FileDescriptor() >= 0) {
    m_Notifier = new QSocketNotifier(monitor->FileDescriptor(), QSocketNotifier::Read, this);
    connect(m_Notifier, &QSocketNotifier::activated, this, &CUpdateWindow::TakeDeviceEvents);
  } else {
    PollDevices();
  }
}

void CUpdateWindow::PollDevices() {
  m_PollTimer = new QTimer(this);
  m_PollTimer->setInterval(kNotificationPollMs);
  connect(m_PollTimer, &QTimer::timeout, this, &CUpdateWindow::TakeDeviceEvents);
  m_PollTimer->start();
}

void CUpdateWindow::TakeDeviceEvents() {
  if (m_ShutDown) return;
  IDeviceMonitor* monitor = m_Dlg->Channel().Notifications();
  if (!monitor) return;
  m_Dlg->OnDeviceEvents(monitor->TakeEvents(0));
  // A monitor whose descriptor has gone (its socket hung up) would wake the
  // notifier again at once, for ever: the window polls it from now on.
  if (m_Notifier && monitor->FileDescriptor() < 0) {
    m_Notifier->setEnabled(false);
    m_Notifier->deleteLater();
    m_Notifier = nullptr;
    PollDevices();
  }
}

IWindowOps& CUpdateWindow::WindowOps() { return *m_Ops; }

void CUpdateWindow::OpenImageFile(const std::string& path) {
  if (m_ShutDown) return;
  m_Chooser->Preset(path);
  m_Dlg->OnOpen();
  // Not taken when a run held the image: a later "Open" must ask the user.
  m_Chooser->Preset(std::nullopt);
}

QLineEdit* CUpdateWindow::EditOf(Edit edit) const {
  switch (edit) {
    case Edit::FileName: return m_FileNameEdit;
    case Edit::Crc: return m_CrcEdit;
    case Edit::ImageVersion: return m_ImageVersionEdit;
    case Edit::DeviceVersion: return m_DeviceVersionEdit;
  }
  return nullptr;
}

void CUpdateWindow::Shutdown() {
  if (m_ShutDown) return;
  m_ShutDown = true;
  // The worker is told to stop first, so that what it does once the window
  // no longer holds it back is only to end; then nothing reaches the widgets
  // any more and a worker waiting on a call is let go; only then is the worker
  // joined.
  m_Dlg->RequestStop();
  m_Ops->Detach();
  if (m_Notifier) m_Notifier->setEnabled(false);
  if (m_PollTimer) m_PollTimer->stop();
  if (m_DeadlineTimer) m_DeadlineTimer->stop();
  if (!m_OpenBoxes.empty() && m_OpenBoxes.back()) m_OpenBoxes.back()->done(QMessageBox::Ok);
  // A run stopped while it waited on an answer never takes its wait cursor
  // back: the false no longer reaches the window.
  for (; m_WaitCursorDepth > 0; --m_WaitCursorDepth) QApplication::restoreOverrideCursor();
  // The worker stops only between two exchanges, up to a protocol pause (2 s)
  // away: the window leaves the screen now rather than after the join.
  hide();
  m_Dlg->Close();
}

void CUpdateWindow::done(int result) {
  // Returning without ending leaves the window shown, which makes the close
  // event that came here ignored as well.
  bool stopped = false;
  if (!m_ShutDown && !MayEnd(&stopped)) return;
  Shutdown();
  if (stopped) TellWhatControllerHolds();
  QDialog::done(result);
}

bool CUpdateWindow::MayEnd(bool* stopped) {
  // A second close while the question is open is answered by the question.
  if (m_AskingToStop) return false;
  if (!m_Dlg->RunChangesController()) return true;
  // The run goes on meanwhile; when it ends, the question closes as "No"
  // and the end is shown (SetStatusText).
  m_AskingToStop = true;
  const bool stop = RunBox(QMessageBox::Question, LoadStopQuestion(), LoadUiText(kTextTitle),
                           QMessageBox::Yes | QMessageBox::No, {}, true) == QMessageBox::Yes;
  m_AskingToStop = false;
  *stopped = stop;
  return stop;
}

void CUpdateWindow::TellWhatControllerHolds() {
  // Shutdown has stopped the worker; a run that waited for the loader has no
  // worker to stop, so the dialog ends it here.
  m_Dlg->StopRun();
  const auto result = m_Dlg->LastResult();
  if (!result) return;
  // The window has left the screen: the box stands on its own.
  QMessageBox box(QMessageBox::Information, QString::fromStdString(LoadUiText(kTextTitle)),
                  QString::fromStdString(HoldsText(result->holds)), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setWindowIcon(windowIcon());
  WidenForCaption(box);
  emit MessageBoxShown(box.text());
  box.exec();
}

void CUpdateWindow::keyPressEvent(QKeyEvent* event) {
  // Enter ends the dialog unless a push button has the focus, which it presses.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
      button->click();
    else
      accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CUpdateWindow::SetProgress(int position) {
  // The bar clamps to its range as the system's progress bar does; QProgressBar
  // would ignore a value outside it.
  m_ProgressBar->setValue(std::clamp(position, m_ProgressBar->minimum(), m_ProgressBar->maximum()));
}

void CUpdateWindow::EnableButton(Button button, bool enabled) {
  (button == Button::Update ? m_UpdateButton : m_OpenButton)->setEnabled(enabled);
}

void CUpdateWindow::ShowSuccessLabel(bool shown) { m_SuccessLabel->setVisible(shown); }

void CUpdateWindow::SetEditText(Edit edit, const std::string& text) {
  QLineEdit* target = EditOf(edit);
  target->setText(QString::fromStdString(text));
  target->setCursorPosition(0);  // a long path shows from its start
}

void CUpdateWindow::SetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void CUpdateWindow::SetStatusText(const std::string& text) {
  m_StatusText = QString::fromStdString(text);
  ShowStatusText();
  emit StatusTextShown(m_StatusText);
  // The dialog sets the line to the run's end before any box of the end
  // opens: a question about stopping a run that is over has lost its reason.
  if (m_StopQuestion && !m_Dlg->Run().Active()) m_StopQuestion->done(QMessageBox::No);
}

void CUpdateWindow::ShowStatusText() {
  const QString shown =
      m_StatusLabel->fontMetrics().elidedText(m_StatusText, Qt::ElideRight, m_StatusLabel->contentsRect().width());
  m_StatusLabel->setText(shown);
  m_StatusLabel->setToolTip(shown == m_StatusText ? QString() : m_StatusText);
  // A screen reader hears the whole line, and hears it change: setting the
  // name sends the name-changed event that it announces.
  m_StatusLabel->setAccessibleName(m_StatusText);
}

void CUpdateWindow::MessageBox(const std::string& text, const std::string& caption) {
  RunBox(QMessageBox::NoIcon, text, caption);
}

void CUpdateWindow::FailureBox(const std::string& text, const std::string& caption, const std::string& details) {
  RunBox(QMessageBox::Warning, text, caption, QMessageBox::Ok, details);
}

bool CUpdateWindow::AskYesNo(const std::string& text, const std::string& caption) {
  return RunBox(QMessageBox::Question, text, caption, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void CUpdateWindow::ShowWaitCursor(bool shown) {
  if (shown) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++m_WaitCursorDepth;
  } else if (m_WaitCursorDepth > 0) {
    // Only what this window set: a stray false must not take away a cursor
    // that someone else overrode.
    QApplication::restoreOverrideCursor();
    --m_WaitCursorDepth;
  }
}

void CUpdateWindow::CloseMessageBox() {
  // The dialog's own box (the instructions), not the stop question that the
  // user may have opened over it.
  for (auto box = m_OpenBoxes.rbegin(); box != m_OpenBoxes.rend(); ++box) {
    if (*box && *box != m_StopQuestion) {
      (*box)->done(QMessageBox::Ok);
      return;
    }
  }
}

int CUpdateWindow::RunBox(QMessageBox::Icon icon, const std::string& text, const std::string& caption,
                          QMessageBox::StandardButtons buttons, const std::string& details, bool stopQuestion) {
  const QString message = QString::fromStdString(text);
  emit MessageBoxShown(message);
  QMessageBox box(icon, QString::fromStdString(caption), message, buttons, this);
  // A question's default is the answer that changes nothing.
  if (buttons & QMessageBox::No) box.setDefaultButton(QMessageBox::No);
  box.setTextFormat(Qt::PlainText);
  if (!details.empty()) box.setDetailedText(QString::fromStdString(details));
  box.setWindowModality(Qt::WindowModal);
  WidenForCaption(box);
  // The window keeps painting and taking notifications while the box's own
  // event loop runs.
  m_OpenBoxes.emplace_back(&box);
  if (stopQuestion) m_StopQuestion = &box;
  // A box that the window closes (it is going away) answers OK, which is no "Yes".
  const int answer = box.exec();
  m_OpenBoxes.pop_back();
  // The window closed under both boxes.
  if (m_ShutDown && !m_OpenBoxes.empty() && m_OpenBoxes.back()) m_OpenBoxes.back()->done(QMessageBox::Ok);
  return answer;
}

}  // namespace zarvo

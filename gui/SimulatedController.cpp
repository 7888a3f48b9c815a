#include "gui/SimulatedController.h"

#include <QObject>
#include <QString>

#include "gui/UpdateWindow.h"
#include "ui/Texts.h"

namespace zarvo {

CSimulatedController::CSimulatedController(SimBus& bus, DeviceKind kind) : m_Bus(bus) {
  SimControllerConfig config = SimControllerConfig::ForKind(kind);
  config.timing.latencyMs = 1;  // a full-speed interrupt endpoint
  m_Index = m_Bus.AddController(config);
}

void CSimulatedController::FollowInstructions(CUpdateWindow& window) {
  QObject::connect(&window, &CUpdateWindow::MessageBoxShown, &window,
                   [this](const QString& text) { OnMessageShown(text.toStdString()); });
}

void CSimulatedController::OnMessageShown(const std::string& text) {
  if (text == LoadUiText(kTextEnterLoaderByHand)) m_Bus.ScheduleHandEntry(m_Index, kHandEntryDelayMs);
}

}  // namespace zarvo

#include "gui/SimulatedController.h"

#include <QObject>
#include <QString>

#include "gui/UpdateWindow.h"
#include "ui/Texts.h"

namespace zarvo {

void CSimulatedController::FollowInstructions(CUpdateWindow& window) {
  QObject::connect(&window, &CUpdateWindow::MessageBoxShown, &window,
                   [this](const QString& text) { OnMessageShown(text.toStdString()); });
}

void CSimulatedController::OnMessageShown(const std::string& text) {
  if (text == LoadUiText(kTextEnterLoaderByHand)) m_User.AskedToEnterLoader();
}

}  // namespace zarvo

#include "gui/SimulatedController.h"

namespace zarvo {

void CSimulatedController::OnAskedToEnterLoader() {
  m_User.AskedToEnterLoader();
  CForwardingListener::OnAskedToEnterLoader();
}

}  // namespace zarvo

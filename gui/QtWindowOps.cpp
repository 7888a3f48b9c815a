#include "gui/QtWindowOps.h"

#include <memory>

#include <QMetaObject>
#include <QThread>

namespace zarvo {

CQtWindowOps::CQtWindowOps(IWindowOps& direct, QObject* parent) : QObject(parent), CCarriedWindowOps(direct) {}

void CQtWindowOps::Detach() {
  {
    std::lock_guard lock(m_Mutex);
    m_Detached = true;
  }
  m_Changed.notify_all();
}

bool CQtWindowOps::IsDetached() const {
  std::lock_guard lock(m_Mutex);
  return m_Detached;
}

void CQtWindowOps::Carry(std::function<void()> change) {
  if (QThread::currentThread() == thread()) {
    if (!IsDetached()) change();
    return;
  }
  // Queued rather than a blocking queued connection: the wait below can also
  // end by Detach, which a blocking connection's wait cannot.
  auto finished = std::make_shared<bool>(false);  // guarded by m_Mutex
  {
    std::lock_guard lock(m_Mutex);
    if (m_Detached) return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, change = std::move(change), finished] {
        if (!IsDetached()) change();
        {
          std::lock_guard lock(m_Mutex);
          *finished = true;
        }
        m_Changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(m_Mutex);
  m_Changed.wait(lock, [&] { return *finished || m_Detached; });
}

}  // namespace zarvo

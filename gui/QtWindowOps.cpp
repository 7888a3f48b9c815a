#include "gui/QtWindowOps.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace zarvo {
namespace {

QEvent::Type WakeUpEvent() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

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
  // The change goes to the GUI thread through m_Queue, under m_Mutex; the
  // posted event carries nothing but the wake-up. So whatever the GUI thread
  // reads of the change, and the event that Qt deletes there, was written
  // before this thread let go of m_Mutex and is read after the GUI thread has
  // taken it, and race checkers see that order (a queued call's functor would
  // be ordered only by Qt's own event-queue lock, which they cannot see). The
  // event is made before the lock for the same reason.
  auto queued = std::make_shared<Queued>();
  queued->change = std::move(change);
  auto wakeUp = std::make_unique<QEvent>(WakeUpEvent());
  {
    std::lock_guard lock(m_Mutex);
    if (m_Detached) return;
    m_Queue.push_back(queued);
  }
  QCoreApplication::postEvent(this, wakeUp.release());
  std::unique_lock lock(m_Mutex);
  m_Changed.wait(lock, [&] { return queued->finished || m_Detached; });
}

void CQtWindowOps::customEvent(QEvent* event) {
  std::unique_lock lock(m_Mutex);
  if (event->type() != WakeUpEvent()) return;
  while (!m_Queue.empty()) {
    const std::shared_ptr<Queued> queued = std::move(m_Queue.front());
    m_Queue.pop_front();
    if (!m_Detached) {
      // A message box runs a nested event loop here, which may take the
      // next wake-up and make the changes queued meanwhile.
      lock.unlock();
      queued->change();
      lock.lock();
    }
    queued->finished = true;
    m_Changed.notify_all();
  }
}

}  // namespace zarvo

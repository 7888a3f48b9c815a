#pragma once
// The window operations from any thread. On the GUI thread a call goes
// straight to the window; from a worker it is queued to the GUI thread and the
// worker waits until the change has been made (for a message box: until the
// user has closed it).
//
// When the window closes it detaches first: from then on every call returns at
// once without touching a widget, and a worker that waits on a call already
// queued is let go. Only after that does the window stop and join the worker,
// so the join never waits on the GUI thread that is doing the joining.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

#include "ui/CarriedWindowOps.h"

namespace zarvo {

class CQtWindowOps final : public QObject, public CCarriedWindowOps {
 public:
  // direct: the window's own operations, called on this object's thread only.
  explicit CQtWindowOps(IWindowOps& direct, QObject* parent = nullptr);

  void Detach();
  bool IsDetached() const;

 protected:
  // The wake-up that Carry posts: makes the changes queued so far.
  void customEvent(QEvent* event) override;

 private:
  struct Queued {
    std::function<void()> change;
    bool finished = false;  // made, or dropped because the window detached
  };

  void Carry(std::function<void()> change) override;

  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;  // a queued change finished, or the window detached
  std::deque<std::shared_ptr<Queued>> m_Queue;
  bool m_Detached = false;
};

}  // namespace zarvo

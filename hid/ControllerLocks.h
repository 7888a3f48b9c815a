#pragma once
// The controller locks this program holds: one program per controller. A
// lock is named by the controller's USB port (or, where the system tells no
// port, by its path), so it still holds when the controller comes back on
// the same port as its loader, and it takes in every interface (node) of the
// controller that the run opens, the loader's too, before the first exchange
// on it. A run holds it from its first exchange to its end; locks of other
// ports are other locks.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "hid/HidBackend.h"

namespace zarvo {

class CControllerLocks {
 public:
  explicit CControllerLocks(IHidBackend& backend) : m_Backend(backend) {}

  // True when the lock of this controller is held (now or already) and
  // covers this interface; false when another program holds either.
  bool Acquire(const HidInterfaceInfo& device);
  void Release(const HidInterfaceInfo& device);
  void ReleaseAll();
  bool Holds(const HidInterfaceInfo& device) const;

 private:
  static std::string KeyOf(const HidInterfaceInfo& device);

  IHidBackend& m_Backend;
  // A worker ends a run while the GUI thread starts one.
  mutable std::mutex m_Mutex;
  struct Held {
    std::unique_ptr<IControllerLock> lock;
    std::set<std::string> paths;  // the interfaces it covers
  };
  std::map<std::string, Held> m_Held;
};

}  // namespace zarvo

#pragma once
// The DeviceKind flags that discovery sets, one per row of the controller
// table.
#include <atomic>
#include <optional>

#include "family/ControllerTable.h"

namespace zarvo {

// One int per row, 0 or 1. A successful discovery sets exactly one; a failed
// one changes none, so they keep describing the device found last.
struct DeviceKindFlags {
  std::atomic<int> KindA{0}, KindB{0}, KindC{0}, KindD{0}, KindE{0}, KindF{0}, KindG{0}, KindU{0};

  std::atomic<int>& Flag(DeviceKind kind);
  int Get(DeviceKind kind) const { return const_cast<DeviceKindFlags*>(this)->Flag(kind).load(); }
  void SetOnly(DeviceKind kind);
  std::optional<DeviceKind> Current() const;
};

}  // namespace zarvo

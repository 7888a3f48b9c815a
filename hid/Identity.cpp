#include "hid/Identity.h"

namespace zarvo {

std::atomic<int>& DeviceKindFlags::Flag(DeviceKind kind) {
  // The flags keep the names they have always had; the table's order is theirs.
  std::atomic<int>* const flags[] = {&KindA, &KindB, &KindC, &KindD, &KindE, &KindF, &KindG, &KindU};
  static_assert(std::size(flags) == kControllerTable.size());
  return *flags[static_cast<std::size_t>(kind)];
}

void DeviceKindFlags::SetOnly(DeviceKind kind) {
  // Row by row, so a worker reading the flag of the identity found again
  // never sees it cleared for a moment.
  for (const auto& row : kControllerTable) Flag(row.kind) = row.kind == kind ? 1 : 0;
}

std::optional<DeviceKind> DeviceKindFlags::Current() const {
  for (const auto& row : kControllerTable)
    if (Get(row.kind)) return row.kind;
  return std::nullopt;
}

}  // namespace zarvo

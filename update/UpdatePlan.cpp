#include "update/UpdatePlan.h"

namespace zarvo {

const UpdatePlanRow& PlanOf(DeviceKind kind) { return kUpdatePlan[static_cast<std::size_t>(kind)]; }

}  // namespace zarvo

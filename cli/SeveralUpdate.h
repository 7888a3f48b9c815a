#pragma once
// `update --all` and `update` with --device given several times: one run per
// controller, side by side, one line each while they go on, then a result per
// controller and a summary.
#include <string>

#include "cli/Commands.h"
#include "cli/CliContext.h"

namespace zarvo::cli {

struct Session;

// The image has passed its own checks; the session holds the backend.
int RunSeveral(const std::string& imagePath, const UpdateOptions& options,
               const CommonOptions& common, CliEnvironment& env, COutput& output, Session& session);

}  // namespace zarvo::cli

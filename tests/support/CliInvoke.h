#pragma once
// Runs the command line in-process with its output captured; `adjust` hands
// the environment its clock, backend or facts.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace zarvo::test {

struct CliResult {
  int exitCode;
  std::string out, err;
};

inline CliResult InvokeCli(std::vector<std::string> args, const std::function<void(cli::CliEnvironment&)>& adjust) {
  args.insert(args.begin(), "zarvo-update");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  cli::CliEnvironment env{.out = out, .err = err};
  adjust(env);
  const int code = cli::RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
  return {code, out.str(), err.str()};
}

}  // namespace zarvo::test

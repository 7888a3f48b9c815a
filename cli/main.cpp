#include <unistd.h>

#include <iostream>

#include "cli/Commands.h"

int main(int argc, char** argv) {
  zarvo::cli::CliEnvironment env{.out = std::cout, .err = std::cerr, .outIsTerminal = isatty(STDOUT_FILENO) != 0,
                                 .clock = nullptr, .configureSimulation = {}, .inspectSimulation = {},
                                 .backend = nullptr};
  return zarvo::cli::RunCommandLine(argc, argv, env);
}

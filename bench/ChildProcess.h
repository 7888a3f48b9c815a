#pragma once
// A figure program's child process: started with its output thrown away,
// waited for, and what it cost (wall time from the start, CPU time of every
// thread, exit status).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace zarvo::bench {

struct ChildProcess {
  bool started = false;
  int exitCode = -1;  // -1 when it did not end by itself
  std::chrono::steady_clock::time_point start;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
};

// args[0] is the program. env: the environment (this one's when empty).
// quietErrors: standard error too goes to /dev/null.
inline ChildProcess RunProcess(std::vector<std::string> args, std::vector<std::string> env = {},
                               bool quietErrors = true) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildProcess run;
  pid_t pid = 0;
  run.start = std::chrono::steady_clock::now();
  const int spawned =
      posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::cerr << "cannot start " << args[0] << '\n';
    return run;
  }
  run.started = true;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto secs = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.cpuSeconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return run;
}

}  // namespace zarvo::bench

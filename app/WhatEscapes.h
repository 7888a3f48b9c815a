#pragma once
// The top of a run's thread (the dialog's worker, each run of several): an
// exception that escapes a run must end that run, not the program and every
// other run with it.
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace zarvo {

// Runs body; what the exception that escaped it said, or nothing when none did.
inline std::optional<std::string> WhatEscapes(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("an exception of unknown type");
  }
  return std::nullopt;
}

}  // namespace zarvo

#pragma once
// Several controllers updated at once (`update --all`, or --device given
// again): which are taken and in what order, one run each side by side, which
// are left untouched, and what the whole comes to. Nothing here prints; the
// front end shows each run and the summary.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/WhatEscapes.h"
#include "base/Clock.h"
#include "hid/HidBackend.h"
#include "update/UpdateListener.h"

namespace zarvo {

// "1-2.10" after "1-2.9": the numbers in a port compare as numbers.
bool PortBefore(const std::string& a, const std::string& b);

struct ChosenController {
  HidInterfaceInfo device;  // as chosen: its port names it (its path where the system tells none)
  std::string name;         // port, or path
};

struct ControllerChoice {
  std::vector<ChosenController> controllers;  // in port order, each once
  // Two of the paths named are one controller; nothing is chosen then.
  struct NamedTwice {
    std::string firstPath, secondPath;
    std::string name;  // the controller's
  };
  std::optional<NamedTwice> namedTwice;
};

// all: every known controller present (one with two known interfaces once);
// else the paths named, in port order, those not present under their path.
ControllerChoice ChooseControllers(const std::vector<HidInterfaceInfo>& present, bool all,
                                   std::span<const std::string> paths);

// How a run of RunSideBySide came to no end of its own.
struct SideBySideEnd {
  std::optional<std::string> notStarted;  // why its thread could not be started
  std::optional<std::string> thrown;      // what the exception that broke it off said
};

// Runs run(i) for each of count controllers on a thread of its own, each a
// participant of the clock, so that on the virtual clock they share one
// timeline; returns when all have ended, each with how it came to no end
// of its own (nothing in either field for a run that ended by itself).
std::vector<SideBySideEnd> RunSideBySide(IClock& clock, std::size_t count, const std::function<void(std::size_t)>& run);

// Under --all a controller running its application that the image does not
// fit is left untouched: the image checks refused it before anything was
// sent. One found in its loader (a loader that tells no product reads as
// product 0) needs an image all the same, and one its loader refused after
// the switch has failed.
bool SkippedUnderAll(bool all, bool refusedBeforeSending, const RunResult& result);

struct ControllerOutcome {
  bool ok = false;
  bool skipped = false;
  // The run ended because its controller went away (pulled out, or never
  // back from its switch): it was not there at the end.
  bool away = false;
};

// What a controller's run came to; skipped: left untouched because the image
// does not fit it (SkippedUnderAll).
ControllerOutcome OutcomeOf(const RunResult& result, bool skipped);

struct SeveralOutcome {
  // The first controller in port order that neither succeeded nor was
  // skipped: its end is the run's.
  std::optional<std::size_t> firstFailure;
  // None failed and none was updated: the image fits none of them.
  bool fitsNone = false;
};

SeveralOutcome SumUpSeveral(std::span<const ControllerOutcome> outcomes);

}  // namespace zarvo

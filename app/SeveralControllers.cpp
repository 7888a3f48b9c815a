/*
 * Holds the decisions around updating several controllers at once, apart from any display.
 * ChooseControllers fixes the list and its order, RunSideBySide gives each index a thread and
 * waits for them all, and OutcomeOf with SkippedUnderAll reduces each result to the flags that
 * SumUpSeveral reads. Indexes refer to the same order throughout, so outcomes must be passed on in
 * the order of the chosen controllers.
 */
#include "app/SeveralControllers.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>
#include <thread>

#include "hid/Identity.h"

namespace zarvo {

// Runs of digits are compared by length, then as text, so no number is converted and none can
// overflow: "9" comes before "10" because it is shorter. A leading zero counts as length, which
// puts "2" before "02". Only identical names come out as neither before the other.
bool PortBefore(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
      const std::string numberA = a.substr(i, endA - i), numberB = b.substr(j, endB - j);
      if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
      if (numberA != numberB) return numberA < numberB;
      i = endA;
      j = endB;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name has run out: the shorter goes first, "1-2" before "1-2.1". Equal names give false, as
  // the strict order of a sort requires.
  return a.size() - i < b.size() - j;
}

ControllerChoice ChooseControllers(const std::vector<HidInterfaceInfo>& present, bool all,
                                   std::span<const std::string> paths) {
  ControllerChoice choice;
  std::vector<ChosenController>& runs = choice.controllers;
  if (all) {
    for (const HidInterfaceInfo& info : present)
      if (MatchIdentity(info.vendorId, info.productId)) runs.push_back({.device = info});
  } else {
    for (const std::string& path : paths) {
      const auto it = std::find_if(present.begin(), present.end(), [&](const auto& info) { return info.path == path; });
      // A path that is not present still gets an entry, holding the path alone, so that it is not
      // silently dropped from the choice.
      runs.push_back({.device = it != present.end() ? *it : HidInterfaceInfo{.path = path}});
    }
  }
  for (ChosenController& run : runs) run.name = run.device.port.empty() ? run.device.path : run.device.port;
  // Sorting brings equal names side by side, which the loop below relies on. Being stable, it
  // keeps the interface listed first at the front of its group.
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return PortBefore(a.name, b.name); });
  // One run per controller: two runs on one controller would take each
  // other's lock. A controller with two known interfaces is taken once under
  // --all; the same controller named twice with --device is a mistake.
  for (std::size_t i = 1; i < runs.size();) {
    if (runs[i].name != runs[i - 1].name) {
      ++i;
      continue;
    }
    if (!all) {
      // Copied out before the clear, which destroys both entries.
      choice.namedTwice = {runs[i - 1].device.path, runs[i].device.path, runs[i].name};
      runs.clear();
      break;
    }
    // The index stays put, since the next entry has moved into this place: three interfaces of one
    // controller shrink to the first.
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return choice;
}

std::vector<SideBySideEnd> RunSideBySide(IClock& clock, std::size_t count, const std::function<void(std::size_t)>& run) {
  // Sized once and never resized, so each thread can write to its own element without a lock; the
  // joins come before anyone reads them.
  std::vector<SideBySideEnd> ends(count);
  // All are counted before the first thread starts, so that no run is alone on the timeline while
  // the others are still being started.
  clock.AddParticipants(static_cast<int>(count));
  // Plain threads, joined below: the page's C++ library has no std::jthread.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&clock, &run, &ends, i] {
        // Its participation ends with the thread, thrown or not.
        CClockParticipation participation(clock);
        ends[i].thrown = WhatEscapes([&] { run(i); });
      });
    } catch (const std::system_error& e) {
      // A run that never starts must not be waited for by the others.
      clock.RemoveParticipant();
      ends[i].notStarted = e.what();
    }
  }
  for (std::thread& thread : threads) thread.join();
  return ends;
}

ControllerOutcome OutcomeOf(const RunResult& result, bool skipped) {
  return {.ok = result.Ok(),
          .skipped = skipped,
          .away = result.end == RunEnd::Gone || result.end == RunEnd::NotReturned};
}

// A refusal by a controller already in its loader is not a skip and so counts as a failure.
bool SkippedUnderAll(bool all, bool refusedBeforeSending, const RunResult& result) {
  return all && refusedBeforeSending && !result.inLoader;
}

SeveralOutcome SumUpSeveral(std::span<const ControllerOutcome> outcomes) {
  SeveralOutcome outcome;
  bool anyUpdated = false;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    anyUpdated |= outcomes[i].ok;
    if (!outcomes[i].ok && !outcomes[i].skipped && !outcome.firstFailure) outcome.firstFailure = i;
  }
  // For skipped, failed, updated the first failure is 1 and this is false. It is true when all
  // were skipped, and for an empty list too.
  outcome.fitsNone = !outcome.firstFailure && !anyUpdated;
  return outcome;
}

}  // namespace zarvo

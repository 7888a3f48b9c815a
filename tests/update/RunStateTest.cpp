// The run's transition table walked whole: every state is reachable, every
// state under way reaches every end the table allows, and the end says what
// the controller holds for the path that led there.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <queue>
#include <set>

#include "update/Run.h"

namespace zarvo {
namespace {

constexpr RunState kAll[] = {RunState::Idle,       RunState::Checking,   RunState::Switching, RunState::Waiting,
                             RunState::Erasing,    RunState::Writing,    RunState::Verifying, RunState::Finishing,
                             RunState::Restarting, RunState::Confirming, RunState::Confirmed, RunState::NotConfirmed,
                             RunState::Refused,    RunState::Failed,     RunState::Stopped};
static_assert(std::size(kAll) == kRunStateCount);

// The shortest path of listed transitions from Idle to each state.
std::map<RunState, std::vector<RunState>> ShortestPaths() {
  std::map<RunState, std::vector<RunState>> paths{{RunState::Idle, {}}};
  std::queue<RunState> next;
  next.push(RunState::Idle);
  while (!next.empty()) {
    const RunState from = next.front();
    next.pop();
    for (const RunState to : kAll) {
      if (paths.count(to) || !TransitionAllowed(from, to)) continue;
      paths[to] = paths[from];
      paths[to].push_back(to);
      next.push(to);
    }
  }
  return paths;
}

class CStateLog final : public IUpdateListener {
 public:
  void OnState(RunState state) override { states.push_back(state); }
  std::vector<RunState> states;
};

// A result that ends a run in `end`.
RunResult ResultFor(RunState end) {
  switch (end) {
    case RunState::Confirmed: return {.end = RunEnd::Success, .versionAfter = "v2.05"};
    case RunState::NotConfirmed:
      return {.end = RunEnd::NotConfirmed, .reason = "written; not confirmed: it reports v1.00"};
    case RunState::Refused: return {.end = RunEnd::ImageRefused, .reason = "image refused"};
    case RunState::Stopped: return {.end = RunEnd::Stopped, .reason = "stopped"};
    default: return {.end = RunEnd::NoAnswer, .reason = "no answer"};
  }
}

TEST(RunTable, EveryStateIsReachableAndEndsAreFinal) {
  const auto paths = ShortestPaths();
  for (const RunState state : kAll) {
    SCOPED_TRACE(RunStateCode(state));
    EXPECT_TRUE(paths.count(state)) << "not reachable from idle";
    EXPECT_FALSE(RunStateCode(state).empty());
    if (IsEnd(state)) {
      for (const RunState to : kAll) EXPECT_FALSE(TransitionAllowed(state, to)) << RunStateCode(to);
    }
    // A run under way can always fail or be stopped.
    if (!IsEnd(state)) {
      EXPECT_TRUE(TransitionAllowed(state, RunState::Failed));
      EXPECT_TRUE(TransitionAllowed(state, RunState::Stopped));
    }
  }
  // Each listed transition is listed once and leads somewhere new.
  std::set<std::pair<RunState, RunState>> seen;
  for (const RunTransition& transition : kRunTransitions) {
    EXPECT_TRUE(seen.insert({transition.from, transition.to}).second);
    EXPECT_NE(transition.from, transition.to);
  }
}

// From every state under way, every end the table allows: the run arrives
// there along the table's shortest path, tells each move, and ends in that
// end with what the controller holds after such a path.
TEST(RunTable, EveryEndFromEveryState) {
  const auto paths = ShortestPaths();
  int walked = 0;
  for (const auto& [state, path] : paths) {
    if (IsEnd(state) || state == RunState::Idle) continue;
    for (const RunState end : kAll) {
      if (!IsEnd(end) || !TransitionAllowed(state, end)) continue;
      SCOPED_TRACE(std::string(RunStateCode(state)) + " -> " + std::string(RunStateCode(end)));
      CStateLog log;
      CRun run(log);
      run.Begin(true);
      for (std::size_t i = 1; i < path.size(); ++i) ASSERT_TRUE(run.Enter(path[i]));
      EXPECT_EQ(log.states, path);
      EXPECT_EQ(run.State(), state);
      EXPECT_TRUE(run.Active());

      const auto passed = [&](RunState s) { return std::find(path.begin(), path.end(), s) != path.end(); };
      // Asked (or entered by hand) into its loader, it is there.
      const bool inLoader = passed(RunState::Switching) || passed(RunState::Waiting);
      RunResult result = ResultFor(end);
      run.End(result, inLoader);
      EXPECT_EQ(run.State(), end);
      EXPECT_FALSE(run.Active());
      EXPECT_FALSE(run.Deadline());
      EXPECT_EQ(log.states.back(), end);

      ControllerHolds expected = inLoader ? ControllerHolds::LoaderIntact : ControllerHolds::Unchanged;
      if (passed(RunState::Erasing)) expected = ControllerHolds::LoaderErased;
      if (passed(RunState::Restarting)) expected = ControllerHolds::Unknown;
      if (end == RunState::Confirmed) expected = ControllerHolds::NewImage;
      EXPECT_EQ(result.holds, expected) << ControllerHoldsCode(result.holds);
      ++walked;
    }
  }
  // Failed and Stopped from each of the nine states under way, and the four
  // listed ends.
  EXPECT_EQ(walked, 9 * 2 + 4);
}

TEST(RunTable, AMoveTheTableDoesNotListChangesNothing) {
  CStateLog log;
  CRun run(log);
  run.Begin(true);
  EXPECT_FALSE(run.Enter(RunState::Writing));  // no erase before it
  EXPECT_EQ(run.State(), RunState::Checking);
  EXPECT_FALSE(run.ChangesController());
  ASSERT_TRUE(run.Enter(RunState::Switching));
  // From the switch request on, stopping leaves the controller other than it was.
  EXPECT_TRUE(run.ChangesController());
  // A refusal once the controller is erased is a failure, not a refusal.
  ASSERT_TRUE(run.Enter(RunState::Waiting));
  ASSERT_TRUE(run.Enter(RunState::Checking));
  ASSERT_TRUE(run.Enter(RunState::Erasing));
  RunResult refused{.end = RunEnd::ImageRefused, .reason = "image refused"};
  run.End(refused, true);
  EXPECT_EQ(run.State(), RunState::Failed);
  EXPECT_EQ(refused.holds, ControllerHolds::LoaderErased);
  // An end is final; the next run begins afresh.
  EXPECT_FALSE(run.Enter(RunState::Checking));
  run.Begin(false);
  EXPECT_EQ(run.State(), RunState::Checking);
  EXPECT_FALSE(run.Switched());
}

}  // namespace
}  // namespace zarvo

#include "app/Station.h"

#include <algorithm>

namespace zarvo {

std::size_t CStation::LineOf(const std::string& port) const {
  const auto it = std::find_if(m_Ports.begin(), m_Ports.end(), [&](const Port& p) { return p.name == port; });
  return static_cast<std::size_t>(it - m_Ports.begin());
}

CStation::Look CStation::OnPresent(const std::vector<HidInterfaceInfo>& present, Millis now) {
  Look look;
  const ControllerChoice choice = ChooseControllers(present, true, {});
  const auto find = [&](const std::string& name) -> const ChosenController* {
    for (const ChosenController& chosen : choice.controllers)
      if (chosen.name == name) return &chosen;
    return nullptr;
  };
  // A controller that ended stays on its port, and is not taken again,
  // until it is unplugged: one that came back confirmed is done, and one that
  // failed keeps its reason in view. After a failed run, unplugged is gone
  // for a while, not missing from one look: the controller may be resetting
  // on its own. While its run goes on it may be away by the run's own doing
  // (a slow restart), and the run may see it back and confirm it before any
  // look does: such an absence ends with the run. Only a run that ended
  // because its controller went away leaves its absence counting.
  for (std::size_t i = 0; i < m_Ports.size(); ++i) {
    PortState& state = m_States[i];
    if (!m_Ports[i].number) continue;
    const ChosenController* there = find(m_Ports[i].name);
    bool longGone = false;
    if (there) {
      if (std::find(state.paths.begin(), state.paths.end(), there->device.path) == state.paths.end())
        state.paths.push_back(there->device.path);
      longGone = state.absentSince && now - *state.absentSince >= m_Options.freeAfterMs;
      state.absentSince.reset();
    } else if (!state.absentSince) {
      state.absentSince = now;
    }
    if (state.running) continue;
    if (there && !longGone) {
      if (state.endedPath.empty()) state.endedPath = there->device.path;
      // Under another path on the same port it is the next controller,
      // swapped in between two looks.
      if (there->device.path == state.endedPath) continue;
    } else if (!there && state.holdOff && now - *state.absentSince < m_Options.freeAfterMs) {
      continue;
    }
    state = {};
    m_Ports[i].number.reset();
    look.freed.push_back(m_Ports[i].name);
  }
  for (const ChosenController& chosen : choice.controllers) {
    if (!Taking()) break;
    if (InPassing(chosen)) continue;
    std::size_t line = LineOf(chosen.name);
    if (line == m_Ports.size()) {
      m_Ports.push_back({chosen.name, std::nullopt});
      m_States.emplace_back();
    }
    if (m_Ports[line].number) continue;
    m_Ports[line].number = m_Taken;
    m_States[line] = {.running = true, .endedPath = {}, .paths = {chosen.device.path}};
    look.taken.push_back({m_Taken, chosen});
    ++m_Taken;
    ++m_Running;
  }
  return look;
}

void CStation::OnRunEnded(std::size_t number, ControllerOutcome outcome) {
  for (std::size_t i = 0; i < m_Ports.size(); ++i)
    if (m_Ports[i].number == number) {
      m_States[i].running = false;
      m_States[i].holdOff = !outcome.ok && !outcome.skipped;
      if (!outcome.away) m_States[i].absentSince.reset();
    }
  --m_Running;
  ++m_Handled;
  if (!m_FirstFailure && SumUpSeveral({&outcome, 1}).firstFailure) m_FirstFailure = number;
  m_LastFinished.push_back(number);
  while (m_LastFinished.size() > m_Options.lastFinished) m_LastFinished.pop_front();
}

bool CStation::InPassing(const ChosenController& chosen) const {
  if (!chosen.device.port.empty()) return false;
  // Nor is a run followed by its port without one: while a run goes on, a
  // node that tells no port may be its controller coming back (a loader, or
  // the restart after the finish), and is taken only once no run needs it.
  if (m_Running > 0) return true;
  for (std::size_t i = 0; i < m_Ports.size(); ++i) {
    const auto& paths = m_States[i].paths;
    if (m_Ports[i].number && m_Ports[i].name != chosen.name &&
        std::find(paths.begin(), paths.end(), chosen.device.path) != paths.end())
      return true;
  }
  return false;
}

bool CStation::Shown(std::size_t number) const {
  return std::find(m_LastFinished.begin(), m_LastFinished.end(), number) != m_LastFinished.end() ||
         std::any_of(m_Ports.begin(), m_Ports.end(), [&](const Port& port) { return port.number == number; });
}

}  // namespace zarvo

// Draws the run's states and transitions (update/RunState.h) as Graphviz DOT,
// so that the picture in docs/ is made from the table itself and cannot drift
// from it. The ends are drawn as double boxes; the two ends that every state
// under way may reach (Failed, Stopped) are one dashed edge each from the
// cluster of those states, not one edge per state.
//
//   zarvo_run_states_dot                 prints the DOT
//   zarvo_run_states_dot FILE            writes it to FILE
//   zarvo_run_states_dot --check FILE    exit 1 when FILE is not what it prints
//
// `cmake --build build --target zarvo_run_states` writes docs/run-states.dot
// and renders docs/run-states.svg with Graphviz's dot.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "update/RunState.h"

namespace zarvo {
namespace {

constexpr const char* kRegenerate = "cmake --build build --target zarvo_run_states";

RunState StateAt(std::size_t index) { return static_cast<RunState>(index); }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Some state under way that the cluster's edges start from: the table's
// longest stretch passes it, so the dashed edges leave from the middle.
constexpr RunState kClusterAnchor = RunState::Writing;

std::string Diagram() {
  std::ostringstream dot;
  dot << "// Made by docs/RunStatesDiagram.cpp from update/RunState.h; do not edit.\n"
      << "// Regenerate with: " << kRegenerate << "\n"
      << "digraph run_states {\n"
      << "  compound=true;\n"
      << "  rankdir=TB;\n"
      << "  node [shape=box, style=rounded, fontname=\"Helvetica\"];\n"
      << "  edge [fontname=\"Helvetica\", fontsize=10];\n\n";

  dot << "  subgraph cluster_under_way {\n"
      << "    label=\"every state before an end\";\n"
      << "    style=dashed;\n"
      << "    fontname=\"Helvetica\";\n";
  for (std::size_t i = 0; i < kRunStateCount; ++i)
    if (!IsEnd(StateAt(i))) dot << "    " << Quoted(RunStateCode(StateAt(i))) << ";\n";
  dot << "  }\n\n";

  for (std::size_t i = 0; i < kRunStateCount; ++i)
    if (IsEnd(StateAt(i)))
      dot << "  " << Quoted(RunStateCode(StateAt(i))) << " [shape=box, style=\"bold\", peripheries=2];\n";
  dot << "\n";

  for (const RunTransition& transition : kRunTransitions)
    dot << "  " << Quoted(RunStateCode(transition.from)) << " -> " << Quoted(RunStateCode(transition.to))
        << " [label=" << Quoted(transition.why) << "];\n";

  // The rule beside the table: any state under way may fail or be stopped.
  // Drawn only when the rule holds for every such state.
  for (const RunState end : {RunState::Failed, RunState::Stopped}) {
    bool fromEvery = true;
    for (std::size_t i = 0; i < kRunStateCount; ++i)
      if (!IsEnd(StateAt(i))) fromEvery = fromEvery && TransitionAllowed(StateAt(i), end);
    if (!fromEvery) continue;
    dot << "  " << Quoted(RunStateCode(kClusterAnchor)) << " -> " << Quoted(RunStateCode(end))
        << " [ltail=cluster_under_way, style=dashed, label="
        << Quoted(end == RunState::Failed ? "from any: an error" : "from any: asked to stop") << "];\n";
  }
  dot << "}\n";
  return dot.str();
}

int Check(const std::string& path, const std::string& expected) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (file && text.str() == expected) return 0;
  std::istringstream have(text.str()), want(expected);
  std::string a, b;
  int line = 1;
  while (std::getline(have, a) && std::getline(want, b) && a == b) ++line;
  if (file)
    std::cerr << path << " is not the diagram of update/RunState.h (first difference at line " << line << ").\n";
  else
    std::cerr << path << " cannot be read.\n";
  std::cerr << "Regenerate it and its picture with: " << kRegenerate << "\n";
  return 1;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) {
  const std::string dot = zarvo::Diagram();
  if (argc == 3 && std::string(argv[1]) == "--check") return zarvo::Check(argv[2], dot);
  if (argc == 2) {
    std::ofstream file(argv[1], std::ios::binary);
    file << dot;
    return file ? 0 : 1;
  }
  if (argc != 1) {
    std::cerr << "usage: zarvo_run_states_dot [FILE | --check FILE]\n";
    return 64;
  }
  std::cout << dot;
  return 0;
}

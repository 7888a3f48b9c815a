#pragma once
// What the figure programs share: each figure printed on a line beside its
// target and whether it met it, and the median of repeated runs (real time is
// noisy: a median is not moved by one run that another program slowed down).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::bench {

class CFigureTable {
 public:
  // value against target: atMost says which side passes; without a target
  // the figure is printed for information and passes.
  void Add(const std::string& figure, double value, const std::string& unit, const std::string& basis,
           std::optional<double> target, bool atMost = true) {
    const bool met = !target || (atMost ? value <= *target : value >= *target);
    m_AllMet = m_AllMet && met;
    char line[512];
    if (target)
      std::snprintf(line, sizeof line, "%-46s %9.3f %-5s %s %-6g %-6s %s", figure.c_str(), value, unit.c_str(),
                    atMost ? "<=" : ">=", *target, met ? "met" : "MISSED", basis.c_str());
    else
      std::snprintf(line, sizeof line, "%-46s %9.3f %-5s    %-6s %-6s %s", figure.c_str(), value, unit.c_str(), "-",
                    "info", basis.c_str());
    std::cout << line << '\n' << std::flush;
  }
  bool AllMet() const { return m_AllMet; }

 private:
  bool m_AllMet = true;
};

inline std::string Fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

template <typename Once>
auto Repeat(int count, const Once& once) {
  std::vector<decltype(once())> runs;
  for (int i = 0; i < count; ++i) runs.push_back(once());
  return runs;
}

// The run in the middle by one figure.
template <typename Run>
Run Median(std::vector<Run> runs, double Run::*key) {
  std::sort(runs.begin(), runs.end(), [key](const Run& a, const Run& b) { return a.*key < b.*key; });
  return runs[runs.size() / 2];
}

}  // namespace zarvo::bench

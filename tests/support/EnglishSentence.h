#pragma once
// Three English words in a row: a sentence of ours that was not translated
// (names such as "UFW", "START" or "CRC-32" stand alone).
#include <regex>
#include <string>

namespace zarvo::test {

inline bool HasEnglishSentence(const std::string& text) {
  static const std::regex words("[A-Za-z]{2,} [A-Za-z]{2,} [A-Za-z]{2,}");
  return std::regex_search(text, words);
}

}  // namespace zarvo::test

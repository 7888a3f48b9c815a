#pragma once
// Texts for people in the user's language. JSON, traces and the reasons they
// carry stay English whatever the language; where a run's reason is shown to
// a person as well, it is made in both.
#include <initializer_list>
#include <string>
#include <string_view>

#include "ui/Catalogue.h"
#include "ui/Texts.h"

namespace zarvo::cli {

struct Said {
  std::string english;  // for JSON and traces
  std::string shown;    // for people
};

// message is marked with TrMark where it is written.
inline Said Say(std::string_view message, std::initializer_list<TrArg> args = {}) {
  return {FillPlaceholders(message, args), Tr(message, args)};
}

// The core's reasons are exact and English; a language with a catalogue
// shows the catalogue's sentence for the same end instead.
inline bool ShowsEnglishDetails() { return CatalogueOf(UiLanguage()).empty(); }

// Under --json the whole run speaks English: the controllers' texts in its
// message events too, so that its output is the same in every language.
// A replay runs a command inside the command: only the outermost scope
// gives the language back, to the default source the command line reads.
class CEnglishScope {
 public:
  explicit CEnglishScope(bool english) : m_Set(english) {
    if (m_Set && s_Depth++ == 0) SetUiTextSource({.language = [] { return 1033u; }});
  }
  ~CEnglishScope() {
    if (m_Set && --s_Depth == 0) SetUiTextSource({});
  }
  CEnglishScope(const CEnglishScope&) = delete;
  CEnglishScope& operator=(const CEnglishScope&) = delete;

 private:
  bool m_Set;
  static inline int s_Depth = 0;
};

}  // namespace zarvo::cli

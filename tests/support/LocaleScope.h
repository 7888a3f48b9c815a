#pragma once
// Sets the locale variables that choose the UI language for one test and
// restores them afterwards.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarvo {

#ifdef _WIN32
// The C runtime's form of the POSIX calls; an empty value removes the variable.
inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif

class CLocaleScope {
 public:
  // lang: LANG's value, the other variables unset; null leaves all unset.
  explicit CLocaleScope(const char* lang) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      m_Saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    if (lang) setenv("LANG", lang, 1);
  }
  ~CLocaleScope() {
    for (const auto& [name, value] : m_Saved) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> m_Saved;
};

}  // namespace zarvo

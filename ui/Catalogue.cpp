#include "ui/Catalogue.h"

#include <unordered_map>
#include <vector>

#include "ui/Texts.h"

namespace zarvo {

extern const CatalogueTable kCatalogue_zh_CN;

namespace {

bool IsNameStart(char c) { return c >= 'a' && c <= 'z'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where a placeholder starts at text[at] ('{'), its length with the braces; 0 if none.
std::size_t PlaceholderAt(std::string_view text, std::size_t at) {
  if (text[at] != '{' || at + 2 >= text.size() || !IsNameStart(text[at + 1])) return 0;
  std::size_t end = at + 2;
  while (end < text.size() && IsNameChar(text[end])) ++end;
  return end < text.size() && text[end] == '}' ? end + 1 - at : 0;
}

// The languages with a catalogue. Another language: its .po file in po/, its
// table in ui/CMakeLists.txt, a row here, and its locales in LanguageOfLocale.
struct Language {
  unsigned id;
  const CatalogueTable& table;
};
const Language kLanguages[] = {{kLanguageChinesePrc, kCatalogue_zh_CN}};

using Index = std::unordered_map<std::string_view, std::string_view>;

// Built once; the tables never change while the program runs.
const Index* IndexOf(unsigned language) {
  static const std::vector<Index> indices = [] {
    std::vector<Index> all;
    for (const Language& l : kLanguages) {
      Index& index = all.emplace_back();
      for (const CatalogueEntry& entry : l.table.entries)
        if (!entry.fuzzy && !entry.translation.empty()) index.emplace(entry.message, entry.translation);
    }
    return all;
  }();
  for (std::size_t i = 0; i < std::size(kLanguages); ++i)
    if (kLanguages[i].id == language) return &indices[i];
  return nullptr;
}

std::string_view Translation(std::string_view message) {
  const Index* index = IndexOf(UiLanguage());
  if (!index) return message;
  const auto found = index->find(message);
  return found == index->end() ? message : found->second;
}

}  // namespace

std::span<const CatalogueEntry> CatalogueOf(unsigned language) {
  for (const Language& l : kLanguages)
    if (l.id == language) return l.table.entries;
  return {};
}

std::string FillPlaceholders(std::string_view text, std::initializer_list<TrArg> args) {
  return FillPlaceholders(text, std::span<const TrArg>(args.begin(), args.size()));
}

std::string FillPlaceholders(std::string_view text, std::span<const TrArg> args) {
  std::string filled;
  filled.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = PlaceholderAt(text, i)) {
      const std::string_view name = text.substr(i + 1, length - 2);
      const TrArg* arg = nullptr;
      for (const TrArg& a : args)
        if (a.name == name) arg = &a;
      filled += arg ? std::string_view(arg->value) : text.substr(i, length);
      i += length;
    } else {
      filled += text[i++];
    }
  }
  return filled;
}

std::set<std::string> PlaceholdersOf(std::string_view text) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (const std::size_t length = PlaceholderAt(text, i)) names.emplace(text.substr(i + 1, length - 2));
  return names;
}

std::string Tr(std::string_view message) { return std::string(Translation(message)); }

std::string Tr(std::string_view message, std::initializer_list<TrArg> args) {
  return FillPlaceholders(Translation(message), args);
}

std::string TrMessage::English() const { return FillPlaceholders(message, args); }

std::string TrMessage::Shown() const { return FillPlaceholders(Translation(message), args); }

}  // namespace zarvo

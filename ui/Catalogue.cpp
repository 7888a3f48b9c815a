#include "ui/Catalogue.h"

#include <unordered_map>
#include <vector>

#include "ui/Texts.h"

namespace zarvo {

extern const CatalogueTable kCatalogue_zh_CN;

namespace {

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

std::string Tr(std::string_view message) { return std::string(Translation(message)); }

std::string Tr(std::string_view message, std::initializer_list<TrArg> args) {
  return FillPlaceholders(Translation(message), args);
}

std::string Tr(const TrMessage& message) { return FillPlaceholders(Translation(message.message), message.args); }

}  // namespace zarvo

#pragma once
// One language's translations as the build compiles them in from its .po
// file (cmake/PoToCpp.cmake): message → translation, in the file's order.
#include <span>
#include <string_view>

namespace zarvo {

struct CatalogueEntry {
  std::string_view message;
  std::string_view translation;  // empty while untranslated
  bool fuzzy = false;            // a guess that waits for a translator
};

struct CatalogueTable {
  std::span<const CatalogueEntry> entries;
};

}  // namespace zarvo

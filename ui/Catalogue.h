#pragma once
// Our own texts (all but the string table's) in the user's language: the
// English message is the key, po/<language>.po holds its translations, and
// the build compiles them into the core. The language is LoadUiText's.
//
// A message names its variable parts, "{seconds} s left", so that a
// translation may put them in another order; Tr fills them in after the
// lookup. xgettext finds the messages by the names Tr and TrMark.
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/CatalogueTable.h"

namespace zarvo {

struct TrArg {
  std::string_view name;
  std::string value;
  bool operator==(const TrArg&) const = default;
};

// The message in the user's language, its placeholders filled in. A message
// without a translation stays English.
std::string Tr(std::string_view message);
std::string Tr(std::string_view message, std::initializer_list<TrArg> args);
// Marks a message for the catalogue where it is written down for a later Tr
// (tables of messages).
constexpr std::string_view TrMark(std::string_view message) { return message; }

// A message kept with its arguments until it is shown, so that one step of a
// run reads in the user's language in a window and in English, byte for
// byte the same in every language, in JSON and traces. `message` is written
// down with TrMark.
struct TrMessage {
  std::string_view message;
  std::vector<TrArg> args;
  std::string English() const;
  std::string Shown() const;  // in the user's language
  bool operator==(const TrMessage&) const = default;
};

// "{name}" replaced by the argument of that name; names without an argument
// stay as they are.
std::string FillPlaceholders(std::string_view text, std::initializer_list<TrArg> args);
std::string FillPlaceholders(std::string_view text, std::span<const TrArg> args);
// The names of the placeholders in a text.
std::set<std::string> PlaceholdersOf(std::string_view text);
// The catalogue compiled in for a language id (2052); empty for English.
std::span<const CatalogueEntry> CatalogueOf(unsigned language);

}  // namespace zarvo

#pragma once
// Our own texts (all but the string table's) in the user's language: the
// English message is the key, po/<language>.po holds its translations, and
// the build compiles them into the core. The language is LoadUiText's.
//
// A message names its variable parts, "{seconds} s left", so that a
// translation may put them in another order; Tr fills them in after the
// lookup. xgettext finds the messages by the names Tr and TrMark.
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/Message.h"
#include "ui/CatalogueTable.h"

namespace zarvo {

// The message in the user's language, its placeholders filled in. A message
// without a translation stays English.
std::string Tr(std::string_view message);
std::string Tr(std::string_view message, std::initializer_list<TrArg> args);
std::string Tr(const TrMessage& message);

// The catalogue compiled in for a language id (2052); empty for English.
std::span<const CatalogueEntry> CatalogueOf(unsigned language);

}  // namespace zarvo

#pragma once
// A text of ours with named variable parts, "{seconds} s left", kept as the
// English message and its values until a face shows it: English, byte for
// byte the same in every language, for JSON and traces; the catalogue's
// translation for people (Tr, ui/Catalogue.h). Every layer may say why
// something failed this way. xgettext finds the messages by the name TrMark.
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

struct TrArg {
  std::string_view name;
  std::string value;
  bool operator==(const TrArg&) const = default;
};

// Marks a message for the catalogue where it is written down for a later Tr
// (tables of messages, steps of a run).
constexpr std::string_view TrMark(std::string_view message) { return message; }

// `message` is written down with TrMark.
struct TrMessage {
  std::string_view message;
  std::vector<TrArg> args;
  std::string English() const;
  bool operator==(const TrMessage&) const = default;
};

// "{name}" replaced by the argument of that name; names without an argument
// stay as they are.
std::string FillPlaceholders(std::string_view text, std::initializer_list<TrArg> args);
std::string FillPlaceholders(std::string_view text, std::span<const TrArg> args);
// The names of the placeholders in a text.
std::set<std::string> PlaceholdersOf(std::string_view text);

}  // namespace zarvo

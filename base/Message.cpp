/*
 * Fills named placeholders in a text with argument values and collects the names a text uses. Both
 * jobs recognise a placeholder through the same scanner, so they agree on what counts as one.
 * Anything else, such as a lone brace, is copied through as ordinary text.
 */
#include "base/Message.h"

namespace zarvo {
namespace {

bool IsNameStart(char c) { return c >= 'a' && c <= 'z'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where a placeholder starts at text[at] ('{'), its length with the braces; 0 if none.
std::size_t PlaceholderAt(std::string_view text, std::size_t at) {
  // The shortest placeholder, "{a}", takes three characters, so at + 2 must still lie inside the
  // text.
  if (text[at] != '{' || at + 2 >= text.size() || !IsNameStart(text[at + 1])) return 0;
  std::size_t end = at + 2;
  while (end < text.size() && IsNameChar(text[end])) ++end;
  // For "{ab}" at 0, end stops at 3 and the length is 4.
  return end < text.size() && text[end] == '}' ? end + 1 - at : 0;
}

}  // namespace

std::string FillPlaceholders(std::string_view text, std::initializer_list<TrArg> args) {
  return FillPlaceholders(text, std::span<const TrArg>(args.begin(), args.size()));
}

std::string FillPlaceholders(std::string_view text, std::span<const TrArg> args) {
  std::string filled;
  filled.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The scan moves on in text alone, so braces inside an inserted value stay literal.
    if (const std::size_t length = PlaceholderAt(text, i)) {
      const std::string_view name = text.substr(i + 1, length - 2);
      const TrArg* arg = nullptr;
      // Without a break, the last argument of a repeated name wins.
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

std::string TrMessage::English() const { return FillPlaceholders(message, args); }

}  // namespace zarvo

#include "web/PageMessages.h"

#include <cstdlib>
#include <cstring>

namespace zarvo {

std::string MessageText(const nlohmann::json& message) {
  // A text that is not UTF-8 (a file name, a system's reason) must not end
  // the module: its bad bytes become U+FFFD.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

char* GiveToPage(const nlohmann::json& message) {
  const std::string text = MessageText(message);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

nlohmann::json TakeFromPage(char* text) {
  if (!text) return nullptr;
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  std::free(text);
  if (message.is_discarded()) return nullptr;
  return message;
}

}  // namespace zarvo

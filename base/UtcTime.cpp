/*
 * Formats the system clock's time as UTC text.
 */
#include "base/UtcTime.h"

#include <ctime>

namespace zarvo {

std::string UtcNowText() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  // The two variants take their arguments in opposite order.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace zarvo

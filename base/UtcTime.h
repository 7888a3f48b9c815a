#pragma once
// The wall clock's time as a record written for people and programs reads
// it: UTC, to the second, 2027-01-03T19:30:05Z.
#include <string>

namespace zarvo {

std::string UtcNowText();

}  // namespace zarvo

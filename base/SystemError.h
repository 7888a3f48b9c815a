#pragma once
// The system's own words for a failure, for the reasons the tool shows.
#include <string>

namespace zarvo {

#ifdef _WIN32
// The message for a Windows error code, in UTF-8, without its line end and
// final full stop (it is followed by more of the sentence).
std::string SystemErrorReason(unsigned long code);
#endif

}  // namespace zarvo

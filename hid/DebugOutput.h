#pragma once
// The diagnostic lines ("m_DevicePath:%s\n", "recv() failed ...") go to a sink
// that is silent by default. ZARVO_DEBUG=1 in the environment or a front end's
// --verbose turns on standard error.
#include <functional>
#include <string>

namespace zarvo {

void DebugOutput(const std::string& line);
void SetDebugEnabled(bool enabled);
bool DebugEnabled();

}  // namespace zarvo

#pragma once
// The diagnostic lines ("m_DevicePath:%s\n", "recv() failed ...") go to a sink
// that is silent by default. ZARVO_DEBUG=1 in the environment or a front end's
// --verbose turns on standard error. On Windows every line also goes to the
// debugger output, always: the window program has no standard error to show.
// Each line ends with its own line break; one is added when it lacks it.
#include <functional>
#include <string>

namespace zarvo {

void DebugOutput(const std::string& line);
void SetDebugEnabled(bool enabled);
bool DebugEnabled();

#ifdef _WIN32
// Sees each line as it is handed to OutputDebugStringW, for tests; an empty
// function takes the hook away.
void SetDebugSinkForTest(std::function<void(const std::wstring&)> sink);
#endif

}  // namespace zarvo

#pragma once
// Our own words for what the window asks and notes beside a run (the
// question before a close stops a run, the one before a switch for an image
// of another product code, the wait for the loader, bytes that are not
// written), in the user's language. Same language rule as LoadUiText.
#include <cstdint>
#include <string>

namespace zarvo {

// Asked before a close stops a run that changes the controller.
std::string LoadStopQuestion();

// Asked before a controller in application mode is switched for an image
// made for imageCode while its loader usually reports usualCode.
std::string UsualCodeQuestion(std::uint32_t imageCode, std::uint32_t usualCode);

// What the window shows while it waits for the controller in its loader.
std::string WaitingForLoaderText(unsigned secondsLeft);

// A file with count bytes after its image ("Open" tells it; only the image
// is written).
std::string BytesAfterImageNotice(std::uint64_t count);

}  // namespace zarvo

#include "ui/QuestionTexts.h"

#include "ui/Catalogue.h"
#include "wire/HexText.h"

namespace zarvo {

std::string LoadStopQuestion() {
  return Tr("The firmware is being written. Stop now? The controller will stay in its update mode and the same update "
            "can be run again.");
}

std::string UsualCodeQuestion(std::uint32_t imageCode, std::uint32_t usualCode) {
  return Tr("This firmware image is made for product {image}, but the update mode of this controller usually reports "
            "{usual}.\n\nSome controllers report another code. The update mode checks it itself: if it does not "
            "match, nothing is written and the controller stays in its update mode.\n\nSwitch the controller to its "
            "update mode and write this image?",
            {{"image", Hex(imageCode, 4)}, {"usual", Hex(usualCode, 4)}});
}

std::string WaitingForLoaderText(unsigned secondsLeft) {
  return Tr("waiting for the controller in its update mode, {seconds} s left", {{"seconds", std::to_string(secondsLeft)}});
}

std::string BytesAfterImageNotice(std::uint64_t count) {
  // Two messages rather than plural forms: the two languages need no more.
  if (count == 1) return Tr("1 byte after the image is not written.");
  return Tr("{count} bytes after the image are not written.", {{"count", std::to_string(count)}});
}

}  // namespace zarvo

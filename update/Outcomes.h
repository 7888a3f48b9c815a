#pragma once
// What a failed exchange means for the run: its end and a reason that says
// what the controller did ("the loader refused chunk 0 at 0x08014000 (status
// 0x00EE)", "no answer to chunk 12 at 0x08014228").
#include <string>

#include "protocol/CommandFrame.h"
#include "update/UpdateListener.h"

namespace zarvo {

// what: the step in words, "chunk 12 at 0x08014228", "the erase of ...";
// step: the same as the first link of the result's chain ("writing chunk 12
// at 0x08014228"), when it reads better than `what` there.
RunResult FailedExchange(const CommandOutcome& outcome, const std::string& what, const std::string& step = {});

}  // namespace zarvo

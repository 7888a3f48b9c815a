#pragma once
// What a failed exchange means for the run: its end and a reason that says
// what the controller did ("the loader refused chunk 0 at 0x08014000 (status
// 0x00EE)", "no answer to chunk 12 at 0x08014228").
#include <optional>
#include <string>

#include "protocol/CommandFrame.h"
#include "ui/Catalogue.h"
#include "update/UpdateListener.h"

namespace zarvo {

// what: the step, "chunk 12 at 0x08014228", "the erase of ...";
// step: the same as the first link of the result's chain ("writing chunk 12
// at 0x08014228"), when it reads better than `what` there.
RunResult FailedExchange(const CommandOutcome& outcome, const TrMessage& what,
                         const std::optional<TrMessage>& step = std::nullopt);

// An end that one step says all of: its English is the reason, and the step
// is the chain that the failure box shows in the user's language.
RunResult EndedBy(RunEnd end, TrMessage why);

// An image refused: why is the step; the reason is "image refused: " and its
// English.
RunResult ImageRefused(ImageRefusal refusal, TrMessage why);

// A run that an exception broke off, what: what the exception said. The
// message is the one every face tells a run broken off with.
TrMessage BrokeOffMessage(const std::string& what);
RunResult BrokenOff(const std::string& what);

}  // namespace zarvo

#include "update/Outcomes.h"

#include "wire/HexText.h"

namespace zarvo {

RunResult FailedExchange(const CommandOutcome& outcome, const TrMessage& what, const std::optional<TrMessage>& step) {
  // The reason stays one English line (what scripts and traces read); the
  // chain keeps its steps as messages for the faces.
  const std::string said = what.English();
  RunResult result;
  TrMessage cause;
  switch (outcome.exchange) {
    case Exchange::Refused:
      result = {RunEnd::ControllerRefused, "the loader refused " + said + " (status " + Hex(outcome.status, 4) + ")"};
      cause = {TrMark("the loader refused it with status {status}"), {{"status", Hex(outcome.status, 4)}}};
      break;
    case Exchange::OtherCommand:
      result = {RunEnd::BadAnswer,
                "the loader answered " + said + " for another command (" + std::to_string(outcome.echo) + ")"};
      cause = {TrMark("the loader answered for another command ({command})"),
               {{"command", std::to_string(outcome.echo)}}};
      break;
    case Exchange::NotAFrame:
      result = {RunEnd::BadAnswer, "the controller answered " + said + " with a report that is no loader frame"};
      cause = {TrMark("the controller answered with a report that is no loader frame"), {}};
      break;
    case Exchange::Gone:
      result = {RunEnd::Gone, "the controller was unplugged during " + said};
      cause = {TrMark("the controller was unplugged"), {}};
      break;
    case Exchange::NotSent:
      result = {RunEnd::NoAnswer, "the system did not send " + said};
      cause = {TrMark("the system did not send it"), {}};
      break;
    case Exchange::Answered:
    case Exchange::NoAnswer:
      result = {RunEnd::NoAnswer, "no answer to " + said};
      cause = {TrMark("the controller did not answer"), {}};
      break;
  }
  result.chain = {step ? *step : what, std::move(cause)};
  result.systemReason = outcome.systemReason;
  return result;
}

RunResult ImageRefused(ImageRefusal refusal, TrMessage why) {
  RunResult result{RunEnd::ImageRefused, "image refused: " + why.English()};
  result.refusal = refusal;
  result.chain = {std::move(why)};
  return result;
}

RunResult EndedBy(RunEnd end, TrMessage why) {
  RunResult result{end, why.English()};
  result.chain = {std::move(why)};
  return result;
}

TrMessage BrokeOffMessage(const std::string& what) { return {TrMark("the run broke off: {reason}"), {{"reason", what}}}; }

RunResult BrokenOff(const std::string& what) { return EndedBy(RunEnd::BrokeOff, BrokeOffMessage(what)); }

}  // namespace zarvo

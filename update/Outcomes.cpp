#include "update/Outcomes.h"

#include "wire/HexText.h"

namespace zarvo {

RunResult FailedExchange(const CommandOutcome& outcome, const std::string& what, const std::string& step) {
  RunResult result;
  std::string cause;
  switch (outcome.exchange) {
    case Exchange::Refused:
      result = {RunEnd::ControllerRefused, "the loader refused " + what + " (status " + Hex(outcome.status, 4) + ")"};
      cause = "the loader refused it with status " + Hex(outcome.status, 4);
      break;
    case Exchange::OtherCommand:
      result = {RunEnd::BadAnswer,
                "the loader answered " + what + " for another command (" + std::to_string(outcome.echo) + ")"};
      cause = "the loader answered for another command (" + std::to_string(outcome.echo) + ")";
      break;
    case Exchange::NotAFrame:
      result = {RunEnd::BadAnswer, "the controller answered " + what + " with a report that is no loader frame"};
      cause = "the controller answered with a report that is no loader frame";
      break;
    case Exchange::Gone:
      result = {RunEnd::Gone, "the controller was unplugged during " + what};
      cause = "the controller was unplugged";
      break;
    case Exchange::NotSent:
      result = {RunEnd::NoAnswer, "the system did not send " + what};
      cause = "the system did not send it";
      break;
    case Exchange::Answered:
    case Exchange::NoAnswer:
      result = {RunEnd::NoAnswer, "no answer to " + what};
      cause = "the controller did not answer";
      break;
  }
  result.chain = {step.empty() ? what : step, cause};
  result.systemReason = outcome.systemReason;
  return result;
}

}  // namespace zarvo

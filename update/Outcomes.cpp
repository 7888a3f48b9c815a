#include "update/Outcomes.h"

#include "wire/HexText.h"

namespace zarvo {

RunResult FailedExchange(const CommandOutcome& outcome, const std::string& what) {
  switch (outcome.exchange) {
    case Exchange::Refused:
      return {RunEnd::ControllerRefused, "the loader refused " + what + " (status " + Hex(outcome.status, 4) + ")"};
    case Exchange::OtherCommand:
      return {RunEnd::BadAnswer,
              "the loader answered " + what + " for another command (" + std::to_string(outcome.echo) + ")"};
    case Exchange::NotAFrame:
      return {RunEnd::BadAnswer, "the controller answered " + what + " with a report that is no loader frame"};
    case Exchange::Gone:
      return {RunEnd::Gone, "the controller was unplugged during " + what};
    case Exchange::NotSent:
      return {RunEnd::NoAnswer, "the system did not send " + what};
    case Exchange::Answered:
    case Exchange::NoAnswer:
      break;
  }
  return {RunEnd::NoAnswer, "no answer to " + what};
}

}  // namespace zarvo

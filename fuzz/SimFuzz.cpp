// Fuzzes the simulated controller's reading of the reports written to it:
// reports of any length and content, in each role it takes (application mode
// of every family, the standard loaders, the UFW loader), handed in through
// the door the bus itself uses (CSimDeviceServer), so that shapes the bus would
// refuse reach the controller too. A report that makes it leave (a switch
// request, a finish) takes it off the link and back in the role it was heading
// for, so the reports after it reach that role.
//
// Input: byte 0 picks the family (byte / 2, modulo 5) and the role it starts
// in (odd: loader); then reports, each a length byte followed by that many
// bytes (the last one cut short where the input ends).
#include <algorithm>

#include "sim/SimDeviceServer.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  SimControllerConfig config;
  config.family = kSimFamilies[data[0] / 2 % std::size(kSimFamilies)];
  config.role = (data[0] & 1) ? SimRole::Loader : SimRole::Application;
  // Smaller memories than the defaults, still holding every address set and
  // the whole UFW head: a run then costs a fifth of the time, and the ends of
  // both memories are nearer for the fuzzer to reach.
  config.flashSize = 0x20000;
  config.ufwAreaSize = 0x4000;
  CSimDeviceServer server(config);
  Millis now = 0;
  server.Arrived(now);

  for (std::size_t at = 1; at < size;) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    const ByteSpan report(data + at + 1, length);
    at += 1 + length;

    const SimReaction reaction = server.Receive(report, now);
    // The next report arrives once the controller is free again.
    now += std::max<Millis>(reaction.busyMs, 1);
    if (reaction.departure) {
      now += reaction.departure->afterMs;
      server.Left(now);
      if (!reaction.departure->returns) break;
      now += reaction.departure->returnAfterMs;
      server.Arrived(now);
    }
  }
  // The log a person reads when a run goes wrong shows every report taken.
  server.Controller().DescribeLog();
  return 0;
}

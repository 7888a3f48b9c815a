#pragma once
// One simulated controller served without the simulated bus, for a test that
// carries its reports over another link (a fake hidraw node, say). The test
// keeps the time and the link: it hands in each output report the tool wrote,
// with the time it arrived, and carries out the reaction it gets back:
//
//   - each Output is sent to the tool atMs after the report arrived;
//   - busyMs: reports that arrive meanwhile wait until then;
//   - a Departure: the node goes afterMs later (call Left), and when it
//     returns, a new node comes returnAfterMs after that (call Arrived first,
//     then present it with the IDs VendorId() and ProductId() give).
//
// The controller is the same strict model the bus drives; this class only
// opens the doors that the bus uses from inside.
#include "sim/SimController.h"

namespace zarvo {

class CSimDeviceServer {
 public:
  explicit CSimDeviceServer(const SimControllerConfig& config);

  CSimController& Controller() { return m_Controller; }
  const CSimController& Controller() const { return m_Controller; }

  // The controller is on the link now, in the role it was heading for.
  // Call it at the first plug too.
  void Arrived(Millis now);
  // The controller takes one output report, report ID first, as written.
  SimReaction Receive(ByteSpan report, Millis now);
  // The controller has dropped off the link as its last reaction planned.
  void Left(Millis now);
  // The cable was pulled: the controller comes back in the role it had.
  void Unplugged(Millis now);

 private:
  CSimController m_Controller;
};

}  // namespace zarvo

#include "sim/SimDeviceServer.h"

namespace zarvo {

CSimDeviceServer::CSimDeviceServer(const SimControllerConfig& config) : m_Controller(config) {}

void CSimDeviceServer::Arrived(Millis now) { m_Controller.NoteArrived(now); }

SimReaction CSimDeviceServer::Receive(ByteSpan report, Millis now) { return m_Controller.HandleReport(report, now); }

void CSimDeviceServer::Left(Millis now) { m_Controller.NoteLeft(now, "left the link"); }

void CSimDeviceServer::Unplugged(Millis now) { m_Controller.NoteUnplugged(now); }

}  // namespace zarvo

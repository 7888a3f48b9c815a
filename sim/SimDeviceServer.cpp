#include "sim/SimDeviceServer.h"

namespace zarvo {

SimDeviceServer::SimDeviceServer(const SimControllerConfig& config) : m_Controller(config) {}

void SimDeviceServer::Arrived(Millis now) { m_Controller.NoteArrived(now); }

SimReaction SimDeviceServer::Receive(ByteSpan report, Millis now) { return m_Controller.HandleReport(report, now); }

void SimDeviceServer::Left(Millis now) { m_Controller.NoteLeft(now, "left the link"); }

void SimDeviceServer::Unplugged(Millis now) { m_Controller.NoteUnplugged(now); }

}  // namespace zarvo

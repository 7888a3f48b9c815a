#pragma once
// Controllers on fake hidraw nodes, for running the real Linux backend
// (hidapi and libudev) without hardware. umockdev presents the sysfs records,
// the udev events and the /dev nodes; this class plays the device end. It
// answers the hidraw ioctls, takes each output report the tool writes as one
// whole report, and hands out queued input reports one per read, as hidraw
// does; a byte stream would merge them.
//
// The process must run under umockdev's preload (umockdev-wrapper), with one
// instance per process. Objects of the tool that hold a node open must be gone
// before the instance is destroyed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace zarvo::test {

using HidReport = std::vector<std::uint8_t>;

// A vendor-defined interface with 64-byte input reports and output reports of
// outputSize bytes; when numbered, both carry reportId.
HidReport VendorReportDescriptor(bool numbered = false, std::uint8_t reportId = 0x01, std::uint8_t outputSize = 64);

struct HidrawController {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  HidReport reportDescriptor = VendorReportDescriptor();
  std::string product = "Zarvo test controller";
  std::string serial = "0001";
  // The node does not describe itself (HIDIOCGRDESCSIZE fails), so no hidraw
  // user, hidapi included, can open it.
  bool refuseDescriptor = false;
  // The hub port it sits on ("1-<port>"); 0: a port of its own. A replug
  // keeps it, as a controller that switches into its loader keeps its port.
  int port = 0;
};

class CUmockdevHidraw {
 public:
  // Answers to one output report; they are queued as input reports.
  using Responder = std::function<std::vector<HidReport>(const HidReport& output)>;

  CUmockdevHidraw();
  ~CUmockdevHidraw();
  CUmockdevHidraw(const CUmockdevHidraw&) = delete;
  CUmockdevHidraw& operator=(const CUmockdevHidraw&) = delete;

  // False when the process does not run under umockdev's preload.
  bool Active() const;
  // The testbed's folder ($UMOCKDEV_DIR).
  std::string RootDir() const;

  // Adds the controller's usb device, interface, hid device and hidraw node;
  // umockdev announces each with an "add" event, parents first. Returns the
  // node ("/dev/hidrawN"); node names are never reused.
  std::string Plug(const HidrawController& controller);
  // Announces "remove" for the node and its parents, children first, takes
  // them away and hangs the node up: the tool's reads and writes fail.
  void Unplug(const std::string& node);
  // The controller leaves and comes back with another identity on a new node,
  // as it does when it switches into its loader.
  std::string Replug(const std::string& node, std::uint16_t vendorId, std::uint16_t productId);

  // Queues one input report exactly as hidraw hands it to a reader: a
  // numbered report starts with its ID.
  void QueueInput(const std::string& node, HidReport report);
  // Runs on umockdev's emulation thread for every output report.
  void SetResponder(const std::string& node, Responder responder);
  // The output reports written so far, oldest first; they are taken away.
  std::vector<HidReport> TakeOutputs(const std::string& node);
  // Takes the oldest output report, waiting at most `timeout` for one.
  std::optional<HidReport> WaitForOutput(const std::string& node, std::chrono::milliseconds timeout);

 private:
  struct Node;
  struct Paths;

  std::shared_ptr<Node> Find(const std::string& node);
  void QueueLocked(Node& node, HidReport report);
  bool HandleIoctl(UMockdevIoctlClient* client);
  bool HandleRead(UMockdevIoctlClient* client);
  bool HandleWrite(UMockdevIoctlClient* client);
  void ClientConnected(UMockdevIoctlClient* client);

  static int OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static void OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);

  UMockdevTestbed* m_Testbed = nullptr;
  UMockdevIoctlBase* m_Handler = nullptr;
  int m_NextIndex = 0;
  std::mutex m_Lock;  // the nodes' queues; umockdev calls in from its own thread
  std::condition_variable m_OutputArrived;
  std::map<std::string, std::shared_ptr<Node>> m_Nodes;
};

}  // namespace zarvo::test

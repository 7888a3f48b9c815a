#include "support/UmockdevHidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zarvo::test {

namespace {

constexpr int kHidrawMajor = 241;

std::string Hex(const HidReport& bytes) {
  std::string out;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    out += pair;
  }
  return out;
}

// As the kernel writes the PRODUCT property: lower case, no padding.
std::string HexBare(unsigned value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string Hex4(std::uint16_t value, bool upper) {
  char text[5];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value);
  return text;
}

void Check(gboolean ok, GError* error, const std::string& what) {
  if (ok) return;
  std::string message = what + ": " + (error ? error->message : "failed");
  if (error) g_error_free(error);
  throw std::runtime_error(message);
}

}  // namespace

HidReport VendorReportDescriptor(bool numbered, std::uint8_t reportId, std::uint8_t outputSize) {
  HidReport descriptor = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
  };
  if (numbered) descriptor.insert(descriptor.end(), {0x85, reportId});  // Report ID
  descriptor.insert(descriptor.end(), {
                                          0x15, 0x00,        // Logical Minimum (0)
                                          0x26, 0xFF, 0x00,  // Logical Maximum (255)
                                          0x75, 0x08,        // Report Size (8)
                                          0x95, 0x40,        // Report Count (64)
                                          0x09, 0x01,        // Usage (1)
                                          0x81, 0x02,        // Input (Data, Variable, Absolute)
                                          0x95, outputSize,  // Report Count
                                          0x09, 0x01,        // Usage (1)
                                          0x91, 0x02,        // Output (Data, Variable, Absolute)
                                          0xC0,              // End Collection
                                      });
  return descriptor;
}

// The sysfs paths of one controller, parents first.
struct CUmockdevHidraw::Paths {
  std::string usb, interface, hid, hidraw;
};

struct CUmockdevHidraw::Node {
  HidrawController controller;
  Paths sys;
  int master = -1;  // the pty behind the node; one '\n' in it per queued report
  int peer = -1;    // our own descriptor on the node's side of the pty
  bool unplugged = false;
  std::deque<HidReport> inputs;
  std::deque<HidReport> outputs;
  Responder responder;
};

CUmockdevHidraw::CUmockdevHidraw() {
  // A session leader gets SIGHUP when a node's pty goes away on unplug.
  std::signal(SIGHUP, SIG_IGN);
  m_Testbed = umockdev_testbed_new();
  m_Handler = umockdev_ioctl_base_new();
  g_signal_connect(m_Handler, "handle-ioctl", G_CALLBACK(&CUmockdevHidraw::OnIoctl), this);
  g_signal_connect(m_Handler, "handle-read", G_CALLBACK(&CUmockdevHidraw::OnRead), this);
  g_signal_connect(m_Handler, "handle-write", G_CALLBACK(&CUmockdevHidraw::OnWrite), this);
  g_signal_connect(m_Handler, "client-connected", G_CALLBACK(&CUmockdevHidraw::OnClientConnected), this);
}

CUmockdevHidraw::~CUmockdevHidraw() {
  g_signal_handlers_disconnect_by_data(m_Handler, this);  // no more calls into a dying object
  for (auto& [name, node] : m_Nodes) {
    if (node->peer >= 0) close(node->peer);
  }
  g_object_unref(m_Testbed);  // closes the pty masters
  g_object_unref(m_Handler);
}

bool CUmockdevHidraw::Active() const { return umockdev_in_mock_environment(); }

std::string CUmockdevHidraw::RootDir() const {
  gchar* root = umockdev_testbed_get_root_dir(m_Testbed);
  std::string dir = root;
  g_free(root);
  return dir;
}

std::shared_ptr<CUmockdevHidraw::Node> CUmockdevHidraw::Find(const std::string& node) {
  std::lock_guard lock(m_Lock);
  auto it = m_Nodes.find(node);
  return it == m_Nodes.end() ? nullptr : it->second;
}

std::string CUmockdevHidraw::Plug(const HidrawController& controller) {
  const int index = m_NextIndex++;
  const std::string name = "hidraw" + std::to_string(index);
  const std::string node = "/dev/" + name;
  const int portNumber = controller.port != 0 ? controller.port : index + 1;
  const std::string port = std::to_string(portNumber);
  const std::string vid = Hex4(controller.vendorId, false);
  const std::string pid = Hex4(controller.productId, false);
  const std::string hidName = "0003:" + Hex4(controller.vendorId, true) + ":" + Hex4(controller.productId, true) +
                              "." + Hex4(static_cast<std::uint16_t>(index + 1), true);

  auto state = std::make_shared<Node>();
  state->controller = controller;
  state->controller.port = portNumber;
  state->sys.usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + port;
  state->sys.interface = state->sys.usb + "/1-" + port + ":1.0";
  state->sys.hid = state->sys.interface + "/" + hidName;
  state->sys.hidraw = state->sys.hid + "/hidraw/" + name;
  {
    std::lock_guard lock(m_Lock);
    m_Nodes[node] = state;
  }

  // The handler must be in place before the node appears: a tool may open it
  // as soon as the "add" event comes.
  GError* error = nullptr;
  Check(umockdev_testbed_attach_ioctl(m_Testbed, node.c_str(), m_Handler, &error), error, "attach " + node);

  const std::string records =
      "P: " + state->sys.usb + "\n"
      "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: PRODUCT=" + HexBare(controller.vendorId) + "/" +
      HexBare(controller.productId) + "/100\n"
      "E: BUSNUM=001\nE: DEVNUM=" + std::to_string(index + 1) + "\n"
      "A: idVendor=" + vid + "\nA: idProduct=" + pid + "\nA: bcdDevice=0100\n"
      "A: manufacturer=Zarvo\nA: product=" + controller.product + "\nA: serial=" + controller.serial + "\n"
      "\n"
      "P: " + state->sys.interface + "\n"
      "E: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nE: INTERFACE=3/0/0\n"
      "A: bInterfaceNumber=00\nA: bInterfaceClass=03\n"
      "\n"
      "P: " + state->sys.hid + "\n"
      "E: SUBSYSTEM=hid\n"
      "E: HID_ID=0003:0000" + Hex4(controller.vendorId, true) + ":0000" + Hex4(controller.productId, true) + "\n"
      "E: HID_NAME=Zarvo " + controller.product + "\nE: HID_UNIQ=" + controller.serial + "\n"
      "E: HID_PHYS=usb-0000:00:14.0-" + port + "/input0\n"
      "H: report_descriptor=" + Hex(controller.reportDescriptor) + "\n"
      "\n"
      "P: " + state->sys.hidraw + "\n"
      "E: SUBSYSTEM=hidraw\nE: DEVNAME=" + node + "\n"
      "E: MAJOR=" + std::to_string(kHidrawMajor) + "\nE: MINOR=" + std::to_string(index) + "\n"
      "A: dev=" + std::to_string(kHidrawMajor) + ":" + std::to_string(index) + "\n"
      "L: device=../../../" + hidName + "\n"
      "N: " + name + "\n";
  Check(umockdev_testbed_add_from_string(m_Testbed, records.c_str(), &error), error, "add " + node);

  // umockdev has announced each record with an "add" event as it went in.

  // The tool polls the pty behind the node, so each queued report puts one
  // '\n' in it. umockdev leaves the pty raw; in canonical mode every '\n' is
  // a line of its own, so one read takes exactly one marker. The fixture
  // takes markers and flushes them through a descriptor of its own on the
  // node's side (flushing from the master's side leaves them in place).
  const int master = umockdev_testbed_get_dev_fd(m_Testbed, node.c_str());
  if (master < 0) throw std::runtime_error("no pty behind " + node);
  fcntl(master, F_SETFD, FD_CLOEXEC);  // a tool in a child process must see the hang-up
  termios modes{};
  tcgetattr(master, &modes);
  modes.c_lflag |= ICANON;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG | IEXTEN);
  tcsetattr(master, TCSANOW, &modes);
  const int peer = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (peer < 0) throw std::runtime_error("cannot open the node's side of the pty behind " + node);
  {
    std::lock_guard lock(m_Lock);
    state->master = master;
    state->peer = peer;
  }
  return node;
}

void CUmockdevHidraw::Unplug(const std::string& node) {
  auto state = Find(node);
  int master = -1;
  {
    std::lock_guard lock(m_Lock);
    if (!state || state->unplugged) return;
    state->unplugged = true;
    state->inputs.clear();
    state->responder = nullptr;
    master = state->master;
    close(state->peer);
    state->peer = -1;
  }
  // The events need the records that they describe, so they go out first.
  const Paths& sys = state->sys;
  for (const std::string* path : {&sys.hidraw, &sys.hid, &sys.interface, &sys.usb}) {
    umockdev_testbed_uevent(m_Testbed, ("/sys" + *path).c_str(), "remove");
  }
  for (const std::string* path : {&sys.hidraw, &sys.hid, &sys.interface, &sys.usb}) {
    umockdev_testbed_remove_device(m_Testbed, ("/sys" + *path).c_str());
  }

  // Hang up: the pty's map entry goes first, then the master closes. The
  // testbed closes its record of the master at the end, so /dev/null takes
  // over the number instead of leaving it free for an unrelated descriptor.
  if (const char* pts = ptsname(master)) {
    std::string entry = pts;
    std::replace(entry.begin(), entry.end(), '/', '_');
    unlink((RootDir() + "/dev/.ptymap/" + entry).c_str());
  }
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  dup3(null, master, O_CLOEXEC);
  close(null);
}

std::string CUmockdevHidraw::Replug(const std::string& node, std::uint16_t vendorId, std::uint16_t productId) {
  auto state = Find(node);
  if (!state) throw std::runtime_error("no node " + node);
  HidrawController controller = state->controller;
  controller.vendorId = vendorId;
  controller.productId = productId;
  Unplug(node);
  return Plug(controller);
}

void CUmockdevHidraw::QueueLocked(Node& node, HidReport report) {
  if (node.unplugged) return;
  node.inputs.push_back(std::move(report));
  const char marker = '\n';
  if (write(node.master, &marker, 1) != 1) node.inputs.pop_back();
}

void CUmockdevHidraw::QueueInput(const std::string& node, HidReport report) {
  auto state = Find(node);
  if (!state) throw std::runtime_error("no node " + node);
  std::lock_guard lock(m_Lock);
  QueueLocked(*state, std::move(report));
}

void CUmockdevHidraw::SetResponder(const std::string& node, Responder responder) {
  auto state = Find(node);
  if (!state) throw std::runtime_error("no node " + node);
  std::lock_guard lock(m_Lock);
  state->responder = std::move(responder);
}

std::vector<HidReport> CUmockdevHidraw::TakeOutputs(const std::string& node) {
  auto state = Find(node);
  if (!state) return {};
  std::lock_guard lock(m_Lock);
  std::vector<HidReport> taken(state->outputs.begin(), state->outputs.end());
  state->outputs.clear();
  return taken;
}

std::optional<HidReport> CUmockdevHidraw::WaitForOutput(const std::string& node, std::chrono::milliseconds timeout) {
  auto state = Find(node);
  if (!state) return std::nullopt;
  std::unique_lock lock(m_Lock);
  if (!m_OutputArrived.wait_for(lock, timeout, [&] { return !state->outputs.empty(); })) return std::nullopt;
  HidReport report = std::move(state->outputs.front());
  state->outputs.pop_front();
  return report;
}

// --- the device end, on umockdev's emulation thread ---

void CUmockdevHidraw::ClientConnected(UMockdevIoctlClient* client) {
  auto state = Find(umockdev_ioctl_client_get_devnode(client));
  if (!state) return;
  std::lock_guard lock(m_Lock);
  // hidraw starts every open with an empty queue.
  state->inputs.clear();
  if (!state->unplugged) tcflush(state->peer, TCIFLUSH);
}

bool CUmockdevHidraw::HandleIoctl(UMockdevIoctlClient* client) {
  auto state = Find(umockdev_ioctl_client_get_devnode(client));
  if (!state) return false;
  HidrawController controller;
  bool unplugged = false;
  {
    std::lock_guard lock(m_Lock);
    controller = state->controller;
    unplugged = state->unplugged;
  }
  const gulong request = umockdev_ioctl_client_get_request(client);
  if (request != HIDIOCGRDESCSIZE && request != HIDIOCGRDESC && request != HIDIOCGRAWINFO) return false;
  if (unplugged) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  if (controller.refuseDescriptor && request != HIDIOCGRAWINFO) {
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return true;
  }

  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  UMockdevIoctlData* data = nullptr;
  if (request == HIDIOCGRDESCSIZE) {
    data = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
    if (data) {
      const int size = static_cast<int>(controller.reportDescriptor.size());
      std::memcpy(data->data, &size, sizeof size);
    }
  } else if (request == HIDIOCGRDESC) {
    data = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), &error);
    if (data) {
      auto* descriptor = reinterpret_cast<hidraw_report_descriptor*>(data->data);
      const std::size_t size = std::min<std::size_t>(descriptor->size, controller.reportDescriptor.size());
      std::memcpy(descriptor->value, controller.reportDescriptor.data(), size);
    }
  } else {
    data = umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_devinfo), &error);
    if (data) {
      auto* info = reinterpret_cast<hidraw_devinfo*>(data->data);
      info->bustype = BUS_USB;
      info->vendor = static_cast<__s16>(controller.vendorId);
      info->product = static_cast<__s16>(controller.productId);
    }
  }
  if (error) g_error_free(error);
  umockdev_ioctl_client_complete(client, data ? 0 : -1, data ? 0 : EFAULT);
  if (data) g_object_unref(data);
  return true;
}

bool CUmockdevHidraw::HandleRead(UMockdevIoctlClient* client) {
  auto state = Find(umockdev_ioctl_client_get_devnode(client));
  if (!state) return false;
  HidReport report;
  {
    std::lock_guard lock(m_Lock);
    if (state->unplugged || state->inputs.empty()) {
      // Real hidraw would block on an empty queue; the tool only reads after
      // poll() has seen a marker, so this answers only strays.
      umockdev_ioctl_client_complete(client, -1, state->unplugged ? ENODEV : EAGAIN);
      return true;
    }
    report = std::move(state->inputs.front());
    state->inputs.pop_front();
    // Its marker goes with it, so that poll() keeps telling the truth.
    char marker = 0;
    if (read(state->peer, &marker, 1) != 1) std::fprintf(stderr, "UmockdevHidraw: %s lost a marker\n", state->sys.hidraw.c_str());
  }
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(arg->data_len), report.size());
  umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<gint>(size));
  umockdev_ioctl_client_complete(client, static_cast<glong>(size), 0);
  return true;
}

bool CUmockdevHidraw::HandleWrite(UMockdevIoctlClient* client) {
  auto state = Find(umockdev_ioctl_client_get_devnode(client));
  if (!state) return false;
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  HidReport output(arg->data, arg->data + arg->data_len);
  Responder responder;
  {
    std::lock_guard lock(m_Lock);
    if (state->unplugged) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return true;
    }
    state->outputs.push_back(output);
    responder = state->responder;
  }
  m_OutputArrived.notify_all();
  if (responder) {
    std::vector<HidReport> answers = responder(output);
    std::lock_guard lock(m_Lock);
    for (HidReport& answer : answers) QueueLocked(*state, std::move(answer));
  }
  umockdev_ioctl_client_complete(client, static_cast<glong>(output.size()), 0);
  return true;
}

int CUmockdevHidraw::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<CUmockdevHidraw*>(self)->HandleIoctl(client);
}
int CUmockdevHidraw::OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<CUmockdevHidraw*>(self)->HandleRead(client);
}
int CUmockdevHidraw::OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<CUmockdevHidraw*>(self)->HandleWrite(client);
}
void CUmockdevHidraw::OnClientConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<CUmockdevHidraw*>(self)->ClientConnected(client);
}

}  // namespace zarvo::test

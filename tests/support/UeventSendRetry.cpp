// umockdev hands each uevent to every listening monitor as a datagram on a
// Unix socket of its own, and before its release 0.19.4 it aborts the whole
// test process when one listener's queue is full. That queue holds ten
// datagrams (net.unix.max_dgram_qlen), and every sysfs record of a plug or
// an unplug is one event, whatever the monitor's filter (libudev drops the
// ones of no interest after reading them): a swap puts out eight in a row,
// so a tool that reads its monitor a few milliseconds late while another
// controller restarts killed the test. A real netlink socket buffers far
// more and reports an overflow, which the backend handles.
//
// Linked into each test program that drives a testbed, this does what later
// umockdev releases do: a send to a testbed listener that finds its queue
// full is tried again after a short pause, for a bounded time, so that a
// listener that never reads still fails the test.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Far above any read the tool is late by; a monitor left unread for this
// long is a fault, and the send's failure then ends the test as before.
constexpr auto kGiveUpAfter = std::chrono::seconds(10);
constexpr auto kPause = std::chrono::milliseconds(1);

// Asked of the socket itself: umockdev names the listener in the message
// but leaves the name's length at 0.
bool ToTestbedListener(int socket) {
  const char* testbed = std::getenv("UMOCKDEV_DIR");
  sockaddr_un peer{};
  socklen_t length = sizeof(peer);
  if (!testbed || getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX)
    return false;
  const std::size_t prefix = std::strlen(testbed);
  return length > offsetof(sockaddr_un, sun_path) + prefix && std::strncmp(peer.sun_path, testbed, prefix) == 0;
}

}  // namespace

extern "C" ssize_t sendmsg(int socket, const msghdr* message, int flags) {
  using Sendmsg = ssize_t (*)(int, const msghdr*, int);
  static const auto real = reinterpret_cast<Sendmsg>(dlsym(RTLD_NEXT, "sendmsg"));
  ssize_t sent = real(socket, message, flags);
  if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return sent;
  const int error = errno;
  if (!ToTestbedListener(socket)) {
    errno = error;
    return sent;
  }
  const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
  do {
    std::this_thread::sleep_for(kPause);
    sent = real(socket, message, flags);
  } while (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && std::chrono::steady_clock::now() < giveUp);
  return sent;
}

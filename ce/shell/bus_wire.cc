/*
 * Moves requests and replies over packet sockets as fixed headers, with a request's payload
 * following in the same packet. The typed functions convert between structs and wire layout, while
 * WritePacket and ReadPacket do the transfer. Those two try the socket without blocking and leave
 * waiting to WaitReady, so the timeout works alike on blocking and non-blocking sockets. Incoming
 * sizes and operation codes are checked before the caller's struct is filled.
 */
#include "bus_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace ce::bus {

namespace {

// Copied to and from the packet byte for byte, so both ends must agree on the order and width of
// the fields. The two 32-bit fields come first, which puts the 64-bit ones at offset 8 without
// padding.
struct RequestHeader {
  std::uint32_t op;
  std::uint32_t message;
  std::uint64_t window;
  std::uint64_t wParam;
  std::int64_t lParam;
};

struct ReplyWire {
  std::uint32_t ok;
  // Fills the gap before the 64-bit value, so no uninitialised padding is sent.
  std::uint32_t reserved;
  std::int64_t value;
};

using SteadyClock = std::chrono::steady_clock;

// The deadline is fixed once, so a wait interrupted by signals resumes with the time left: 1000 ms
// interrupted after 300 goes on for about 700. Success may also mean a hangup or socket error,
// which the caller's next send or receive then reports.
IoResult WaitReady(int fd, short events, int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int left = -1;
    if (timeoutMs >= 0) {
      const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
    }
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, left);
    if (n > 0) return IoResult::kOk;
    if (n == 0) return IoResult::kTimeout;
    if (errno != EINTR) return IoResult::kError;
  }
}

// Writes the parts as one packet, without gathering them into one buffer first.
IoResult WritePacket(int fd, iovec* parts, std::size_t count, int timeoutMs) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += parts[i].iov_len;
  msghdr packet{};
  packet.msg_iov = parts;
  packet.msg_iovlen = count;
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a signal that would by default end
    // the process.
    const ssize_t n = sendmsg(fd, &packet, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(size)) return IoResult::kOk;
    if (n >= 0) return IoResult::kError;  // a packet socket writes all or nothing
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return IoResult::kClosed;
    if (errno != EAGAIN) return IoResult::kError;
    if (timeoutMs == 0) return IoResult::kFull;
    if (IoResult r = WaitReady(fd, POLLOUT, timeoutMs); r != IoResult::kOk) return r;
  }
}

// One packet of at most `capacity` bytes into `buffer`, which has room for one byte more; a
// longer packet is an error (and is consumed).
IoResult ReadPacket(int fd, char* buffer, std::size_t capacity, std::size_t& size, int timeoutMs) {
  for (;;) {
    if (timeoutMs != 0) {
      if (IoResult r = WaitReady(fd, POLLIN, timeoutMs); r != IoResult::kOk) return r;
    }
    // The extra byte reveals an oversized packet: a packet socket cuts off what doesn't fit, so a
    // read of exactly the capacity could not tell a full packet from a truncated one.
    const ssize_t n = recv(fd, buffer, capacity + 1, MSG_DONTWAIT);
    if (n == 0) return IoResult::kClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        if (timeoutMs == 0) return IoResult::kTimeout;
        // Readiness can be gone by the time of the read, for instance when another reader took the
        // packet, so it waits again.
        continue;
      }
      return errno == ECONNRESET ? IoResult::kClosed : IoResult::kError;
    }
    if (static_cast<std::size_t>(n) > capacity) return IoResult::kError;
    size = static_cast<std::size_t>(n);
    return IoResult::kOk;
  }
}

}  // namespace

IoResult WriteRequest(int fd, const Request& request, int timeoutMs) {
  if (request.payload.size() > kMaxPayload) return IoResult::kError;
  RequestHeader header{};
  header.op = static_cast<std::uint32_t>(request.op);
  header.message = request.message;
  header.window = request.window;
  header.wParam = request.wParam;
  header.lParam = request.lParam;
  iovec parts[2] = {{&header, sizeof header},
                    {const_cast<char*>(request.payload.data()), request.payload.size()}};
  return WritePacket(fd, parts, 2, timeoutMs);
}

IoResult ReadRequest(int fd, Request& request, int timeoutMs) {
  // Room for the largest request, made once for each thread that reads them and left
  // uninitialised: most requests are a few bytes.
  constexpr std::size_t kCapacity = sizeof(RequestHeader) + kMaxPayload;
  // The buffer is reused by the thread's next read, so the payload has to be copied out before
  // returning.
  thread_local const std::unique_ptr<char[]> buffer(new char[kCapacity + 1]);
  std::size_t size = 0;
  if (IoResult r = ReadPacket(fd, buffer.get(), kCapacity, size, timeoutMs); r != IoResult::kOk) return r;
  RequestHeader header{};
  if (size < sizeof header) return IoResult::kError;
  std::memcpy(&header, buffer.get(), sizeof header);
  // Accepts codes 1 to 5, which relies on the enum having no gaps. An operation added after
  // kScreenClaimed is refused until this upper bound is raised.
  if (header.op < static_cast<std::uint32_t>(Op::kPost) ||
      header.op > static_cast<std::uint32_t>(Op::kScreenClaimed))
    return IoResult::kError;
  request.op = static_cast<Op>(header.op);
  request.message = header.message;
  request.window = header.window;
  request.wParam = header.wParam;
  request.lParam = header.lParam;
  request.payload.assign(buffer.get() + sizeof header, size - sizeof header);
  return IoResult::kOk;
}

IoResult WriteReply(int fd, const Reply& reply, int timeoutMs) {
  ReplyWire wire{reply.ok ? 1u : 0u, 0, reply.value};
  iovec part{&wire, sizeof wire};
  return WritePacket(fd, &part, 1, timeoutMs);
}

IoResult ReadReply(int fd, Reply& reply, int timeoutMs) {
  char packet[sizeof(ReplyWire) + 1];
  std::size_t size = 0;
  if (IoResult r = ReadPacket(fd, packet, sizeof(ReplyWire), size, timeoutMs); r != IoResult::kOk) return r;
  ReplyWire wire{};
  // A reply has no variable part, so a shorter packet is malformed; ReadPacket has already refused
  // a longer one.
  if (size != sizeof wire) return IoResult::kError;
  std::memcpy(&wire, packet, sizeof wire);
  reply.ok = wire.ok != 0;
  reply.value = wire.value;
  return IoResult::kOk;
}

int ConnectTo(const std::string& socketPath, bool& full) {
  full = false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminator needs a byte too, so a path that exactly fills sun_path is refused.
  if (socketPath.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  // Being non-blocking, connect fails with EAGAIN on a full queue instead of waiting for room.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  // Read before close, which may change errno.
  full = errno == EAGAIN;
  close(fd);
  return -1;
}

}  // namespace ce::bus

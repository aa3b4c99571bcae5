// What travels over a device-bus connection. Connections are Unix sequenced-packet sockets:
// every request and every reply is one packet, so a packet is whole or not there at all and
// a writer that finds no room is told at once instead of leaving half a request behind.
//
// A connection carries either one send (one request, one reply, then the caller closes it)
// or, for the rest of its life, posts, broadcasts and screen pictures from one process, in
// the order they were written and without replies. Both ends run on the same host, so fields
// travel in host byte order.
#pragma once

#include <cstdint>
#include <string>

namespace ce::bus {

enum class Op : std::uint32_t {
  kPost = 1,
  kSend = 2,
  kBroadcast = 3,
  kScene = 4,          // the sender's windows as the device's screen draws them (payload)
  kScreenClaimed = 5,  // the sender has just taken the device's screen
};

struct Request {
  Op op = Op::kPost;
  std::uint64_t window = 0;
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::string payload;
};

struct Reply {
  bool ok = false;
  std::int64_t value = 0;  // the result of a sent message
};

// The largest payload a request carries; a larger one is refused by both ends.
constexpr std::size_t kMaxPayload = 96 * 1024;

enum class IoResult {
  kOk,
  kClosed,   // the other end has gone
  kTimeout,  // nothing within the time given
  kFull,     // no room for the packet now (written with timeoutMs 0)
  kError,    // a malformed packet, or the socket failed
};

// `timeoutMs` < 0: no limit; 0: do not wait at all. Time here is the host's real time: the
// peers are real processes.
IoResult WriteRequest(int fd, const Request& request, int timeoutMs);
IoResult ReadRequest(int fd, Request& request, int timeoutMs);
IoResult WriteReply(int fd, const Reply& reply, int timeoutMs);
IoResult ReadReply(int fd, Reply& reply, int timeoutMs);

// A connected, non-blocking packet socket to `socketPath`; -1 with `full` true when the
// listener's queue of connections is full (a process that does not run now), -1 with `full`
// false when nobody listens there. Never waits.
int ConnectTo(const std::string& socketPath, bool& full);

}  // namespace ce::bus

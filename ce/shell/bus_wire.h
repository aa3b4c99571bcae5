// What travels over a device-bus connection: one request from the caller, one reply from the
// serving process, then the connection closes. Only numbers and texts cross; both ends run
// on the same host, so fields travel in host byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ce::bus {

enum class Op : std::uint32_t { kFind = 1, kPost = 2, kSend = 3, kBroadcast = 4 };

struct Request {
  Op op = Op::kFind;
  std::uint64_t window = 0;
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::optional<std::u16string> className;
  std::optional<std::u16string> title;
};

struct Reply {
  bool ok = false;
  std::int64_t value = 0;  // the window found, or the result of a sent message
};

enum class IoResult { kOk, kClosed, kTimeout, kError };

// `timeoutMs` < 0: no limit. Time here is the host's real time: the peers are real processes.
IoResult WriteRequest(int fd, const Request& request, int timeoutMs);
IoResult ReadRequest(int fd, Request& request, int timeoutMs);
IoResult WriteReply(int fd, const Reply& reply, int timeoutMs);
IoResult ReadReply(int fd, Reply& reply, int timeoutMs);

}  // namespace ce::bus

#include "bus_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace ce::bus {

namespace {

// Longer texts than any window class or title are refused, so that a broken peer can't make
// the reader allocate at will.
constexpr std::uint32_t kMaxTextUnits = 4096;

struct RequestHeader {
  std::uint32_t op;
  std::uint32_t message;
  std::uint64_t window;
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint32_t hasClass;
  std::uint32_t classUnits;
  std::uint32_t hasTitle;
  std::uint32_t titleUnits;
};

struct ReplyWire {
  std::uint32_t ok;
  std::uint32_t reserved;
  std::int64_t value;
};

using SteadyClock = std::chrono::steady_clock;

int RemainingMs(SteadyClock::time_point deadline, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

IoResult WaitReady(int fd, short events, SteadyClock::time_point deadline, int timeoutMs) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, RemainingMs(deadline, timeoutMs));
    if (n > 0) return IoResult::kOk;
    if (n == 0) return IoResult::kTimeout;
    if (errno != EINTR) return IoResult::kError;
  }
}

IoResult WriteAll(int fd, const void* data, std::size_t size, int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (IoResult r = WaitReady(fd, POLLOUT, deadline, timeoutMs); r != IoResult::kOk) return r;
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == EPIPE || errno == ECONNRESET ? IoResult::kClosed : IoResult::kError;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return IoResult::kOk;
}

IoResult ReadAll(int fd, void* data, std::size_t size, int timeoutMs) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  char* p = static_cast<char*>(data);
  while (size > 0) {
    if (IoResult r = WaitReady(fd, POLLIN, deadline, timeoutMs); r != IoResult::kOk) return r;
    const ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
    if (n == 0) return IoResult::kClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? IoResult::kClosed : IoResult::kError;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return IoResult::kOk;
}

IoResult ReadText(int fd, std::uint32_t present, std::uint32_t units, int timeoutMs,
                  std::optional<std::u16string>& out) {
  out.reset();
  if (!present) return units == 0 ? IoResult::kOk : IoResult::kError;
  if (units > kMaxTextUnits) return IoResult::kError;
  std::u16string text(units, u'\0');
  if (IoResult r = ReadAll(fd, text.data(), units * sizeof(char16_t), timeoutMs); r != IoResult::kOk)
    return r;
  out = std::move(text);
  return IoResult::kOk;
}

}  // namespace

IoResult WriteRequest(int fd, const Request& request, int timeoutMs) {
  if ((request.className && request.className->size() > kMaxTextUnits) ||
      (request.title && request.title->size() > kMaxTextUnits))
    return IoResult::kError;
  RequestHeader header{};
  header.op = static_cast<std::uint32_t>(request.op);
  header.message = request.message;
  header.window = request.window;
  header.wParam = request.wParam;
  header.lParam = request.lParam;
  header.hasClass = request.className.has_value();
  header.classUnits = request.className ? static_cast<std::uint32_t>(request.className->size()) : 0;
  header.hasTitle = request.title.has_value();
  header.titleUnits = request.title ? static_cast<std::uint32_t>(request.title->size()) : 0;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const auto* text : {&request.className, &request.title}) {
    if (*text) bytes.append(reinterpret_cast<const char*>((*text)->data()), (*text)->size() * sizeof(char16_t));
  }
  return WriteAll(fd, bytes.data(), bytes.size(), timeoutMs);
}

IoResult ReadRequest(int fd, Request& request, int timeoutMs) {
  RequestHeader header{};
  if (IoResult r = ReadAll(fd, &header, sizeof header, timeoutMs); r != IoResult::kOk) return r;
  if (header.op < static_cast<std::uint32_t>(Op::kFind) ||
      header.op > static_cast<std::uint32_t>(Op::kBroadcast))
    return IoResult::kError;
  request.op = static_cast<Op>(header.op);
  request.message = header.message;
  request.window = header.window;
  request.wParam = header.wParam;
  request.lParam = header.lParam;
  if (IoResult r = ReadText(fd, header.hasClass, header.classUnits, timeoutMs, request.className);
      r != IoResult::kOk)
    return r;
  return ReadText(fd, header.hasTitle, header.titleUnits, timeoutMs, request.title);
}

IoResult WriteReply(int fd, const Reply& reply, int timeoutMs) {
  const ReplyWire wire{reply.ok ? 1u : 0u, 0, reply.value};
  return WriteAll(fd, &wire, sizeof wire, timeoutMs);
}

IoResult ReadReply(int fd, Reply& reply, int timeoutMs) {
  ReplyWire wire{};
  if (IoResult r = ReadAll(fd, &wire, sizeof wire, timeoutMs); r != IoResult::kOk) return r;
  reply.ok = wire.ok != 0;
  reply.value = wire.value;
  return IoResult::kOk;
}

}  // namespace ce::bus

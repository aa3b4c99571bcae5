/*
 * Provides loopback sockets for tests: a port that is held but refuses connections, and a base for
 * servers that handle one connection at a time on a thread of their own. Start runs the accept
 * loop, which hands each connection to Serve and closes it afterwards. The waits for a socket also
 * poll stopFd_, so Stop can interrupt them with one write and then join the thread. Nothing reads
 * that event back, so once stopped a server stays stopped.
 */
#include "test_support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

// The socket is bound but never listens, so a connection to the port is refused, and the port
// can't go to anyone else meanwhile.
ClosedLoopbackPort::ClosedLoopbackPort() {
  // Without SO_REUSEADDR: no other socket may bind the port while this one holds it.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot bind a port of 127.0.0.1");
  }
  port_ = ntohs(where.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() { ::close(fd_); }

std::string ClosedLoopbackPort::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

LoopbackServer::LoopbackServer(std::string address, std::uint16_t port)
    : address_(std::move(address)) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address_.c_str(), &parsed) != 1 ||
      (ntohl(parsed.s_addr) >> 24) != 127) {
    throw std::invalid_argument("test servers listen on loopback only: " + address_);
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr = parsed;
  where.sin_port = htons(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on " + address_ + ":" + std::to_string(port) +
                             ": errno " + std::to_string(error));
  }
  // When `port` is 0 the kernel has chosen one; this reads the real number back.
  socklen_t length = sizeof where;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&where), &length);
  port_ = ntohs(where.sin_port);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
}

// By now the derived part is gone, and with it its Serve. A derived class whose thread may still
// be running must call Stop in its own destructor.
LoopbackServer::~LoopbackServer() {
  Stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void LoopbackServer::Start() { thread_ = std::thread([this] { AcceptLoop(); }); }

// Does nothing when the thread was never started or has been joined, so calling it again is
// harmless. It must not be called from Serve, which would make the thread join itself.
void LoopbackServer::Stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  thread_.join();
}

bool LoopbackServer::WaitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A stop takes precedence over waiting data. Any event on `fd` counts as readable, hang-ups
    // and errors included; the caller's next recv tells them apart.
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

void LoopbackServer::AcceptLoop() {
  while (WaitReadable(listenFd_)) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The next client waits in the listen backlog until Serve returns. Serve must leave `fd` open,
    // since it is closed here.
    Serve(fd);
    ::close(fd);
  }
}

bool LoopbackServer::ReadRequest(int fd, std::string& request) {
  request.clear();
  std::size_t headEnd = std::string::npos;
  std::size_t wanted = 0;
  char chunk[4096];
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = request.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        headEnd += 4;
        std::string lower = request.substr(0, headEnd);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:", and strtoul skips the space after it. A
        // 60-byte head with a length of 5 gives 65 wanted bytes; without the header the request
        // ends with its head.
        wanted = headEnd + (at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10));
      }
    }
    if (headEnd != std::string::npos && request.size() >= wanted) return true;
    if (!WaitReadable(fd)) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    request.append(chunk, static_cast<std::size_t>(n));
  }
}

bool LoopbackServer::RequestLine(const std::string& request, std::string& method, std::string& path) {
  const std::string line = request.substr(0, request.find("\r\n"));
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || space == 0) return false;
  const std::size_t end = line.find(' ', space + 1);
  method = line.substr(0, space);
  // For "GET /a HTTP/1.1", `space` is 3 and `end` is 6, so the path is the 2 characters "/a".
  // Without a second space the path is the rest of the line.
  path = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  return !path.empty();
}

bool LoopbackServer::SendAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents) return false;
    // MSG_DONTWAIT keeps a full socket buffer from blocking where Stop couldn't interrupt; the
    // loop goes back to poll instead. MSG_NOSIGNAL makes a closed peer an error rather than a
    // SIGPIPE that would end the test.
    const ssize_t n =
        ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LoopbackServer::WaitForPeerClose(int fd) {
  char chunk[4096];
  while (WaitReadable(fd)) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A reset counts as a close too; false is left for a stop.
    if (n <= 0) return true;
  }
  return false;
}

void LoopbackServer::ArmReset(int fd) {
  // Lingering for zero seconds makes the later close send a reset instead of an orderly end.
  linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

}  // namespace testing_support

/*
 * Wraps the host's IPv4 socket calls, handing errno back through a pointer. Connect, Send and
 * Receive absorb EINTR themselves, so a signal doesn't reach the caller as a failure.
 */
#include "host_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ce::net::host {

namespace {

int Failed(int* error) {
  *error = errno;
  return -1;
}

}  // namespace

int OpenSocket(int type, int protocol, int* error) {
  // Setting close-on-exec at creation leaves no gap in which another thread's fork and exec could
  // inherit the descriptor.
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  return fd < 0 ? Failed(error) : fd;
}

int Connect(int fd, std::uint32_t addressNet, std::uint16_t portNet, int* error) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = portNet;
  where.sin_addr.s_addr = addressNet;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) return 0;
  if (errno != EINTR) return Failed(error);
  // An interrupted connect goes on by itself: wait for its outcome.
  pollfd waiting{fd, POLLOUT, 0};
  // The wait ends whether the connect succeeded or failed; SO_ERROR then tells which, 0 meaning
  // connected.
  while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
  }
  int result = 0;
  socklen_t length = sizeof result;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
  if (result == 0) return 0;
  *error = result;
  return -1;
}

long Send(int fd, const char* buffer, std::size_t length, int flags, int* error) {
  ssize_t sent;
  do {
    // Without MSG_NOSIGNAL, sending on a broken stream would raise SIGPIPE, which by default ends
    // the process; with it the call fails with EPIPE.
    sent = ::send(fd, buffer, length, flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? Failed(error) : static_cast<long>(sent);
}

long Receive(int fd, char* buffer, std::size_t length, int flags, int* error) {
  ssize_t received;
  do {
    received = ::recv(fd, buffer, length, flags);
  } while (received < 0 && errno == EINTR);
  return received < 0 ? Failed(error) : static_cast<long>(received);
}

void CloseSocket(int fd) { ::close(fd); }

}  // namespace ce::net::host

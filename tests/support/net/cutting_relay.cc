#include "test_support/cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace testing_support {

CuttingRelay::CuttingRelay(std::uint16_t backendPort, std::size_t cutEvery)
    : LoopbackServer("127.0.0.1", 0), backendPort_(backendPort), cutEvery_(cutEvery) {
  Start();
}

CuttingRelay::~CuttingRelay() { Stop(); }

std::string CuttingRelay::Url(const std::string& path) const {
  return "http://" + address() + ":" + std::to_string(port()) + path;
}

void CuttingRelay::Serve(int fd) {
  std::string request;
  if (!ReadRequest(fd, request)) return;
  ++connections_;
  const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (backend < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(backendPort_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(backend, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      SendAll(backend, request)) {
    std::size_t budget = cutEvery_;
    char chunk[65536];
    while (budget > 0 && WaitReadable(backend)) {
      const ssize_t n = ::recv(backend, chunk, std::min(sizeof chunk, budget), 0);
      if (n <= 0 || !SendAll(fd, std::string_view(chunk, static_cast<std::size_t>(n)))) break;
      relayed_ += static_cast<std::size_t>(n);
      budget -= static_cast<std::size_t>(n);
    }
  }
  ::close(backend);
}

}  // namespace testing_support

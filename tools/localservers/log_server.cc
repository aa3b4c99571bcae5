#include "log_server.h"

#include <stdexcept>

namespace localservers {

LogServer::LogServer(const std::string& address, std::uint16_t port, const std::filesystem::path& record)
    : LoopbackServer(address, port) {
  record_.open(record, std::ios::binary | std::ios::app);
  if (!record_) throw std::runtime_error("cannot write " + record.string());
  Start();
}

LogServer::~LogServer() { Stop(); }

void LogServer::Serve(int fd) {
  std::string request;
  if (!ReadRequest(fd, request)) return;
  // Recorded before the answer, so the entry is in the record once the handset has taken it
  // as sent.
  record_ << request.substr(0, request.find("\r\n")) << '\n' << std::flush;
  SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nSUCCESS\r\n");
}

}  // namespace localservers

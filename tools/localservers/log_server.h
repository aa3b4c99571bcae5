// The local log server: takes every entry of the handset's log report. Each connection's request
// line ("GET /gather.php?<entry> HTTP/1.0") is recorded, and the answer carries "SUCCESS", by
// which the handset deletes the entry from its queue.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/loopback_server.h"

namespace localservers {

class LogServer final : public testing_support::LoopbackServer {
 public:
  // Listens on `address` (127.x.y.z) and `port`; throws when it can't. Request lines go to
  // `record`, one a line, as their bytes came (the handset's ANSI code page).
  LogServer(const std::string& address, std::uint16_t port, const std::filesystem::path& record);
  ~LogServer() override;

 private:
  void Serve(int fd) override;

  std::ofstream record_;
};

}  // namespace localservers

// A link that drops: a relay on 127.0.0.1 that passes each connection on to a server of
// 127.0.0.1 and ends it once `cutEvery` bytes of the answer (head and body) have gone back
// through it. Counts the bytes it passed back, the bytes "over the air".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "test_support/loopback_server.h"

namespace testing_support {

class CuttingRelay final : public LoopbackServer {
 public:
  CuttingRelay(std::uint16_t backendPort, std::size_t cutEvery);
  ~CuttingRelay() override;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;
  std::size_t BytesRelayed() const { return relayed_.load(); }
  int Connections() const { return connections_.load(); }

 private:
  void Serve(int fd) override;

  const std::uint16_t backendPort_;
  const std::size_t cutEvery_;
  std::atomic<std::size_t> relayed_{0};
  std::atomic<int> connections_{0};
};

}  // namespace testing_support

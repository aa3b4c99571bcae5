// A TLS server on 127.0.0.1 for one test. It completes each handshake with the identity it
// was given and relays the connection, decrypted, to a plain server on loopback behind it
// (an HttpTestServer), which answers and records the requests as it does for http.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "test_support/loopback_server.h"
#include "test_support/test_certificates.h"

struct ssl_ctx_st;

namespace testing_support {

class TlsTestFront final : public LoopbackServer {
 public:
  TlsTestFront(const TlsIdentity& identity, std::uint16_t backendPort);
  ~TlsTestFront() override;

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;

  // Handshakes that completed, and those that didn't (the client refused the certificate).
  int Handshakes();
  int FailedHandshakes();
  // Waits (real time, up to `ms`) until `count` connections have been served to their end.
  bool WaitForEndedConnections(int count, int ms);
  // The bytes the clients sent after their handshakes, over all connections.
  std::size_t BytesFromClients();

 private:
  void Serve(int fd) override;
  void Relay(void* ssl, int fd);

  ssl_ctx_st* context_ = nullptr;
  const std::uint16_t backendPort_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int handshakes_ = 0;
  int failedHandshakes_ = 0;
  int endedConnections_ = 0;
  std::size_t bytesFromClients_ = 0;
};

}  // namespace testing_support

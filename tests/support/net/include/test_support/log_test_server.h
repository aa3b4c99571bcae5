// A log server on port 80 of a loopback address for one test. Each test uses its own
// palindromic address (127.x.x.127), which reads the same with its bytes reversed, so tests
// can run side by side.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "test_support/loopback_server.h"

namespace testing_support {

class LogTestServer final : public LoopbackServer {
 public:
  enum class Reply {
    kSuccess,  // "HTTP/1.0 200 OK" with "SUCCESS" in the body
    kOther,    // an answer without the word
    kSilent,   // closes the connection without answering
  };

  // The n-th connection gets replies[n]; the last reply repeats.
  LogTestServer(const std::string& address, std::vector<Reply> replies);
  ~LogTestServer() override;

  // The requests received, one per connection, as sent.
  std::vector<std::string> Requests();

 private:
  void Serve(int fd) override;

  std::mutex mutex_;
  std::vector<Reply> replies_;
  std::vector<std::string> requests_;
  std::size_t connections_ = 0;
};

}  // namespace testing_support

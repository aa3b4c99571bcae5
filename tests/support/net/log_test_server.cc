/*
 * Plays a scripted log server: the position of a connection selects its reply, and what it sent is
 * recorded under the same lock.
 */
#include "test_support/log_test_server.h"

namespace testing_support {

LogTestServer::LogTestServer(const std::string& address, std::vector<Reply> replies)
    : LoopbackServer(address, 80), replies_(std::move(replies)) {
  Start();
}

LogTestServer::~LogTestServer() { Stop(); }

std::vector<std::string> LogTestServer::Requests() {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

void LogTestServer::Serve(int fd) {
  std::string request;
  const bool complete = ReadRequest(fd, request);
  Reply reply;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded even when incomplete; such a connection also uses up its reply.
    requests_.push_back(request);
    // With {kOther, kSuccess}, connections 0, 1 and 2 get kOther, kSuccess, kSuccess. The empty
    // test keeps size() - 1 from wrapping.
    reply = replies_.empty() ? Reply::kSuccess
                             : replies_[std::min(connections_, replies_.size() - 1)];
    ++connections_;
  }
  if (!complete) return;
  switch (reply) {
    case Reply::kSuccess:
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nresult=SUCCESS\r\n");
      break;
    case Reply::kOther:
      SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nresult=FAIL\r\n");
      break;
    case Reply::kSilent:
      break;
  }
}

}  // namespace testing_support

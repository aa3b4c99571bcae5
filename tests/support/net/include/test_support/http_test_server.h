// An HTTP server on 127.0.0.1 for one test, told what to answer and recording what it was
// sent.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_support/loopback_server.h"

namespace testing_support {

struct HttpAnswer {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // extra header lines, without CR LF
  std::string body;
  // The Content-Length header: the body's size when unset, none when `noContentLength`.
  std::optional<unsigned long long> contentLength;
  bool noContentLength = false;
  // The server holds the connection without ever answering.
  bool neverAnswer = false;
  // Ends the connection with a reset after the body instead of an orderly close.
  bool resetAfterBody = false;
};

class HttpTestServer final : public LoopbackServer {
 public:
  // Every request gets `answer` until SetAnswer changes it.
  explicit HttpTestServer(HttpAnswer answer = {});
  ~HttpTestServer() override;

  void SetAnswer(HttpAnswer answer);
  // Requests for `path` (the request line's, e.g. "/cm/update.ini") get `answer` instead.
  void SetAnswerFor(const std::string& path, HttpAnswer answer);
  // From now on each request is answered with what `responder` makes of it (the request as
  // sent), called on the server's thread; SetAnswer and SetAnswerFor no longer count.
  void Respond(std::function<HttpAnswer(const std::string& request)> responder);
  // Called on the server's thread with the path of each request, before it is answered: what
  // a test does there has happened once the client has the answer.
  void BeforeAnswer(std::function<void(const std::string& path)> hook);
  // Called on the server's thread with the path of each request whose answer has a body, after
  // the head was sent and before the body: the client may already act on the head.
  void BeforeBody(std::function<void(const std::string& path)> hook);
  // The paths of the requests received so far, in order.
  std::vector<std::string> RequestedPaths();
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;

  // The requests received so far, each as sent (head and body).
  std::vector<std::string> Requests();
  // Waits (real time, up to `ms`) until `count` requests have arrived.
  bool WaitForRequests(std::size_t count, int ms);
  // Connections whose peer closed them while the server was holding them unanswered.
  int UnansweredClosedByPeer();
  // Waits (real time, up to `ms`) until UnansweredClosedByPeer reaches `count`.
  bool WaitUnansweredClosedByPeer(int count, int ms);

 private:
  void Serve(int fd) override;

  std::mutex mutex_;
  std::condition_variable changed_;
  HttpAnswer answer_;
  std::map<std::string, HttpAnswer> answers_;
  std::function<HttpAnswer(const std::string&)> responder_;
  std::function<void(const std::string&)> beforeAnswer_;
  std::function<void(const std::string&)> beforeBody_;
  std::vector<std::string> requests_;
  int unansweredClosed_ = 0;
};

}  // namespace testing_support

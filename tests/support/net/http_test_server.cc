#include "test_support/http_test_server.h"

#include <chrono>

namespace testing_support {

HttpTestServer::HttpTestServer(HttpAnswer answer)
    : LoopbackServer("127.0.0.1", 0), answer_(std::move(answer)) {
  // Comes last because Serve may run as soon as the thread exists, and it needs answer_ and the
  // mutex.
  Start();
}

// Joins the thread while the mutex, hooks and records that Serve uses still exist.
HttpTestServer::~HttpTestServer() { Stop(); }

void HttpTestServer::SetAnswer(HttpAnswer answer) {
  std::lock_guard<std::mutex> guard(mutex_);
  answer_ = std::move(answer);
}

void HttpTestServer::SetAnswerFor(const std::string& path, HttpAnswer answer) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The match is exact and includes a query: an entry for "/a" doesn't answer "/a?x=1".
  answers_[path] = std::move(answer);
}

void HttpTestServer::Respond(std::function<HttpAnswer(const std::string& request)> responder) {
  std::lock_guard<std::mutex> guard(mutex_);
  responder_ = std::move(responder);
}

void HttpTestServer::BeforeAnswer(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  // An empty function removes the hook, since Serve tests it before the call.
  beforeAnswer_ = std::move(hook);
}

void HttpTestServer::BeforeBody(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> guard(mutex_);
  beforeBody_ = std::move(hook);
}

namespace {
// The path of a request's first line ("GET /a/b HTTP/1.0"); empty when it has none.
std::string PathOf(const std::string& request) {
  // The result can be ignored: when the line has no path, `path` is still empty.
  std::string method, path;
  LoopbackServer::RequestLine(request, method, path);
  return path;
}
}  // namespace

std::vector<std::string> HttpTestServer::RequestedPaths() {
  std::lock_guard<std::mutex> guard(mutex_);
  std::vector<std::string> paths;
  // A request without a path adds an empty entry, so positions match those of Requests().
  for (const std::string& request : requests_) paths.push_back(PathOf(request));
  return paths;
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://" + address() + ":" + std::to_string(port()) + path;
}

std::vector<std::string> HttpTestServer::Requests() {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

int HttpTestServer::UnansweredClosedByPeer() {
  std::lock_guard<std::mutex> guard(mutex_);
  return unansweredClosed_;
}

bool HttpTestServer::WaitForRequests(std::size_t count, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before waiting, so requests that came earlier count too.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return requests_.size() >= count; });
}

bool HttpTestServer::WaitUnansweredClosedByPeer(int count, int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return unansweredClosed_ >= count; });
}

void HttpTestServer::Serve(int fd) {
  std::string request;
  if (!ReadRequest(fd, request)) return;
  HttpAnswer answer;
  std::function<void(const std::string&)> hook;
  std::function<void(const std::string&)> bodyHook;
  std::function<HttpAnswer(const std::string&)> responder;
  const std::string path = PathOf(request);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
    const auto it = answers_.find(path);
    answer = it == answers_.end() ? answer_ : it->second;
    hook = beforeAnswer_;
    bodyHook = beforeBody_;
    responder = responder_;
  }
  changed_.notify_all();
  if (responder) answer = responder(request);
  if (hook) hook(path);
  if (answer.neverAnswer) {
    if (WaitForPeerClose(fd)) {
      std::lock_guard<std::mutex> guard(mutex_);
      ++unansweredClosed_;
      changed_.notify_all();
    }
    return;
  }
  std::string head = "HTTP/1.0 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
  for (const std::string& line : answer.headers) head += line + "\r\n";
  if (!answer.noContentLength) {
    head += "Content-Length: " +
            std::to_string(answer.contentLength.value_or(answer.body.size())) + "\r\n";
  }
  head += "\r\n";
  if (!SendAll(fd, head)) return;
  if (bodyHook && !answer.body.empty()) bodyHook(path);
  if (SendAll(fd, answer.body) && answer.resetAfterBody) ArmReset(fd);
}

}  // namespace testing_support

// A file served the way a static-file server serves it, for HttpTestServer::Respond: ETag and
// Last-Modified on every answer; "Range: bytes=N-" answered 206 with the rest, unless If-Range
// names another validator (then 200 with the whole file); 416 for a start at or past the end.
// Options make it misbehave as servers and links do. Records what it was asked and sent.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "test_support/http_test_server.h"

namespace testing_support {

struct RangedFileOptions {
  std::size_t cutAfter = 0;           // each answer's body ends after this many bytes (0: never)
  bool honoursRanges = true;          // false: every request gets the whole file (200)
  bool rangesUnsatisfiable = false;   // every range request gets 416
  bool sendsEtag = true;
  bool sendsLastModified = true;
};

class RangedFile {
 public:
  RangedFile(std::string content, std::string etag, RangedFileOptions options = {});

  // The answer to `request` (as sent, head and body).
  HttpAnswer Answer(const std::string& request);
  // The file changes: new bytes, a new ETag and a later Last-Modified.
  void Replace(std::string content, std::string etag);
  void SetOptions(RangedFileOptions options);

  // Body bytes of every answer so far.
  std::size_t BodyBytesSent();
  // Each request's Range value ("" when it had none), in order.
  std::vector<std::string> Ranges();
  // Each request's If-Range value ("" when it had none), in order.
  std::vector<std::string> IfRanges();

 private:
  std::mutex mutex_;
  std::string content_;
  std::string etag_;
  std::string lastModified_;
  RangedFileOptions options_;
  std::size_t bodyBytes_ = 0;
  std::vector<std::string> ranges_;
  std::vector<std::string> ifRanges_;
};

// The value of header `name` (as the client spells it) in a request; "" when it has none.
std::string RequestHeader(const std::string& request, const std::string& name);

}  // namespace testing_support

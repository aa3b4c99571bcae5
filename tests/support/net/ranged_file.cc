/*
 * Answers HTTP requests for one file held in memory, so that tests can resume downloads, replace
 * the file between requests or cut an answer short. Answer records the Range and If-Range values
 * of each request, then gives the whole file, the part from an offset on, or a 416, as the options
 * say. One mutex guards content, options and records, because the test may change or read them
 * while a server thread is answering.
 */
#include "test_support/ranged_file.h"

#include <cstdlib>

namespace testing_support {

namespace {
constexpr const char* kModifiedTimes[] = {"Mon, 04 Jan 2027 10:00:00 GMT", "Mon, 04 Jan 2027 11:00:00 GMT"};
}  // namespace

std::string RequestHeader(const std::string& request, const std::string& name) {
  // The 2 keeps the line end of the last header, so the search for a value's end succeeds for that
  // one too. The name must match in case and be followed by a colon and one space.
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + 4 + name.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

RangedFile::RangedFile(std::string content, std::string etag, RangedFileOptions options)
    : content_(std::move(content)), etag_(std::move(etag)), lastModified_(kModifiedTimes[0]),
      options_(options) {}

void RangedFile::Replace(std::string content, std::string etag) {
  std::lock_guard<std::mutex> guard(mutex_);
  content_ = std::move(content);
  etag_ = std::move(etag);
  lastModified_ = kModifiedTimes[1];
}

void RangedFile::SetOptions(RangedFileOptions options) {
  std::lock_guard<std::mutex> guard(mutex_);
  options_ = options;
}

std::size_t RangedFile::BodyBytesSent() {
  std::lock_guard<std::mutex> guard(mutex_);
  return bodyBytes_;
}

std::vector<std::string> RangedFile::Ranges() {
  std::lock_guard<std::mutex> guard(mutex_);
  return ranges_;
}

std::vector<std::string> RangedFile::IfRanges() {
  std::lock_guard<std::mutex> guard(mutex_);
  return ifRanges_;
}

HttpAnswer RangedFile::Answer(const std::string& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  const std::string range = RequestHeader(request, "Range");
  const std::string ifRange = RequestHeader(request, "If-Range");
  ranges_.push_back(range);
  ifRanges_.push_back(ifRange);
  HttpAnswer answer;
  if (options_.sendsEtag) answer.headers.push_back("ETag: " + etag_);
  if (options_.sendsLastModified) answer.headers.push_back("Last-Modified: " + lastModified_);
  std::size_t start = 0;
  // Without If-Range a range is taken as it is. A validator from before Replace no longer matches,
  // so the client gets the new file from its start instead of a mix of both.
  const bool same = ifRange.empty() || ifRange == etag_ || ifRange == lastModified_;
  if (range.rfind("bytes=", 0) == 0 && options_.honoursRanges && same) {
    // Only the first number counts: for 1000 bytes, "bytes=100-" gives "bytes 100-999/1000". A
    // start of 1000 is already past the end and gives 416.
    start = std::strtoull(range.c_str() + 6, nullptr, 10);
    if (options_.rangesUnsatisfiable || start >= content_.size()) {
      answer.status = 416;
      answer.reason = "Range Not Satisfiable";
      answer.headers.push_back("Content-Range: bytes */" + std::to_string(content_.size()));
      return answer;
    }
    answer.status = 206;
    answer.reason = "Partial Content";
    answer.headers.push_back("Content-Range: bytes " + std::to_string(start) + "-" +
                             std::to_string(content_.size() - 1) + "/" +
                             std::to_string(content_.size()));
  }
  const std::size_t rest = content_.size() - start;
  answer.contentLength = rest;
  // The declared length stays that of the full rest: with 900 bytes left and cutAfter 300, the
  // answer promises 900 and carries 300. Zero means no cut.
  answer.body = content_.substr(start, options_.cutAfter ? std::min(options_.cutAfter, rest) : rest);
  bodyBytes_ += answer.body.size();
  return answer;
}

}  // namespace testing_support

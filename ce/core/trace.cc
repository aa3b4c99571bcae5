/*
 * Writes trace events as one JSON object per line. A TraceEvent looks up the environment's
 * TraceLog when built, gathers its fields as text through the Add calls, and hands the finished
 * object to Write in its destructor. When the log isn't enabled the event drops its pointer, and
 * the later steps do nothing. The log's mutex guards the file and the kept lines, so events from
 * several threads don't mix.
 */
#include "ce/trace.h"

#include <unistd.h>

#include <cstdlib>

#include "ce/env.h"
#include "ce/text.h"

namespace ce {

std::unique_ptr<TraceLog> TraceLog::Create(Env&) {
  const char* path = std::getenv("CE_TRACE");
  return std::make_unique<TraceLog>(path ? path : "");
}

TraceLog::TraceLog(const std::string& path) {
  if (!path.empty()) {
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) std::fprintf(stderr, "ce: trace file %s can't be opened; tracing is off\n", path.c_str());
  }
}

TraceLog::~TraceLog() {
  if (file_) std::fclose(file_);
}

std::vector<std::string> TraceLog::Lines() {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_;
}

void TraceLog::Write(const std::string& jsonObject) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (file_) {
    std::fputs(jsonObject.c_str(), file_);
    std::fputc('\n', file_);
    // Flushed after each line, so that a reader of the file sees an event as soon as it is
    // written.
    std::fflush(file_);
  }
  if (keepLines_) lines_.push_back(jsonObject);
}

std::string JsonQuote(std::string_view utf8) {
  std::string out = "\"";
  // Taking the bytes as unsigned keeps those of 0x80 and up, the parts of longer UTF-8 characters,
  // from turning negative and being escaped as control characters.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

TraceEvent::TraceEvent(std::string_view event) : log_(&CurrentEnv().Service<TraceLog>()) {
  if (!log_->Enabled()) {
    log_ = nullptr;
    return;
  }
  json_ = "{\"event\":" + JsonQuote(event) +
          ",\"t\":" + std::to_string(CurrentEnv().GetClock().NowMs()) +
          ",\"pid\":" + std::to_string(getpid());
}

TraceEvent::~TraceEvent() {
  if (log_) log_->Write(json_ + "}");
}

TraceEvent& TraceEvent::AddRaw(std::string_view key, const std::string& json) {
  if (log_) json_.append(",").append(JsonQuote(key)).append(":").append(json);
  return *this;
}

TraceEvent& TraceEvent::Add(std::string_view key, std::u16string_view text) {
  // Spares the conversion to UTF-8 when tracing is off; AddRaw would drop the result anyway.
  if (!log_) return *this;
  return AddRaw(key, JsonQuote(Utf16ToUtf8(std::u16string(text))));
}

TraceEvent& TraceEvent::Add(std::string_view key, std::string_view utf8) {
  if (!log_) return *this;
  return AddRaw(key, JsonQuote(utf8));
}

TraceEvent& TraceEvent::Add(std::string_view key, bool value) {
  return AddRaw(key, value ? "true" : "false");
}

}  // namespace ce

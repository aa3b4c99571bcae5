// The event trace: with CE_TRACE=FILE, one JSON object per line, flushed as it happens, for
// every event a tester needs (windows, texts, progress, dialogs, message boxes, processes,
// reboot and power requests, program exit). Every object carries "event", "t" (the clock's
// milliseconds) and "pid".
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ce {

class Env;

class TraceLog {
 public:
  // Appends to the file CE_TRACE names; disabled when it is unset or can't be opened.
  static std::unique_ptr<TraceLog> Create(Env& env);

  // `path` empty: the log writes nowhere but may keep lines in memory (see KeepLines).
  explicit TraceLog(const std::string& path);
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  bool Enabled() const { return file_ != nullptr || keepLines_; }
  // Tests read the events back with Lines().
  void KeepLines(bool keep) { keepLines_ = keep; }
  std::vector<std::string> Lines();

  // Writes one complete JSON object as a line; safe from any thread.
  void Write(const std::string& jsonObject);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool keepLines_ = false;
  std::vector<std::string> lines_;
};

// Builds one event and writes it to the current environment's trace when it goes out of
// scope. Cheap when tracing is off.
class TraceEvent {
 public:
  explicit TraceEvent(std::string_view event);
  ~TraceEvent();
  TraceEvent(const TraceEvent&) = delete;
  TraceEvent& operator=(const TraceEvent&) = delete;

  TraceEvent& Add(std::string_view key, std::u16string_view text);
  TraceEvent& Add(std::string_view key, std::string_view utf8);
  TraceEvent& Add(std::string_view key, const char* utf8) { return Add(key, std::string_view(utf8 ? utf8 : "")); }
  TraceEvent& Add(std::string_view key, const char16_t* text) { return Add(key, std::u16string_view(text ? text : u"")); }
  TraceEvent& Add(std::string_view key, bool value);
  template <class N, std::enable_if_t<std::is_integral_v<N> && !std::is_same_v<N, bool>, int> = 0>
  TraceEvent& Add(std::string_view key, N number) {
    // Nothing is formatted for a trace that is off.
    return log_ ? AddRaw(key, std::to_string(number)) : *this;
  }

 private:
  TraceEvent& AddRaw(std::string_view key, const std::string& json);
  TraceLog* log_;
  std::string json_;
};

// JSON string literal (with quotes) of UTF-8 text.
std::string JsonQuote(std::string_view utf8);

}  // namespace ce

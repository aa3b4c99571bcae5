#include "ceapp_options.h"

#include <charconv>
#include <cstring>

#include "ce/text.h"

namespace ceapp {

const char kUsage[] =
    "usage: ceapp --class CLASS [--title TITLE] [--on-close close|ignore|after:N|hang]\n"
    "             [--close-message NAME] [--record FILE] [-close | --close]\n";

namespace {

bool ParseOnClose(const std::string& text, Options& options) {
  if (text == "close") options.onClose = OnClose::kClose;
  else if (text == "ignore") options.onClose = OnClose::kIgnore;
  else if (text == "hang") options.onClose = OnClose::kHang;
  else if (text.rfind("after:", 0) == 0) {
    const char* begin = text.c_str() + 6;
    const char* end = text.c_str() + text.size();
    auto [ptr, err] = std::from_chars(begin, end, options.closeAfter);
    if (err != std::errc() || ptr != end || begin == end || options.closeAfter < 1) return false;
    options.onClose = OnClose::kAfter;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-close" || arg == "--close") {
      options.closeRunning = true;
    } else if (arg == "--class" && hasValue) {
      options.className = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--title" && hasValue) {
      options.title = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--on-close" && hasValue) {
      if (!ParseOnClose(argv[++i], options)) {
        error = std::string("bad --on-close value ") + argv[i];
        return false;
      }
    } else if (arg == "--close-message" && hasValue) {
      options.closeMessage = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--record" && hasValue) {
      options.recordPath = argv[++i];
    } else {
      error = "unknown or incomplete argument " + arg;
      return false;
    }
  }
  if (options.className.empty()) {
    error = "--class is required";
    return false;
  }
  return true;
}

}  // namespace ceapp

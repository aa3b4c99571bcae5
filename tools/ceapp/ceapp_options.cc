/*
 * Turns ceapp's arguments into an Options value, or refuses them with one message in error. A
 * single pass from left to right fills the options, and --class opens a window to which the window
 * options after it apply. Rules that span several options are checked only after that pass, so
 * they hold in whatever order the options came. On failure options may be partly filled, so a
 * caller can use it only after true.
 */
#include "ceapp_options.h"

#include <charconv>
#include <cstring>

#include "ce/text.h"

namespace ceapp {

const char kUsage[] =
    "usage: ceapp [--record FILE] WINDOW... [-close | --close] [-- ARGS...]\n"
    "       ceapp --program [--record FILE] [--run-ms N] [--copy FROM TO]... [--hang | --exit N]\n"
    "             [-- ARGS...]\n"
    "WINDOW: --class CLASS [--title TITLE] [--on-close close|ignore|after:N|hang]\n"
    "        [--close-message NAME [--on-close-message close|ignore|after:N|hang]]\n"
    "        [--record FILE]\n"
    "ARGS: the command line the stand-in was started with; recorded, and \"-close\" among them\n"
    "      asks the running window to close.\n";

namespace {

// The whole text has to be one decimal int of at least minimum: "3x" stops before the end, an
// overflow sets err, and "-1" parses but fails a minimum of 0. A number below the minimum has been
// written to out by then.
bool ParseNumber(const char* text, int& out, int minimum) {
  const char* end = text + std::strlen(text);
  auto [ptr, err] = std::from_chars(text, end, out);
  return err == std::errc() && ptr == end && text != end && out >= minimum;
}

}  // namespace

bool ParseOnClose(const std::string& text, CloseBehaviour& behaviour) {
  if (text == "close") behaviour.onClose = OnClose::kClose;
  else if (text == "ignore") behaviour.onClose = OnClose::kIgnore;
  else if (text == "hang") behaviour.onClose = OnClose::kHang;
  else if (text.rfind("after:", 0) == 0) {
    // The 6 skips "after:", so "after:3" gives closeAfter 3. A bad number returns before the kind
    // of behaviour is changed.
    if (!ParseNumber(text.c_str() + 6, behaviour.closeAfter, 1)) return false;
    behaviour.onClose = OnClose::kAfter;
  } else {
    return false;
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = why;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    // Looked up again for each argument, because push_back below can move the windows and leave an
    // older pointer dangling.
    WindowOptions* window = options.windows.empty() ? nullptr : &options.windows.back();
    const bool windowOption =
        arg == "--title" || arg == "--on-close" || arg == "--close-message" || arg == "--on-close-message";
    if (arg == "--") {
      options.received.assign(argv + i + 1, argv + argc);
      break;
    } else if (arg == "-close" || arg == "--close") {
      options.closeRunning = true;
    } else if (arg == "--class" && hasValue) {
      options.windows.push_back({});
      options.windows.back().className = ce::Utf8ToUtf16(argv[++i]);
    } else if (windowOption && !window) {
      return fail(arg + " belongs to a window: give --class first");
    } else if (arg == "--title" && hasValue) {
      window->title = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--on-close" && hasValue) {
      if (!ParseOnClose(argv[++i], window->onClose)) return fail(std::string("bad --on-close value ") + argv[i]);
    } else if (arg == "--on-close-message" && hasValue) {
      // A repeated option starts from a fresh behaviour, so closeAfter is 1 again unless after:N
      // sets it.
      window->onCloseMessage.emplace();
      if (!ParseOnClose(argv[++i], *window->onCloseMessage))
        return fail(std::string("bad --on-close-message value ") + argv[i]);
    } else if (arg == "--close-message" && hasValue) {
      window->closeMessage = ce::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--record" && hasValue) {
      (window ? window->recordPath : options.recordPath) = argv[++i];
    } else if (arg == "--program") {
      options.program = true;
    } else if (arg == "--run-ms" && hasValue) {
      if (!ParseNumber(argv[++i], options.runMs, 0)) return fail(std::string("bad --run-ms value ") + argv[i]);
    } else if (arg == "--copy" && i + 2 < argc) {
      options.copies.emplace_back(ce::Utf8ToUtf16(argv[i + 1]), ce::Utf8ToUtf16(argv[i + 2]));
      i += 2;
    } else if (arg == "--hang") {
      options.hang = true;
    } else if (arg == "--exit" && hasValue) {
      if (!ParseNumber(argv[++i], options.exitCode, 0)) return fail(std::string("bad --exit value ") + argv[i]);
    } else {
      // A known option whose value is missing ends here too, such as a final --class.
      return fail("unknown or incomplete argument " + arg);
    }
  }
  // Done before the --program check, so "--program -- -close" is refused as well.
  for (const std::string& arg : options.received) {
    if (arg == "-close") options.closeRunning = true;
  }
  if (options.program) {
    if (!options.windows.empty()) return fail("--program has no windows: leave out --class");
    if (options.closeRunning) return fail("--program has no window to close");
    return true;
  }
  if (options.windows.empty()) return fail("--class is required");
  for (const WindowOptions& window : options.windows) {
    if (!window.closeMessage && window.onCloseMessage)
      return fail("--on-close-message needs --close-message");
  }
  if (!options.copies.empty() || options.hang || options.runMs || options.exitCode)
    return fail("--run-ms, --copy, --hang and --exit need --program");
  return true;
}

}  // namespace ceapp

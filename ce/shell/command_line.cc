/*
 * Cuts a command line into arguments in one pass, gathering text in `current` until a blank
 * outside quotes or the end of the line closes the argument. A quote left open ends with the line.
 */
#include "ce/process.h"

namespace ce {

std::vector<std::u16string> SplitCommandLine(const std::u16string& commandLine) {
  std::vector<std::u16string> args;
  std::u16string current;
  bool inArgument = false;  // an argument has begun, even if it stays empty ("")
  bool quoted = false;
  const std::size_t size = commandLine.size();
  std::size_t i = 0;
  while (i < size) {
    const char16_t c = commandLine[i];
    if (c == u'\\') {
      std::size_t run = 0;
      while (i < size && commandLine[i] == u'\\') {
        ++run;
        ++i;
      }
      inArgument = true;
      if (i < size && commandLine[i] == u'"') {
        // Three backslashes and a quote give one backslash and a literal quote; two and a quote
        // give one backslash, and the next round takes the quote as opening or closing.
        current.append(run / 2, u'\\');
        if (run % 2 == 1) {
          current.push_back(u'"');
          ++i;
        }
      } else {
        // Device paths are full of backslashes; they stay as they are.
        current.append(run, u'\\');
      }
    } else if (c == u'"') {
      inArgument = true;
      // `"a""b"` gives a"b as one argument.
      if (quoted && i + 1 < size && commandLine[i + 1] == u'"') {
        current.push_back(u'"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied explicitly.
      current.clear();
      inArgument = false;
      ++i;
    } else {
      current.push_back(c);
      inArgument = true;
      ++i;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

}  // namespace ce

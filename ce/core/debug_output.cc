#include "ce/debug.h"

#include <cstdio>
#include <string>

#include "ce/text.h"
#include "ce/trace.h"

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  std::u16string line(text);
  while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
  ce::TraceEvent("debug_output").Add("text", std::u16string_view(line));
  // One call per line, so lines of several threads or processes don't interleave.
  const std::string utf8 = ce::Utf16ToUtf8(line) + "\n";
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

// libFuzzer target: the .reg reader on arbitrary files, and the writer on what they hold.
//
// The input is the file. What must hold for every input:
//  - the reader either gives edits or names a line of the file (0 for the file as a whole);
//  - the edits of a file it takes apply to an empty registry;
//  - what the writer makes of that registry reads back, and applied to another empty registry
//    is written out again to the same text (or the writer refuses a name it can't carry).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ce/registry.h"
#include "reg_file.h"
#include "test_support/temp_device.h"

namespace {

void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "reg_fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::TempDevice device;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<cedev::RegEdit> edits;
  cedev::RegFileError error;
  if (!cedev::ParseRegFile(bytes, 949, edits, error)) {
    const int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    if (error.line < 0 || error.line > lines || error.message.empty())
      Fail("a refusal names no line of the file", std::to_string(error.line) + ": " + error.message);
    return 0;
  }
  auto first = ce::NewMemoryRegistryStore();
  const cedev::RegEdit* failed = nullptr;
  if (cedev::ApplyRegEdits(*first, edits, &failed) != ERROR_SUCCESS)
    Fail("the edits of a file that reads do not apply", failed ? std::to_string(failed->line) : "?");

  std::string written, why;
  if (cedev::FormatRegFile(*first, nullptr, written, why) != ERROR_SUCCESS) return 0;
  std::vector<cedev::RegEdit> again;
  if (!cedev::ParseRegFile(written, 949, again, error))
    Fail("a written file does not read back", std::to_string(error.line) + ": " + error.message);
  auto second = ce::NewMemoryRegistryStore();
  if (cedev::ApplyRegEdits(*second, again, &failed) != ERROR_SUCCESS)
    Fail("a written file's edits do not apply", failed ? std::to_string(failed->line) : "?");
  std::string rewritten;
  if (cedev::FormatRegFile(*second, nullptr, rewritten, why) != ERROR_SUCCESS)
    Fail("a registry read back from a written file can't be written", why);
  if (rewritten != written) Fail("written, read back and written again, the text changed", written);
  return 0;
}

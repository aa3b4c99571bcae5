// libFuzzer target: what a resumed download takes from outside, a server's Content-Range and
// the record kept on the handset beside a part file (which a crash, a full storage or another
// program may have left in any state).
//
// The first byte chooses: bit 0 a record (else a Content-Range), bit 1 the record is also
// written as the device file of a part file and loaded (records only), bit 2 the part file
// beside it is one byte shorter than the record counts. The rest is the text.
//
// The text is a block of exactly its size (a Content-Range gets its terminator), and these
// must hold:
//  - a Content-Range taken has first <= last < total, and its canonical form reads the same;
//  - a record taken has a URL without line ends, a usable validator and held < total, and
//    what FormatResumeRecord writes of it reads back as the same record;
//  - Load continues a part file exactly when the record reads, names the URL asked for and
//    the part file holds what it counts; whenever it doesn't, nothing of it is left.
#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "net/partial_download.h"
#include "net/resume_record.h"
#include "test_support/temp_device.h"

namespace {

void Fail(const char* what, const std::string& text) {
  fprintf(stderr, "resume_fuzz: %s: %s\n", what, text.c_str());
  abort();
}

bool SameRecord(const CResumeRecord& a, const CResumeRecord& b) {
  return std::strcmp(a.url, b.url) == 0 && a.kind == b.kind && std::strcmp(a.validator, b.validator) == 0 &&
         a.total == b.total && a.held == b.held;
}

void CheckContentRange(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  CByteRange range;
  if (!ParseContentRange(copy.get(), range)) return;
  if (range.first > range.last || range.last >= range.total) Fail("range out of order", text);
  const std::string canonical = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                std::to_string(range.total);
  CByteRange again;
  if (!ParseContentRange(canonical.c_str(), again) || again.first != range.first || again.last != range.last ||
      again.total != range.total) {
    Fail("canonical form reads otherwise", text);
  }
}

void CheckRecord(const std::string& text, std::uint8_t mode, const testing_support::TempDevice& device) {
  auto copy = std::make_unique<char[]>(text.size());
  std::memcpy(copy.get(), text.data(), text.size());
  static CResumeRecord record;
  const BOOL parsed = ParseResumeRecord(copy.get(), static_cast<DWORD>(text.size()), record);
  if (parsed) {
    if (std::strpbrk(record.url, "\r\n") || !IsUsableValidator(record.validator, record.kind) ||
        record.held >= record.total) {
      Fail("record taken with unusable fields", text);
    }
    static char formatted[kResumeRecordCapacity];
    const DWORD length = FormatResumeRecord(record, formatted, sizeof formatted);
    static CResumeRecord again;
    if (length == 0 || !ParseResumeRecord(formatted, length, again) || !SameRecord(record, again)) {
      Fail("record does not read back", text);
    }
  }
  if ((mode & 2) == 0) return;
  device.WriteHostFile("Temp/f.zip.part-info", text);
  const std::size_t partSize = parsed ? record.held - ((mode & 4) && record.held > 0 ? 1 : 0) : 1;
  // Only the size matters to Load, so a sparse file stands for a large part.
  {
    std::ofstream part(device.Host("Temp/f.zip.part"), std::ios::binary | std::ios::trunc);
  }
  std::filesystem::resize_file(device.Host("Temp/f.zip.part"), partSize);
  const std::string url = parsed ? record.url : "http://127.0.0.1/f.zip";
  CPartialDownload partial;
  if (!partial.SetTarget("\\Temp\\f.zip")) Fail("target refused", text);
  const bool continued = partial.Load(url.c_str());
  const bool expected = parsed && partSize >= record.held;
  if (continued != expected) Fail(continued ? "continued what it should not" : "refused what it should continue", text);
  const bool left = std::filesystem::exists(device.Host("Temp/f.zip.part")) ||
                    std::filesystem::exists(device.Host("Temp/f.zip.part-info"));
  if (!continued && left) Fail("a refused part is left", text);
  partial.Discard();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::TempDevice device;
  static const bool folder = (std::filesystem::create_directories(device.Host("Temp")), true);
  (void)folder;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) {
    CheckRecord(text, mode, device);
  } else {
    CheckContentRange(text);
  }
  return 0;
}

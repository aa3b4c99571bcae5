// libFuzzer target: arbitrary bytes opened as an archive, every entry walked and read in the
// extraction's slices. Runs on one throw-away handset for the whole process; message boxes
// are answered at once (nobody watches).
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "ce/display.h"
#include "test_support/temp_device.h"
#include "test_support/zip_walk.h"
#include "zip/unzip_file.h"

namespace {

struct FuzzDevice {
  FuzzDevice() { device.env().Install<ce::Display>(ce::Display::MakeNone()); }
  testing_support::TempDevice device;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzDevice d;
  {
    std::ofstream out(d.device.Host("fuzz.zip"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Small limits keep a lying directory or a highly compressed entry from costing seconds.
  testing_support::WalkLimits limits;
  limits.entryBytes = 1 << 20;
  limits.totalBytes = 1 << 22;
  limits.entries = 2000;
  CUnzipFile reader;
  std::vector<testing_support::WalkedEntry> entries;
  testing_support::WalkArchive(reader, u"\\fuzz.zip", entries, limits);
  return 0;
}

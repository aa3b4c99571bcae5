// libFuzzer target: arbitrary bytes opened as an archive, every entry walked and read in the
// extraction's slices. Runs on one throw-away handset for the whole process; message boxes
// are answered at once (nobody watches).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ce/display.h"
#include "ce/env.h"
#include "test_support/zip_walk.h"
#include "zip/unzip_file.h"

namespace {

struct FuzzDevice {
  FuzzDevice() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brivaner-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    dir = pattern;
    std::filesystem::create_directories(dir / "fs");
    env = std::make_unique<ce::Env>(dir, ce::DeviceProperties{}, std::make_unique<ce::FakeClock>());
    env->Install<ce::Display>(ce::Display::MakeNone());
    scope = std::make_unique<ce::ScopedEnv>(*env);
  }
  ~FuzzDevice() {
    scope.reset();
    env.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::filesystem::path dir;
  std::unique_ptr<ce::Env> env;
  std::unique_ptr<ce::ScopedEnv> scope;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzDevice device;
  {
    std::ofstream out(device.dir / "fs" / "fuzz.zip", std::ios::binary | std::ios::trunc);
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

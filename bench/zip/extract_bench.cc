// Extracts one package with the program's extraction, for bench/zip/run.sh:
//   zip_extract_bench DEVICE_DIR PACKAGE [--progress]
// PACKAGE is the device path of the package (e.g. \pkg\package.zip); its entries land beside
// it. --progress gives the extraction a progress bar and a status text, as the progress
// dialog does. Exit status 0 when ExtractPackage succeeded.
#include <cstdio>
#include <cstring>
#include <memory>

#include "ce/display.h"
#include "ce/env.h"
#include "ce/window.h"
#include "zip/package_extractor.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEVICE_DIR PACKAGE [--progress]\n", argv[0]);
    return 2;
  }
  bool progress = argc > 3 && std::strcmp(argv[3], "--progress") == 0;
  ce::Env env(argv[1]);
  env.Install<ce::Display>(ce::Display::MakeNone());
  ce::ScopedEnv scope(env);

  CPackageExtractor extractor;
  if (progress) {
    InitCommonControls();
    extractor.hProgress = CreateWindowExW(0, PROGRESS_CLASSW, u"", 0, 0, 0, 200, 12, nullptr,
                                          nullptr, nullptr, nullptr);
    extractor.hStatus = CreateWindowExW(0, WC_STATICW, u"", 0, 0, 0, 200, 12, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  BOOL extracted = extractor.ExtractPackage(argv[2]);
  return extracted ? 0 : 1;
}

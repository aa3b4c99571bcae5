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
    // As in the progress dialog: the bar and the status text are controls of a visible window.
    InitCommonControls();
    const HWND dialog = CreateWindowExW(0, WC_STATICW, u"Brivane", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 30,
                                        188, 98, nullptr, nullptr, nullptr, nullptr);
    extractor.hProgress = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 3, 28, 178, 13, dialog,
                                          reinterpret_cast<HMENU>(1004), nullptr, nullptr);
    extractor.hStatus = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 3, 4, 178, 15, dialog,
                                        reinterpret_cast<HMENU>(1001), nullptr, nullptr);
  }
  BOOL extracted = extractor.ExtractPackage(argv[2]);
  return extracted ? 0 : 1;
}

// Downloads one URL with CDownloadJob into a fresh device directory and prints the time taken,
// the throughput and the process's peak memory: "<seconds> <MB/s> <max RSS KiB>".
// Usage: net_download_bench <url> <device dir> [<CA file>]
// A CA file (a host path) is placed on the device as "\Windows\operator-ca.pem" and named as
// brivaner.ini's CA_FILE would name it, for https URLs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ce/env.h"
#include "net/download_job.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <url> <device dir> [<CA file>]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const std::filesystem::path device = argv[2];
  std::filesystem::create_directories(device / "fs" / "Temp");
  if (argc == 4) {
    std::filesystem::create_directories(device / "fs" / "Windows");
    std::filesystem::copy_file(argv[3], device / "fs" / "Windows" / "operator-ca.pem");
    const std::u16string caFile = u"\\Windows\\operator-ca.pem";
    caFile.copy(g_caFile, caFile.size());
    g_caFile[caFile.size()] = u'\0';
  }
  ce::Env env(device, {}, std::make_unique<ce::RealClock>());
  ce::ScopedEnv scope(env);

  CDownloadJob job;
  job.Prepare(url.c_str(), nullptr, "\\Temp\\");
  const auto start = std::chrono::steady_clock::now();
  const BOOL ok = job.Download();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }
  const std::string name = url.substr(url.rfind('/') + 1);
  const double megabytes =
      static_cast<double>(std::filesystem::file_size(device / "fs" / "Temp" / name)) / 1e6;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %.1f %ld\n", seconds, megabytes / seconds, usage.ru_maxrss);
  return 0;
}

// One package over a link that drops: a relay of this process in front of a server on
// loopback passes each connection on and ends it after `cut` bytes of the answer. Fetches
// `path` through it until the whole file has arrived (or `limit` connections were spent) and
// prints "<seconds> <bytes over the air> <connections> <arrived 0/1>".
// Usage: net_resume_bench <server port> <path> <device dir> <cut bytes> <limit> <how>
//   how: resume   CDownloadJob as the update run uses it (runs of up to three attempts)
//        restart  CDownloadJob with nothing kept between attempts: each starts from the first
//                 byte, as every download did before downloads resumed
//        curl     `curl -s -C - -o <file>` again until it succeeds
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ce/env.h"
#include "net/download_job.h"
#include "net/partial_download.h"
#include "test_support/cutting_relay.h"

namespace {

int Curl(const std::string& url, const std::filesystem::path& out) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("curl", "curl", "-s", "-C", "-", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <server port> <path> <device dir> <cut bytes> <limit> resume|restart|curl\n",
                 argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string path = argv[2];
  const std::filesystem::path device = argv[3];
  const std::size_t cut = std::strtoull(argv[4], nullptr, 10);
  const int limit = std::atoi(argv[5]);
  const std::string how = argv[6];
  std::filesystem::remove_all(device);
  std::filesystem::create_directories(device / "fs" / "Temp");
  ce::Env env(device, {}, std::make_unique<ce::RealClock>());
  ce::ScopedEnv scope(env);
  testing_support::CuttingRelay link(port, cut);
  const std::string url = link.Url(path);
  const std::string name = path.substr(path.rfind('/') + 1);

  const auto start = std::chrono::steady_clock::now();
  bool arrived = false;
  CDownloadJob job;
  while (!arrived && link.Connections() < limit) {
    if (how == "curl") {
      arrived = Curl(url, device / "fs" / "Temp" / name) == 0;
    } else {
      job.Prepare(url.c_str(), nullptr, "\\Temp\\");
      if (how == "restart") DiscardPartialDownload("\\Temp\\", name.c_str());
      arrived = how == "restart" ? job.Download() : job.DownloadResuming(3);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %zu %d %d\n", seconds, link.BytesRelayed(), link.Connections(), arrived ? 1 : 0);
  return 0;
}

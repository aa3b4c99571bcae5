// nginx (the operator's usual static-file server) on 127.0.0.1 for one test, serving a folder
// with its defaults: ranges, ETag and Last-Modified for every file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

class LoopbackNginx {
 public:
  // Serves `root`; its own configuration, pid file and logs go to `work`. Throws when nginx
  // can't be started or doesn't answer within a few seconds.
  LoopbackNginx(const std::filesystem::path& root, const std::filesystem::path& work);
  ~LoopbackNginx();
  LoopbackNginx(const LoopbackNginx&) = delete;
  LoopbackNginx& operator=(const LoopbackNginx&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  void Stop();

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support

// The local update server: files of a host folder over HTTP/1.0 on 127.0.0.1, as an operator's
// update server gives them to the handset (status 200 with a Content-Length, the file's bytes).
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "test_support/loopback_server.h"

namespace localservers {

// The file under `root` that a request path names ("/cm/update.ini?x" names root/cm/update.ini;
// %XX escapes are decoded). Empty for a path that would leave the folder (a ".." part, a
// NUL) or that isn't absolute.
std::filesystem::path FileOfRequestPath(const std::filesystem::path& root, const std::string& path);

class FolderServer final : public testing_support::LoopbackServer {
 public:
  // Serves `root` on 127.0.0.1:`port` (0: a free one); throws when it can't listen. Each answer
  // gets a line "<method> <path> <status> <bytes>" in `record` (none when empty).
  FolderServer(std::filesystem::path root, std::uint16_t port, const std::filesystem::path& record);
  ~FolderServer() override;

  // From now on a request for "X.sig" that names no file is answered with `sign`'s text for
  // the bytes of file X (at most 16 MiB), when X is there. Call before the first request.
  void SignWith(std::function<std::string(const std::string& bytes)> sign) { sign_ = std::move(sign); }

 private:
  void Serve(int fd) override;
  void Record(const std::string& line);

  // The body for a signature the folder lacks; none when the request is not for one.
  std::optional<std::string> MadeSignature(const std::filesystem::path& file) const;

  std::filesystem::path root_;
  std::ofstream record_;
  std::function<std::string(const std::string&)> sign_;
};

}  // namespace localservers

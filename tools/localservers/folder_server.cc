#include "folder_server.h"

#include <iterator>
#include <stdexcept>
#include <vector>

namespace localservers {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Head(int status, const char* reason, unsigned long long length) {
  return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
         std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

// An empty result means the path is refused, and Serve answers it with 404. "/" gives the root
// itself, which isn't a regular file and so is a 404 too.
std::filesystem::path FileOfRequestPath(const std::filesystem::path& root, const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  // Cut before decoding, so an encoded %3F stays part of the file name.
  const std::string raw = path.substr(0, path.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      decoded += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return {};
    const int high = HexDigit(raw[i + 1]), low = HexDigit(raw[i + 2]);
    if (high < 0 || low < 0) return {};
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Split only after decoding, so "%2e%2e" and "%2F" count as ".." and "/".
  std::filesystem::path file = root;
  std::size_t at = 0;
  while (at <= decoded.size()) {
    const std::size_t slash = std::min(decoded.find('/', at), decoded.size());
    const std::string part = decoded.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    // A NUL would end the name early in the system calls.
    if (part == ".." || part.find('\0') != std::string::npos) return {};
    file /= part;
  }
  return file;
}

FolderServer::FolderServer(std::filesystem::path root, std::uint16_t port,
                           const std::filesystem::path& record)
    : LoopbackServer("127.0.0.1", port), root_(std::move(root)) {
  if (!record.empty()) {
    record_.open(record, std::ios::binary | std::ios::app);
    if (!record_) throw std::runtime_error("cannot write " + record.string());
  }
  // Last, because Serve uses root_ and record_.
  Start();
}

// Stops serving before the members that Serve uses are destroyed.
FolderServer::~FolderServer() { Stop(); }

void FolderServer::Record(const std::string& line) {
  if (!record_.is_open()) return;
  record_ << line << '\n' << std::flush;
}

std::optional<std::string> FolderServer::MadeSignature(const std::filesystem::path& file) const {
  constexpr std::uintmax_t kMostSigned = 16 * 1024 * 1024;
  if (!sign_ || file.extension() != ".sig") return std::nullopt;
  std::filesystem::path signedFile = file;
  // Removes only the last extension: a.cab.sig is made from a.cab.
  signedFile.replace_extension();
  std::error_code ec;
  // On an error file_size returns the largest value, which also exceeds the limit.
  if (!std::filesystem::is_regular_file(signedFile, ec) || std::filesystem::file_size(signedFile, ec) > kMostSigned) {
    return std::nullopt;
  }
  std::ifstream in(signedFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open ends here instead of signing empty content.
  if (!in.good() && !in.eof()) return std::nullopt;
  return sign_(bytes);
}

void FolderServer::Serve(int fd) {
  std::string request, method, path;
  if (!ReadRequest(fd, request)) return;
  if (!RequestLine(request, method, path)) {
    SendAll(fd, Head(400, "Bad Request", 0));
    Record("- - 400 0");
    return;
  }
  if (method != "GET") {
    SendAll(fd, Head(405, "Method Not Allowed", 0));
    Record(method + " " + path + " 405 0");
    return;
  }
  const std::filesystem::path file = FileOfRequestPath(root_, path);
  std::error_code ec;
  std::ifstream in;
  // Opened at the end, so that tellg gives the size.
  if (!file.empty() && std::filesystem::is_regular_file(file, ec)) in.open(file, std::ios::binary | std::ios::ate);
  const std::streamoff end = in.is_open() ? static_cast<std::streamoff>(in.tellg()) : -1;
  // Reached only when the file couldn't be opened, so a real .sig file wins over a made one.
  if (end < 0 && !file.empty()) {
    if (const std::optional<std::string> signature = MadeSignature(file)) {
      SendAll(fd, Head(200, "OK", signature->size()) + *signature);
      Record(method + " " + path + " 200 " + std::to_string(signature->size()));
      return;
    }
  }
  if (end < 0) {
    const std::string body = "not found\r\n";
    SendAll(fd, Head(404, "Not Found", body.size()) + body);
    Record(method + " " + path + " 404 0");
    return;
  }
  const auto size = static_cast<unsigned long long>(end);
  in.seekg(0);
  bool sent = SendAll(fd, Head(200, "OK", size));
  std::vector<char> chunk(64 * 1024);
  unsigned long long done = 0;
  while (sent && done < size) {
    // Never reads past the announced length, even if the file has grown. 150000 bytes go out as
    // 65536, 65536 and 18928.
    in.read(chunk.data(), static_cast<std::streamsize>(std::min<unsigned long long>(chunk.size(), size - done)));
    // The file got shorter meanwhile; the client sees fewer bytes than Content-Length.
    if (in.gcount() <= 0) break;
    sent = SendAll(fd, std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    done += static_cast<unsigned long long>(in.gcount());
  }
  Record(method + " " + path + " 200 " + std::to_string(done));
}

}  // namespace localservers

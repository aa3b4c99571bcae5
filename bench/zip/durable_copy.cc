// The floor of a durable extraction, for bench/zip/run.sh: durable_copy SOURCE_DIR OUT_DIR
// Copies every file of the flat folder SOURCE_DIR into OUT_DIR (made here) the way the
// extraction puts a package's files in place: each is written whole under a temporary name,
// the storage is flushed once, each takes its name with a rename, and the storage is flushed
// once more. It decompresses nothing, reads no archive and has no 255-byte slices, so it is
// what any extraction that leaves each file old or new across a power cut pays at least, on
// this file system. The temporary name is the file's own with "~" appended: unlike the
// extraction's, no two files share one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool CopyFile(int sourceDir, int outDir, const std::string& name, std::vector<char>& buffer) {
  const int in = openat(sourceDir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const std::string temporary = name + "~";
  const int out = openat(outDir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got == 0) break;
    ok = got > 0 && write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  DIR* listing = opendir(argv[1]);
  if (listing == nullptr || mkdir(argv[2], 0755) != 0) {
    std::perror("durable_copy");
    return 1;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_type == DT_REG) names.emplace_back(entry->d_name);
  }
  const int sourceDir = dirfd(listing);
  const int outDir = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<char> buffer(128 * 1024);
  bool ok = outDir >= 0;
  for (const std::string& name : names) ok = ok && CopyFile(sourceDir, outDir, name, buffer);
  ok = ok && syncfs(outDir) == 0;
  for (const std::string& name : names) {
    ok = ok && renameat(outDir, (name + "~").c_str(), outDir, name.c_str()) == 0;
  }
  ok = ok && syncfs(outDir) == 0;
  closedir(listing);
  if (!ok) {
    std::fprintf(stderr, "durable_copy: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

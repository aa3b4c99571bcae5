// Named mutexes held for the whole device: each name is a file under <device>/run/names, and a
// handle holds a shared lock on it for as long as it is open. The host drops the locks of a
// process that ends, however it ends, so a name never outlives every process that held it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "bus_paths.h"
#include "ce/case_fold.h"
#include "ce/env.h"
#include "ce/handles.h"
#include "ce/last_error.h"
#include "ce/mutex.h"
#include "host_error.h"
#include "locked_file.h"

namespace {

class NamedMutex final : public ce::KernelObject {
 public:
  explicit NamedMutex(int fd) : fd_(fd) {}
  ~NamedMutex() override { close(fd_); }

 private:
  const int fd_;
};

}  // namespace

HANDLE CreateMutexW(LPVOID, BOOL, LPCWSTR name) {
  const std::size_t length = name ? std::char_traits<char16_t>::length(name) : 0;
  if (length == 0 || length > MAX_PATH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::filesystem::path dir = ce::bus::RunDir(ce::CurrentEnv().DeviceDir()) / "names";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The one step in which a name is looked at and taken, for every process of the device.
  const ce::bus::LockedFile guard(dir / ".guard");
  if (guard.fd() < 0) {
    SetLastError(ce::fs::Win32ErrorOfErrno(errno));
    return nullptr;
  }
  const int fd = open((dir / ce::bus::HexOf(ce::FoldCase(std::u16string_view(name, length)))).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ce::fs::Win32ErrorOfErrno(errno));
    return nullptr;
  }
  // Nobody holds the name when an exclusive lock can be had. The lock then becomes a shared one
  // like every other holder's; no other process can look at the name in between, since all
  // take the guard first.
  const bool isNew = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    const DWORD error = ce::fs::Win32ErrorOfErrno(errno);
    close(fd);
    SetLastError(error);
    return nullptr;
  }
  const HANDLE handle = ce::AddHandle(std::make_shared<NamedMutex>(fd));
  SetLastError(isNew ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

#include "device_changes.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace ce::fs {

namespace {

constexpr std::uint32_t kMagic = 0x53465242;  // "BRFS"
// Moves on whenever the layout changes: a file of another version is laid out afresh.
constexpr std::uint32_t kVersion = 1;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the counters are shared between processes and must not hide a lock");

}  // namespace

struct DeviceChanges::Layout {
  std::atomic<std::uint32_t> magic;
  std::uint32_t version;
  // Robust: a process that dies holding it does not stop the others (see Lock).
  pthread_mutex_t lock;
  std::atomic<std::uint64_t> names;
  std::atomic<std::uint64_t> attributes;
  std::atomic<std::uint64_t> contents[kContentSlots];
};

namespace {

void LayOut(void* place) {
  auto* layout = static_cast<DeviceChanges::Layout*>(place);
  std::memset(place, 0, sizeof(DeviceChanges::Layout));
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&layout->lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  layout->version = kVersion;
  layout->magic.store(kMagic, std::memory_order_release);
}

}  // namespace

DeviceChanges::DeviceChanges(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    // The first process lays the file out while the others wait for it.
    struct stat status;
    bool ok = flock(fd, LOCK_EX) == 0 && fstat(fd, &status) == 0;
    if (ok && static_cast<std::size_t>(status.st_size) < sizeof(Layout))
      ok = ftruncate(fd, static_cast<off_t>(sizeof(Layout))) == 0;
    void* place =
        ok ? mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (place != MAP_FAILED) {
      layout_ = static_cast<Layout*>(place);
      if (layout_->magic.load(std::memory_order_acquire) != kMagic ||
          layout_->version != kVersion)
        LayOut(place);
    }
    flock(fd, LOCK_UN);
    close(fd);
  }
  if (!layout_) {
    // A device directory that does not exist has no files to share either.
    if (errno != ENOENT)
      std::fprintf(stderr,
                   "ce: can't share the device's file state in %s (%s); other processes' "
                   "changes are seen only as the host shows them\n",
                   file.c_str(), std::strerror(errno));
    void* place = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (place == MAP_FAILED) throw std::bad_alloc();
    layout_ = static_cast<Layout*>(place);
    LayOut(place);
  }
}

DeviceChanges::~DeviceChanges() { munmap(layout_, sizeof(Layout)); }

void DeviceChanges::Lock() {
  const int result = pthread_mutex_lock(&layout_->lock);
  if (result == EOWNERDEAD) {
    // A process died holding the lock, perhaps between a change and its count: every kept
    // answer of every process is taken as stale.
    layout_->names.fetch_add(1);
    layout_->attributes.fetch_add(1);
    for (auto& slot : layout_->contents) slot.fetch_add(1);
    pthread_mutex_consistent(&layout_->lock);
  }
}

void DeviceChanges::Unlock() { pthread_mutex_unlock(&layout_->lock); }

DeviceChanges::Hold::Hold(DeviceChanges& changes) : changes_(changes) { changes_.Lock(); }
DeviceChanges::Hold::~Hold() { changes_.Unlock(); }

std::uint64_t DeviceChanges::Names() const {
  return layout_->names.load(std::memory_order_acquire);
}

std::uint64_t DeviceChanges::Attributes() const {
  return layout_->attributes.load(std::memory_order_acquire);
}

std::uint64_t DeviceChanges::CountNameChange() {
  return layout_->names.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t DeviceChanges::CountAttributeChange() {
  return layout_->attributes.fetch_add(1, std::memory_order_acq_rel);
}

std::atomic<std::uint64_t>& DeviceChanges::Contents(dev_t device, ino_t inode) {
  const std::uint64_t mixed = (static_cast<std::uint64_t>(inode) * 0x9E3779B97F4A7C15ull) ^
                              static_cast<std::uint64_t>(device);
  return layout_->contents[(mixed >> 32) % kContentSlots];
}

}  // namespace ce::fs

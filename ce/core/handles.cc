#include "ce/handles.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "ce/clock.h"
#include "ce/env.h"
#include "ce/last_error.h"

namespace ce {

namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Handle values are multiples of 4, as on the handset, and never reused within a run, so a
  // stale handle can't reach a newer object.
  std::uintptr_t next = 0x1000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors that close handles
  return *table;
}

// Every removal moves this on, so a thread's kept lease is trusted only while no handle at
// all has been closed since.
std::atomic<std::uint64_t> removals{0};

// The object of the handle this thread leased last, kept between leases (see HandleLease).
struct LastLease {
  std::uintptr_t value = 0;
  std::uint64_t removalsSeen = 0;
  std::shared_ptr<KernelObject> object;
};
thread_local LastLease lastLease;

}  // namespace

void Waitable::Signal() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    signaled_ = true;
  }
  cv_.notify_all();
}

void Waitable::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  signaled_ = false;
}

bool Waitable::IsSignaled() {
  std::lock_guard<std::mutex> guard(mutex_);
  return signaled_;
}

DWORD Waitable::Wait(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool done = CurrentEnv().GetClock().WaitFor(lock, cv_, timeoutMs,
                                                    [this] { return signaled_; });
  if (!done) return WAIT_TIMEOUT;
  if (autoReset_) signaled_ = false;
  return WAIT_OBJECT_0;
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  const std::uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

void ReleaseThreadLease() { lastLease = {}; }

HandleLease::HandleLease(HANDLE handle) : value_(reinterpret_cast<std::uintptr_t>(handle)) {
  removalsSeen_ = removals.load(std::memory_order_acquire);
  if (value_ != 0 && lastLease.value == value_ && lastLease.removalsSeen == removalsSeen_ &&
      lastLease.object) {
    object_ = std::move(lastLease.object);
    return;
  }
  // Counted before the lookup: a close after it makes the next lease look again.
  object_ = LookupHandle(handle);
}

HandleLease::~HandleLease() {
  if (!object_) return;
  lastLease.value = value_;
  lastLease.removalsSeen = removalsSeen_;
  lastLease.object = std::move(object_);
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(it->second);
  table.objects.erase(it);
  removals.fetch_add(1, std::memory_order_release);
  if (lastLease.value == reinterpret_cast<std::uintptr_t>(handle)) lastLease = {};
  return object;
}

}  // namespace ce

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<ce::KernelObject> object = ce::RemoveHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->OnClose();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
  std::shared_ptr<ce::KernelObject> object = ce::LookupHandle(handle);
  ce::Waitable* waitable = object ? object->GetWaitable() : nullptr;
  if (!waitable) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return waitable->Wait(timeoutMs);
}

// Kernel objects behind HANDLE values: files, threads, processes. The handle table owns a
// reference to each object until CloseHandle; an operation in flight keeps its own reference,
// so closing a handle on one thread never pulls an object from under another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ce/types.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

namespace ce {

// A signalled state that waits end on. By default it turns signalled once and stays so (the
// end of a thread or a process); an auto-reset one is taken back by the one wait it ends, and
// any can be reset (events).
class Waitable {
 public:
  Waitable() = default;
  explicit Waitable(bool autoReset, bool signaled = false)
      : autoReset_(autoReset), signaled_(signaled) {}

  void Signal();
  void Reset();
  bool IsSignaled();
  // WAIT_OBJECT_0 when signalled within `timeoutMs` of the current environment's clock
  // (INFINITE: no limit), WAIT_TIMEOUT otherwise.
  DWORD Wait(DWORD timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool autoReset_ = false;
  bool signaled_ = false;
};

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // What WaitForSingleObject waits on; null for objects that can't be waited on.
  virtual Waitable* GetWaitable() { return nullptr; }
  // Called by CloseHandle when the table drops its reference; a file flushes here so that
  // the caller hears of a failure while it can still act on it.
  virtual BOOL OnClose() { return TRUE; }
  // The address of the class's own `kFastTag`, for a class that declares one: a lease of its
  // handles (a file's, at every read and write) then needs no dynamic_cast.
  virtual const void* FastTag() const { return nullptr; }
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes the handle from the table; null when it names no object.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

// Drops what this thread keeps from its last lease; a thread made by CreateThread does so
// before its end is signalled, so that whoever waits for it finds the objects it used free.
void ReleaseThreadLease();

// A handle's object lent to one call, for calls made many times in a row through one handle
// (a file's reads and writes). The thread keeps the reference between such calls, so the lease
// of the handle it used last costs no change of the object's reference count. That kept
// reference is dropped by the thread's next lease of another handle, by its own CloseHandle of
// the handle, or when the thread ends; a close by another thread is noticed at the next lease.
class HandleLease {
 public:
  explicit HandleLease(HANDLE handle);
  ~HandleLease();
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  // The object as a T; null when the handle names none, or names another kind of object.
  template <class T>
  T* As() const {
    KernelObject* object = object_.get();
    if constexpr (requires { T::kFastTag; }) {
      if (object != nullptr && object->FastTag() == &T::kFastTag) return static_cast<T*>(object);
    }
    return dynamic_cast<T*>(object);
  }

 private:
  std::uintptr_t value_;
  std::uint64_t removalsSeen_ = 0;
  std::shared_ptr<KernelObject> object_;
};

}  // namespace ce

BOOL CloseHandle(HANDLE handle);
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);

// A thread that helps the zip reader (the one making a large entry's blocks ahead, or the
// archive's worker) and what the two share: an auto-reset event each way and the request to
// stop. Helpers live on the zip heap.
#pragma once

#include <atomic>
#include <new>

#include "ce/threads.h"
#include "ce/types.h"
#include "zip/zip_heap.h"

class CUnzipFile;

struct ZipHelperThread {
  CUnzipFile* reader;
  HANDLE thread;
  HANDLE wakeHelper;       // set by the reader: there is work or room for the helper, or it is to stop
  HANDLE wakeReader;       // set by the helper: it has made what the reader may be waiting for
  std::atomic<BOOL> stop;  // asks the helper to end after what it has in hand
};

BOOL OpenZipHelperEvents(ZipHelperThread& helper);
void CloseZipHelperEvents(ZipHelperThread& helper);
// Runs `body(&helper)` on a thread of its own: FALSE when no thread could be made.
BOOL StartZipHelper(ZipHelperThread& helper, LPTHREAD_START_ROUTINE body);
// Asks the helper to stop, wakes it and waits for its end.
void StopZipHelper(ZipHelperThread& helper);

// Gives back a helper made by NewZipHelper, its thread stopped or never started.
template <class T>
void DeleteZipHelper(T* helper) {
  CloseZipHelperEvents(*helper);
  helper->~T();
  ZipHeapGive(helper);
}

// A helper of type T (a ZipHelperThread) with its events, its thread not started; null when
// the heap or an event fails.
template <class T>
T* NewZipHelper(CUnzipFile* reader) {
  void* place = ZipHeapTake(sizeof(T));
  if (place == nullptr) return nullptr;
  T* helper = new (place) T{};
  helper->reader = reader;
  if (!OpenZipHelperEvents(*helper)) {
    DeleteZipHelper(helper);
    return nullptr;
  }
  return helper;
}

// The second thread of a large entry: it makes the entry's blocks ahead of the reader, at most
// kZipAheadSlots of them, while the reader hands out the slices of the one it holds. Nothing
// here shows a message or decides anything: the blocks carry what the reader is to show, and
// the reader shows it when it reaches them, as it would have had it made them itself.
//
// The hand-over: `made` counts the blocks made and not yet released by the reader. The
// producer makes a block only while fewer than kZipAheadSlots are made, and then raises
// `made` (release), so the reader that sees the count (acquire) sees the block's bytes; the
// reader lowers it when done with a block, which frees that slot for the producer. Each side
// waits on an auto-reset event when the other is behind, and checks the count again after
// every wake.
//
// The thread reads the archive through ArchiveFile::ReadAt, whose lock lets the caller read
// headers meanwhile. Closing the entry stops the thread; blocks already made are then still
// handed out and the rest are made on the caller's thread.
#include <new>

#include "ce/events.h"
#include "ce/threads.h"
#include "zip/unzip_file.h"
#include "zip/zip_heap.h"

namespace {

void DropReadAhead(ZipReadAhead* ahead) {
  if (ahead->blockMade != nullptr) CloseHandle(ahead->blockMade);
  if (ahead->slotFreed != nullptr) CloseHandle(ahead->slotFreed);
  ahead->~ZipReadAhead();
  ZipHeapGive(ahead);
}

}  // namespace

DWORD CUnzipFile::ReadAheadThread(LPVOID parameter) {
  ZipReadAhead& ahead = *static_cast<ZipReadAhead*>(parameter);
  CUnzipFile* reader = ahead.reader;
  ZipReadState& state = *ahead.state;
  while (!state.producerEnded) {
    while (ahead.made.load(std::memory_order_acquire) == state.slotCount) {
      if (ahead.stop.load()) return 0;
      WaitForSingleObject(ahead.slotFreed, INFINITE);
    }
    if (ahead.stop.load()) return 0;
    reader->ProduceBlock(state, state.slots[state.producerSlot]);
    state.producerSlot = (state.producerSlot + 1) % state.slotCount;
    ahead.made.fetch_add(1, std::memory_order_release);
    SetEvent(ahead.blockMade);
  }
  return 0;
}

void CUnzipFile::StartReadAhead(ZipReadState& state) {
  void* place = ZipHeapTake(sizeof(ZipReadAhead));
  if (place == nullptr) return;  // the caller's thread makes the blocks
  ZipReadAhead* ahead = new (place) ZipReadAhead{};
  ahead->blockMade = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ahead->slotFreed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (ahead->blockMade == nullptr || ahead->slotFreed == nullptr) {
    DropReadAhead(ahead);
    return;
  }
  ahead->reader = this;
  ahead->state = &state;
  state.ahead = ahead;
  ahead->thread = CreateThread(nullptr, 0, &CUnzipFile::ReadAheadThread, ahead, 0, nullptr);
  if (ahead->thread == nullptr) {
    state.ahead = nullptr;
    DropReadAhead(ahead);
  }
}

void CUnzipFile::StopReadAhead(ZipReadState& state) {
  ZipReadAhead* ahead = state.ahead;
  if (ahead == nullptr) return;
  ahead->stop.store(TRUE);
  SetEvent(ahead->slotFreed);
  WaitForSingleObject(ahead->thread, INFINITE);
  CloseHandle(ahead->thread);
  // The blocks made and not yet released are handed out as before, now counted here.
  state.madeHere = ahead->made.load(std::memory_order_acquire);
  state.ahead = nullptr;
  DropReadAhead(ahead);
}

void CUnzipFile::WaitForBlock(ZipReadState& state) {
  ZipReadAhead& ahead = *state.ahead;
  while (ahead.made.load(std::memory_order_acquire) == 0)
    WaitForSingleObject(ahead.blockMade, INFINITE);
}

void CUnzipFile::ReleaseBlock(ZipReadState& state) {
  state.holdingBlock = FALSE;
  state.readerSlot = (state.readerSlot + 1) % state.slotCount;
  if (state.ahead != nullptr) {
    state.ahead->made.fetch_sub(1, std::memory_order_acq_rel);
    SetEvent(state.ahead->slotFreed);
  } else {
    --state.madeHere;
  }
}

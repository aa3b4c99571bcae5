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
#include "ce/events.h"
#include "zip/unzip_file.h"

DWORD CUnzipFile::ReadAheadThread(LPVOID parameter) {
  ZipReadAhead& ahead = *static_cast<ZipReadAhead*>(static_cast<ZipHelperThread*>(parameter));
  CUnzipFile* reader = ahead.reader;
  ZipReadState& state = *ahead.state;
  while (!state.producerEnded) {
    while (ahead.made.load(std::memory_order_acquire) == state.slotCount) {
      if (ahead.stop.load()) return 0;
      WaitForSingleObject(ahead.wakeHelper, INFINITE);
    }
    if (ahead.stop.load()) return 0;
    reader->ProduceNextBlock(state);
    ahead.made.fetch_add(1, std::memory_order_release);
    SetEvent(ahead.wakeReader);
  }
  return 0;
}

void CUnzipFile::StartReadAhead(ZipReadState& state) {
  ZipReadAhead* ahead = NewZipHelper<ZipReadAhead>(this);
  if (ahead == nullptr) return;  // the caller's thread makes the blocks
  ahead->state = &state;
  state.ahead = ahead;
  if (!StartZipHelper(*ahead, &CUnzipFile::ReadAheadThread)) {
    state.ahead = nullptr;
    DeleteZipHelper(ahead);
  }
}

void CUnzipFile::StopReadAhead(ZipReadState& state) {
  ZipReadAhead* ahead = state.ahead;
  if (ahead == nullptr) return;
  StopZipHelper(*ahead);
  // The blocks made and not yet released are handed out as before, now counted here.
  state.madeHere = ahead->made.load(std::memory_order_acquire);
  state.ahead = nullptr;
  DeleteZipHelper(ahead);
}

void CUnzipFile::WaitForBlock(ZipReadState& state) {
  ZipReadAhead& ahead = *state.ahead;
  while (ahead.made.load(std::memory_order_acquire) == 0)
    WaitForSingleObject(ahead.wakeReader, INFINITE);
}

void CUnzipFile::ReleaseBlock(ZipReadState& state) {
  state.holdingBlock = FALSE;
  state.readerSlot = (state.readerSlot + 1) % state.slotCount;
  if (state.ahead != nullptr) {
    state.ahead->made.fetch_sub(1, std::memory_order_acq_rel);
    SetEvent(state.ahead->wakeHelper);
  } else {
    --state.madeHere;
  }
}

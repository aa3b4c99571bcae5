// The entry after the open one is started early: while the caller still writes out the open
// entry, another thread is already making the next entry's bytes, so that reading and
// inflating an entry overlap with writing out the one before.
//  - A large entry gets its own second thread at once, which makes its first blocks; two
//    entries are then inflated at the same time and no entry starts from an empty pipeline.
//  - A smaller one of kZipWorkerMinimum compressed bytes or more is made whole by the
//    archive's worker, one thread that serves every entry of the archive, while the one before
//    is being written.
//
// Nothing here is seen by the caller. The next entry's headers are read without a message and
// without moving the caller's place in the archive; an entry whose headers are not sound is
// simply not prepared. The state made ahead is taken over only by an OpenEntry whose entry has
// the same source (data offset, method and sizes): the blocks it made are then the ones that
// OpenEntry would have made itself, each carrying what the reader is to show. Any other
// OpenEntry, and closing the archive, drops it.
//
// The worker's hand-over: the reader posts a state in `job` and wakes the worker, which sleeps
// whenever it has no job. The worker makes the state's first block, clears `job` (release)
// and wakes the reader. The reader touches a posted state again only after it has seen `job`
// cleared (acquire), so the block and the state's producing side are the worker's alone
// until then.
#include "ce/events.h"
#include "ce/threads.h"
#include "zip/unzip_file.h"
#include "zip_layout.h"

void CUnzipFile::PrepareNextEntry() {
  if (preparedState != nullptr || entryNumber + 1 >= entryCount) return;
  const DWORD callersPlace = file.Tell();
  ZipEntryInfo next = {};
  DWORD nextLocalOffset = 0;
  DWORD variablePart = 0;
  const BOOL sound = DecodeCentralHeader(NextCentralHeaderPosition(), &next, &nextLocalOffset) &&
                     next.uncompressedSize > 0 &&
                     DecodeLocalHeader(nextLocalOffset, next, &variablePart);
  file.Seek(callersPlace);
  if (!sound) return;
  const BOOL large = next.uncompressedSize >= kZipAheadThreshold;
  // An entry of a few kilobytes is inflated in less time than handing it to the worker and
  // waking it costs the caller's thread: it is made when it is opened.
  if (!large && (prepareWorkerFailed || next.compressedSize < kZipWorkerMinimum)) return;
  const ZipEntrySource source = EntrySource(next, nextLocalOffset, variablePart);
  ZipReadState* state = nullptr;
  int inflateResult = Z_OK;
  if (MakeReadState(source, &state, &inflateResult) != ReadStateResult::kMade) return;
  // Made on the caller's thread it would gain nothing; OpenEntry makes it (and shows what went
  // wrong) in its own time.
  BOOL started = FALSE;
  if (inflateResult == Z_OK) {
    if (large) {
      StartReadAhead(*state);
      started = state->ahead != nullptr;
    } else {
      started = PostFirstBlock(*state);
    }
  }
  if (!started) {
    FreeReadState(state);
    return;
  }
  preparedState = state;
}

ZipReadState* CUnzipFile::TakePreparedState(const ZipEntrySource& source) {
  ZipReadState* state = preparedState;
  if (state == nullptr) return nullptr;
  WaitForFirstBlock();
  if (state->source == source) {
    preparedState = nullptr;
    return state;
  }
  DropPreparedState();
  return nullptr;
}

void CUnzipFile::DropPreparedState() {
  ZipReadState* state = preparedState;
  if (state == nullptr) return;
  WaitForFirstBlock();
  preparedState = nullptr;
  FreeReadState(state);
}

DWORD CUnzipFile::PrepareWorkerThread(LPVOID parameter) {
  ZipPrepareWorker& worker =
      *static_cast<ZipPrepareWorker*>(static_cast<ZipHelperThread*>(parameter));
  for (;;) {
    ZipReadState* state = worker.job.load(std::memory_order_acquire);
    if (state == nullptr && !worker.stop.load()) {
      WaitForSingleObject(worker.wakeHelper, INFINITE);
      state = worker.job.load(std::memory_order_acquire);
    }
    if (state != nullptr) {
      worker.reader->ProduceBlockHere(*state);
      // The reader would test these bytes when it takes the block; the worker has the time.
      ZipBlock& block = state->slots[0];
      if (!block.crcMade) {
        state->producerCrc = ZipCrc32(state->producerCrc, block.data, block.length);
        block.crcAfter = state->producerCrc;
        block.crcMade = TRUE;
      }
      worker.job.store(nullptr, std::memory_order_release);
      SetEvent(worker.wakeReader);
    }
    if (worker.stop.load()) return 0;
  }
}

BOOL CUnzipFile::PostFirstBlock(ZipReadState& state) {
  if (prepareWorker == nullptr) {
    ZipPrepareWorker* worker = NewZipHelper<ZipPrepareWorker>(this);
    if (worker == nullptr) return FALSE;  // the heap may give more at a later entry
    if (!StartZipHelper(*worker, &CUnzipFile::PrepareWorkerThread)) {
      DeleteZipHelper(worker);
      prepareWorkerFailed = TRUE;
      return FALSE;
    }
    prepareWorker = worker;
  }
  prepareWorker->job.store(&state, std::memory_order_release);
  SetEvent(prepareWorker->wakeHelper);
  return TRUE;
}

void CUnzipFile::WaitForFirstBlock() {
  ZipPrepareWorker* worker = prepareWorker;
  if (worker == nullptr) return;
  // wakeReader may still be set from an earlier job nobody waited for: `job` decides.
  while (worker->job.load(std::memory_order_acquire) != nullptr)
    WaitForSingleObject(worker->wakeReader, INFINITE);
}

void CUnzipFile::StopPrepareWorker() {
  ZipPrepareWorker* worker = prepareWorker;
  if (worker == nullptr) return;
  StopZipHelper(*worker);
  prepareWorker = nullptr;
  DeleteZipHelper(worker);
}

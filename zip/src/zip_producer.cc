// The thread of a large entry: it produces the entry's blocks ahead of the reader, at most
// kZipAheadSlots of them, while the reader hands out the slices of the one it holds. Nothing
// here shows a message or decides anything: the blocks carry what the reader is to show, and
// the reader shows it when it reaches them, as it would have had it made them itself.
//
// The hand-over: `made` counts the blocks made and not yet released by the reader, under the
// producer's lock. The thread makes blocks until kZipAheadSlots are made and then waits until
// half of them are released, the reader takes one only while one is made, and each waits on
// `changed` otherwise; the lock orders each block's bytes before its count. The thread reads
// the archive through ArchiveFile::ReadAt, whose lock lets the caller read headers meanwhile.
// Stopping the thread (the entry closed or dropped) leaves the blocks already made to be
// handed out; the rest are then made on the caller's thread.
#include <new>

#include "ce/events.h"
#include "ce/threads.h"
#include "zip/unzip_file.h"
#include "zip/zip_heap.h"

DWORD CUnzipFile::ProducerThread(LPVOID parameter) {
  ZipReadState& state = *static_cast<ZipReadState*>(parameter);
  ZipProducer& producer = *state.producer;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(producer.lock);
      // With every slot made the thread rests until half of them are released: waking it
      // (a system call on each side) then comes once per half of the slots, not per block.
      if (producer.made == state.slotCount) {
        producer.resting = true;
        producer.changed.wait(
            hold, [&] { return producer.stop || producer.made <= state.slotCount / 2; });
        producer.resting = false;
      }
      if (producer.stop) return 0;
    }
    producer.reader->ProduceNextBlock(state);
    const BOOL ended = state.producerEnded;
    {
      std::lock_guard<std::mutex> hold(producer.lock);
      ++producer.made;
    }
    producer.changed.notify_all();
    if (ended) return 0;
  }
}

void CUnzipFile::StartProducer(ZipReadState& state) {
  void* place = ZipHeapTake(sizeof(ZipProducer));
  if (place == nullptr) return;  // the caller's thread makes the blocks
  ZipProducer* producer = new (place) ZipProducer;
  producer->reader = this;
  state.producer = producer;
  producer->thread = CreateThread(nullptr, 0, &CUnzipFile::ProducerThread, &state, 0, nullptr);
  if (producer->thread == nullptr) {
    state.producer = nullptr;
    producer->~ZipProducer();
    ZipHeapGive(place);
  }
}

void CUnzipFile::StopProducer(ZipReadState& state) {
  ZipProducer* producer = state.producer;
  if (producer == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(producer->lock);
    producer->stop = true;
  }
  producer->changed.notify_all();
  WaitForSingleObject(producer->thread, INFINITE);
  CloseHandle(producer->thread);
  // The blocks made and not yet released are handed out as before, now counted here.
  state.madeHere = producer->made;
  state.producer = nullptr;
  producer->~ZipProducer();
  ZipHeapGive(producer);
}

void CUnzipFile::WaitForBlock(ZipReadState& state) {
  ZipProducer& producer = *state.producer;
  std::unique_lock<std::mutex> hold(producer.lock);
  producer.changed.wait(hold, [&] { return producer.made > 0; });
}

void CUnzipFile::ReleaseBlock(ZipReadState& state) {
  state.holdingBlock = FALSE;
  state.readerSlot = (state.readerSlot + 1) % state.slotCount;
  if (state.producer == nullptr) {
    --state.madeHere;
    return;
  }
  ZipProducer& producer = *state.producer;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(producer.lock);
    --producer.made;
    wake = producer.resting && producer.made == state.slotCount / 2;
  }
  if (wake) producer.changed.notify_all();
}

/*
 * Keeps the addresses of heap blocks in an array that doubles when full, with one mutex guarding
 * each operation. Remove just forgets an address and leaves freeing to the caller, while FreeAll
 * frees whatever is still listed.
 */
#include "zip/zip_block_list.h"

#include "zip/zip_heap.h"

ZipBlockList::~ZipBlockList() { FreeAll(); }

bool ZipBlockList::Add(void* block) {
  std::lock_guard<std::mutex> hold(lock_);
  if (count_ == capacity_) {
    std::size_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    // The old array stays in place until the larger one is granted, so a failure leaves the list
    // unchanged.
    void** items = static_cast<void**>(ZipHeapTake(capacity * sizeof(void*)));
    if (items == nullptr) return false;
    for (std::size_t i = 0; i < count_; ++i) items[i] = items_[i];
    ZipHeapGive(items_);
    items_ = items;
    capacity_ = capacity;
  }
  items_[count_++] = block;
  return true;
}

bool ZipBlockList::Remove(void* block) {
  std::lock_guard<std::mutex> hold(lock_);
  // Newest first: the decompressor gives its blocks back in the reverse order of taking them.
  for (std::size_t i = count_; i-- > 0;) {
    if (items_[i] == block) {
      // The last item fills the gap: removing A from A, B, C leaves C, B.
      items_[i] = items_[--count_];
      return true;
    }
  }
  return false;
}

std::size_t ZipBlockList::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

void ZipBlockList::FreeAll() {
  std::lock_guard<std::mutex> hold(lock_);
  for (std::size_t i = 0; i < count_; ++i) ZipHeapGive(items_[i]);
  ZipHeapGive(items_);
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

// The list of decompressor blocks that CZUBaseFile keeps, so that blocks an abandoned
// decompressor still holds are freed with the reader. Two entries' decompressors may take
// blocks at once, each on its own thread, so the list has a lock.
#pragma once

#include <cstddef>
#include <mutex>

class ZipBlockList {
 public:
  ZipBlockList() = default;
  ~ZipBlockList();
  ZipBlockList(const ZipBlockList&) = delete;
  ZipBlockList& operator=(const ZipBlockList&) = delete;

  // FALSE when the list cannot grow; the block is then not listed.
  bool Add(void* block);
  // FALSE when the block is not listed.
  bool Remove(void* block);
  // Gives every listed block back to the heap and releases the list's own storage.
  void FreeAll();
  std::size_t Count() const;

 private:
  mutable std::mutex lock_;
  void** items_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

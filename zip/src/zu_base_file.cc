/*
 * Gives zlib its memory from the zip heap and, when `opaque` names a list, records the blocks
 * there so the destructor can free leftovers.
 */
#include "zip/zu_base_file.h"

#include "zip/zip_heap.h"

CZUBaseFile::CZUBaseFile() : tracking(true), archiveFile(nullptr) {}

CZUBaseFile::~CZUBaseFile() { blocks.FreeAll(); }

void* CZUBaseFile::TrackedAlloc(void* opaque, unsigned items, unsigned size) {
  unsigned long long bytes = static_cast<unsigned long long>(items) * size;
  // In 32 bits, 65536 items of 65536 bytes would wrap to 0.
  if (bytes > 0xFFFFFFFFull) return nullptr;
  void* block = ZipHeapTake(static_cast<std::size_t>(bytes));
  if (block == nullptr || opaque == nullptr) return block;
  if (!static_cast<ZipBlockList*>(opaque)->Add(block)) {
    ZipHeapGive(block);
    return nullptr;
  }
  return block;
}

void CZUBaseFile::TrackedFree(void* opaque, void* block) {
  if (opaque == nullptr) {
    ZipHeapGive(block);
    return;
  }
  if (static_cast<ZipBlockList*>(opaque)->Remove(block)) ZipHeapGive(block);
}

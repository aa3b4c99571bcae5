// The base of the zip reader: it owns the memory blocks handed to the decompressor.
#pragma once

#include "zip/archive_file.h"
#include "zip/zip_block_list.h"

class CZUBaseFile {
 public:
  CZUBaseFile();
  // Frees every decompressor block still listed, then the list itself.
  virtual ~CZUBaseFile();
  CZUBaseFile(const CZUBaseFile&) = delete;
  CZUBaseFile& operator=(const CZUBaseFile&) = delete;

  // zlib's zalloc: items × size bytes from the heap (null when exhausted or when the product
  // does not fit), listed in the block list `opaque` when it is given.
  static void* TrackedAlloc(void* opaque, unsigned items, unsigned size);
  // zlib's zfree: gives a block back and takes it off the list `opaque`.
  static void TrackedFree(void* opaque, void* block);

 protected:
  bool tracking;
  ZipBlockList blocks;
  ArchiveFile* archiveFile;
};

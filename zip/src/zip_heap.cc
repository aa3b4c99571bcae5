#include "zip/zip_heap.h"

#include <atomic>
#include <cstdlib>

namespace {

// Blocks still granted before the heap counts as exhausted; negative: no limit.
std::atomic<long> g_takesLeft{-1};

}  // namespace

void* ZipHeapTake(std::size_t bytes) {
  long left = g_takesLeft.load();
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (g_takesLeft.compare_exchange_weak(left, left - 1)) break;
  }
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void ZipHeapGive(void* block) { std::free(block); }

void SetZipHeapLimit(long takes) { g_takesLeft.store(takes < 0 ? -1 : takes); }

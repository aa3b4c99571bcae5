// The heap of the zip reader and the package extraction. Every block the reader, the
// decompressor and the extraction take comes from here, so that a test can exhaust it on
// purpose and see each operation survive.
#pragma once

#include <cstddef>

// A block of `bytes` bytes, or null when the heap is exhausted.
void* ZipHeapTake(std::size_t bytes);
// Gives back a block from ZipHeapTake; null is ignored.
void ZipHeapGive(void* block);

// Fault switch for tests: the next `takes` blocks are granted and every later one is refused,
// until the switch is set again; a negative count grants every block (the default).
void SetZipHeapLimit(long takes);

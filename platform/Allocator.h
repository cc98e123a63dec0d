// How the C library's allocator grows the heap of the program's threads.
#pragma once
#include <cstddef>

// The padding each arena's heap grows by beyond a request.
inline constexpr size_t kHeapGrowthBytes = size_t(16) << 20;

// Lets every heap grow in steps of kHeapGrowthBytes instead of a page at a
// time. Loading a file fills a thread's heap with millions of small sample
// blocks; with the default padding each new page costs one mprotect call
// (about 40,000 for an hour of 16 waves), which a busy machine slows most.
// The padding is address space, not memory: untouched pages stay unmapped.
// Called once at the start of each program, before its threads start.
void TuneAllocator();

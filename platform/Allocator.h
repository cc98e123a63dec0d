// How the C library's allocator grows the program's heap.
#pragma once
#include <cstddef>

// The padding the heap grows by beyond a request.
inline constexpr size_t kHeapGrowthBytes = size_t(16) << 20;

// Lets the heap grow in steps of kHeapGrowthBytes instead of a page at a
// time. Loading a file fills the heap with millions of small sample blocks;
// the C library gives every thread but the first a heap of its own that it
// grows one page per mprotect call (about 28,000 calls to open an hour of 16
// waves), which a busy machine slows most. One heap for all threads grows
// with brk by the padding (a dozen calls for the same hour); the threads'
// own caches keep small allocations free of the heap's lock. The padding is
// address space, not memory: untouched pages stay unmapped.
// Called once at the start of each program, before its threads start.
void TuneAllocator();

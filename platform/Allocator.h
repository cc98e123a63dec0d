// How the C library's allocator grows the program's heap.
#pragma once
#include <cstddef>

// The padding the heap grows by beyond a request.
inline constexpr size_t kHeapGrowthBytes = size_t(64) << 20;

// Lets the heap grow in steps of kHeapGrowthBytes instead of a page at a
// time. Loading a file fills the heap with millions of small sample blocks;
// the C library gives every thread but the first a heap of its own that it
// grows one page per mprotect call (about 28,000 calls to open an hour of 16
// waves), which a busy machine slows most. One heap for all threads grows
// with brk by the padding (three calls for the same hour); the threads'
// own caches keep small allocations free of the heap's lock. The padding is
// address space, not memory: untouched pages stay unmapped.
// Called once at the start of each program, before its threads start.
void TuneAllocator();

// Asks the kernel for huge pages (2 MiB) in the heap grown since the last
// call. A process that fills its heap with millions of sample blocks spends
// most of its time on the first touches of fresh 4 KiB pages (a fault and a
// table entry each, on a virtual machine two): opening an hour of 16 waves
// took 41,000 page faults and half its time in the allocator. Cheap enough
// to call for every record: it makes a system call only when the heap grew.
// Does nothing before TuneAllocator (a program that did not tune its heap).
void AdviseHugeHeap();

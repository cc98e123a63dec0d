#include "platform/Allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {
// The heap's start and how far it has been advised, 0 before TuneAllocator.
std::atomic<uintptr_t> g_heapStart{0};
std::atomic<uintptr_t> g_advisedEnd{0};
constexpr uintptr_t kHugePageBytes = uintptr_t(2) << 20;
}  // namespace

void TuneAllocator()
{
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, int(kHeapGrowthBytes));
    const auto start = reinterpret_cast<uintptr_t>(sbrk(0));
    g_heapStart.store(start);
    g_advisedEnd.store(start);
    AdviseHugeHeap();
}

void AdviseHugeHeap()
{
    const uintptr_t start = g_heapStart.load(std::memory_order_relaxed);
    if (start == 0)
        return;
    // sbrk(0) only reads the C library's copy of the break: no system call.
    const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t from = g_advisedEnd.load(std::memory_order_relaxed);
    // A heap that shrank (its free top given back) is advised again from
    // its new end when it grows.
    if (end == from || !g_advisedEnd.compare_exchange_strong(from, end) || end < from)
        return;
    // From the huge page that holds the old end: the grown part is a mapping
    // of its own until the advice makes it one with the part before.
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t at = std::max((start + page - 1) & ~(page - 1), from & ~(kHugePageBytes - 1));
    // Refused where the kernel has no huge pages: the heap works as before.
    madvise(reinterpret_cast<void*>(at), end - at, MADV_HUGEPAGE);
}

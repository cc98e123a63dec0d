#include "platform/Allocator.h"
#include "platform/Thread.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {
// The heap's start and how far it has been advised, 0 before TuneAllocator.
std::atomic<uintptr_t> g_heapStart{0};
std::atomic<uintptr_t> g_advisedEnd{0};
constexpr uintptr_t kHugePageBytes = uintptr_t(2) << 20;
// What TuneAllocator chose; written before the program's threads start.
HugePageChoice g_choice;

double MonotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds per GiB to touch `bytes` of fresh memory for the first time, with
// or without huge pages; negative when the kernel refuses the advice (no
// huge pages there) or the memory cannot be had.
double FirstTouchSecPerGib(bool huge, size_t bytes)
{
    // Huge pages need memory aligned to one; 4 KiB pages take it as it comes.
    const size_t length = huge ? bytes + kHugePageBytes : bytes;
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return -1;
    const uintptr_t align = huge ? kHugePageBytes : 1;
    auto* at = reinterpret_cast<volatile char*>((reinterpret_cast<uintptr_t>(mapped) + align - 1) & ~(align - 1));
    double cost = -1;
    if (madvise(const_cast<char*>(at), bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE) == 0) {
        const double start = MonotonicSeconds();
        for (size_t i = 0; i < bytes; i += 4096)
            at[i] = 1;
        cost = (MonotonicSeconds() - start) / double(bytes) * double(1u << 30);
    }
    munmap(mapped, length);
    return cost;
}

double FirstTouchTryOnThisMachine(bool huge, void*)
{
    // A huge page, or a sixty-fourth of one in 4 KiB pages: eight faults a
    // try, the best of several tries kept, measure what one costs (a larger
    // try only made the probe dearer at every start).
    return FirstTouchSecPerGib(huge, huge ? kHugePageBytes : kHugePageBytes / 64);
}

// Tries of each kind at most: tens of milliseconds where huge pages are
// slow to fault in; elsewhere one huge try ends the probe (ChooseHugePages).
constexpr int kProbeRounds = 5;
// Huge pages dearer than this many times the 4 KiB pages' cost do not pay.
constexpr double kClearlyDearer = 2;

}  // namespace

// The thread of the live HeapPrefault and the heap ranges it has to touch.
struct Prefaulter {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<uintptr_t, uintptr_t>> ranges;
    bool stop = false;
    GuardedThread thread;

    void Run()
    {
        std::unique_lock l(mutex);
        for (;;) {
            wake.wait(l, [&] { return stop || !ranges.empty(); });
            if (stop)
                return;
            auto [from, end] = ranges.front();
            ranges.pop_front();
            l.unlock();
            // A huge page at a time, so that an end is noticed soon. Refused
            // by a kernel without the advice: the allocations touch the
            // pages themselves, as without this thread.
            for (uintptr_t at = from; at < end;) {
                const uintptr_t next = std::min(end, (at + kHugePageBytes) & ~(kHugePageBytes - 1));
                if (madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) != 0)
                    break;
                at = next;
                std::lock_guard g(mutex);
                if (stop)
                    return;
            }
            l.lock();
        }
    }
};

namespace {
// The live HeapPrefault's thread; the mutex keeps it from being ended while
// a heap range is handed to it.
std::mutex g_prefaultMutex;
Prefaulter* g_prefaulter = nullptr;
}  // namespace

HugePages HugePagesFromText(const char* text)
{
    if (text && std::strcmp(text, "on") == 0)
        return HugePages::On;
    if (text && std::strcmp(text, "off") == 0)
        return HugePages::Off;
    return HugePages::Probe;
}

bool HugePagesPay(double hugeSecPerGib, double smallSecPerGib)
{
    return hugeSecPerGib >= 0 && smallSecPerGib >= 0 && hugeSecPerGib <= kClearlyDearer * smallSecPerGib;
}

HugePageChoice ChooseHugePages(FirstTouchTry firstTouch, void* context)
{
    // Huge pages are kept unless every huge try is clearly dearer than the
    // best 4 KiB one. The first huge try says whether there are huge pages
    // at all; then the 4 KiB tries, all of them (a later one may be the
    // best); then huge tries only until one pays, after which none left can
    // change the answer. Where huge pages fault in fast, that is one huge
    // try and the 4 KiB ones.
    HugePageChoice c;
    c.hugeSecPerGib = firstTouch(true, context);
    if (c.hugeSecPerGib < 0)
        return c;  // no huge pages here
    for (int round = 0; round < kProbeRounds; ++round) {
        const double small = firstTouch(false, context);
        if (small < 0)
            return c;
        c.smallSecPerGib = c.smallSecPerGib < 0 ? small : std::min(c.smallSecPerGib, small);
    }
    for (int round = 1; round < kProbeRounds && !HugePagesPay(c.hugeSecPerGib, c.smallSecPerGib); ++round) {
        const double huge = firstTouch(true, context);
        if (huge >= 0)
            c.hugeSecPerGib = std::min(c.hugeSecPerGib, huge);
    }
    c.huge = HugePagesPay(c.hugeSecPerGib, c.smallSecPerGib);
    return c;
}

HugePageChoice HeapHugePages()
{
    return g_choice;
}

void TuneAllocator()
{
    TuneAllocator(HugePagesFromText(std::getenv("MEDRA_HUGE_PAGES")));
}

void TuneAllocator(HugePages mode)
{
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, int(kHeapGrowthBytes));
    // A process started without huge pages (its parent's choice, inherited)
    // stays without them unless told otherwise.
    if (mode == HugePages::Probe && prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1)
        mode = HugePages::Off;
    if (mode == HugePages::Probe) {
        g_choice = ChooseHugePages(FirstTouchTryOnThisMachine);
    } else {
        g_choice = HugePageChoice{};
        g_choice.huge = mode == HugePages::On;
    }
    // Where huge pages do not pay, none come unasked either (a system that
    // hands them to every large mapping).
    prctl(PR_SET_THP_DISABLE, g_choice.huge ? 0 : 1, 0, 0, 0);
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
    if (g_choice.huge)
        madvise(reinterpret_cast<void*>(at), end - at, MADV_HUGEPAGE);
    std::lock_guard g(g_prefaultMutex);
    if (Prefaulter* p = g_prefaulter) {
        {
            std::lock_guard l(p->mutex);
            p->ranges.emplace_back(std::max(at, from), end);
        }
        p->wake.notify_one();
    }
}

HeapPrefault::HeapPrefault()
{
    if (g_heapStart.load() == 0)
        return;
    std::lock_guard g(g_prefaultMutex);
    if (g_prefaulter)
        return;
    own_ = new Prefaulter;
    own_->thread = GuardedThread("touching the heap ahead", [p = own_] { p->Run(); });
    g_prefaulter = own_;
}

HeapPrefault::~HeapPrefault()
{
    if (!own_)
        return;
    {
        std::lock_guard g(g_prefaultMutex);
        g_prefaulter = nullptr;
    }
    {
        std::lock_guard l(own_->mutex);
        own_->stop = true;
    }
    own_->wake.notify_one();
    own_->thread.join();
    delete own_;
    // The top of the heap that was touched ahead and not filled goes back.
    malloc_trim(0);
}

void GiveBackFreeHeap()
{
    malloc_trim(0);
}

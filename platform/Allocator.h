// How the C library's allocator grows the program's heap.
#pragma once
#include <cstddef>
#include <cstdint>

// Whether the heap asks for huge pages: "on", "off", or by the probe at
// TuneAllocator (the default; MEDRA_HUGE_PAGES=on or off sets it).
enum class HugePages : uint8_t { Probe, On, Off };
HugePages HugePagesFromText(const char* text);  // null or unknown: Probe

// What the first touch of fresh memory cost at start, in seconds per GiB,
// with huge pages and with 4 KiB pages (the best of several small tries
// each; negative when not measured), and what was chosen.
struct HugePageChoice {
    double hugeSecPerGib = -1;
    double smallSecPerGib = -1;
    bool huge = false;
};
// Huge pages pay unless their first touch is clearly dearer (more than
// twice) than that of the same memory in 4 KiB pages: on a virtual machine
// a huge page may take several times as long to fault in (2-7 s/GiB
// against 0.5 s/GiB on one KVM guest), which made a day's open slower with
// them than without; everywhere else they open a day in about half the
// time, so a near thing keeps them.
bool HugePagesPay(double hugeSecPerGib, double smallSecPerGib);
// One try of the probe: seconds per GiB that a first touch of fresh memory
// took, with huge pages or without; negative when the kernel refuses the
// advice (no huge pages there) or the memory cannot be had.
using FirstTouchTry = double (*)(bool huge, void* context);
// The probe's decision from its tries: a few of each kind, the best of each
// kept. A try can be held up by the machine's other work (a busy machine
// preempts a try for several times its length), so one slow try decides
// nothing: 4 KiB pages are chosen only when every huge try was clearly
// dearer than the best 4 KiB one. It stops as soon as the tries left cannot
// change that: at the first huge try that pays, once every 4 KiB try ran.
HugePageChoice ChooseHugePages(FirstTouchTry firstTouch, void* context = nullptr);
// The choice TuneAllocator made (huge false before it ran).
HugePageChoice HeapHugePages();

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
// Then it measures what the first touch of fresh memory costs with and
// without huge pages (ChooseHugePages: a huge page and 160 KiB in 4 KiB pages
// where huge pages pay, up to 10.2 MiB where they do not) and
// takes huge pages unless they are clearly dearer; where they are, the process also asks for none
// where the system would give them unasked (transparent huge pages
// "always").
// Called once at the start of each program, before its threads start.
void TuneAllocator(HugePages mode);
// The same, as MEDRA_HUGE_PAGES says (the probe when it is not set).
void TuneAllocator();

// Asks the kernel for huge pages (2 MiB) in the heap grown since the last
// call, where TuneAllocator found that they pay. A process that fills its heap with millions of sample blocks spends
// most of its time on the first touches of fresh 4 KiB pages (a fault and a
// table entry each, on a virtual machine two): opening an hour of 16 waves
// took 41,000 page faults and half its time in the allocator. Cheap enough
// to call for every record: it makes a system call only when the heap grew.
// Does nothing before TuneAllocator (a program that did not tune its heap).
void AdviseHugeHeap();

// While a HeapPrefault lives, the pages AdviseHugeHeap sees the heap grow by
// are touched on a thread of its own, ahead of the allocations that will
// fill them: the kernel zeroes each fresh page at its first touch, which
// took a loader up to a second of its own time for 170 MB of records (on a
// virtual machine the first touch costs most). At its end the heap's free
// top is given back, so that the pages touched ahead and never filled do
// not stay with the process. For a file load, never for a live bed (it
// would hold up to kHeapGrowthBytes more than it needs). One at a time.
class HeapPrefault {
public:
    HeapPrefault();
    ~HeapPrefault();
    HeapPrefault(const HeapPrefault&) = delete;
    HeapPrefault& operator=(const HeapPrefault&) = delete;

private:
    // The touching thread and its ranges; none while another one lives.
    struct Prefaulter* own_ = nullptr;
};

// Gives the heap's free pages back to the system (the free top and the free
// pages between allocations). After a large piece of work whose many small
// blocks are freed again (a long message parsed and dropped), so that what
// it took does not stay with the process. Takes the heap's lock for a few
// milliseconds on a large heap: not for every small piece of work.
void GiveBackFreeHeap();

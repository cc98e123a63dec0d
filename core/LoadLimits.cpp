/*
 * Supplies the byte limit for one file load and the estimated memory cost of each kind of record.
 * LoadMemoryLimit prefers the override in the shared atomic and otherwise takes half the physical
 * memory. A LoadBudget copies the limit when built, so SetLoadMemoryLimit changes only budgets
 * made afterwards.
 */
#include "core/LoadLimits.h"

#include <unistd.h>

#include <atomic>

#include "core/Rec.h"

namespace {
std::atomic<uint64_t> gLimitOverride{0};
// A heap block's own bookkeeping and rounding, about.
constexpr uint64_t kHeapBlockBytes = 16;
}  // namespace

uint64_t LoadMemoryLimit()
{
    if (uint64_t set = gLimitOverride.load())
        return set;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot tell; the limit is then 4 GiB.
    if (pages <= 0 || pageSize <= 0)
        return uint64_t(4) << 30;
    return uint64_t(pages) * uint64_t(pageSize) / 2;
}

void SetLoadMemoryLimit(uint64_t bytes)
{
    gLimitOverride.store(bytes);
}

uint64_t NumRecordBytes()
{
    return sizeof(NUM) + kHeapBlockBytes + sizeof(void*);
}

uint64_t WaveRecordBytes(size_t samples)
{
    // An empty wave has no sample buffer; 500 samples of 4 bytes add 2000 + 16 bytes.
    return sizeof(WAV) + kHeapBlockBytes + sizeof(void*) + (samples ? samples * sizeof(float) + kHeapBlockBytes : 0);
}

uint64_t TextRecordBytes(size_t length)
{
    // Texts up to 15 bytes live inside the string object.
    return sizeof(STR) + kHeapBlockBytes + sizeof(void*) + (length > 15 ? length + 1 + kHeapBlockBytes : 0);
}

std::string ByteSizeText(uint64_t bytes)
{
    if (bytes >= (uint64_t(1) << 20))
        return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024)
        return std::to_string(bytes >> 10) + " kB";
    return std::to_string(bytes) + " bytes";
}

LoadBudget::LoadBudget() : limit_(LoadMemoryLimit()) {}

std::string LoadBudget::Refusal() const
{
    return "the file holds more data than this program may keep in memory (more than " + ByteSizeText(limit_) + ")";
}

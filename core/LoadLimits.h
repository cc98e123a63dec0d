// What one file may bring into a bed. Every reader (the recording file and
// the foreign formats) counts the memory of the records it hands over and
// stops at the limit with a reason, so that no file, however large or
// hostile, can exhaust the memory of a program that may be recording other
// beds at the same time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Bytes the records read from one file may take: half the machine's
// physical memory, or what SetLoadMemoryLimit set.
uint64_t LoadMemoryLimit();
// Replaces the limit (0: back to the machine's), for tests.
void SetLoadMemoryLimit(uint64_t bytes);

// A size for messages: "16 MB", "48 kB" or "1000 bytes" (binary units,
// rounded down).
std::string ByteSizeText(uint64_t bytes);

// Memory a record takes in a track: the object, its heap block and its
// pointer in the track, and for waves and texts their own buffer.
uint64_t NumRecordBytes();
uint64_t WaveRecordBytes(size_t samples);
uint64_t TextRecordBytes(size_t length);

// The running count of one load against the limit.
class LoadBudget {
public:
    LoadBudget();
    // Adds bytes; false once the total is over the limit.
    bool Take(uint64_t bytes)
    {
        held_ += bytes;
        return held_ <= limit_;
    }
    bool Over() const { return held_ > limit_; }
    uint64_t Held() const { return held_; }
    uint64_t Limit() const { return limit_; }
    // Why a file over the limit is refused, in words.
    std::string Refusal() const;

private:
    uint64_t held_ = 0;
    uint64_t limit_;
};

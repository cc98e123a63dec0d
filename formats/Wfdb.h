// PhysioNet WFDB records: a text header (".hea") that describes the signals
// and the signal files that hold their stored samples frame by frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ImportTarget;

struct WfdbSignal {
    std::string fileName;
    int format = 0;
    int samplesPerFrame = 1;
    int64_t byteOffset = 0;  // bytes before the first sample in the file
    double gain = 200;       // stored units per physical unit; 0 in the file means 200
    int baseline = 0;        // stored value of physical zero; the ADC zero unless given
    std::string units;
    int adcZero = 0;
    int initialValue = 0;   // first value of format 8's differences; the ADC zero unless given
    int64_t blockSize = 0;  // the signal file is padded to whole blocks of this many bytes; 0: none
    std::string description;
};

struct WfdbHeader {
    int signalCount = 0;
    double frequency = 250;  // frames per second; 250 when absent or 0
    int64_t frames = -1;     // samples per signal; -1 when not given (read to the end of the data)
    bool multiSegment = false;
    // Base time of day (seconds) and date; absent fields stay absent.
    bool hasTime = false, hasDate = false;
    double timeOfDay = 0;
    int year = 0, month = 0, day = 0;
    std::vector<WfdbSignal> signals;
};

// Reads a header text. False, with the reason, when it is not a usable
// single-segment record.
bool ParseWfdbHeader(const std::string& text, WfdbHeader& header, std::string& error);

// The storage formats read: 8, 16, 24, 32, 61, 80, 160, 212, 310, 311.
bool WfdbFormatKnown(int format);
// Bytes that `samples` stored samples take in the format (a packed group
// left incomplete takes the bytes its samples need).
int64_t WfdbBytesFor(int format, int64_t samples);
// Stored samples that `bytes` bytes hold completely.
int64_t WfdbSamplesIn(int format, int64_t bytes);
// Whether `bytes` data bytes hold `samples` stored samples and nothing
// else but padding: the rest of the last group of a packed format (the
// third byte of a 212 pair, the word of a 310/311 triple), a byte that
// makes the length even without holding a further sample, and the rest
// of the last block where the header states a block size. False for a
// file short of samples and for one whose extra bytes hold more samples.
bool WfdbSizeHolds(int format, int64_t samples, int64_t bytes, int64_t blockSize);

// A stored value that is no sample: the format's invalid-sample code, or
// bytes past the end of the file.
constexpr int32_t kWfdbNoSample = INT32_MIN;

// Decodes `count` stored samples starting at sample `first` (for the packed
// formats 212, 310 and 311 a multiple of 6) of data holding `size` bytes.
// Format 8 gives its stored differences; the caller sums them.
void DecodeWfdbSamples(int format, const uint8_t* data, size_t size, int64_t first, int64_t count, int32_t* out);

// Fills the target with one wave track per signal. False with the reason
// when the record cannot be read.
bool ImportWfdbTo(ImportTarget& target, const std::string& path, std::string& error);

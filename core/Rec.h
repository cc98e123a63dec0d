// Records: one time-stamped piece of a track's data. A numeric value (NUM),
// a block of waveform samples (WAV) or a text such as a status text or an
// event marker (STR). Every value that a driver, an importer, a filter or the
// user produces becomes one record, handed to the bed and kept by a TRACK in
// time order. REC_ITERATOR walks a track value by value.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

class TRACK;
class GZWriter;

// The value a device writes for a missing sample or number: it is no data.
inline constexpr float kGapMarker = std::numeric_limits<float>::max();  // 3.4028235e38

// Record type codes: the record type byte in the recording file and the kind
// of a track.
inline constexpr uint8_t REC_WAV = 1;
inline constexpr uint8_t REC_NUM = 2;
inline constexpr uint8_t REC_STR = 5;

// Sample format codes of the recording file (TRACK_INFO::recfmt).
inline constexpr uint8_t FMT_FLOAT = 1;   // float32
inline constexpr uint8_t FMT_DOUBLE = 2;  // float64
inline constexpr uint8_t FMT_CHAR = 3;    // int8
inline constexpr uint8_t FMT_BYTE = 4;    // uint8
inline constexpr uint8_t FMT_SHORT = 5;   // int16
inline constexpr uint8_t FMT_WORD = 6;    // uint16
inline constexpr uint8_t FMT_LONG = 7;    // int32
inline constexpr uint8_t FMT_DWORD = 8;   // uint32

// The largest packet body the recording file's reader takes; a longer one
// ends its reading. Every record is written within it: a wave goes as
// several blocks, a text is cut.
inline constexpr uint32_t kMaxPacketBody = 1048576;
// A record's value at most: the body less its u16 header length, f64 time
// and u16 track id.
inline constexpr uint32_t kMaxRecordValueBytes = kMaxPacketBody - 12;
// The UTF-8 bytes of a text record at most (its value is a u32 reserved and
// a u32 length before them): 1,048,556. A longer text is cut at a character
// boundary when written, with a log line.
inline constexpr uint32_t kMaxTextBytes = kMaxRecordValueBytes - 8;
// Samples of one wave block in a stored format of the given sample size (the
// value is a u32 count before them).
constexpr size_t MaxWaveBlockSamples(size_t sampleBytes)
{
    return (kMaxRecordValueBytes - 4) / (sampleBytes == 0 ? 1 : sampleBytes);
}

// Bytes of one stored sample of a format; 0 for an unknown code.
size_t GetFormatSize(uint8_t fmt);

// Abstract base of all records.
// A record's scale id that stands for its track's current scale.
inline constexpr uint16_t kTrackScaleId = 0xFFFF;

class REC {
public:
    double dt = 0;           // time (of the first sample for a WAV), s since 1970 UTC
    TRACK* track = nullptr;  // the track that holds the record; not owning
    // The scale the record was recorded in: an entry of its track's scale
    // history (TRACK::StampScale), or kTrackScaleId for the track's scale.
    uint16_t scaleId = kTrackScaleId;

    explicit REC(double time) : dt(time) {}
    REC(const REC&) = delete;
    REC& operator=(const REC&) = delete;
    virtual ~REC() = default;

    virtual uint8_t GetType() const = 0;
    virtual size_t GetCount() const { return 1; }
    virtual double GetEndTime() const { return dt; }
    // Appends the value's bytes as the recording file stores them, in the
    // sample format, gain and offset of `track` (float32, gain 1, offset 0
    // while the record has no track).
    virtual void WriteValue(std::vector<uint8_t>& out) const = 0;
    // Parses the value from a record packet's value bytes (same layout). A
    // value that does not fit in len leaves the record as built (0, empty).
    virtual void ReadValue(const uint8_t* p, size_t len) = 0;
    // Writes the whole record packet to the recording file; one implementation
    // for all kinds, defined with the recording-file writer.
    bool Write(GZWriter& w) const;
    // The value as the recording file stores it, in pieces: one for most
    // records; for a wave of an integer sample format with missing samples
    // (the format has no missing value: they would read back as raw 0), one
    // per run of present samples, each at the time of its first sample; a
    // wave longer than one block the reader takes goes as several blocks.
    // Calls put(time, value bytes) for each piece; false once one fails.
    using PutPiece = std::function<bool(double time, const std::vector<uint8_t>& value)>;
    virtual bool WritePieces(const PutPiece& put) const;
    virtual std::string ToString() const { return {}; }
};

// One numeric value.
class NUM : public REC {
public:
    float value = 0;

    NUM(double time, float v) : REC(time), value(v) {}
    uint8_t GetType() const override { return REC_NUM; }
    void WriteValue(std::vector<uint8_t>& out) const override;
    void ReadValue(const uint8_t* p, size_t len) override;
    // "150" for 150.4, "36.6" for 36.6, "0.5" for 0.5, "2" for 2.0.
    std::string ToString() const override;
};

// A block of waveform samples (physical values; NaN marks a missing sample).
class WAV : public REC {
public:
    std::vector<float> samples;
    float srate = 0;  // samples per second of this block
    // Set once later blocks of a live stream were appended to this one (the
    // samples after the first block came after it).
    bool joined = false;

    WAV(double time, std::vector<float> s, float rate) : REC(time), samples(std::move(s)), srate(rate) {}
    uint8_t GetType() const override { return REC_WAV; }
    size_t GetCount() const override { return samples.size(); }
    // dt + count / srate, the quotient taken in single precision.
    double GetEndTime() const override;
    void WriteValue(std::vector<uint8_t>& out) const override;
    void ReadValue(const uint8_t* p, size_t len) override;
    bool WritePieces(const PutPiece& put) const override;
    // The same for samples [from, to) only, in blocks of at most maxBlock
    // samples (and of the block the reader takes), each at the time of its
    // first sample counted from this record's start: dt + i / srate.
    bool WritePieces(const PutPiece& put, size_t from, size_t to, size_t maxBlock) const;
    // The value of samples [from, to) alone, as WriteValue writes a record of them.
    void WriteSamplesValue(size_t from, size_t to, std::vector<uint8_t>& out) const;
};

// A text (status text or event marker), UTF-8.
class STR : public REC {
public:
    std::string text;

    // Stores the text without blanks, CR, LF, VT, TAB and NUL at both ends.
    STR(double time, const std::string& t);
    uint8_t GetType() const override { return REC_STR; }
    void WriteValue(std::vector<uint8_t>& out) const override;
    void ReadValue(const uint8_t* p, size_t len) override;
    // First four characters upper-cased; "DESF", "ISOF", "ENFL" shortened to three.
    std::string ToString() const override;
};

// Cursor over a track's values: every sample of each WAV record, each NUM or
// STR record once. Valid only while the caller holds the track's lock
// (shared or exclusive) and the record sequence is unchanged.
struct REC_ITERATOR {
    const TRACK* track = nullptr;
    size_t pos = 0;       // index into the track's records; the record count is the end
    uint8_t rectype = 0;  // the track's kind, copied when the cursor is made
    uint64_t sample = 0;  // sample index inside the current WAV (0 for other kinds)

    bool IsValid() const;
    double GetTime() const;
    bool HasValue() const;   // the current value is finite (texts count as 0)
    float GetValue() const;  // NaN at the end
    // Value text: 3 decimals below 1, 2 below 10, 1 below 100, else 0; the
    // text of a text record; empty at the end and for values that are not finite.
    std::string GetText() const;
    void Next();
    void Prev();  // from the first value to the end position
};

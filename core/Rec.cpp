/*
 * Converts records to the value bytes of the recording file and back, and steps through a track's
 * values. Numbers and waves first ask ScaleOf for format, gain and offset, then convert sample by
 * sample, except that float32 waves are copied whole where the byte order allows. WritePieces cuts
 * a wave at its gaps and at the block limit and hands each piece to the caller's function, whose
 * false ends the writing. REC_ITERATOR keeps just a record index and a sample index and looks the
 * record up again at each call.
 */
#include "core/Rec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/ByteOrder.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/Track.h"

namespace {

// Characters stripped from both ends of a text record.
constexpr std::string_view kTextTrimSet{" \r\n\v\t\0", 6};

// ---- little-endian byte access ----
using byte_order::Get;
using byte_order::Put;

struct Scale {
    uint8_t fmt = FMT_FLOAT;
    double gain = 1;
    double offset = 0;
};

// The scale a record is written and read in: the one it was recorded in.
Scale ScaleOf(const REC& r)
{
    if (!r.track)
        return {};
    const RecScale s = r.track->ScaleOfRecord(r);
    return {s.recfmt, s.gain, s.offset};
}

// Wave writer: floor of the scaled value + 0.5, clamped to the format's range.
// The integer formats have no gap marker: a missing sample is stored as raw 0.
template <typename I>
I WaveInt(float v, const Scale& s)
{
    // With gain 0.5 and offset 10, 11.3 scales to 2.6 and is stored as 3. Floor also holds below
    // zero: a scaled -2.6 becomes -3, where a plain cast of -2.1 would give -2.
    double x = std::floor((double(v) - s.offset) / s.gain + 0.5);
    // NaN would pass both range tests below, and casting it to an integer is undefined, so it has
    // to leave here.
    if (std::isnan(x))
        return 0;
    // The formats stored this way have at most 32 bits, so both limits are exact as doubles.
    constexpr double lo = double(std::numeric_limits<I>::min());
    constexpr double hi = double(std::numeric_limits<I>::max());
    if (x < lo)
        return std::numeric_limits<I>::min();
    if (x > hi)
        return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}

// Numeric writer: truncation of the scaled value + 0.5 to a 32-bit integer
// (64-bit for uint32), a quotient out of range becoming the smallest integer
// of that width; the caller keeps the low bits.
int32_t NumInt32(float v, const Scale& s)
{
    double x = (double(v) - s.offset) / s.gain + 0.5;
    // The test is negated so that NaN, which fails both comparisons, takes this branch too. The
    // lower bound lies one below the smallest integer because the cast truncates towards zero:
    // -2147483648.9 still fits.
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// The uint32 format needs this width: a scaled 3000000000 is beyond int32, but its low 32 bits are
// the right unsigned value.
int64_t NumInt64(float v, const Scale& s)
{
    double x = (double(v) - s.offset) / s.gain + 0.5;
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

void PutWaveSample(std::vector<uint8_t>& out, float v, const Scale& s)
{
    switch (s.fmt) {
    case FMT_FLOAT: Put<float>(out, v); break;
    case FMT_DOUBLE: Put<double>(out, double(v)); break;
    case FMT_CHAR: Put<int8_t>(out, WaveInt<int8_t>(v, s)); break;
    case FMT_BYTE: Put<uint8_t>(out, WaveInt<uint8_t>(v, s)); break;
    case FMT_SHORT: Put<int16_t>(out, WaveInt<int16_t>(v, s)); break;
    case FMT_WORD: Put<uint16_t>(out, WaveInt<uint16_t>(v, s)); break;
    case FMT_LONG: Put<int32_t>(out, WaveInt<int32_t>(v, s)); break;
    case FMT_DWORD: Put<uint32_t>(out, WaveInt<uint32_t>(v, s)); break;
    default: break;
    }
}

// A stored sample as a float: the raw value times gain plus offset for the
// integer formats (and for float64 waves), float32 as stored.
float GetSample(const uint8_t* p, const Scale& s, bool wave)
{
    // Reverses the integer scaling: with gain 0.5 and offset 10 the raw 3 gives 11.5, so a stored
    // 11.3 comes back as the nearest step.
    auto scaled = [&](double raw) { return float(raw * s.gain + s.offset); };
    switch (s.fmt) {
    case FMT_FLOAT: return Get<float>(p);
    case FMT_DOUBLE: return wave ? scaled(Get<double>(p)) : float(Get<double>(p));
    case FMT_CHAR: return scaled(Get<int8_t>(p));
    case FMT_BYTE: return scaled(Get<uint8_t>(p));
    case FMT_SHORT: return scaled(Get<int16_t>(p));
    case FMT_WORD: return scaled(Get<uint16_t>(p));
    case FMT_LONG: return scaled(Get<int32_t>(p));
    case FMT_DWORD: return scaled(Get<uint32_t>(p));
    default: return float(s.offset);
    }
}

const WAV* AsWav(const REC* r)
{
    return r && r->GetType() == REC_WAV ? static_cast<const WAV*>(r) : nullptr;
}

}  // namespace

size_t GetFormatSize(uint8_t fmt)
{
    switch (fmt) {
    case FMT_FLOAT:
    case FMT_LONG:
    case FMT_DWORD: return 4;
    case FMT_DOUBLE: return 8;
    case FMT_CHAR:
    case FMT_BYTE: return 1;
    case FMT_SHORT:
    case FMT_WORD: return 2;
    default: return 0;
    }
}

// ---------------- NUM ----------------

void NUM::WriteValue(std::vector<uint8_t>& out) const
{
    Scale s = ScaleOf(*this);
    switch (s.fmt) {
    case FMT_FLOAT: Put<float>(out, value); break;
    case FMT_DOUBLE: Put<double>(out, double(value)); break;
    // The narrow formats keep the low bits and do not clamp as waves do: a scaled 200 goes into
    // int8 as -56. NaN arrives as the smallest int32, whose low 8 and 16 bits are 0.
    case FMT_CHAR: Put<int8_t>(out, static_cast<int8_t>(NumInt32(value, s))); break;
    case FMT_BYTE: Put<uint8_t>(out, static_cast<uint8_t>(NumInt32(value, s))); break;
    case FMT_SHORT: Put<int16_t>(out, static_cast<int16_t>(NumInt32(value, s))); break;
    case FMT_WORD: Put<uint16_t>(out, static_cast<uint16_t>(NumInt32(value, s))); break;
    case FMT_LONG: Put<int32_t>(out, NumInt32(value, s)); break;
    case FMT_DWORD: Put<uint32_t>(out, static_cast<uint32_t>(NumInt64(value, s))); break;
    default: break;  // unknown format: nothing after the record header
    }
}

void NUM::ReadValue(const uint8_t* p, size_t len)
{
    Scale s = ScaleOf(*this);
    size_t size = GetFormatSize(s.fmt);
    // WriteValue stores no bytes for an unknown format, so p and len are not consulted and the
    // value is the offset, as if raw 0 had been read.
    if (size == 0) {
        value = float(s.offset);
        return;
    }
    if (!p || len < size)
        return;
    value = GetSample(p, s, false);
}

std::string NUM::ToString() const
{
    // The bounds are exclusive and the sign counts: 100 gets one decimal, while 1 and every
    // negative number get two.
    int decimals = value > 100 ? 0 : value > 1 ? 1 : 2;
    std::string t = FormatNumber(value, decimals);
    // Zeros are removed only behind a decimal point, so "150" stays whole while "2.0" becomes "2."
    // and then "2".
    if (t.find('.') != std::string::npos) {
        while (!t.empty() && t.back() == '0')
            t.pop_back();
    }
    while (!t.empty() && t.back() == '.')
        t.pop_back();
    return t;
}

// ---------------- WAV ----------------

double WAV::GetEndTime() const
{
    float span = float(samples.size()) / srate;
    return dt + double(span);
}

namespace {
// A sample a device did not deliver, or a gap a resampling marked.
bool IsMissingSample(float v)
{
    return std::isnan(v) || v == kGapMarker;
}
}  // namespace

bool REC::WritePieces(const PutPiece& put) const
{
    std::vector<uint8_t> value;
    WriteValue(value);
    return put(dt, value);
}

bool WAV::WritePieces(const PutPiece& put) const
{
    const Scale s = ScaleOf(*this);
    const bool integer = s.fmt != FMT_FLOAT && s.fmt != FMT_DOUBLE;
    const size_t maxBlock = MaxWaveBlockSamples(GetFormatSize(s.fmt));
    // Float formats can store NaN itself and are not cut at gaps. Without a rate a later run could
    // not be given a time, so such a wave is not cut at gaps either.
    const bool gaps = integer && srate > 0 && std::any_of(samples.begin(), samples.end(), IsMissingSample);
    // An empty wave leaves here as one piece with count 0; the overload below would put no piece
    // for it.
    if (!gaps && samples.size() <= maxBlock)
        return REC::WritePieces(put);
    return WritePieces(put, 0, samples.size(), maxBlock);
}

bool WAV::WritePieces(const PutPiece& put, size_t from, size_t to, size_t maxBlock) const
{
    const Scale s = ScaleOf(*this);
    const bool integer = s.fmt != FMT_FLOAT && s.fmt != FMT_DOUBLE;
    to = std::min(to, samples.size());
    // For int16 the limit is 1048560 / 2 = 524280 samples. The lower bound of 1 matters because
    // putRun advances by maxBlock and would never end with 0.
    maxBlock = std::clamp<size_t>(maxBlock, 1, MaxWaveBlockSamples(GetFormatSize(s.fmt)));
    // std::min keeps the first iterator from passing the last when from lies beyond to or beyond
    // the samples.
    const bool gaps =
        integer && srate > 0 &&
        std::any_of(samples.begin() + long(std::min(from, to)), samples.begin() + long(to), IsMissingSample);
    std::vector<uint8_t> value;
    // Samples [i, j) as blocks of at most maxBlock, each at its first sample's
    // time, counted from this record's start.
    auto putRun = [&](size_t i, size_t j) {
        for (size_t a = i; a < j; a += maxBlock) {
            const size_t b = std::min(j, a + maxBlock);
            value.clear();
            WriteSamplesValue(a, b, value);
            // Each time is computed from the sample's index in the whole record, so rounding does
            // not add up over blocks: sample 500 at 250 per second is at dt + 2. Without a rate
            // all blocks carry dt.
            if (!put(srate > 0 ? dt + double(a) / double(srate) : dt, value))
                return false;
        }
        return true;
    };
    if (!gaps)
        return putRun(from, to);
    // Skips a gap, then finds the run behind it: 1, 2, NaN, 3 gives [0, 2) and [3, 4). A gap at
    // the end leaves j equal to i, so nothing is put; a range of missing samples alone therefore
    // succeeds without a piece.
    for (size_t i = from; i < to;) {
        while (i < to && IsMissingSample(samples[i]))
            ++i;
        size_t j = i;
        while (j < to && !IsMissingSample(samples[j]))
            ++j;
        if (j > i && !putRun(i, j))
            return false;
        i = j;
    }
    return true;
}

void WAV::WriteValue(std::vector<uint8_t>& out) const
{
    WriteSamplesValue(0, samples.size(), out);
}

void WAV::WriteSamplesValue(size_t from, size_t to, std::vector<uint8_t>& out) const
{
    Scale s = ScaleOf(*this);
    size_t size = GetFormatSize(s.fmt);
    to = std::min(to, samples.size());
    from = std::min(from, to);
    const size_t n = to - from;
    // The count is written even when no sample can be, so a reader still finds a complete value,
    // an empty wave.
    if (size == 0 || n > std::numeric_limits<uint32_t>::max()) {
        Put<uint32_t>(out, 0);
        return;
    }
    Put<uint32_t>(out, uint32_t(n));
    if (s.fmt == FMT_FLOAT) {
        size_t at = out.size();
        out.resize(at + n * sizeof(float));
        // On a little-endian host the samples already have the file's layout and are copied at
        // once. Elsewhere the resize is undone and the loop below appends them one by one.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out.data() + at, samples.data() + from, n * sizeof(float));
            return;
        }
        out.resize(at);
    }
    out.reserve(out.size() + n * size);
    for (size_t i = from; i < to; ++i)
        PutWaveSample(out, samples[i], s);
}

void WAV::ReadValue(const uint8_t* p, size_t len)
{
    // Cleared first, so a value refused further down leaves an empty wave and not the former
    // samples.
    samples.clear();
    if (track)
        srate = track->srate;
    Scale s = ScaleOf(*this);
    size_t size = GetFormatSize(s.fmt);
    if (!p || len < 4 || size == 0)
        return;
    uint64_t n = Get<uint32_t>(p);
    // The body is divided, not the count multiplied: 10 bytes of int16 hold (10 - 4) / 2 = 3
    // samples, so a count of 4 is refused. Checking before the resize also keeps a false count
    // from allocating memory. Bytes after the last sample are ignored.
    if (n == 0 || (len - 4) / size < n)
        return;  // count larger than its body: stays empty
    samples.resize(size_t(n));
    const uint8_t* q = p + 4;
    if (s.fmt == FMT_FLOAT && std::endian::native == std::endian::little) {
        std::memcpy(samples.data(), q, size_t(n) * sizeof(float));
        return;
    }
    for (size_t i = 0; i < n; ++i, q += size)
        samples[i] = GetSample(q, s, true);
}

// ---------------- STR ----------------

STR::STR(double time, const std::string& t) : REC(time), text(Trim(t, kTextTrimSet)) {}

void STR::WriteValue(std::vector<uint8_t>& out) const
{
    Put<uint32_t>(out, 0);  // reserved
    // The limit is in UTF-8 bytes, so the conversion comes before the measuring. Only this copy is
    // cut; the record keeps its whole text.
    std::string utf8 = AnsiToUtf8(text);
    if (utf8.size() > kMaxTextBytes) {
        const size_t cut = Utf8Prefix(utf8, kMaxTextBytes).size();
        AddLog("A text of " + std::to_string(utf8.size()) + " bytes" + (track ? " in " + track->name : std::string()) +
               " is written cut to its first " + std::to_string(cut) + " bytes (a text record holds at most " +
               std::to_string(kMaxTextBytes) + ")");
        utf8.resize(cut);
    }
    Put<uint32_t>(out, uint32_t(utf8.size()));
    out.insert(out.end(), utf8.begin(), utf8.end());
}

void STR::ReadValue(const uint8_t* p, size_t len)
{
    if (!p || len < 8)
        return;
    uint64_t n = Get<uint32_t>(p + 4);
    // len is at least 8 here, so the subtraction cannot wrap. The reserved first four bytes are
    // not examined.
    if (n > len - 8)
        return;
    text = Utf8ToAnsi(std::string_view(reinterpret_cast<const char*>(p + 8), size_t(n)));
}

std::string STR::ToString() const
{
    // "Enflurane" becomes "ENFL" and then "ENF"; "Sevo" stays at four letters as "SEVO".
    std::string t = ToUpper(text.substr(0, 4));
    if (t == "DESF" || t == "ISOF" || t == "ENFL")
        t.resize(3);
    return t;
}

// ---------------- REC_ITERATOR ----------------

bool REC_ITERATOR::IsValid() const
{
    return track && pos < track->recs.size();
}

double REC_ITERATOR::GetTime() const
{
    if (!IsValid())
        return 0;
    const REC* r = track->recs[pos].get();
    // The first sample takes dt without a division, so it needs no rate. Later ones use the
    // block's own rate: sample 3 at 250 per second is at dt + 0.012.
    if (sample != 0 && rectype == REC_WAV) {
        if (const WAV* w = AsWav(r))
            return w->dt + double(sample) / double(w->srate);
    }
    return r->dt;
}

float REC_ITERATOR::GetValue() const
{
    if (!IsValid())
        return std::numeric_limits<float>::quiet_NaN();
    const REC* r = track->recs[pos].get();
    if (rectype == REC_NUM) {
        // A record of another type under a numeric cursor counts as 0; under a wave cursor it
        // gives NaN.
        return r->GetType() == REC_NUM ? static_cast<const NUM*>(r)->value : 0.0f;
    }
    if (rectype == REC_WAV) {
        const WAV* w = AsWav(r);
        // A cursor placed on an empty block has no sample 0 to read, so it gives NaN.
        if (!w || sample >= w->samples.size())
            return std::numeric_limits<float>::quiet_NaN();
        return w->samples[size_t(sample)];
    }
    return 0;
}

bool REC_ITERATOR::HasValue() const
{
    if (!IsValid())
        return false;
    return std::isfinite(GetValue());
}

std::string REC_ITERATOR::GetText() const
{
    if (!IsValid())
        return {};
    const REC* r = track->recs[pos].get();
    if (r->GetType() == REC_STR)
        return static_cast<const STR*>(r)->text;
    if (r->GetType() != REC_WAV && r->GetType() != REC_NUM)
        return {};
    float v = GetValue();
    if (!std::isfinite(v))
        return {};
    // The sign counts here as well: -50 is below 1 and gets three decimals. Exactly 1, 10 and 100
    // fall into the next class, with 2, 1 and 0.
    int decimals = v < 1 ? 3 : v < 10 ? 2 : v < 100 ? 1 : 0;
    return FormatNumber(v, decimals);
}

void REC_ITERATOR::Next()
{
    if (!IsValid())
        return;
    size_t n = track->recs.size();
    if (rectype != REC_WAV) {
        ++pos;
        return;
    }
    if (sample + 1 < track->recs[pos]->GetCount()) {
        ++sample;
        return;
    }
    sample = 0;
    ++pos;
    // Empty blocks are stepped over, so the cursor stops at a block with samples or at n, the end.
    while (pos < n && track->recs[pos]->GetCount() == 0)
        ++pos;
}

void REC_ITERATOR::Prev()
{
    if (!IsValid())
        return;
    size_t n = track->recs.size();
    if (rectype != REC_WAV) {
        // Going back from the first record leads to n, the same end position that Next reaches.
        // IsValid fails there, so neither method moves the cursor again.
        pos = pos == 0 ? n : pos - 1;
        return;
    }
    if (sample != 0 && track->recs[pos]->GetCount() > 0) {
        --sample;
        return;
    }
    // Finds the last sample of the nearest earlier block that has any: from record 2, with record
    // 1 empty and 250 samples in record 0, it goes to sample 249 of record 0.
    while (pos > 0) {
        --pos;
        size_t c = track->recs[pos]->GetCount();
        if (c > 0) {
            sample = c - 1;
            return;
        }
    }
    pos = n;
    sample = 0;
}

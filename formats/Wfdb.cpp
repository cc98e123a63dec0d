#include "formats/Wfdb.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/Encoding.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "formats/BedImportTarget.h"
#include "formats/DateTime.h"
#include "formats/Formats.h"
#include "formats/ImportTarget.h"
#include "formats/InputFile.h"

namespace {
constexpr int64_t kMaxHeaderBytes = 16 << 20;
// Largest block size read from a header (a tape's blocks are kilobytes).
constexpr int64_t kMaxBlockBytes = 1 << 20;
constexpr int kMaxSamplesPerFrame = 1 << 20;
// Each signal becomes a track: a header of many short lines must not make
// millions of them.
constexpr int kMaxSignals = 4096;
// Records are cut once they hold this many samples.
constexpr size_t kRecordSamples = 100;
// Stored samples decoded per read of a signal file.
constexpr int64_t kChunkSamples = 1 << 18;

const char* const kBlanks = " \t\r\n\v";

struct Field {
    std::string text;
    size_t start;  // position in the line
};

// The fields of a line, separated by runs of blanks and tabs.
std::vector<Field> Fields(const std::string& line)
{
    std::vector<Field> out;
    size_t i = 0;
    while (i < line.size()) {
        i = line.find_first_not_of(kBlanks, i);
        if (i == std::string::npos)
            break;
        size_t end = line.find_first_of(kBlanks, i);
        if (end == std::string::npos)
            end = line.size();
        out.push_back({line.substr(i, end - i), i});
        i = end;
    }
    return out;
}

// The decimal integer at the start of `text` (after `from`), clamped to
// [lo, hi]; `fallback` when there is none.
int64_t LeadingInt(const std::string& text, size_t from, int64_t fallback, int64_t lo, int64_t hi)
{
    if (from >= text.size())
        return fallback;
    const char* s = text.c_str() + from;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (end == s)
        return fallback;
    if (errno == ERANGE)
        v = v < 0 ? lo : hi;
    return std::clamp<int64_t>(v, lo, hi);
}

bool IsComment(const std::string& line)
{
    size_t i = line.find_first_not_of(kBlanks);
    return i == std::string::npos || line[i] == '#';
}

// "[[hh:]mm:]ss[.sss]" in seconds, or -1 when it is not a time of day
// (minutes and seconds below 60 after a larger part, a day at most).
double ParseTimeOfDay(const std::string& text)
{
    std::vector<double> parts;
    size_t pos = 0;
    while (true) {
        size_t colon = text.find(':', pos);
        std::string part = text.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        char* end = nullptr;
        double v = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || !(v >= 0) || v >= 100000 || parts.size() == 3)
            return -1;
        parts.push_back(v);
        if (colon == std::string::npos)
            break;
        pos = colon + 1;
    }
    double total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0 && parts[i] >= 60)
            return -1;
        total = total * 60 + parts[i];
    }
    return total < 86400 ? total : -1;
}

// "dd/mm/yyyy", a day of the years an import takes; false when it is not one.
bool ParseDate(const std::string& text, int& year, int& month, int& day)
{
    int d = 0, m = 0, y = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d/%d/%d%c", &d, &m, &y, &tail) != 3)
        return false;
    if (m < 1 || m > 12 || y < kMinImportYear || y > kMaxImportYear || d < 1 || d > DaysInMonth(y, m))
        return false;
    year = y, month = m, day = d;
    return true;
}

// The stored value that marks an invalid sample in each format.
int32_t InvalidCode(int format)
{
    switch (format) {
    case 16:
    case 61:
    case 160: return -32768;
    case 24: return -8388608;
    case 32: return INT32_MIN;
    case 80: return -128;
    case 212: return -2048;
    case 310:
    case 311: return -512;
    default: return kWfdbNoSample;  // format 8 stores differences: no code
    }
}

int32_t Signed(uint32_t v, int bits)
{
    const uint32_t sign = 1u << (bits - 1);
    return int32_t((v ^ sign) - sign);
}
}  // namespace

bool WfdbFormatKnown(int format)
{
    switch (format) {
    case 8:
    case 16:
    case 24:
    case 32:
    case 61:
    case 80:
    case 160:
    case 212:
    case 310:
    case 311: return true;
    default: return false;
    }
}

int64_t WfdbBytesFor(int format, int64_t n)
{
    if (n <= 0)
        return 0;
    switch (format) {
    case 8:
    case 80: return n;
    case 16:
    case 61:
    case 160: return 2 * n;
    case 24: return 3 * n;
    case 32: return 4 * n;
    case 212: return n / 2 * 3 + (n % 2 ? 2 : 0);
    case 310: return n / 3 * 4 + (n % 3) * 2;
    case 311: return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
    default: return 0;
    }
}

int64_t WfdbSamplesIn(int format, int64_t bytes)
{
    if (bytes <= 0)
        return 0;
    switch (format) {
    case 8:
    case 80: return bytes;
    case 16:
    case 61:
    case 160: return bytes / 2;
    case 24: return bytes / 3;
    case 32: return bytes / 4;
    case 212: return bytes / 3 * 2 + (bytes % 3 >= 2 ? 1 : 0);
    case 310: return bytes / 4 * 3 + (bytes % 4) / 2;
    case 311: return bytes / 4 * 3 + (bytes % 4 == 3 ? 2 : bytes % 4 == 2 ? 1 : 0);
    default: return 0;
    }
}

bool WfdbSizeHolds(int format, int64_t samples, int64_t bytes, int64_t blockSize)
{
    const int64_t need = WfdbBytesFor(format, samples);
    if (bytes < need)
        return false;
    // The packed formats store samples in groups (212: two in three bytes;
    // 310 and 311: three in four): a writer completes the last one.
    const int64_t group = format == 212 ? 2 : (format == 310 || format == 311) ? 3 : 1;
    int64_t end = WfdbBytesFor(format, (samples + group - 1) / group * group);
    // One byte more to an even length, where it holds no further sample.
    if (end % 2 && WfdbSamplesIn(format, end + 1) == WfdbSamplesIn(format, end))
        end += 1;
    if (blockSize > 0 && end % blockSize)
        end += blockSize - end % blockSize;
    return bytes <= end;
}

void DecodeWfdbSamples(int format, const uint8_t* d, size_t size, int64_t first, int64_t count, int32_t* out)
{
    const int32_t invalid = InvalidCode(format);
    auto byteAt = [&](int64_t at) -> int64_t { return at < int64_t(size) ? d[at] : -1; };
    for (int64_t k = 0; k < count; ++k) {
        const int64_t s = first + k;
        int32_t v = kWfdbNoSample;
        switch (format) {
        case 8:
            if (s < int64_t(size))
                v = int8_t(d[s]);
            break;
        case 80:
            if (s < int64_t(size))
                v = int32_t(d[s]) - 128;
            break;
        case 16:
            if (2 * s + 2 <= int64_t(size))
                v = int16_t(uint16_t(d[2 * s] | d[2 * s + 1] << 8));
            break;
        case 61:
            if (2 * s + 2 <= int64_t(size))
                v = int16_t(uint16_t(d[2 * s] << 8 | d[2 * s + 1]));
            break;
        case 160:
            if (2 * s + 2 <= int64_t(size))
                v = int32_t(d[2 * s] | d[2 * s + 1] << 8) - 32768;
            break;
        case 24:
            if (3 * s + 3 <= int64_t(size))
                v = Signed(uint32_t(d[3 * s] | d[3 * s + 1] << 8 | d[3 * s + 2] << 16), 24);
            break;
        case 32:
            if (4 * s + 4 <= int64_t(size))
                v = int32_t(uint32_t(d[4 * s]) | uint32_t(d[4 * s + 1]) << 8 | uint32_t(d[4 * s + 2]) << 16 |
                            uint32_t(d[4 * s + 3]) << 24);
            break;
        case 212: {
            // Two samples in three bytes: the first in b0 and the low
            // nibble of b1, the second in b2 and the high nibble of b1.
            const int64_t at = s / 2 * 3;
            const int64_t b0 = byteAt(at), b1 = byteAt(at + 1), b2 = byteAt(at + 2);
            if (s % 2 == 0 && b1 >= 0)
                v = Signed(uint32_t(b0 | (b1 & 0x0F) << 8), 12);
            else if (s % 2 == 1 && b2 >= 0)
                v = Signed(uint32_t(b2 | (b1 & 0xF0) << 4), 12);
            break;
        }
        case 310: {
            // Three samples in two little-endian words: bits 1-10 of each
            // word, the third from bits 11-15 of both (w1 high, w0 low).
            const int64_t at = s / 3 * 4;
            const int64_t b0 = byteAt(at), b1 = byteAt(at + 1), b2 = byteAt(at + 2), b3 = byteAt(at + 3);
            const int r = int(s % 3);
            if (r == 0 && b1 >= 0)
                v = Signed(uint32_t((b0 | b1 << 8) >> 1) & 0x3FF, 10);
            else if (r == 1 && b3 >= 0)
                v = Signed(uint32_t((b2 | b3 << 8) >> 1) & 0x3FF, 10);
            else if (r == 2 && b3 >= 0)
                v = Signed(uint32_t((b1 >> 3) & 0x1F) | uint32_t((b3 >> 3) & 0x1F) << 5, 10);
            break;
        }
        case 311: {
            // Three samples in one little-endian 32-bit word: bits 0-9,
            // 10-19 and 20-29.
            const int64_t at = s / 3 * 4;
            const int r = int(s % 3);
            const int64_t need = r == 0 ? 2 : r == 1 ? 3 : 4;
            if (at + need <= int64_t(size)) {
                uint32_t w = 0;
                for (int64_t i = 0; i < 4; ++i)
                    if (at + i < int64_t(size))
                        w |= uint32_t(d[at + i]) << (8 * i);
                v = Signed((w >> (10 * r)) & 0x3FF, 10);
            }
            break;
        }
        default: break;
        }
        out[k] = v == invalid ? kWfdbNoSample : v;
    }
}

bool ParseWfdbHeader(const std::string& text, WfdbHeader& h, std::string& error)
{
    h = WfdbHeader{};
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        // NULs are padding, never part of a field.
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (!IsComment(line))
            lines.push_back(std::move(line));
        pos = nl + 1;
    }
    if (lines.empty()) {
        error = "the header holds no record line";
        return false;
    }
    // Record line: name[/segments] signals[/...] [frequency[/counter[(base)]] [samples [time [date]]]]
    const std::vector<Field> rec = Fields(lines[0]);
    if (rec[0].text.find('/') != std::string::npos) {
        error = "multi-segment records are not supported";
        h.multiSegment = true;
        return false;
    }
    h.signalCount = rec.size() > 1 ? int(LeadingInt(rec[1].text, 0, 0, 0, 1 << 20)) : 0;
    if (rec.size() > 2) {
        // An overflowing frequency ("1e999") is refused like a huge one.
        char* stop = nullptr;
        const double f = std::strtod(rec[2].text.c_str(), &stop);
        if (stop == rec[2].text.c_str() || !(f > 0)) {
            error = "the sampling frequency " + rec[2].text + " of the record line is not a positive number";
            return false;
        }
        if (!IsImportableRate(f)) {
            error = RateRefusal(f);
            return false;
        }
        h.frequency = f;
    }
    if (rec.size() > 3) {
        const int64_t n = LeadingInt(rec[3].text, 0, 0, 0, INT64_MAX / 8);
        if (n > 0)
            h.frames = n;
    }
    if (rec.size() > 4) {
        const double t = ParseTimeOfDay(rec[4].text);
        if (t < 0) {
            error = "the base time \"" + Latin1OrUtf8(rec[4].text) + "\" is not a time of day (hh:mm:ss)";
            return false;
        }
        h.hasTime = true;
        h.timeOfDay = t;
    }
    if (rec.size() > 5) {
        h.hasDate = ParseDate(rec[5].text, h.year, h.month, h.day);
        if (!h.hasDate) {
            error = "the base date \"" + Latin1OrUtf8(rec[5].text) + "\" is not a date (dd/mm/yyyy) from " +
                    std::to_string(kMinImportYear) + " to " + std::to_string(kMaxImportYear);
            return false;
        }
    }

    if (h.signalCount <= 0) {
        error = "the header names no signal";
        return false;
    }
    if (h.signalCount > kMaxSignals) {
        error = "the header announces " + std::to_string(h.signalCount) + " signals; at most " +
                std::to_string(kMaxSignals) + " are read";
        return false;
    }
    if (lines.size() - 1 < size_t(h.signalCount)) {
        error = "the header announces " + std::to_string(h.signalCount) + " signals but describes " +
                std::to_string(lines.size() - 1);
        return false;
    }
    for (int i = 0; i < h.signalCount; ++i) {
        const std::string& line = lines[size_t(i) + 1];
        const std::vector<Field> f = Fields(line);
        WfdbSignal s;
        s.fileName = f[0].text;
        // Signal files are read from the header's own folder only.
        if (s.fileName.find_first_of("/\\") != std::string::npos || s.fileName == "..") {
            error = "signal " + std::to_string(i + 1) + ": the file name " + Latin1OrUtf8(s.fileName) +
                    " is not in the header's folder";
            return false;
        }
        if (f.size() > 1) {
            // format[xsamples][:skew][+offset]
            const std::string& fmt = f[1].text;
            s.format = int(LeadingInt(fmt, 0, 0, 0, 100000));
            size_t x = fmt.find('x');
            if (x != std::string::npos)
                s.samplesPerFrame = int(LeadingInt(fmt, x + 1, 1, 0, INT32_MAX));
            size_t plus = fmt.find('+');
            if (plus != std::string::npos)
                s.byteOffset = LeadingInt(fmt, plus + 1, 0, 0, INT64_MAX / 4);
        }
        if (s.samplesPerFrame >= 1 && !IsImportableRate(s.samplesPerFrame * h.frequency)) {
            error = "signal " + std::to_string(i + 1) + ": " + RateRefusal(s.samplesPerFrame * h.frequency);
            return false;
        }
        if (s.samplesPerFrame < 1 || s.samplesPerFrame > kMaxSamplesPerFrame) {
            error =
                "signal " + std::to_string(i + 1) + " has " + std::to_string(s.samplesPerFrame) + " samples per frame";
            return false;
        }
        bool hasBaseline = false;
        if (f.size() > 2) {
            // gain[(baseline)][/units]
            const std::string& g = f[2].text;
            // A gain of 0 means "not calibrated": the default stays.
            char* stop = nullptr;
            const double gain = std::strtod(g.c_str(), &stop);
            if (stop != g.c_str() && (!(gain >= 0) || !std::isfinite(gain))) {
                error = "signal " + std::to_string(i + 1) + ": the gain " + g.substr(0, size_t(stop - g.c_str())) +
                        " is not a positive finite number";
                return false;
            }
            // Values are stored / gain: a gain beyond what any device's steps
            // have makes every value infinite or 0.
            if (stop != g.c_str() && !IsImportableFactor(gain)) {
                error = "signal " + std::to_string(i + 1) + ": the gain " + g.substr(0, size_t(stop - g.c_str())) +
                        " lies beyond what any device's values have";
                return false;
            }
            if (stop != g.c_str() && gain > 0)
                s.gain = gain;
            size_t paren = g.find('(');
            size_t slash = g.find('/');
            if (paren != std::string::npos && (slash == std::string::npos || paren < slash)) {
                s.baseline = int(LeadingInt(g, paren + 1, 0, INT32_MIN, INT32_MAX));
                hasBaseline = true;
            }
            if (slash != std::string::npos)
                s.units = Latin1OrUtf8(g.substr(slash + 1));
        }
        if (f.size() > 4)
            s.adcZero = int(LeadingInt(f[4].text, 0, 0, INT32_MIN, INT32_MAX));
        if (!hasBaseline)
            s.baseline = s.adcZero;
        s.initialValue = f.size() > 5 ? int(LeadingInt(f[5].text, 0, s.adcZero, INT32_MIN, INT32_MAX)) : s.adcZero;
        if (f.size() > 7)
            s.blockSize = LeadingInt(f[7].text, 0, 0, 0, kMaxBlockBytes);
        if (f.size() > 8) {
            std::string d = line.substr(f[8].start);
            d.erase(d.find_last_not_of(kBlanks) + 1);
            s.description = Latin1OrUtf8(d);
        }
        h.signals.push_back(std::move(s));
    }
    // Names are made unique: a later signal of the same description gets an
    // apostrophe for each earlier one (up to three: "ECG", "ECG'", "ECG''"),
    // beyond that its number (" (5)"); a name still taken gets apostrophes
    // until it is free. One look-up per try, so thousands of equal
    // descriptions cost no more than thousands of different ones.
    constexpr size_t kMaxApostrophes = 3;
    std::unordered_map<std::string, size_t> repeats;
    std::unordered_set<std::string> taken;
    for (WfdbSignal& s : h.signals) {
        const size_t k = repeats[s.description]++;
        std::string name = s.description;
        if (k > 0)
            name += k <= kMaxApostrophes ? std::string(k, '\'') : " (" + std::to_string(k + 1) + ")";
        while (!taken.insert(name).second)
            name += "'";
        s.description = std::move(name);
    }
    return true;
}

namespace {
// One signal file and the signals stored in it.
struct Group {
    std::string fileName;
    int format = 0;
    int64_t byteOffset = 0;
    std::vector<size_t> signals;   // indexes into the header's signals, in frame order
    std::vector<int64_t> offsets;  // each signal's first sample within a frame
    int64_t frameSize = 0;
    int64_t blockSize = 0;  // the largest any of its signals states
};

std::string Directory(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

bool ImportWfdbTo(ImportTarget& target, const std::string& path, std::string& error)
{
    target.SetStatus("Loading Header", 0);
    InputFile hf;
    if (!OpenInputFile(path, hf, error))
        return false;
    if (hf.size > kMaxHeaderBytes) {
        error = "the header is larger than a WFDB header can be";
        return false;
    }
    std::string text(size_t(hf.size), '\0');
    if (std::fread(text.data(), 1, text.size(), hf.file.get()) != text.size()) {
        error = "File read error";
        return false;
    }
    WfdbHeader h;
    if (!ParseWfdbHeader(text, h, error))
        return false;
    target.SetStatus("Loading Header", 100);

    // Signals grouped by the file that holds them, in order of first mention.
    std::vector<Group> groups;
    for (size_t i = 0; i < h.signals.size(); ++i) {
        const WfdbSignal& s = h.signals[i];
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.fileName == s.fileName; });
        if (g == groups.end()) {
            groups.push_back(Group{s.fileName, s.format, s.byteOffset, {}, {}, 0, 0});
            g = groups.end() - 1;
        } else if (g->format != s.format) {
            error = "Multiple data formats are unsupported";
            return false;
        }
        g->signals.push_back(i);
        g->blockSize = std::max(g->blockSize, s.blockSize);
        g->offsets.push_back(g->frameSize);
        g->frameSize += s.samplesPerFrame;
    }
    for (const Group& g : groups) {
        if (g.format != 0 && !WfdbFormatKnown(g.format)) {
            error = "the storage format " + std::to_string(g.format) + " of " + g.fileName + " is not supported";
            return false;
        }
    }

    // Start: the base date and time as the bed's local time; a record
    // without a date starts on 1 January 2100.
    double start = double(h.hasDate ? CalendarToSeconds(h.year, h.month, h.day, 0, 0, 0)
                                    : CalendarToSeconds(2100, 1, 1, 0, 0, 0)) +
                   h.timeOfDay + target.Bias();

    std::vector<int> tracks;
    for (const WfdbSignal& s : h.signals) {
        ImportTrackSpec spec;
        spec.kind = REC_WAV;
        spec.name = s.description;
        spec.unit = s.units;
        spec.rate = float(double(s.samplesPerFrame) * h.frequency);
        tracks.push_back(target.AddTrack(spec));
    }

    // The samples the header states, of the signals stored in files.
    if (h.frames > 0) {
        uint64_t stated = 0;
        for (const Group& g : groups)
            if (g.format != 0 && g.frameSize > 0 && uint64_t(h.frames) <= UINT64_MAX / 4 / uint64_t(g.frameSize))
                stated += uint64_t(h.frames) * uint64_t(g.frameSize);
        target.ExpectSamples(stated);
    }
    const std::string dir = Directory(path);
    LoadBudget budget;
    std::vector<int32_t> stored;
    std::vector<uint8_t> bytes;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& g = groups[gi];
        if (g.format == 0)
            continue;  // signals that are not stored
        const std::string dataPath = dir + g.fileName;
        InputFile in;
        if (!OpenInputFile(dataPath, in, error)) {
            error = "the signal file " + dataPath + ": " + error;
            return false;
        }
        FILE* df = in.file.get();
        target.SetStatus("Reading Data", 0);
        const int64_t fileSize = in.size;
        const int64_t dataBytes = std::max<int64_t>(0, fileSize - g.byteOffset);
        if (dataBytes == 0) {
            error = "File read error";
            return false;
        }
        const int64_t framesHeld = WfdbSamplesIn(g.format, dataBytes) / g.frameSize;
        int64_t frames = framesHeld;
        if (h.frames >= 0) {
            const bool overflow = h.frames > INT64_MAX / 4 / g.frameSize;
            // The header's frames decide what the file holds; bytes after
            // them are padding only where they hold no further sample.
            if (overflow || !WfdbSizeHolds(g.format, h.frames * g.frameSize, dataBytes, g.blockSize)) {
                AddLog(dataPath + ": wrong data file size");
                target.Message("wrong data file size");
            }
            frames = std::min(frames, h.frames);
        }
        if (frames <= 0)
            continue;
        if (!IsImportableSpan(double(frames) / h.frequency)) {
            error = dataPath + " holds " + std::to_string(frames) + " frames at " + DoubleToString(h.frequency) +
                    " Hz, more than 100 years";
            return false;
        }
        if (!budget.Take(uint64_t(frames) * uint64_t(g.frameSize) * sizeof(float))) {
            error = budget.Refusal();
            return false;
        }
        if (g.byteOffset > 0 && fseeko(df, g.byteOffset, SEEK_SET) != 0) {
            error = "File read error";
            return false;
        }

        // Frames per chunk: a multiple of 6 so that every chunk starts on a
        // whole group of the packed formats.
        int64_t chunkFrames = std::max<int64_t>(1, kChunkSamples / g.frameSize);
        chunkFrames = (chunkFrames + 5) / 6 * 6;
        chunkFrames = std::min(chunkFrames, frames);

        struct Pending {
            double start;
            std::vector<float> samples;
            // Format 8: the running value, kept wide so that an initial value
            // near the 32-bit bound plus differences cannot overflow.
            int64_t last;
            double baseline, scale;
        };
        std::vector<Pending> pending(g.signals.size());
        for (size_t k = 0; k < g.signals.size(); ++k) {
            const WfdbSignal& s = h.signals[g.signals[k]];
            pending[k].start = start;
            pending[k].last = s.initialValue;
            pending[k].baseline = s.baseline;
            pending[k].scale = s.gain;
            pending[k].samples.reserve(kRecordSamples + size_t(s.samplesPerFrame));
        }
        const int64_t totalSamples = frames * g.frameSize;
        int lastPercent = 0;
        for (int64_t f0 = 0; f0 < frames; f0 += chunkFrames) {
            const int64_t nf = std::min(chunkFrames, frames - f0);
            const int64_t s0 = f0 * g.frameSize;
            const int64_t n = nf * g.frameSize;
            const int64_t b0 = WfdbBytesFor(g.format, s0);
            const int64_t nb = std::min(WfdbBytesFor(g.format, s0 + n), dataBytes) - b0;
            bytes.resize(size_t(nb));
            if (nb > 0 && std::fread(bytes.data(), 1, size_t(nb), df) != size_t(nb)) {
                error = "File read error";
                return false;
            }
            stored.resize(size_t(n));
            DecodeWfdbSamples(g.format, bytes.data(), bytes.size(), 0, n, stored.data());
            for (int64_t f = 0; f < nf; ++f) {
                const int32_t* frame = stored.data() + f * g.frameSize;
                const int64_t frameIndex = f0 + f;
                const bool lastFrame = frameIndex + 1 == frames;
                for (size_t k = 0; k < g.signals.size(); ++k) {
                    const WfdbSignal& s = h.signals[g.signals[k]];
                    Pending& p = pending[k];
                    const int32_t* v = frame + g.offsets[k];
                    for (int j = 0; j < s.samplesPerFrame; ++j) {
                        const int32_t raw = v[j];
                        int64_t x = raw;
                        if (g.format == 8 && raw != kWfdbNoSample)
                            x = p.last = p.last + raw;
                        p.samples.push_back(raw == kWfdbNoSample ? NAN : float((double(x) - p.baseline) / p.scale));
                    }
                    if (p.samples.size() >= kRecordSamples || lastFrame) {
                        if (!budget.Take(WaveRecordBytes(0))) {
                            error = budget.Refusal();
                            return false;
                        }
                        std::vector<float> out;
                        out.reserve(kRecordSamples + size_t(s.samplesPerFrame));
                        out.swap(p.samples);
                        target.AddWave(tracks[g.signals[k]], p.start, std::move(out));
                        p.start = start + double(frameIndex + 1) / h.frequency;
                    }
                }
            }
            const int percent = int((s0 + n) * 100 / totalSamples);
            if (percent != lastPercent) {
                lastPercent = percent;
                target.SetStatus("Reading Data", percent);
                if (target.StopRequested())
                    return true;
            }
        }
    }
    target.SetStatus("Reading Data", 100);
    return true;
}

bool ImportWfdb(DISPLAY* bed, const std::string& path)
{
    return ImportIntoBed(bed, path, &ImportWfdbTo);
}

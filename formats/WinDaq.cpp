#include "formats/WinDaq.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "core/Display.h"
#include "core/Encoding.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/TrackNames.h"
#include "formats/BedImportTarget.h"
#include "formats/ExportOutput.h"
#include "formats/ExportPlan.h"
#include "formats/ImportTarget.h"
#include "formats/LittleEndian.h"

namespace {

// 14-bit steps either side of the centre: (w >> 2) runs from -8192 to 8191.
constexpr double kHalfSteps = 8191;
// Longest name kept in the name trailer.
constexpr size_t kMaxNameBytes = 255;

bool IsValue(float v)
{
    return std::isfinite(v) && v != kGapMarker;
}

// Walks one track's samples in time order, scan by scan.
class ScanCursor {
public:
    explicit ScanCursor(const TRACK* t)
    {
        it_.track = t;
        it_.rectype = REC_WAV;
        SkipEmpty(it_);
        ahead_ = it_;
    }
    // The value of the epoch [v, v + g) whose scan stands at `at`: the first
    // sample in it (missing when that sample is), else the line through the
    // finite samples on either side at `at`, else the nearer one's value;
    // NaN after the track's last sample.
    double Value(double v, double g, double at)
    {
        while (it_.IsValid() && it_.GetTime() < v)
            Take();
        if (it_.IsValid() && it_.GetTime() < v + g) {
            const float x = it_.GetValue();
            Take();
            return IsValue(x) ? double(x) : std::numeric_limits<double>::quiet_NaN();
        }
        if (!it_.IsValid())
            return std::numeric_limits<double>::quiet_NaN();
        // The first finite sample from the next one on; the look-ahead only
        // moves forward, so long runs of missing samples are walked once.
        if (!ahead_.IsValid() || Before(ahead_, it_))
            ahead_ = it_;
        while (ahead_.IsValid() && !IsValue(ahead_.GetValue()))
            ahead_.Next();
        const bool hasNext = ahead_.IsValid();
        if (hasPrev_ && hasNext) {
            const double tn = ahead_.GetTime(), xn = ahead_.GetValue();
            if (tn <= prevTime_)
                return xn;
            return prevValue_ + (xn - prevValue_) * (at - prevTime_) / (tn - prevTime_);
        }
        if (hasNext)
            return ahead_.GetValue();
        if (hasPrev_)
            return prevValue_;
        return std::numeric_limits<double>::quiet_NaN();
    }

private:
    static void SkipEmpty(REC_ITERATOR& i)
    {
        while (i.track && i.pos < i.track->recs.size() && i.track->recs[i.pos]->GetCount() == 0)
            ++i.pos;
    }
    static bool Before(const REC_ITERATOR& a, const REC_ITERATOR& b)
    {
        return a.pos < b.pos || (a.pos == b.pos && a.sample < b.sample);
    }
    void Take()
    {
        const float x = it_.GetValue();
        if (IsValue(x)) {
            hasPrev_ = true;
            prevTime_ = it_.GetTime();
            prevValue_ = x;
        }
        it_.Next();
    }

    REC_ITERATOR it_;
    REC_ITERATOR ahead_;
    bool hasPrev_ = false;
    double prevTime_ = 0, prevValue_ = 0;
};

struct WdqChannel {
    TRACK* track = nullptr;
    std::string name, unit;
    float mindisp = 0, maxdisp = 0;
    double lo = 1, hi = 0;  // values written; lo > hi: none
    WdqScale scale;
};

}  // namespace

WdqScale WdqScaleFor(double lo, double hi)
{
    WdqScale s;
    if (!(std::isfinite(lo) && std::isfinite(hi)) || lo > hi)
        return {4, 0};
    s.centre = lo / 2 + hi / 2;
    const double step = (hi - lo) / (2 * kHalfSteps);
    if (step > 0 && std::isfinite(step))
        s.step = step;
    else
        s.step = std::max(std::fabs(lo), 1.0) / kHalfSteps;
    return s;
}

int16_t WdqWord(double value, const WdqScale& scale)
{
    if (!std::isfinite(value))
        return 0;
    double k = std::floor((value - scale.centre) / scale.step + 0.5);
    k = std::clamp(k, -8192.0, 8191.0);
    return int16_t(int(k) * 4);
}

bool ExportWdqTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error,
                 std::vector<std::string>* notes)
{
    ExportPlan plan;
    if (!PlanExport(bed, tracks, *ExportFormatOf("wdq"), plan, error))
        return false;
    // Held to the end: no track leaves the bed while it is written.
    auto listLock = bed->LockTrackList();
    std::vector<WdqChannel> channels;
    double rate = 0;
    for (const PlannedTrack& p : plan.tracks) {
        WdqChannel c;
        c.track = p.track;
        c.name = p.info.name;
        c.unit = p.info.unit;
        c.mindisp = p.info.mindisp;
        c.maxdisp = p.info.maxdisp;
        if (!(p.info.srate > 0 && std::isfinite(p.info.srate))) {
            error = TrackRefusal(p, "has no sampling rate");
            return false;
        }
        // Every wave at the highest rate among its blocks, so that none is
        // thinned out.
        rate = std::max(rate, double(p.info.srate));
        // The values set the scaling; a track without any its display range.
        c.lo = p.lo;
        c.hi = p.hi;
        if (c.lo > c.hi && c.maxdisp > c.mindisp) {
            c.lo = c.mindisp;
            c.hi = c.maxdisp;
        }
        c.scale = WdqScaleFor(c.lo, c.hi);
        // What the file's own reader refuses is not written: steps or an
        // offset beyond what any device's values have.
        if (!IsImportableFactor(c.scale.step) || !IsImportableOffset(c.scale.centre)) {
            char range[96];
            std::snprintf(range, sizeof range, "holds values from %g to %g", c.lo, c.hi);
            error = TrackRefusal(p, std::string(range) + ", which a WinDaq file cannot scale (steps of 1e-18 to 1e18, "
                                                         "values within 1e18)");
            return false;
        }
        channels.push_back(std::move(c));
    }
    if (channels.size() > kWdqMaxChannels) {
        error = "A WinDaq file holds at most " + std::to_string(kWdqMaxChannels) + " wave tracks";
        return false;
    }
    const double start = bed->GetStartTime();
    const double end = bed->GetEndTime();
    if (start <= 0 || !(end >= start)) {
        error = "The bed holds no data to export";
        return false;
    }
    // The header holds whole seconds: the scans start at the start's whole
    // second, so every sample keeps its time.
    const double first = std::floor(start);
    if (first > double(UINT32_MAX)) {
        error = "The bed's start time cannot be stated in WinDaq";
        return false;
    }
    const size_t n = channels.size();
    // Scan j stands for the epoch around first + j / rate: the last one is
    // the scan nearest the last sample (its time is the end less a sample),
    // so a start off the whole second, and the rounding of times that far
    // from 1970, lose no sample.
    const double scansExact = std::max(0.0, std::floor((end - first) * rate + 0.5));
    if (!ExportSizeAllowed("WinDaq", end - first, scansExact * double(n) * 2, error))
        return false;
    if (scansExact * double(n) * 2 > double(UINT32_MAX)) {
        error = "This WinDaq export spans " + FormatDuration(end - first) + " and would write " +
                ByteSizeText(uint64_t(std::min(scansExact * double(n) * 2, 1e18))) +
                "; a WinDaq file holds at most 4 GB of samples: choose a shorter part or fewer tracks";
        return false;
    }
    const uint64_t scans = uint64_t(scansExact);
    const uint64_t dataBytes = scans * n * 2;

    std::string names;
    for (const WdqChannel& c : channels) {
        std::string name = c.name.substr(0, kMaxNameBytes);
        name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
        names += name;
        names += '\0';
    }

    std::string header(kWdqHeaderBlockBytes, '\0');
    LePut(header, 0, n, 2);
    LePut(header, 2, 1, 2);
    header[4] = char(kWdqHeaderBytes);
    header[5] = char(kWdqEntryBytes);
    LePut(header, 6, kWdqHeaderBlockBytes, 2);
    LePut(header, 8, dataBytes, 4);
    LePut(header, 12, 0, 4);
    LePut(header, 16, names.size(), 2);
    LePut(header, 18, 1000, 2);
    LePut(header, 20, 1000, 2);
    header[22] = char(0x0C);
    header[23] = char(0xFE);
    header[24] = 1;
    header[25] = 1;
    header[26] = char(n & 0xFF);
    LePutDouble(header, 28, 1.0 / rate);
    LePut(header, 36, uint64_t(first), 4);
    LePut(header, 40, uint64_t(first), 4);
    LePut(header, 44, 32, 4);
    header[65] = 7;
    for (size_t i = 0; i < n; ++i)
        header[68 + i] = char(i);
    header[100] = 0x00;  // the two low bits of each word are not part of the value
    header[101] = 0x0C;
    for (size_t i = 0; i < n; ++i) {
        const WdqChannel& c = channels[i];
        const size_t at = kWdqHeaderBytes + i * kWdqEntryBytes;
        const double m = c.scale.step, b = c.scale.centre;
        float slope = 1.0f, intercept = 0.0f;
        if (c.maxdisp != c.mindisp) {
            slope = NarrowToFloat(m * 16384 / (double(c.maxdisp) - double(c.mindisp)));
            intercept = NarrowToFloat((b - (double(c.maxdisp) + double(c.mindisp)) / 2) / 16384 / m);
        }
        LePutFloat(header, at, slope);
        LePutFloat(header, at + 4, intercept);
        LePutDouble(header, at + 8, m);
        LePutDouble(header, at + 16, b);
        // Four bytes of ASCII (the plan's look-alikes): "degC" and "uV".
        const std::string& unit = c.unit;
        for (size_t k = 0; k < 4 && k < unit.size(); ++k)
            header[at + 24 + k] = unit[k];
    }
    LePut(header, kWdqHeaderBlockBytes - 2, kWdqSeparator, 2);

    ExportOutput out(path);
    if (!out.IsOpen()) {
        error = out.Error();
        return false;
    }
    out.Put(header);
    {
        // Each track once (a list may name one twice), shared.
        std::vector<TRACK*> distinct;
        for (const WdqChannel& c : channels)
            if (std::find(distinct.begin(), distinct.end(), c.track) == distinct.end())
                distinct.push_back(c.track);
        std::vector<std::shared_lock<std::shared_mutex>> locks;
        for (TRACK* t : distinct)
            locks.push_back(t->LockShared());
        std::vector<ScanCursor> cursors;
        for (const WdqChannel& c : channels)
            cursors.emplace_back(c.track);
        const double g = 1.0 / rate;
        std::string scan(n * 2, '\0');
        for (uint64_t j = 0; j < scans; ++j) {
            const double at = first + double(j) * g;
            const double v = at - g / 2;
            for (size_t i = 0; i < n; ++i) {
                const int16_t w = WdqWord(cursors[i].Value(v, g, at), channels[i].scale);
                LePut(scan, i * 2, uint16_t(w), 2);
            }
            out.Put(scan);
        }
    }
    out.Put(names);
    if (!out.Finish()) {
        error = out.Error();
        return false;
    }
    if (notes)
        *notes = plan.notes;
    return true;
}

bool ExportWdq(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks)
{
    AddLog("Saving " + path + "\n");
    std::string error;
    ExportPlan said;
    if (ExportWdqTo(bed, path, tracks, error, &said.notes)) {
        SayExportNotes(bed, path, said);
        return true;
    }
    ReportExportFailure(bed, "WinDaq", error);
    return false;
}

namespace {
std::string SystemReason()
{
    return errno ? std::strerror(errno) : "unknown error";
}

// `count` bytes of the file from `at`, when it holds them.
bool ReadAt(FILE* f, uint64_t at, uint64_t count, uint64_t fileSize, std::string& out)
{
    if (count == 0 || at > fileSize || count > fileSize - at || std::fseek(f, long(at), SEEK_SET) != 0)
        return false;
    out.assign(size_t(count), '\0');
    return std::fread(out.data(), 1, out.size(), f) == out.size();
}

// A name trailer as written: one name per channel, each ended by a NUL, and
// no control character in a name. Samples or event markers read in its
// place are no such thing.
bool IsNameTrailer(const std::string& bytes, size_t channels)
{
    if (bytes.empty() || bytes.back() != '\0')
        return false;
    size_t ends = 0;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0)
            ++ends;
        else if (u < 0x20 || u == 0x7F)
            return false;
    }
    return ends == channels;
}

// The header's count of sample bytes against where the file's channel
// names stand: a file whose length differs from what its header states,
// and whose names are not where the header places them (or, beyond the
// file's end there, end the file instead), has a damaged count, and its
// scans would be read short or from its trailers. The reason, or empty.
std::string CheckWdqLayout(FILE* f, uint64_t fileSize, uint64_t dataBytes, uint64_t eventBytes, uint64_t nameBytes,
                           size_t channels)
{
    const uint64_t statedEnd = kWdqHeaderBlockBytes + dataBytes + eventBytes + nameBytes;
    if (fileSize == statedEnd || nameBytes == 0)
        return {};
    std::string names;
    const uint64_t namesAt = statedEnd - nameBytes;
    bool damaged = false;
    if (ReadAt(f, namesAt, nameBytes, fileSize, names))
        damaged = !IsNameTrailer(names, channels);
    else if (fileSize >= kWdqHeaderBlockBytes + eventBytes + nameBytes)
        damaged = ReadAt(f, fileSize - nameBytes, nameBytes, fileSize, names) && IsNameTrailer(names, channels);
    if (!damaged)
        return {};
    const uint64_t scanBytes = 2 * uint64_t(channels);
    return "its header states " + std::to_string(dataBytes) + " bytes of samples (" +
           std::to_string(dataBytes / scanBytes * channels) + " samples of " + std::to_string(channels) +
           " channels), " + std::to_string(eventBytes) + " of event markers and " + std::to_string(nameBytes) +
           " of channel names, a file of " + std::to_string(statedEnd) + " bytes, but the file holds " +
           std::to_string(fileSize) + " and its channel names do not stand where the header places them: the " +
           "header is damaged";
}
}  // namespace

bool ImportWdqTo(ImportTarget& target, const std::string& path, std::string& error)
{
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = SystemReason();
        return false;
    }
    FILE* f = file.get();
    uint64_t fileSize = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        fileSize = size > 0 ? uint64_t(size) : 0;
    }
    std::rewind(f);
    uint8_t h[kWdqHeaderBytes];
    if (std::fread(h, 1, sizeof h, f) != sizeof h) {
        error = "not a WinDaq file: the header is short";
        return false;
    }
    if (LeUnsigned(h + 6, 2) != kWdqHeaderBlockBytes) {
        error = "not a WinDaq file: the header size is not " + std::to_string(kWdqHeaderBlockBytes);
        return false;
    }
    if (h[100] & kWdqPackedBit) {
        error = "packed WinDaq files are not read";
        return false;
    }
    // 29 entries of 36 bytes fill the header block up to its separator.
    if (h[5] != kWdqEntryBytes) {
        error = "channel entries of " + std::to_string(h[5]) + " bytes are not read";
        return false;
    }
    const bool fullWords = (h[100] & kWdqFullWordBit) != 0;
    const float rate = NarrowToFloat(1.0 / LeDouble(h + 28));
    if (!(rate > 0 && std::isfinite(rate))) {
        error = "the file states no sampling interval";
        return false;
    }
    const uint64_t dataBytes = LeUnsigned(h + 8, 4);
    const uint64_t eventBytes = LeUnsigned(h + 12, 4);
    const uint64_t nameBytes = LeUnsigned(h + 16, 2);
    // Seconds since 1970 (read unsigned: files after 2038 keep their time).
    const double start = double(LeUnsigned(h + 36, 4));

    struct Entry {
        int number;
        ImportTrackSpec spec;
        double m, b;
    };
    std::vector<Entry> entries;
    for (size_t k = 1; k <= kWdqMaxChannels; ++k) {
        uint8_t e[kWdqEntryBytes];
        if (std::fread(e, 1, sizeof e, f) != sizeof e) {
            error = "the channel table is short";
            return false;
        }
        const float slope = LeFloat(e), intercept = LeFloat(e + 4);
        const double m = LeDouble(e + 8), b = LeDouble(e + 16);
        if (m == 0 && b == 0)
            continue;
        // A step of 0 makes every value the offset: no channel is written
        // so, and an entry that says it is a damaged one.
        if (m == 0) {
            char offset[32];
            std::snprintf(offset, sizeof offset, "%g", b);
            error = "channel " + std::to_string(k) + " states a step of 0 (and an offset of " + offset +
                    "): its entry is damaged";
            return false;
        }
        if (!IsImportableFactor(m) || !IsImportableOffset(b)) {
            error = "the scale of channel " + std::to_string(k) + " (" + DoubleToString(m / 4) + " per step, offset " +
                    DoubleToString(b) + ") lies beyond what any device's values have";
            return false;
        }
        Entry en;
        en.number = int(k);
        en.m = m;
        en.b = b;
        en.spec.kind = REC_WAV;
        en.spec.name = std::to_string(k);
        const char* unit = reinterpret_cast<const char*>(e + 24);
        en.spec.unit = std::string(unit, strnlen(unit, kWdqEntryBytes - 24));  // to UTF-8 by the target
        en.spec.rate = rate;
        en.spec.gain = std::isfinite(m) && m != 0 ? m / 4 : 1;
        en.spec.offset = std::isfinite(b) ? b : 0;
        if (slope != 1.0f && intercept != 0.0f) {
            const double centre = b - double(intercept) * 16384 * m;
            const double half = m * 8192 / double(slope);
            const float lo = NarrowToFloat(centre - half), hi = NarrowToFloat(centre + half);
            if (std::isfinite(lo) && std::isfinite(hi)) {
                en.spec.minDisplay = std::min(lo, hi);
                en.spec.maxDisplay = std::max(lo, hi);
            }
        }
        entries.push_back(std::move(en));
    }
    if (entries.empty())
        return true;
    // The header's own count of channels (the low five bits of its first
    // byte; 29 at most) holds every entry in use (an unused one among them
    // is skipped): an entry in use past it is a damaged one, which would
    // read every scan's words into the wrong channels.
    if (const int stated = h[0] & 0x1F; stated != 0 && entries.back().number > stated) {
        error = "the header states " + std::to_string(stated) + " channels, but channel entry " +
                std::to_string(entries.back().number) + " is in use too";
        return false;
    }
    uint8_t sep[2];
    if (std::fread(sep, 1, 2, f) != 2 || LeUnsigned(sep, 2) != kWdqSeparator) {
        error = "the separator after the channel table is missing";
        return false;
    }
    const size_t n = entries.size();
    const uint64_t scans = dataBytes / (2 * n);

    error = CheckWdqLayout(f, fileSize, dataBytes, eventBytes, nameBytes, n);
    if (!error.empty())
        return false;

    // The names stand in the trailer after the samples and event markers.
    const uint64_t namesAt = kWdqHeaderBlockBytes + dataBytes + eventBytes;
    if (nameBytes > 0 && namesAt + nameBytes <= fileSize && std::fseek(f, long(namesAt), SEEK_SET) == 0) {
        std::string names(size_t(nameBytes), '\0');
        if (std::fread(names.data(), 1, names.size(), f) == names.size()) {
            size_t k = 0, from = 0;
            for (size_t i = 0; i <= names.size() && k < n; ++i) {
                if (i == names.size() || names[i] == '\0') {
                    if (i > from)
                        entries[k].spec.name = names.substr(from, i - from);
                    ++k;
                    from = i + 1;
                }
            }
        }
    }
    if (std::fseek(f, long(kWdqHeaderBlockBytes), SEEK_SET) != 0) {
        error = SystemReason();
        return false;
    }

    // Channels named "device/track" whose track another channel has under
    // another device go to their device; a name of its own ("L/min") stays
    // whole.
    std::vector<std::pair<std::string, std::string>> split;
    for (const Entry& en : entries) {
        const size_t slash = DeviceSeparatorOf(en.spec.name);
        if (slash != std::string::npos && slash > 0 && slash + 1 < en.spec.name.size())
            split.push_back({en.spec.name.substr(0, slash), en.spec.name.substr(slash + 1)});
        else
            split.push_back({"", en.spec.name});
    }
    const std::vector<bool> shared = TracksOfSharedNames(split);
    for (size_t i = 0; i < entries.size(); ++i)
        if (shared[i]) {
            entries[i].spec.device = split[i].first;
            entries[i].spec.name = split[i].second;
        }
    std::vector<int> ids;
    for (const Entry& en : entries)
        ids.push_back(target.AddTrack(en.spec));
    target.ExpectSamples(scans * n);

    // Only what the file holds is read: a sample block shorter than its
    // header says ends with the last whole scan.
    const uint64_t present = fileSize > kWdqHeaderBlockBytes ? (fileSize - kWdqHeaderBlockBytes) / (2 * n) : 0;
    const uint64_t readable = std::min(scans, present);
    LoadBudget budget;
    std::vector<std::vector<float>> blocks(n);
    double blockStart = start;
    std::vector<uint8_t> buffer(2 * n * kWdqRecordSamples);
    int lastPercent = -1;
    uint64_t scansRead = 0;
    bool stopped = false;
    for (uint64_t k = 0; k < readable; k += kWdqRecordSamples) {
        const size_t count = size_t(std::min<uint64_t>(kWdqRecordSamples, readable - k));
        const size_t got = std::fread(buffer.data(), 2 * n, count, f);
        blockStart = start + double(k) / double(rate);
        for (size_t c = 0; c < n; ++c) {
            blocks[c].clear();
            blocks[c].reserve(got);
        }
        for (size_t s = 0; s < got; ++s) {
            for (size_t c = 0; c < n; ++c) {
                int16_t w = int16_t(uint16_t(LeUnsigned(&buffer[(s * n + c) * 2], 2)));
                if (!fullWords)
                    w = int16_t(w & ~3);
                blocks[c].push_back(NarrowToFloat(double(w) * (entries[c].m / 4) + entries[c].b));
            }
        }
        if (got == 0)
            break;
        scansRead += got;
        for (size_t c = 0; c < n; ++c) {
            if (!budget.Take(WaveRecordBytes(got))) {
                error = budget.Refusal();
                return false;
            }
            target.AddWave(ids[c], blockStart, std::move(blocks[c]));
            blocks[c] = {};
        }
        if (got < count)
            break;
        const int percent = int(k * 100 / readable);
        if (percent != lastPercent) {
            lastPercent = percent;
            target.SetStatus("Reading Data", percent);
            if (target.StopRequested()) {
                stopped = true;
                break;
            }
        }
    }
    // A file cut short is read as far as it goes; the load says how much of
    // it is missing.
    std::string missing;
    if (!stopped && scansRead < scans)
        missing = "it holds " + std::to_string(scansRead) + " of " + std::to_string(scans) + " scans (" +
                  FormatDuration(double(scansRead) / double(rate)) + " of " +
                  FormatDuration(double(scans) / double(rate)) + ")";
    else if (nameBytes > 0 && namesAt + nameBytes > fileSize)
        missing = "its channel names are missing";
    const uint64_t statedEnd = namesAt + nameBytes;
    if (!stopped && fileSize > statedEnd) {
        const std::string text = path + ": the file holds " + std::to_string(fileSize - statedEnd) +
                                 " bytes after what its header states (" + std::to_string(scans * n) +
                                 " samples, event markers and channel names); they were not read";
        AddLog(text);
        target.Message(text);
    }
    if (!missing.empty()) {
        const std::string text =
            path + ": the file is shorter than its header says: " + missing + "; what it holds was read";
        AddLog(text);
        target.Message(text);
        target.ShortfallSaid();
    }
    target.SetStatus("Reading Data", 100);
    return true;
}

bool ImportWdq(DISPLAY* bed, const std::string& path)
{
    return ImportIntoBed(bed, path, &ImportWdqTo);
}

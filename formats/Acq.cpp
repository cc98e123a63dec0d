#include "formats/Acq.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Encoding.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "formats/BedImportTarget.h"
#include "formats/ImportTarget.h"
#include "formats/LittleEndian.h"

namespace {

std::string FieldText(const uint8_t* p, size_t size)
{
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, size));  // to UTF-8 by the import target
}

// Reads the samples in order through a buffer; counts what it has read.
class SampleReader {
public:
    explicit SampleReader(FILE* f) : f_(f) {}
    bool Read(void* out, size_t n)
    {
        uint8_t* o = static_cast<uint8_t*>(out);
        while (n > 0) {
            if (pos_ == len_) {
                len_ = std::fread(buf_, 1, sizeof buf_, f_);
                pos_ = 0;
                if (len_ == 0)
                    return false;
            }
            const size_t take = std::min(n, len_ - pos_);
            std::memcpy(o, buf_ + pos_, take);
            o += take;
            pos_ += take;
            n -= take;
        }
        return true;
    }

private:
    FILE* f_;
    uint8_t buf_[65536];
    size_t pos_ = 0, len_ = 0;
};

struct AcqChannel {
    ImportTrackSpec spec;
    int64_t count = 0;
    double scale = 1, offset = 0;
    bool shortSamples = false;  // 16-bit samples, else doubles
    double divider = 1, countdown = 0;
    std::vector<float> values;
};

}  // namespace

bool ImportAcqTo(ImportTarget& target, const std::string& path, std::string& error)
{
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = errno ? std::strerror(errno) : "unknown error";
        return false;
    }
    FILE* f = file.get();
    int64_t fileSize = 0;
    if (std::fseek(f, 0, SEEK_END) == 0)
        fileSize = std::max<long>(0, std::ftell(f));
    std::rewind(f);

    uint8_t g[kAcqGraphHeaderBytes];
    if (std::fread(g, 1, sizeof g, f) != sizeof g) {
        error = "not an AcqKnowledge file: the header is short";
        return false;
    }
    const int64_t revision = LeSigned(g + 2, 4);
    if (revision < kAcqMinRevision) {
        const std::string text = "expecting version > 2.0";
        AddLog("Cannot open " + path + ": " + text);
        target.Message(text);
        error.clear();
        return false;
    }
    const int64_t extendedLength = LeSigned(g + 6, 4);
    const int64_t channelCount = LeSigned(g + 10, 2);
    const double sampleTime = LeDouble(g + 16);
    const double timeOffset = LeDouble(g + 24);
    const double firstTimeOffset = LeDouble(g + 78);
    if (channelCount <= 0) {
        error = "the file states no channels";
        return false;
    }
    if (channelCount > kAcqMaxChannels) {
        error = "the file states " + std::to_string(channelCount) + " channels; at most " +
                std::to_string(kAcqMaxChannels) + " are read";
        return false;
    }
    // Every channel has a header of its own in the file.
    if (channelCount > fileSize / int64_t(kAcqChannelHeaderBytes)) {
        error = "the file is too short for its " + std::to_string(channelCount) + " channels";
        return false;
    }
    if (!(sampleTime > 0 && std::isfinite(sampleTime))) {
        error = "the file states no sample time";
        return false;
    }
    if (!IsImportableRate(1000.0 / sampleTime)) {
        error = RateRefusal(1000.0 / sampleTime);
        return false;
    }
    if (!IsImportableSpan((firstTimeOffset + timeOffset) / 1000.0)) {
        error = "the file's time offset lies more than 100 years from its start";
        return false;
    }
    if (extendedLength < int64_t(kAcqGraphHeaderBytes) || extendedLength > fileSize) {
        error = "the channel headers lie outside the file";
        return false;
    }

    std::vector<AcqChannel> channels(static_cast<size_t>(channelCount));
    int64_t at = extendedLength;
    for (size_t j = 0; j < channels.size(); ++j) {
        uint8_t h[kAcqChannelHeaderBytes];
        if (std::fseek(f, long(at), SEEK_SET) != 0 || std::fread(h, 1, sizeof h, f) != sizeof h) {
            error = "the header of channel " + std::to_string(j + 1) + " is short";
            return false;
        }
        const int64_t length = LeSigned(h, 4);
        if (length < int64_t(kAcqChannelHeaderBytes) || length > fileSize - at) {
            error = "the header of channel " + std::to_string(j + 1) + " states a wrong length";
            return false;
        }
        AcqChannel& c = channels[j];
        c.spec.kind = REC_WAV;
        c.spec.name = FieldText(h + 6, 40);
        c.spec.colour = uint32_t(LeSigned(h + 46, 4));
        c.spec.unit = FieldText(h + 68, 20);
        c.count = LeSigned(h + 88, 4);
        c.scale = LeDouble(h + 92);
        c.offset = LeDouble(h + 100);
        if (!IsImportableFactor(c.scale) || !IsImportableOffset(c.offset)) {
            error = "the scale of channel " + std::to_string(j + 1) + " \"" + c.spec.name + "\" (" +
                    DoubleToString(c.scale) + " per step, offset " + DoubleToString(c.offset) +
                    ") lies beyond what any device's values have";
            return false;
        }
        if (c.count < 0) {
            error = "channel " + std::to_string(j + 1) + " states a negative sample count";
            return false;
        }
        c.spec.gain = std::isfinite(c.scale) && c.scale != 0 ? c.scale : 1;
        c.spec.offset = std::isfinite(c.offset) ? c.offset : 0;
        at += length;
    }

    // The foreign data block, then one sample type per channel.
    uint8_t fd[4];
    if (std::fseek(f, long(at), SEEK_SET) != 0 || std::fread(fd, 1, 4, f) != 4) {
        error = "the foreign data block is missing";
        return false;
    }
    const int64_t foreignLength = LeSigned(fd, 2);
    const int64_t foreignSkip = std::max<int64_t>(0, foreignLength - 4);
    const int64_t typesAt = at + 4 + foreignSkip;
    if (typesAt > fileSize || std::fseek(f, long(typesAt), SEEK_SET) != 0) {
        error = "the channels' sample types are missing";
        return false;
    }
    for (size_t j = 0; j < channels.size(); ++j) {
        uint8_t t[4];
        if (std::fread(t, 1, 4, f) != 4) {
            error = "the channels' sample types are short";
            return false;
        }
        channels[j].shortSamples = LeSigned(t, 2) == 2;
    }
    // The samples begin right after the types (P + L + 4N).

    int64_t slots = 0;
    uint64_t stated = 0;
    for (const AcqChannel& c : channels) {
        slots = std::max(slots, c.count);
        stated += uint64_t(c.count);
    }
    target.ExpectSamples(stated);
    if (!IsImportableSpan(double(slots) * sampleTime / 1000.0)) {
        error = "the samples at " + DoubleToString(1000.0 / sampleTime) + " Hz span more than 100 years";
        return false;
    }
    for (AcqChannel& c : channels) {
        // A channel without samples takes none (its divider is infinite).
        c.divider = c.count > 0 ? double(slots) / double(c.count) : INFINITY;
        c.countdown = c.count > 0 ? 0 : INFINITY;
        const double period = sampleTime * c.divider;
        c.spec.rate = c.count > 0 ? NarrowToFloat(1000.0 / period) : 0.0f;
    }

    // Slot by slot, each channel whose countdown has run out reads its next
    // sample. The data end with the file: what the counts announce beyond
    // it is not there and not read.
    LoadBudget budget;
    SampleReader reader(f);
    bool ended = false;
    int lastPercent = -1;
    int64_t read = 0;  // slots read whole
    for (int64_t s = 0; s < slots && !ended; ++s) {
        for (AcqChannel& c : channels) {
            if (c.countdown < 1) {
                double x;
                if (c.shortSamples) {
                    uint8_t b[2];
                    if (!reader.Read(b, 2)) {
                        ended = true;
                        break;
                    }
                    x = double(LeSigned(b, 2));
                } else {
                    uint8_t b[8];
                    if (!reader.Read(b, 8)) {
                        ended = true;
                        break;
                    }
                    x = LeDouble(b);
                }
                if (c.values.size() % 1024 == 0 && !budget.Take(1024 * sizeof(float))) {
                    error = budget.Refusal();
                    return false;
                }
                c.values.push_back(NarrowToFloat(x * c.scale + c.offset));
                c.countdown = c.divider - 1;
            } else {
                c.countdown -= 1;
            }
        }
        if (!ended)
            read = s + 1;
        const int percent = int(s * 100 / slots);
        if (percent != lastPercent) {
            lastPercent = percent;
            target.SetStatus("Reading Data", percent);
            if (target.StopRequested())
                break;
        }
    }

    if (ended) {
        // Read as far as the file goes; the load says how much is missing.
        int64_t announced = 0, held = 0;
        for (const AcqChannel& c : channels) {
            announced += c.count;
            held += int64_t(c.values.size());
        }
        const std::string text = path + ": the file ends before its samples do: it holds " + std::to_string(held) +
                                 " of " + std::to_string(announced) + " samples (" +
                                 FormatDuration(double(std::min(read, slots)) * sampleTime / 1000.0) + " of " +
                                 FormatDuration(double(slots) * sampleTime / 1000.0) + "); what it holds was read";
        AddLog(text);
        target.Message(text);
        target.ShortfallSaid();
    }
    const double base = (firstTimeOffset + timeOffset) / 1000.0;
    for (AcqChannel& c : channels) {
        const int id = target.AddTrack(c.spec);
        const double period = sampleTime * c.divider / 1000.0;  // seconds
        for (size_t k = 0; k < c.values.size(); k += kAcqRecordSamples) {
            const size_t end = std::min(c.values.size(), k + kAcqRecordSamples);
            if (!budget.Take(WaveRecordBytes(end - k))) {
                error = budget.Refusal();
                return false;
            }
            target.AddWave(
                id, base + double(k) * period,
                std::vector<float>(c.values.begin() + std::ptrdiff_t(k), c.values.begin() + std::ptrdiff_t(end)));
        }
        c.values = {};
    }
    target.SetStatus("Reading Data", 100);
    return true;
}

bool ImportAcq(DISPLAY* bed, const std::string& path)
{
    if (!bed)
        return false;
    BedImportTarget target(bed);
    std::string error;
    if (ImportAcqTo(target, path, error) && target.Conclude(path, error))
        return true;
    if (!error.empty())
        ReportImportFailure(target, path, error);
    return false;
}

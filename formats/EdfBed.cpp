#include "formats/EdfBed.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/Display.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/TimeText.h"
#include "core/UiHooks.h"
#include "formats/BedImportTarget.h"
#include "formats/DateTime.h"
#include "formats/Edf.h"
#include "formats/Formats.h"

namespace {
constexpr int kNumericBinsPerSec = 10;    // numeric and text tracks: ten values a second
constexpr int kMaxRecordSeconds = 3600;   // longest record duration tried
constexpr int64_t kMaxRecordBytes = 10485760;
constexpr int kEdfDigitalMin = -32768;
constexpr int kEdfDigitalMax = 32767;

std::string ErrorText(int code)
{
    switch (code) {
    case kEdfErrNoMemory: return "out of memory";
    case kEdfErrCannotOpen: return "the file cannot be opened";
    case kEdfErrBadHeader: return "the file's header is not valid EDF, EDF+, BDF or BDF+";
    case kEdfErrNoHandle: return "too many EDF files are open";
    case kEdfErrShortHeader: return "the file ends inside its header";
    case kEdfErrAlreadyOpen: return "the file is already open";
    case kEdfErrDiscontinuous: return "discontinuous EDF+/BDF+ files (EDF+D) are not supported";
    default: return "error " + std::to_string(code);
    }
}

// Whole number of samples for `seconds` at `rate`, or -1.
int64_t WholeSamples(double rate, int seconds)
{
    double x = rate * seconds;
    double r = std::nearbyint(x);
    if (r < 1 || std::fabs(x - r) > 1e-4 * std::max(1.0, r))
        return -1;
    return int64_t(r);
}
}  // namespace

bool ImportEdfTo(ImportTarget& target, const std::string& path, std::string& error)
{
    EdfFileInfo info;
    if (EdfOpenRead(path, info) != 0) {
        error = ErrorText(info.fileType);
        return false;
    }
    const int handle = info.handle;
    const double duration = double(info.recordDuration) / double(kEdfUnitsPerSecond);
    // The file's date and time are the bed's local time; the first record's
    // onset carries the fraction of the start second.
    const double start = double(CalendarToSeconds(info.startYear, info.startMonth, info.startDay, info.startHour,
                                                  info.startMinute, info.startSecond)) +
                         target.Bias() + double(info.startOffset) / double(kEdfUnitsPerSecond);
    std::vector<int> tracks;
    std::vector<float> rates;
    for (const auto& s : info.signals) {
        ImportTrackSpec spec;
        spec.kind = REC_WAV;
        spec.name = s.label;
        spec.unit = s.dimension;
        spec.minDisplay = float(s.physMin);
        spec.maxDisplay = float(s.physMax);
        spec.rate = float(double(s.samplesPerRecord) / duration);
        tracks.push_back(target.AddTrack(spec));
        rates.push_back(spec.rate);
    }
    std::vector<double> scratch;
    int lastPercent = 0;
    bool ok = true;
    for (int64_t i = 0; i < info.recordCount && ok; ++i) {
        int percent = int(i * 100 / info.recordCount);
        if (percent != lastPercent) {
            lastPercent = percent;
            target.SetStatus("Reading Data", percent);
            if (target.StopRequested())
                break;
        }
        const double t = start + double(i) * duration;
        for (size_t s = 0; s < info.signals.size(); ++s) {
            const int spr = info.signals[s].samplesPerRecord;
            scratch.resize(size_t(spr));
            // Only a file changed while it is read gives fewer samples.
            if (EdfReadSamples(handle, int(s), spr, scratch.data()) != spr) {
                error = "the file ended early";
                ok = false;
                break;
            }
            std::vector<float> samples(scratch.begin(), scratch.end());
            target.AddWave(tracks[s], t, std::move(samples));
        }
    }
    target.SetStatus("Reading Data", 100);
    EdfClose(handle);
    return ok;
}

bool ImportEdf(DISPLAY* bed, const std::string& path)
{
    if (!bed)
        return false;
    BedImportTarget target(bed);
    std::string error;
    if (ImportEdfTo(target, path, error))
        return true;
    AddLog("Cannot read " + path + ": " + error);
    return false;
}

bool PlanEdfExport(const std::vector<TRACK_INFO>& tracks, EdfExportPlan& plan, std::string& error)
{
    plan = EdfExportPlan{};
    if (tracks.empty()) {
        error = "No track to export";
        return false;
    }
    if (tracks.size() > size_t(kEdfMaxSignals - 1)) {
        error = "An EDF file holds at most " + std::to_string(kEdfMaxSignals - 1) + " tracks";
        return false;
    }
    for (const auto& t : tracks) {
        if (t.rectype == REC_WAV && !(t.srate > 0 && std::isfinite(t.srate))) {
            error = "The track " + t.name + " has no sampling rate";
            return false;
        }
    }
    // The shortest record duration that gives every wave track a whole
    // number of samples, so that none is dropped and the rate stays true.
    int seconds = 0;
    for (int d = 1; d <= kMaxRecordSeconds && seconds == 0; ++d) {
        bool whole = true;
        int64_t bytes = 2 * 57;
        for (const auto& t : tracks) {
            int64_t n = t.rectype == REC_WAV ? WholeSamples(t.srate, d) : int64_t(kNumericBinsPerSec) * d;
            if (n < 0) {
                whole = false;
                break;
            }
            bytes += 2 * n;
        }
        if (whole && bytes > kMaxRecordBytes) {
            error = "The tracks' sampling rates need data records larger than EDF allows";
            return false;
        }
        if (whole)
            seconds = d;
    }
    if (seconds == 0) {
        error = "No EDF record duration fits the sampling rates of the tracks";
        return false;
    }
    plan.recordSeconds = seconds;
    for (const auto& t : tracks) {
        EdfSignalPlan s;
        s.kind = t.rectype;
        // Cut to 16 and 8 characters by the writer, after its look-alikes.
        s.label = t.name;
        s.dimension = t.unit;
        s.physMin = t.mindisp;
        s.physMax = t.mindisp == 0 ? double(t.maxdisp) + 1 : double(t.maxdisp);
        s.samplesPerRecord = int(s.kind == REC_WAV ? WholeSamples(t.srate, seconds) : kNumericBinsPerSec * seconds);
        // The limits as written must differ, or no reader can scale the samples.
        std::string lo = EdfFormatReal(s.physMin), hi = EdfFormatReal(s.physMax);
        if (EdfParseReal(lo.data(), lo.size()) == EdfParseReal(hi.data(), hi.size())) {
            error = "The track " + t.name + " has equal display minimum and maximum (" + lo + ")";
            return false;
        }
        plan.signals.push_back(std::move(s));
    }
    return true;
}

bool ExportEdfTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error)
{
    if (!bed) {
        error = "No bed";
        return false;
    }
    std::vector<TRACK_INFO> infos;
    {
        auto listLock = bed->LockTrackList();
        for (TRACK* t : tracks) {
            if (!t)
                continue;
            auto lock = t->LockShared();
            infos.push_back(static_cast<const TRACK_INFO&>(*t));
        }
    }
    std::vector<TRACK*> chosen;
    for (TRACK* t : tracks)
        if (t)
            chosen.push_back(t);
    EdfExportPlan plan;
    if (!PlanEdfExport(infos, plan, error))
        return false;
    const double start = bed->GetStartTime();
    const double end = bed->GetEndTime();
    if (start == 0 || !(end >= start)) {
        error = "The bed holds no data to export";
        return false;
    }
    // Header start: the local start second; the first record's onset keeps
    // its fraction, so no sample moves in time.
    const double local = start - bed->utcOffset.load();
    double whole = std::floor(local);
    int64_t fraction = std::llround((local - whole) * double(kEdfUnitsPerSecond));
    if (fraction >= kEdfUnitsPerSecond) {
        whole += 1;
        fraction = 0;
    }
    TimeFields f = SplitTime(whole);
    if (f.year < 1970 || f.year > 3000) {
        error = "The bed's start time cannot be stated in EDF";
        return false;
    }

    const int handle = EdfCreateFile(path, int(plan.signals.size()));
    if (handle < 0) {
        error = "Cannot create " + path;
        return false;
    }
    auto fail = [&](const std::string& why) {
        EdfClose(handle);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        error = why;
        return false;
    };
    EdfSetStart(handle, f.year, f.month, f.day, f.hour, f.minute, int(f.seconds));
    EdfSetStartOffset(handle, fraction);
    EdfSetRecordDuration(handle, int64_t(plan.recordSeconds) * kEdfUnitsPerSecond);
    for (size_t i = 0; i < plan.signals.size(); ++i) {
        const auto& s = plan.signals[i];
        EdfSetSignal(handle, int(i), s.samplesPerRecord, kEdfDigitalMin, kEdfDigitalMax, s.label, s.physMin,
                     s.physMax, s.dimension);
    }

    const double d = plan.recordSeconds;
    // At least one record: a file without records is no EDF file.
    const int64_t records = std::max<int64_t>(1, int64_t(std::ceil((end - start) / d)));
    std::vector<float> buffer;
    for (int64_t k = 0; k < records; ++k) {
        const double s0 = start + double(k) * d;
        const double s1 = s0 + d;
        for (size_t i = 0; i < chosen.size(); ++i) {
            const EdfSignalPlan& sig = plan.signals[i];
            const size_t spr = size_t(sig.samplesPerRecord);
            {
                // Per track and record, so recording and painting go on between.
                auto listLock = bed->LockTrackList();
                auto trackLock = chosen[i]->LockShared();
                if (sig.kind == REC_WAV) {
                    buffer = chosen[i]->GetSamples(s0, s1);
                    if (buffer.empty())
                        buffer.assign(spr, 0.0f);  // a track without records
                    buffer.resize(spr, std::numeric_limits<float>::quiet_NaN());
                } else {
                    buffer.assign(spr, 0.0f);
                    const TRACK* t = chosen[i];
                    for (size_t r = t->LowerBound(s0); r < t->recs.size(); ++r) {
                        const double at = t->recs[r]->dt;
                        if (at < s0)
                            continue;
                        if (at >= s1)
                            break;
                        size_t bin = std::min(size_t((at - s0) * kNumericBinsPerSec), spr - 1);
                        if (sig.kind == REC_NUM)
                            buffer[bin] = static_cast<const NUM*>(t->recs[r].get())->value;
                        else
                            buffer[bin] = 1.0f;
                    }
                }
            }
            int rc = EdfWriteSamples(handle, buffer.data());
            if (rc != 0)
                return fail(rc == -1 ? "Writing " + path + " failed" : "The tracks cannot be written as EDF (" +
                                                                            std::to_string(rc) + ")");
        }
    }
    if (EdfClose(handle) != 0) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        error = "Writing " + path + " failed";
        return false;
    }
    return true;
}

bool ExportEdf(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks)
{
    std::string error;
    if (ExportEdfTo(bed, path, tracks, error))
        return true;
    AddLog("EDF export to " + path + " failed: " + error);
    GetUiHooks().MessageBox(bed, error);
    return false;
}

#include "formats/BedImportTarget.h"

#include <algorithm>

#include "core/Display.h"
#include "core/Encoding.h"
#include "core/FileFormats.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"

int BedImportTarget::AddTrack(const ImportTrackSpec& spec)
{
    // Fixed-width fields of every format pad their texts: a track's name and
    // unit are kept without the blanks around them. Every importer's names
    // come to UTF-8 here, the one place: kept when they are UTF-8 already,
    // read as Latin-1 otherwise (a "\xB5V" of one byte is the common case).
    // A device the file names is one of the bed's (one for each name), as
    // a recording's devices are when it is opened: the track is bound to it.
    DEVICE* device = nullptr;
    if (const std::string name = Trim(Latin1OrUtf8(spec.device), " \t"); !name.empty()) {
        DEVICE*& known = devices_[name];
        if (!known) {
            known = new DEVICE();
            known->model = name;
            known->name = name;
            known->bed = bed_;
            bed_->AddDevice(known);
        }
        device = known;
    }
    auto* t = new TRACK(bed_, device, uint8_t(spec.kind), Trim(Latin1OrUtf8(spec.name), " \t"),
                        Trim(Latin1OrUtf8(spec.unit), " \t"), spec.minDisplay, spec.maxDisplay, spec.colour, 0);
    t->srate = spec.rate;
    t->gain = spec.gain;
    t->offset = spec.offset;
    bed_->AddTrack(t);
    tracks_.push_back(t);
    return int(tracks_.size()) - 1;
}

void BedImportTarget::AddWave(int track, double time, std::vector<float> samples)
{
    AddWaveAtRate(track, time, std::move(samples), tracks_[size_t(track)]->srate);
}

void BedImportTarget::AddWaveAtRate(int track, double time, std::vector<float> samples, float rate)
{
    TRACK* t = tracks_[size_t(track)];
    samples_ += samples.size();
    if (rate > 0) {
        waveSeconds_.resize(tracks_.size(), 0.0);
        waveSeconds_[size_t(track)] += double(samples.size()) / double(rate);
    }
    bed_->AddRec(nullptr, t, new WAV(time, std::move(samples), rate), false);
}

void BedImportTarget::AddNum(int track, double time, float value)
{
    bed_->AddRec(nullptr, tracks_[size_t(track)], new NUM(time, value), false);
}

void BedImportTarget::AddStr(int track, double time, const std::string& text)
{
    // A cell is kept as written (STR trims what devices pad): " 96" was
    // written as a text and must not come back as the number 96.
    auto* rec = new STR(time, text);
    rec->text = text;
    bed_->AddRec(nullptr, tracks_[size_t(track)], rec, false);
}

void BedImportTarget::AddEvent(double time, const std::string& text)
{
    if (TRACK* events = bed_->GetEventTrack()) {
        auto* rec = new STR(time, text);
        rec->text = text;
        bed_->AddRec(nullptr, events, rec, false);
    }
}

void BedImportTarget::ShowTracks()
{
    bed_->SetTrackOrder(tracks_);
}
void BedImportTarget::SetStatus(const std::string& text, int percent)
{
    bed_->SetStatus(text, percent);
}
bool BedImportTarget::StopRequested()
{
    return bed_->IsCancelled();
}
double BedImportTarget::Bias()
{
    return bed_->UtcOffset();
}
void BedImportTarget::SetBias(double bias)
{
    bed_->SetUtcOffset(bias);
}
void BedImportTarget::Message(const std::string& text)
{
    GetUiHooks().MessageBox(bed_, text);
}

void BedImportTarget::NoteAbsurdSpan(const std::string& path)
{
    // Beyond a month and a thousand times the signal held: no recording
    // pauses that long between its parts.
    constexpr double kNotedSpanSec = 31 * 86400.0;
    constexpr double kNotedRatio = 1000;
    double held = 0;
    for (double s : waveSeconds_)
        held = std::max(held, s);
    const double span = bed_->GetEndTime() - bed_->GetStartTime();
    if (!(held > 0) || !(span > kNotedSpanSec) || !(span > kNotedRatio * held))
        return;
    const std::string text = path + ": the recording spans " + FormatDuration(span) + " but holds " +
                             FormatDuration(held) + " of signal; its parts lie far apart in time";
    AddLog(text);
    Message(text);
}

bool BedImportTarget::Conclude(const std::string& path, std::string& error)
{
    if (StopRequested() || bed_->IsStopping())
        return true;
    if (expected_ > 0 && samples_ == 0) {
        error = "its header states " + std::to_string(expected_) + " samples, and none of them could be read";
        return false;
    }
    if (samples_ < expected_ && !shortfallSaid_) {
        const std::string text = path + ": " + std::to_string(samples_) + " of the " + std::to_string(expected_) +
                                 " samples its header states were read";
        AddLog(text);
        Message(text);
    }
    NoteAbsurdSpan(path);
    return true;
}

void ReportImportFailure(ImportTarget& target, const std::string& path, const std::string& reason)
{
    std::string text = "Cannot open " + path + ": " + reason;
    AddLog(text);
    target.Message(text);
}

bool ImportIntoBed(DISPLAY* bed, const std::string& path, TargetReader read)
{
    if (!bed)
        return false;
    BedImportTarget target(bed);
    std::string error;
    if (read(target, path, error) && target.Conclude(path, error))
        return true;
    ReportImportFailure(target, path, error);
    return false;
}

// ---- the bed-facing entry points of the text formats ----
#include "formats/Csv.h"
#include "formats/DateTime.h"

double ParseDateTime(DISPLAY* bed, const std::string& text, double reference)
{
    return ParseDateTimeBias(text, bed ? bed->UtcOffset() : 0.0, reference);
}

bool ImportCsv(DISPLAY* bed, const std::string& path)
{
    if (!bed)
        return false;
    BedImportTarget target(bed);
    if (!ImportCsvTo(target, path, FileExtension(path) == "tsv" ? '\t' : ','))
        return false;
    target.NoteAbsurdSpan(path);
    return true;
}

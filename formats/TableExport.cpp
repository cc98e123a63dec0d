// The tabular exports: CSV/TSV text tables and MAT level-4 matrices, one row
// per epoch, one column per track.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>

#include "core/Display.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "formats/Csv.h"
#include "formats/DateTime.h"
#include "formats/Epochs.h"
#include "formats/ExportOptions.h"
#include "formats/ExportOutput.h"
#include "formats/ExportPlan.h"
#include "formats/Formats.h"

static_assert(std::endian::native == std::endian::little, "MAT level 4 is written little-endian");

namespace {

constexpr uint32_t kMatBlankBits = 0xFFC00000;  // the quiet NaN with its sign bit set

// REC_ITERATOR under the interface EpochColumn walks.
struct TrackCursor {
    REC_ITERATOR it;
    bool AtEnd() const { return !it.IsValid(); }
    double GetTime() const { return it.GetTime(); }
    float GetValue() const { return it.GetValue(); }
    std::string GetText() const { return it.GetText(); }
    // The current sample's record, and the sample period of its block: a
    // track whose rate changed holds blocks of several rates.
    size_t BlockId() const { return it.pos; }
    double Period() const
    {
        if (it.rectype != REC_WAV || !it.IsValid())
            return 0;
        const REC* r = it.track->recs[it.pos].get();
        const float own = r->GetType() == REC_WAV ? static_cast<const WAV*>(r)->srate : 0;
        const double rate = own > 0 ? own : it.track->srate;
        return rate > 0 ? 1.0 / rate : 0;
    }
    void Next() { it.Next(); }
};

TrackCursor FirstValue(const TRACK* t)
{
    REC_ITERATOR it;
    it.track = t;
    it.rectype = t->rectype;
    it.pos = 0;
    it.sample = 0;
    return {it};
}

// The default row rate of a table of waves: one that every wave's rate
// divides (1000 Hz for 200 and 250 Hz), so each sample has a row at its own
// time and a re-import finds every wave's own rate; when that would be more
// than kMaxRowRateFactor times the fastest wave (or a rate is not whole),
// the fastest wave's rate.
constexpr double kMaxRowRateFactor = 8;
double RowRate(const std::vector<double>& rates)
{
    const double fastest = *std::max_element(rates.begin(), rates.end());
    int64_t common = 1;
    for (double r : rates) {
        const double whole = std::nearbyint(r);
        if (std::fabs(r - whole) > 1e-6 || whole < 1)
            return fastest;
        common = std::lcm(common, int64_t(whole));
        if (double(common) > kMaxRowRateFactor * fastest)
            return fastest;
    }
    return double(common);
}

// Row times to the microsecond: a millisecond would move the samples of a
// 256- or 360-Hz wave by up to a fifth of their period.
std::string Fixed6(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

}  // namespace

namespace {
// Appends a cell of a CSV or TSV row and the separator after it: the text
// in quotes, with its quotes doubled, when it holds a quote, a line break, a
// comma or the file's separator (a TAB in a name would shift every later
// column); as it stands otherwise. Called for every cell of every row, so
// it builds nothing on the side.
void AppendCell(std::string& line, const std::string& text, char separator)
{
    const char specials[] = {'"', ',', '\r', '\n', separator, '\0'};
    if (text.find_first_of(specials) == std::string::npos)
        line += text;
    else
        line += "\"" + ReplaceAll(text, "\"", "\"\"") + "\"";
    line += separator;
}

// True when one of the tracks, or with `events` the bed's event track,
// holds a record: an export of nothing is refused, not written as a header.
bool AnyRecords(DISPLAY* bed, const std::vector<TRACK*>& tracks, bool events)
{
    auto hold = bed->LockTracksShared();
    for (TRACK* t : tracks)
        if (t && !t->recs.empty())
            return true;
    TRACK* ev = events ? bed->GetEventTrack() : nullptr;
    return ev && !ev->recs.empty();
}
constexpr const char* kNothingToExport = "The chosen tracks hold no data to export";
}  // namespace

bool WriteCsv(DISPLAY* bed, const std::string& path, char separator, const std::vector<TRACK*>& tracks,
              const ExportOptions& o, std::string& error, std::vector<std::string>* notes)
{
    ExportPlan plan;
    if (!PlanExport(bed, tracks, *ExportFormatOf(separator == ',' ? "csv" : "tsv"), plan, error))
        return false;
    const double t = EpochLengthSec(o.epochValue, o.epochUnit);
    const double bias = bed->UtcOffset();
    std::string code = "none";
    if (o.exportTime) {
        code = ToLower(o.timeFormat.substr(0, 3));
    }
    // About 27 bytes a row for its time and 10 a cell (the fewest a number
    // with its separator takes): the size is stated before writing.
    if (!AnyRecords(bed, tracks, true) || !(o.to > o.from)) {
        error = kNothingToExport;
        return false;
    }
    // The rows reach the last record of every track, one at the very end
    // of the period included.
    const int64_t rows = plan.Steps(o.from, o.to, t);
    const double rowBytes = (code == "none" ? 2 : 29) + 10 * double(tracks.size() + 1);
    if (!ExportSizeAllowed(plan.kind, o.to - o.from, double(rows) * rowBytes, error))
        return false;
    ExportOutput out(path);
    if (!out.IsOpen()) {
        error = out.Error();
        return false;
    }
    const std::string sep(1, separator);
    const char* eol = "\r\n";
    if (code == "rel")
        out.Put("#dtstart" + sep + FormatTimeMicro(o.from - bias) + eol);

    auto hold = bed->LockTracksShared();
    std::string header = code == "none" ? "" : "Time" + sep;
    for (const PlannedTrack& p : plan.tracks) {
        TRACK* tr = p.track;
        // The import takes what stands before the first "/" for the device:
        // a name that holds "/" itself follows its device or an empty one.
        // A name another device's track shares is written after its device
        // (the plan's "device/track") whatever the option says.
        std::string name = p.info.name;
        if (p.device.empty() && o.includeDevice && tr->device)
            name = tr->device->GetName() + "/" + name;
        else if (p.device.empty() && name.find('/') != std::string::npos)
            name = "/" + name;
        // Quoted only when it holds a quote, a separator or a line break,
        // so the row stays whole.
        AppendCell(header, name, separator);
    }
    out.Put(header + "Event" + eol);

    std::vector<EpochColumn<TrackCursor>> columns;
    std::vector<bool> isText;
    for (const PlannedTrack& p : plan.tracks) {
        TRACK* tr = p.track;
        columns.emplace_back(FirstValue(tr), tr->rectype == REC_STR, EpochGrid(o.from, t));
        isText.push_back(tr->rectype == REC_STR);
    }
    size_t eventColumn = SIZE_MAX;
    if (TRACK* ev = bed->GetEventTrack(); ev && !ev->recs.empty()) {
        eventColumn = columns.size();
        columns.emplace_back(FirstValue(ev), true, EpochGrid(o.from, t));
        isText.push_back(true);
    }
    const Aggregation agg = ParseAggregation(o.numAggregation);
    const BlankFill fill = ParseBlankFill(o.blankFill);
    const bool lastText = o.textAggregation == "last";
    std::vector<float> values;
    std::vector<std::string> texts;
    std::string line;
    for (int64_t k = 0; k < rows; ++k) {
        const double e = o.from + double(k) * t;
        line.clear();
        if (code == "abs")
            line += FormatTimeMicro(e - bias) + sep;
        else if (code == "rel")
            line += Fixed6(e - o.from) + sep;
        else if (code == "uni")
            line += Fixed6(e) + sep;
        for (size_t c = 0; c < columns.size(); ++c) {
            columns[c].Collect(k, values, texts);
            std::string cell;
            if (c == eventColumn) {
                // Every event of the row, not one of them.
                for (const std::string& text : texts)
                    cell += (cell.empty() ? "" : std::string(kCsvEventJoin)) + text;
            } else if (isText[c]) {
                if (!texts.empty())
                    cell = lastText ? texts.back() : texts.front();
            } else {
                float v = values.empty() ? columns[c].Fill(fill) : Aggregate(values, agg);
                cell = FloatToText(v);
            }
            AppendCell(line, cell, separator);
        }
        line += eol;
        out.Put(line);
    }
    if (!out.Finish()) {
        error = out.Error();
        return false;
    }
    if (notes)
        *notes = plan.notes;
    return true;
}

void PresetTableGrid(DISPLAY* bed, const std::vector<TRACK*>& tracks, ExportOptions& options)
{
    // The rates only: a matrix, which states no date, takes every wave.
    ExportPlan plan;
    std::string error;
    if (!PlanExport(bed, tracks, *ExportFormatOf("mat"), plan, error))
        return;
    // Each wave at the highest rate among its blocks.
    const std::vector<double> rates = plan.WaveRates();
    if (!rates.empty()) {
        options.epochUnit = "hz";
        options.epochValue = RowRate(rates);
    }
}

namespace {
// The options dialog, then the writing; the plan's notes are shown with a
// file written, the reason of a failure instead.
bool ExportTable(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, OptionsDialog dialog,
                 const std::string& kind, bool presetGrid,
                 const std::function<bool(const ExportOptions&, std::string&, std::vector<std::string>*)>& write)
{
    if (!bed)
        return false;
    ExportOptions options = DefaultOptions(dialog);
    PresetPeriod(bed, false, options);
    if (presetGrid)
        PresetTableGrid(bed, tracks, options);
    // The track lock is taken only after the user has answered.
    if (!PromptOptions(dialog, bed, options))
        return false;
    AddLog("Saving " + path + "\n");
    std::string error;
    ExportPlan said;
    if (write(options, error, &said.notes)) {
        SayExportNotes(bed, path, said);
        return true;
    }
    ReportExportFailure(bed, kind, error);
    return false;
}
}  // namespace

bool ExportCsv(DISPLAY* bed, const std::string& path, char separator, const std::vector<TRACK*>& tracks)
{
    return ExportTable(bed, path, tracks, OptionsDialog::Csv, separator == ',' ? "CSV" : "TSV", true,
                       [&](const ExportOptions& o, std::string& error, std::vector<std::string>* notes) {
                           return WriteCsv(bed, path, separator, tracks, o, error, notes);
                       });
}

bool WriteMat(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, const ExportOptions& o,
              std::string& error, std::vector<std::string>* notes)
{
    ExportPlan plan;
    if (!PlanExport(bed, tracks, *ExportFormatOf("mat"), plan, error))
        return false;
    const double t = EpochLengthSec(o.epochValue, o.epochUnit);
    // The rows reach the last record of every column.
    const int64_t rows = plan.Steps(o.from, o.to, t);
    std::vector<TRACK*> columns;
    for (const PlannedTrack& p : plan.tracks)
        columns.push_back(p.track);
    if (!AnyRecords(bed, columns, false) || rows <= 0) {
        error = kNothingToExport;
        return false;
    }
    if (!ExportSizeAllowed("MAT", o.to - o.from, double(rows) * 4 * double(columns.size()), error))
        return false;
    if (rows > std::numeric_limits<int32_t>::max()) {
        error = "Too many epochs for one MAT matrix; choose a longer epoch or a shorter period";
        return false;
    }
    ExportOutput out(path);
    if (!out.IsOpen()) {
        error = out.Error();
        return false;
    }
    auto hold = bed->LockTracksShared();
    out.Put(Mat4Header("data", int32_t(rows), int32_t(columns.size())));
    const Aggregation agg = ParseAggregation(o.numAggregation);
    const BlankFill fill = ParseBlankFill(o.blankFill);
    std::vector<float> values;
    std::vector<std::string> texts;
    // Column by column, as the matrix is stored: one cursor at a time.
    for (TRACK* tr : columns) {
        EpochColumn<TrackCursor> col(FirstValue(tr), false, EpochGrid(o.from, t));
        for (int64_t k = 0; k < rows; ++k) {
            col.Collect(k, values, texts);
            float v = values.empty() ? col.Fill(fill) : Aggregate(values, agg);
            if (std::isnan(v))
                v = std::bit_cast<float>(kMatBlankBits);
            out.Put(&v, sizeof v);
        }
    }
    if (!out.Finish()) {
        error = out.Error();
        return false;
    }
    if (notes)
        *notes = plan.notes;
    return true;
}

bool ExportMat(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks)
{
    // The matrix opens with its own epoch of a second.
    return ExportTable(bed, path, tracks, OptionsDialog::Mat, "MAT", false,
                       [&](const ExportOptions& o, std::string& error, std::vector<std::string>* notes) {
                           return WriteMat(bed, path, tracks, o, error, notes);
                       });
}

void ReportExportFailure(DISPLAY* bed, const std::string& kind, const std::string& error)
{
    AddLog(kind + " export failed: " + error);
    GetUiHooks().MessageBox(bed, error);
}

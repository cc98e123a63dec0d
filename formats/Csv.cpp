#include "formats/Csv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "formats/BedImportTarget.h"
#include "formats/DateTime.h"
#include "formats/ImportTarget.h"

namespace {
constexpr size_t kReadBufferBytes = 1 << 16;
constexpr int kScanRows = 10001;              // rows the first pass looks at
constexpr double kRelativeLimitSec = 360000;  // below: seconds from the time base
constexpr double kShortStepSec = 0.1;         // at most: a waveform's sample step
constexpr double kSingleColumnStepSec = 0.01;
constexpr int64_t kSingleColumnMaxRows = 8640000;  // one day at 100 Hz
constexpr size_t kMaxWaveRecordSamples = 100;
}  // namespace

CsvParser::CsvParser(const std::string& path, char separator) : path_(path), separator_(separator)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return;
    if (fseeko(file_, 0, SEEK_END) == 0) {
        off_t size = ftello(file_);
        size_ = size > 0 ? uint64_t(size) : 0;
    }
    fseeko(file_, 0, SEEK_SET);
    buffer_.resize(kReadBufferBytes);
}

CsvParser::~CsvParser()
{
    if (file_)
        std::fclose(file_);
}

void CsvParser::SetLimits(size_t maxFields, size_t maxRowBytes)
{
    maxFields_ = maxFields;
    maxRowBytes_ = maxRowBytes;
}

void CsvParser::Rewind()
{
    if (!file_)
        return;
    fseeko(file_, 0, SEEK_SET);
    bytesRead_ = 0;
    rows_ = 0;
    bufferPos_ = bufferLen_ = 0;
    ended_ = false;
    error_.clear();
}

int CsvParser::Get()
{
    if (bufferPos_ == bufferLen_) {
        bufferLen_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        bufferPos_ = 0;
        if (bufferLen_ == 0) {
            ++bytesRead_;  // the end-of-file read counts
            return EOF;
        }
    }
    ++bytesRead_;
    return static_cast<unsigned char>(buffer_[bufferPos_++]);
}

bool CsvParser::ReadRow(std::vector<std::string>& fields)
{
    fields.clear();
    if (!file_ || ended_)
        return false;
    std::string field;
    bool quoted = false;
    bool lastWasQuote = false;  // a closing quote just seen inside this field
    ++rows_;
    const uint64_t rowStart = bytesRead_;
    for (;;) {
        if (bytesRead_ - rowStart > maxRowBytes_) {
            error_ = "row " + std::to_string(rows_) + " is longer than " + ByteSizeText(maxRowBytes_);
            ended_ = true;
            fields.clear();
            return false;
        }
        int c = Get();
        if (c == EOF) {
            ended_ = true;
            if (!field.empty())
                fields.push_back(std::move(field));
            return !fields.empty();
        }
        if (c == '\r')
            continue;
        if (c == '"') {
            // Two quotes in a row inside a quoted field stand for one.
            if (!quoted && lastWasQuote) {
                field += '"';
                quoted = true;
                lastWasQuote = false;
                continue;
            }
            if (quoted)
                lastWasQuote = true;
            quoted = !quoted;
            continue;
        }
        lastWasQuote = false;
        if (!quoted && c == separator_) {
            if (fields.size() + 1 >= maxFields_) {
                error_ = "row " + std::to_string(rows_) + " has more than " + std::to_string(maxFields_) + " fields";
                ended_ = true;
                fields.clear();
                return false;
            }
            fields.push_back(std::move(field));
            field.clear();
            continue;
        }
        if (!quoted && c == '\n') {
            fields.push_back(std::move(field));
            return true;
        }
        field += char(c);
    }
}

namespace {

struct ColumnStats {
    bool isText = false;
    bool seen = false;  // a value in the rows looked at
    double lastTime = 0;
    int longGaps = 0;
    int shortSteps = 0;
    // The first short steps and zero steps (rows whose written times are
    // equal), for the rate; a bounded sample whatever the file's width.
    std::vector<double> steps;
};

constexpr size_t kRateSteps = 256;

// A waveform column's rate from the typical step between its values, not
// their mean: steps over empty cells (a slower track in a faster table) or
// a missed row would otherwise pull an exported 100 Hz track to 99 Hz. The
// steps near the median are averaged, zero steps included, so that times
// written to the millisecond still give a rate like 300 or 1024 Hz.
float WaveRate(const ColumnStats& c)
{
    std::vector<double> positive;
    for (double d : c.steps)
        if (d > 0)
            positive.push_back(d);
    if (positive.empty())
        return 0;
    auto middle = positive.begin() + std::ptrdiff_t(positive.size() / 2);
    std::nth_element(positive.begin(), middle, positive.end());
    const double typical = *middle;
    double sum = 0;
    int count = 0;
    for (double d : c.steps) {
        if (d <= typical * 1.5) {
            sum += d;
            ++count;
        }
    }
    const double m = sum / count;
    return m > 0 ? float(std::floor(1 / m + 0.5)) : 0;
}

struct OpenWave {
    bool open = false;
    double start = 0;
    std::vector<float> samples;
};

// A column's track name: the track part of "device/track", trimmed.
std::string TrackNameOf(const std::string& header, size_t column)
{
    auto parts = SplitString(header, '/');
    if (parts.empty())
        return "TRK_" + std::to_string(column + 1);
    return Trim(parts.size() >= 2 ? parts[1] : parts[0], " \t");
}

int Percent(const CsvParser& p)
{
    return p.Size() ? int(p.BytesRead() * 100 / p.Size()) : 0;
}

}  // namespace

bool ImportCsvTo(ImportTarget& target, const std::string& path)
{
    CsvParser parser(path, ',');
    if (!parser.IsOpen()) {
        ReportImportFailure(target, path, std::strerror(errno));
        return false;
    }
    // The time column and the value columns.
    parser.SetLimits(kMaxCsvColumns + 1, kMaxCsvRowBytes);
    auto refuse = [&](const std::string& reason) {
        ReportImportFailure(target, path, reason);
        return false;
    };
    double timeBase = kCsvDefaultTimeBase;
    std::string timeKind;  // "rel" or "abs", fixed by the first data row
    bool haveHeader = false;
    std::string fallbackName;
    std::vector<std::string> names;
    std::vector<ColumnStats> stats;

    // A row's time by the file's time kind; false when it cannot be placed
    // (not a time, or further from the first row's time than any recording
    // spans).
    double firstTime = 0;
    bool haveFirstTime = false;
    auto rowTime = [&](const std::string& text, double& t) {
        if (timeKind == "rel") {
            double v = StrToDouble(text);
            t = v < kRelativeLimitSec ? v + timeBase : v;
        } else {
            t = ParseDateTimeBias(text, target.Bias(), 0);
            if (t == 0)
                return false;
        }
        if (!std::isfinite(t))
            return false;
        if (!haveFirstTime) {
            haveFirstTime = true;
            firstTime = t;
        }
        return IsImportableSpan(t - firstTime);
    };

    std::vector<std::string> row;
    int lastPercent = -1;
    int scanned = 0;
    while (scanned < kScanRows && parser.ReadRow(row)) {
        ++scanned;
        if (row[0].starts_with("#")) {
            if (row.size() == 2 && row[0].substr(1) == "dtstart") {
                double t = ParseDateTimeBias(row[1], target.Bias(), 0);
                if (t != 0)
                    timeBase = t;
            }
            continue;
        }
        if (!haveHeader) {
            haveHeader = true;
            fallbackName = row[0];
            if (row.size() - 1 > kMaxCsvColumns)
                return refuse("The file has more than " + std::to_string(kMaxCsvColumns) + " columns");
            names.assign(row.begin() + 1, row.end());
            for (std::string& n : names)
                n = Trim(n, " \t");
            stats.assign(names.size(), {});
            continue;
        }
        std::string kind = IsNumber(row[0]) ? "rel" : "abs";
        if (timeKind.empty())
            timeKind = kind;
        if (kind != timeKind)
            return refuse("The time formats of the rows are not identical");
        if (kind == "rel" && StrToDouble(row[0]) < kRelativeLimitSec && timeBase == kCsvDefaultTimeBase)
            target.SetBias(0);  // such files show 2100-01-01 as UTC
        double t = 0;
        if (rowTime(row[0], t)) {
            for (size_t j = 1; j < row.size() && j <= stats.size(); ++j) {
                if (row[j].empty())
                    continue;
                ColumnStats& c = stats[j - 1];
                c.seen = true;
                if (!c.isText && !IsNumber(row[j]))
                    c.isText = true;
                if (c.lastTime != 0) {
                    double d = t - c.lastTime;
                    if (d > kShortStepSec) {
                        ++c.longGaps;
                    } else if (d > 0) {
                        ++c.shortSteps;
                    }
                    if (d >= 0 && d <= kShortStepSec && c.steps.size() < kRateSteps)
                        c.steps.push_back(d);
                }
                c.lastTime = t;
            }
        }
        if (int p = Percent(parser); p != lastPercent) {
            lastPercent = p;
            target.SetStatus("Parsing tracks", p);
        }
    }

    if (!parser.Error().empty())
        return refuse(parser.Error());
    const bool singleColumn = stats.empty();
    if (singleColumn) {
        names = {haveHeader ? fallbackName : std::string()};
        stats.assign(1, ColumnStats{false, true, 0, 0, 1, {kSingleColumnStepSec}});
    }

    // A wave's rate comes from the step between its rows: one beyond what
    // any importer takes refuses the file before any track is made.
    for (size_t j = 0; j < names.size(); ++j) {
        const ColumnStats& c = stats[j];
        if (!c.isText && c.shortSteps > c.longGaps && !IsImportableRate(WaveRate(c)))
            return refuse("column " + std::to_string(j + 2) + " \"" + names[j] + "\": " + RateRefusal(WaveRate(c)) +
                          " (from the step between its rows)");
    }

    // The export's own last column holds the bed's events: they go back to
    // the events, not to a track of their own. A column without a value in
    // the rows looked at gets its track only with its first value (numeric,
    // or text when that value is no number): an empty column makes none.
    constexpr int kLater = -1, kEvents = -2;
    std::vector<ImportTrackSpec> laterSpecs(names.size());
    std::vector<int> tracks;
    std::vector<int> kinds;
    std::vector<float> rates;
    for (size_t j = 0; j < names.size(); ++j) {
        if (!singleColumn && names[j] == "Event" && j + 1 == names.size()) {
            tracks.push_back(kEvents);
            kinds.push_back(5);
            rates.push_back(0);
            continue;
        }
        if (!singleColumn && !stats[j].seen) {
            tracks.push_back(kLater);
            kinds.push_back(0);
            rates.push_back(0);
            laterSpecs[j].name = TrackNameOf(names[j], j);
            continue;
        }
        ImportTrackSpec spec;
        spec.name = TrackNameOf(names[j], j);
        const ColumnStats& c = stats[j];
        if (c.isText) {
            spec.kind = 5;
        } else if (c.shortSteps > c.longGaps) {
            spec.kind = 1;
            spec.rate = WaveRate(c);
        } else {
            spec.kind = 2;
        }
        tracks.push_back(target.AddTrack(spec));
        kinds.push_back(spec.kind);
        rates.push_back(spec.rate);
    }

    // Second pass: the records.
    parser.Rewind();
    haveHeader = false;
    std::vector<OpenWave> waves(names.size());
    // The records handed over, against the load limit.
    LoadBudget budget;
    auto flush = [&](size_t j) {
        if (waves[j].open && !waves[j].samples.empty()) {
            budget.Take(WaveRecordBytes(waves[j].samples.size()));
            target.AddWave(tracks[j], waves[j].start, std::move(waves[j].samples));
        }
        waves[j] = OpenWave{};
    };
    int64_t rowNumber = 0;
    int64_t skipped = 0;
    lastPercent = -1;
    while (parser.ReadRow(row)) {
        ++rowNumber;
        if (target.StopRequested())
            break;
        if (budget.Over())
            return refuse(budget.Refusal());
        if (singleColumn && rowNumber > kSingleColumnMaxRows) {
            AddLog(path + ": a single column is read for its first " + std::to_string(kSingleColumnMaxRows) +
                   " rows (one day at 100 Hz); the rest was left out");
            break;
        }
        if (row[0].starts_with("#"))
            continue;
        if (!haveHeader) {
            haveHeader = true;
            continue;
        }
        double t = 0;
        if (singleColumn) {
            t = timeBase + double(rowNumber) * kSingleColumnStepSec;
        } else if (!rowTime(row[0], t)) {
            ++skipped;
            continue;
        }
        size_t columns = singleColumn ? 1 : std::min(names.size(), row.size() - 1);
        for (size_t j = 0; j < columns; ++j) {
            const std::string& cell = singleColumn ? row[0] : row[j + 1];
            if (cell.empty())
                continue;
            if (tracks[j] == kLater) {
                laterSpecs[j].kind = kinds[j] = IsNumber(cell) ? 2 : 5;
                tracks[j] = target.AddTrack(laterSpecs[j]);
            }
            if (tracks[j] == kEvents) {
                budget.Take(TextRecordBytes(cell.size()));
                target.AddEvent(t, cell);
            } else if (kinds[j] == 5) {
                budget.Take(TextRecordBytes(cell.size()));
                target.AddStr(tracks[j], t, cell);
            } else if (kinds[j] == 2) {
                budget.Take(NumRecordBytes());
                target.AddNum(tracks[j], t, float(StrToDouble(cell)));
            } else {
                OpenWave& w = waves[j];
                const double period = rates[j] > 0 ? 1.0 / rates[j] : 0;
                // A row that is not where the next sample belongs (a gap, an
                // empty cell, a jump) starts a new record at its own time.
                if (w.open) {
                    double expected = w.start + double(w.samples.size()) * period;
                    if (std::fabs(t - expected) > period / 2)
                        flush(j);
                }
                if (!w.open) {
                    w.open = true;
                    w.start = t;
                    w.samples.reserve(kMaxWaveRecordSamples);
                }
                w.samples.push_back(float(StrToDouble(cell)));
                if (w.samples.size() >= kMaxWaveRecordSamples)
                    flush(j);
            }
        }
        if (int p = Percent(parser); p != lastPercent) {
            lastPercent = p;
            target.SetStatus("Reading data", p);
        }
    }
    if (!parser.Error().empty())
        return refuse(parser.Error());
    for (size_t j = 0; j < waves.size(); ++j)
        flush(j);
    if (budget.Over())
        return refuse(budget.Refusal());
    if (skipped)
        AddLog(path + ": " + std::to_string(skipped) + " rows with an unreadable time were skipped");
    target.ShowTracks();
    target.SetStatus("Reading data", 100);
    return true;
}

#include "formats/EdfBed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/Display.h"
#include "core/Encoding.h"
#include "core/FileFormats.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/UiHooks.h"
#include "formats/BedImportTarget.h"
#include "formats/DateTime.h"
#include "formats/Edf.h"
#include "formats/ExportOutput.h"
#include "formats/Formats.h"
#include "formats/WaveGrid.h"
#include "platform/AtomicFile.h"

namespace {
constexpr int kNumericBinsPerSec = 10;   // numeric and text tracks: ten values a second
constexpr int kMaxRecordSeconds = 3600;  // longest record duration tried
constexpr int64_t kMaxRecordBytes = 10485760;
constexpr int kEdfDigitalMin = -32768;
constexpr int kEdfDigitalMax = 32767;
constexpr int kBdfDigitalMin = -8388608;
constexpr int kBdfDigitalMax = 8388607;

// The extremes an 8-character limit field can state without an exponent.
constexpr double kEdfLowestLimit = -9999999;
constexpr double kEdfHighestLimit = 99999999;

// A physical limit whose 8-character text, as readers see it, lies at or
// beyond `value` (at or above it for a maximum, at or below for a minimum),
// so that the value itself is not clipped by the rounding of the text.
double OutwardLimit(double value, bool up)
{
    double v = value;
    double step = std::max(std::fabs(value) * 1e-7, 1e-7);
    for (int i = 0; i < 64; ++i) {
        const std::string text = EdfFormatReal(v);
        const double stated = EdfParseReal(text.data(), text.size());
        if (up ? stated >= value : stated <= value)
            return stated;
        v = up ? v + step : v - step;
        step *= 2;
    }
    return v;
}

// A limit as readers see it in its 8-character text.
double StatedLimit(double value)
{
    const std::string text = EdfFormatReal(value);
    return EdfParseReal(text.data(), text.size());
}

// Physical limits around a constant value `v` that readers map back to `v`
// exactly: v + digitalMin * u and v + digitalMax * u for the smallest power
// of ten u whose limits have exact 8-character texts, so `v` is the digital
// value 0. When no such u exists (the 24-bit range, a value of several
// digits) but `v` has an exact text, `v` is the minimum (the digital
// minimum stands for it exactly); otherwise the limits lie one unit (of its
// magnitude) around it.
void LimitsAround(double v, bool bdf, double& lo, double& hi)
{
    const double dmin = bdf ? kBdfDigitalMin : kEdfDigitalMin;
    const double dmax = bdf ? kBdfDigitalMax : kEdfDigitalMax;
    for (int e = -8; e <= 8; ++e) {
        const double u = std::pow(10.0, e);
        const double l = v + dmin * u, h = v + dmax * u;
        const double sl = StatedLimit(l), sh = StatedLimit(h);
        if (std::fabs(sl - l) <= u * 1e-6 && std::fabs(sh - h) <= u * 1e-6 && sl < sh) {
            lo = sl;
            hi = sh;
            return;
        }
    }
    const double unit = std::max(1.0, std::fabs(v));
    if (StatedLimit(v) == v && v + unit <= kEdfHighestLimit) {
        lo = v;
        hi = OutwardLimit(v + unit, true);
        return;
    }
    lo = OutwardLimit(std::max(v - unit, kEdfLowestLimit), false);
    hi = OutwardLimit(std::min(v + unit, kEdfHighestLimit), true);
}

// SI prefixes a unit may carry, by their power of ten (the micro sign and
// the Greek mu are read; "u" is written).
struct UnitPrefix {
    const char* text;
    int exponent;
};
constexpr UnitPrefix kPrefixes[] = {{"p", -12}, {"n", -9}, {"u", -6}, {"\xC2\xB5", -6}, {"\xCE\xBC", -6},
                                    {"m", -3},  {"k", 3},  {"M", 6},  {"G", 9}};
constexpr const char* kBaseUnits[] = {"V", "A", "W", "Pa", "Hz", "s", "g", "m", "l", "L", "Ohm", "S", "mol", "J", "N"};
constexpr int kScaleSteps[] = {0, -3, 3, -6, 6, -9, 9, -12, 12};

bool IsBaseUnit(const std::string& u)
{
    return std::find(std::begin(kBaseUnits), std::end(kBaseUnits), u) != std::end(kBaseUnits);
}

// The unit of values multiplied by 10^k: the unit's SI prefix moved (V as
// uV for k = 6), or for a unit without one a factor before it ("1e3 mmHg"
// for k = -3, "1e3" for a unitless track). Empty when no form fits the
// 8-character field.
std::string ScaledUnit(const std::string& unit, int k)
{
    if (k == 0)
        return unit;
    const std::string u = Trim(unit, " ");
    int exponent = 0;
    std::string base;
    if (IsBaseUnit(u)) {
        base = u;
    } else {
        for (const UnitPrefix& p : kPrefixes)
            if (u.starts_with(p.text) && IsBaseUnit(u.substr(std::strlen(p.text)))) {
                exponent = p.exponent;
                base = u.substr(std::strlen(p.text));
                break;
            }
    }
    if (!base.empty()) {
        const int wanted = exponent - k;
        if (wanted == 0)
            return base;
        for (const UnitPrefix& p : kPrefixes)
            if (p.exponent == wanted && static_cast<unsigned char>(p.text[0]) < 0x80)
                return p.text + base;
        return {};
    }
    std::string text = "1e" + std::to_string(-k) + (u.empty() ? "" : " " + u);
    std::string ascii = text;
    EdfTransliterate(ascii);
    return Trim(ascii, " ").size() <= 8 ? text : std::string();
}

// The power of ten k (values written as value * 10^k, in ScaledUnit(unit,
// k)) whose 8-character limits hold [lo, hi] with the least widening, so
// the digital steps stay as fine as the range allows; the track's own unit
// unless another is clearly better. False when no form can state the range.
bool ChooseScale(const std::string& unit, double lo, double hi, int& k)
{
    double best = 0;
    bool found = false;
    for (int step : kScaleSteps) {
        if (step != 0 && ScaledUnit(unit, step).empty())
            continue;
        const double f = std::pow(10.0, step);
        const double l = lo * f, h = hi * f;
        if (!(l >= kEdfLowestLimit && h <= kEdfHighestLimit))
            continue;
        if (l == h) {
            // A constant gets exact limits around it in its own unit
            // (LimitsAround) wherever it fits.
            k = step;
            return true;
        }
        const double sl = OutwardLimit(l, false), sh = OutwardLimit(h, true);
        if (!(sh > sl))
            continue;
        const double widen = (sh - sl) / (h - l);
        // Steps are tried from the smallest change: another unit must do
        // clearly better.
        if (!found || widen < best / 1.01) {
            best = widen;
            k = step;
            found = true;
        }
    }
    return found;
}

// The largest power of ten a dimension's factor may state (the export
// writes at most kScaleSteps' 12): kMaxImportFactor.
constexpr int kMaxDimensionExponent = 18;
static_assert(kMaxImportFactor == 1e18);

// A dimension that states a factor before the unit ("1e3 mmHg", "1e-6",
// as the export writes values that no prefix can carry): the factor, with
// the unit left in `dimension`; 1 for any other dimension; 0 for a factor
// beyond 10^+-kMaxDimensionExponent.
double DimensionFactor(std::string& dimension)
{
    if (!dimension.starts_with("1e"))
        return 1;
    size_t at = 2;
    const bool negative = at < dimension.size() && dimension[at] == '-';
    at += negative ? 1 : 0;
    const size_t digits = at;
    while (at < dimension.size() && at - digits < 2 && dimension[at] >= '0' && dimension[at] <= '9')
        ++at;
    if (at == digits || (at < dimension.size() && dimension[at] != ' '))
        return 1;
    const int exponent = std::atoi(dimension.c_str() + digits);
    if (exponent > kMaxDimensionExponent)
        return 0;
    dimension = Trim(dimension.substr(at), " ");
    return std::pow(10.0, negative ? -exponent : exponent);
}

// The annotation over what the last data record holds past the
// recording's end (the last values held); the import reads up to it.
constexpr const char* kPaddingNote = "Past the end of the recording (values held)";

// Consecutive records of a signal are merged into blocks of at least this
// many samples: a file of one-sample records would otherwise cost a record
// object per sample.
constexpr size_t kMergeSamples = 1024;

// Whole number of samples for `seconds` at `rate`, or -1. Whole within the
// precision of a single-precision rate only: a rate of 1000.05 Hz written
// as 1000 samples a second would drift by a sample every 20 s.
int64_t WholeSamples(double rate, int seconds)
{
    double x = rate * seconds;
    double r = std::nearbyint(x);
    if (r < 1 || std::fabs(x - r) > 1e-7 * std::max(1.0, r))
        return -1;
    return int64_t(r);
}
}  // namespace

bool ImportEdfTo(ImportTarget& target, const std::string& path, std::string& error)
{
    EdfFileInfo info;
    if (EdfOpenRead(path, info) != 0) {
        error = info.errorText.empty() ? EdfErrorText(info.fileType) : info.errorText;
        return false;
    }
    const int handle = info.handle;
    struct CloseAtEnd {
        int handle;
        ~CloseAtEnd() { EdfClose(handle); }
    } closeAtEnd{handle};
    // What the header does not state, or what lies past the records it
    // states, is said to the user: the records read are the file's whole ones.
    std::string note;
    if (info.recordCountUnknown)
        note = path +
               ": the number of data records is given as -1 (not known, as a recording that was not closed "
               "leaves it); the " +
               std::to_string(info.recordCount) + " whole data records the file holds were read";
    if (info.trailingBytes > 0)
        note += (note.empty() ? path + ": " : "; ") + std::to_string(info.trailingBytes) +
                (info.recordCountUnknown ? " bytes after them, a data record cut short, were not read"
                                         : " bytes after the last data record are not part of the recording and "
                                           "were not read");
    if (!note.empty()) {
        AddLog(note);
        target.Message(note);
    }
    if (info.plusWithoutAnnotations)
        AddLog(path + ": marked EDF+/BDF+ but without an annotation signal; read as EDF/BDF");

    // The samples are known before reading: a file whose samples alone are
    // over the limit is refused at once.
    LoadBudget budget;
    uint64_t samplesPerRecord = 0;
    for (const auto& s : info.signals)
        samplesPerRecord += uint64_t(s.samplesPerRecord);
    if (!budget.Take(samplesPerRecord * uint64_t(info.recordCount) * sizeof(float))) {
        error = budget.Refusal();
        return false;
    }
    budget = LoadBudget();

    const double duration = double(info.recordDuration) / double(kEdfUnitsPerSecond);
    // The file's date and time are the bed's local time; each record's onset
    // (the first record's carries the fraction of the start second) is added.
    const double base = double(CalendarToSeconds(info.startYear, info.startMonth, info.startDay, info.startHour,
                                                 info.startMinute, info.startSecond)) +
                        target.Bias();
    std::vector<int> tracks;
    std::vector<float> rates;
    std::vector<double> factors;
    for (const auto& s : info.signals) {
        ImportTrackSpec spec;
        spec.kind = REC_WAV;
        spec.name = Trim(Latin1OrUtf8(s.label), " ");
        spec.unit = Trim(Latin1OrUtf8(s.dimension), " ");
        factors.push_back(DimensionFactor(spec.unit));
        if (factors.back() == 0) {
            error = "the physical dimension \"" + Trim(Latin1OrUtf8(s.dimension), " ") + "\" of signal " +
                    std::to_string(tracks.size() + 1) + " (" + spec.name + ") states a factor beyond 1e" +
                    std::to_string(kMaxDimensionExponent) + ", which no device's values have";
            return false;
        }
        spec.minDisplay = float(s.physMin * factors.back());
        spec.maxDisplay = float(s.physMax * factors.back());
        spec.rate = float(double(s.samplesPerRecord) / duration);
        tracks.push_back(target.AddTrack(spec));
        rates.push_back(spec.rate);
    }
    // EDF+/BDF+ annotations become the bed's events at their onsets; a bed's
    // event has no duration, so a stated one is kept in its text.
    std::vector<EdfAnnotation> annotations;
    if (EdfReadAnnotations(handle, annotations) != 0) {
        error = "the annotations cannot be read";
        return false;
    }
    // Samples from the mark of the last record's padding on were never
    // recorded.
    int64_t paddingOnset = std::numeric_limits<int64_t>::max();
    for (const EdfAnnotation& a : annotations) {
        if (a.text == kPaddingNote) {
            paddingOnset = std::min(paddingOnset, a.onset);
            continue;
        }
        std::string text = Utf8ToAnsi(a.text);
        if (a.duration > 0)
            text += " [" + DoubleToString(double(a.duration) / double(kEdfUnitsPerSecond)) + " s]";
        target.AddEvent(base + double(a.onset) / double(kEdfUnitsPerSecond), text);
    }
    // The block being filled per signal: records that continue each other
    // are appended until it holds kMergeSamples.
    struct Block {
        double start = 0;
        int64_t nextOnset = 0;  // units: where the next record must begin to continue it
        std::vector<float> samples;
    };
    std::vector<Block> blocks(info.signals.size());
    bool ok = true;
    auto flush = [&](size_t s) {
        Block& b = blocks[s];
        if (b.samples.empty())
            return;
        if (!budget.Take(WaveRecordBytes(b.samples.size()))) {
            error = budget.Refusal();
            ok = false;
        }
        target.AddWave(tracks[s], b.start, std::move(b.samples));
        b.samples = {};
    };
    std::vector<double> scratch;
    int lastPercent = 0;
    for (int64_t i = 0; i < info.recordCount && ok; ++i) {
        int percent = int(i * 100 / info.recordCount);
        if (percent != lastPercent) {
            lastPercent = percent;
            target.SetStatus("Reading Data", percent);
            if (target.StopRequested())
                break;
        }
        int64_t onset = info.startOffset + i * info.recordDuration;
        if (info.discontinuous) {
            // Records of EDF+D stand where their time-keeping annotation says.
            if (EdfReadRecordOnset(handle, i, onset) != 0) {
                error = "data record " + std::to_string(i + 1) + " of the discontinuous file has no time";
                ok = false;
                break;
            }
            if (std::fabs(double(onset) / double(kEdfUnitsPerSecond)) > kEdfMaxSpanSec) {
                error = "data record " + std::to_string(i + 1) + " lies more than 100 years from the start";
                ok = false;
                break;
            }
        }
        const double t = base + double(onset) / double(kEdfUnitsPerSecond);
        for (size_t s = 0; s < info.signals.size() && ok; ++s) {
            const int spr = info.signals[s].samplesPerRecord;
            scratch.resize(size_t(spr));
            // Only a file changed while it is read gives fewer samples.
            if (EdfReadSamples(handle, int(s), spr, scratch.data()) != spr) {
                error = "the file ended early";
                ok = false;
                break;
            }
            Block& b = blocks[s];
            if (!b.samples.empty() && onset != b.nextOnset)
                flush(s);
            if (b.samples.empty()) {
                b.start = t;
                b.samples.reserve((kMergeSamples + size_t(spr) - 1) / size_t(spr) * size_t(spr));
            }
            // Samples before the padding's mark, each at onset + j * step.
            const double step = double(info.recordDuration) / double(spr);
            size_t keep = scratch.size();
            if (paddingOnset != std::numeric_limits<int64_t>::max()) {
                const double before = (double(paddingOnset) - double(onset)) / step - 0.5;
                keep = before <= 0 ? 0 : std::min(scratch.size(), size_t(std::ceil(before)));
            }
            if (keep == 0)
                continue;
            for (size_t j = 0; j < keep; ++j)
                b.samples.push_back(float(scratch[j] * factors[s]));
            b.nextOnset = onset + info.recordDuration;
            if (b.samples.size() >= kMergeSamples)
                flush(s);
        }
    }
    for (size_t s = 0; s < blocks.size() && ok; ++s)
        flush(s);
    target.SetStatus("Reading Data", 100);
    return ok;
}

bool ImportEdf(DISPLAY* bed, const std::string& path)
{
    return ImportIntoBed(bed, path, &ImportEdfTo);
}

bool PlanEdfExport(const std::vector<TRACK_INFO>& tracks, EdfExportPlan& plan, std::string& error,
                   const std::vector<EdfValueRange>& ranges, bool bdf)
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
        std::string rates;
        for (const auto& t : tracks)
            if (t.rectype == REC_WAV && WholeSamples(t.srate, 1) < 0)
                rates += (rates.empty() ? "" : ", ") + t.name + " (" + DoubleToString(t.srate) + " Hz)";
        error = "No EDF record duration of up to " + std::to_string(kMaxRecordSeconds) +
                " s holds a whole number of samples of every track at its rate: " + rates;
        return false;
    }
    plan.recordSeconds = seconds;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const TRACK_INFO& t = tracks[i];
        EdfSignalPlan s;
        s.kind = t.rectype;
        // Cut to 16 and 8 characters by the writer, after its look-alikes.
        s.label = t.name;
        // A name with no ASCII look-alike at all (CJK script) would leave the
        // label blank: the track's position names it instead.
        std::string ascii = t.name;
        EdfTransliterate(ascii);
        if (Trim(ascii.substr(0, 16), " ").empty())
            s.label = "Track " + std::to_string(i + 1);
        s.dimension = t.unit;
        s.physMin = t.mindisp;
        s.physMax = t.mindisp == 0 ? double(t.maxdisp) + 1 : double(t.maxdisp);
        // Real data leaves default display ranges (a heart rate over 150, a
        // pressure over 200): the limits take in every value written.
        // (An inverted range, which turns a signal over, is kept as it is.)
        const bool hasValues = i < ranges.size() && ranges[i].lo <= ranges[i].hi;
        if (hasValues && !(s.physMin > s.physMax)) {
            double lo = std::min(ranges[i].lo, s.physMin), hi = std::max(ranges[i].hi, s.physMax);
            // A display range that dwarfs the values (0 to 1 for an EEG in
            // volts) would leave them a handful of digital steps.
            const double span = ranges[i].hi - ranges[i].lo;
            if (span > 0 && span * 256 < hi - lo) {
                lo = ranges[i].lo;
                hi = ranges[i].hi;
            }
            int k = 0;
            if (!ChooseScale(t.unit, lo, hi, k)) {
                error = "The track " + t.name + " holds values from " + DoubleToString(ranges[i].lo) + " to " +
                        DoubleToString(ranges[i].hi) +
                        ", which the 8-character limits of EDF cannot state in any unit of its kind";
                return false;
            }
            s.factor = std::pow(10.0, k);
            s.dimension = ScaledUnit(t.unit, k);
            s.physMin = lo == hi ? lo * s.factor : OutwardLimit(lo * s.factor, false);
            s.physMax = lo == hi ? hi * s.factor : OutwardLimit(hi * s.factor, true);
        }
        s.samplesPerRecord = int(s.kind == REC_WAV ? WholeSamples(t.srate, seconds) : kNumericBinsPerSec * seconds);
        // The limits as written must differ, or no reader can scale the
        // samples: a constant track (a trigger, a flat channel) gets limits
        // around its value instead.
        if (StatedLimit(s.physMin) == StatedLimit(s.physMax)) {
            const double v = hasValues ? ranges[i].lo * s.factor : s.physMin;
            LimitsAround(v, bdf, s.physMin, s.physMax);
        }
        if (StatedLimit(s.physMin) == StatedLimit(s.physMax)) {
            error = "The track " + t.name + " has equal display minimum and maximum (" + EdfFormatReal(s.physMin) + ")";
            return false;
        }
        plan.signals.push_back(std::move(s));
    }
    return true;
}

namespace {

// The values a track writes over [t1, t2]: its finite samples or numbers,
// and for numeric and text tracks also the 0 of their empty bins and the 1
// of a text. The caller holds the track's lock.
EdfValueRange WrittenRange(const TRACK& t, double t1, double t2)
{
    EdfValueRange r;
    auto take = [&r](double v) {
        if (!std::isfinite(v) || v == kGapMarker)
            return;
        if (r.lo > r.hi) {
            r.lo = r.hi = v;
        } else {
            r.lo = std::min(r.lo, v);
            r.hi = std::max(r.hi, v);
        }
    };
    if (t.rectype != REC_WAV || t.recs.empty()) {  // a wave without records is written as zeros
        take(0);
        if (t.rectype == REC_STR)
            take(1);
    }
    for (size_t i = t.LowerBound(t1); i < t.recs.size(); ++i) {
        const REC* rec = t.recs[i].get();
        if (rec->dt > t2)
            break;
        if (rec->GetType() == REC_WAV) {
            for (float v : static_cast<const WAV*>(rec)->samples)
                take(v);
        } else if (rec->GetType() == REC_NUM && rec->dt >= t1) {
            take(static_cast<const NUM*>(rec)->value);
        }
    }
    return r;
}

// A stretch of a wave track the export fills with a held value.
struct FilledGap {
    double start, end;
    double filled;  // seconds of it filled: less than its span where gaps were joined
};

// Most gap annotations written for one track: a track of scattered missing
// samples would otherwise give one per sample.
constexpr size_t kMaxGapNotes = 20000;

// The stretches of [t1, t2) a wave track has no usable sample for: before
// its first record, between records (beyond the one or two slots the
// samples on either side fill), after its last record, and runs of missing
// or non-finite samples. Each covers its gap only (gaps that touch are
// one); when a track has more than kMaxGapNotes, the nearest are joined
// until it has no more, and only then does one cover samples between them:
// it then keeps how much of it was filled. The caller holds the track's lock.
std::vector<FilledGap> FilledGaps(const TRACK& t, double t1, double t2)
{
    std::vector<FilledGap> gaps;
    if (t.rectype != REC_WAV || !(t.srate > 0) || !std::isfinite(t.srate))
        return gaps;
    const double slot = 1.0 / t.srate;
    for (double join = 1e-9;; join = join < slot ? slot : join * 4) {
        gaps.clear();
        auto add = [&](double a, double b) {
            a = std::max(a, t1);
            b = std::min(b, t2);
            if (!(b > a))
                return;
            if (!gaps.empty() && a - gaps.back().end < join) {
                gaps.back().filled += b - std::max(a, gaps.back().end);
                gaps.back().end = std::max(gaps.back().end, b);
            } else {
                gaps.push_back({a, b, b - a});
            }
        };
        double covered = t1;  // samples reach this time
        bool any = false;
        for (const auto& rec : t.recs) {
            if (rec->GetType() != REC_WAV || gaps.size() > kMaxGapNotes)
                continue;
            const auto* w = static_cast<const WAV*>(rec.get());
            if (w->samples.empty() || w->dt >= t2)
                continue;
            const double rate = w->srate > 0 ? double(w->srate) : double(t.srate);
            if (!any) {
                any = true;
                covered = t1;
            }
            if (w->dt - covered > 2.5 * std::max(slot, 1.0 / rate))
                add(covered, w->dt);
            size_t j = 0;
            while (j < w->samples.size()) {
                const float v = w->samples[j];
                if (std::isfinite(v) && v != kGapMarker) {
                    ++j;
                    continue;
                }
                const size_t from = j;
                while (j < w->samples.size() && !(std::isfinite(w->samples[j]) && w->samples[j] != kGapMarker))
                    ++j;
                add(w->dt + double(from) / rate, w->dt + double(j) / rate);
            }
            covered = std::max(covered, w->dt + double(w->samples.size()) / rate);
        }
        if (any && t2 - covered > 2.5 * slot)
            add(covered, t2);
        if (gaps.size() <= kMaxGapNotes || !(join < t2 - t1))
            return gaps;
    }
}

// A duration kept in an event's text as " [1.5 s]" (what the import writes
// for an annotation's duration): the text without it and the duration in
// units, or -1 when the text ends in none.
int64_t TextDuration(std::string& text)
{
    if (text.size() < 6 || !text.ends_with(" s]"))
        return -1;
    const size_t open = text.rfind(" [");
    if (open == std::string::npos)
        return -1;
    const std::string number = text.substr(open + 2, text.size() - 3 - (open + 2));
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos)
        return -1;
    char* stop = nullptr;
    const double seconds = std::strtod(number.c_str(), &stop);
    if (*stop != '\0' || !(seconds >= 0) || seconds > kEdfMaxSpanSec)
        return -1;
    text.erase(open);
    return std::llround(seconds * double(kEdfUnitsPerSecond));
}

// errno's text, or nothing when the failure set none.
std::string SystemText(int code)
{
    return code ? std::string(": ") + std::strerror(code) : std::string();
}
}  // namespace

bool ExportEdfTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error)
{
    if (!bed) {
        error = "No bed";
        return false;
    }
    std::vector<TRACK*> chosen;
    for (TRACK* t : tracks)
        if (t)
            chosen.push_back(t);
    const double start = bed->GetStartTime();
    const double end = bed->GetEndTime();
    std::vector<TRACK_INFO> infos;
    std::vector<EdfValueRange> ranges;
    {
        auto listLock = bed->LockTrackList();
        for (TRACK* t : chosen) {
            auto lock = t->LockShared();
            infos.push_back(static_cast<const TRACK_INFO&>(*t));
            // A track whose rate changed while recording is written at the
            // highest of its rates, the blocks of the others resampled.
            if (t->rectype == REC_WAV)
                infos.back().srate = float(WaveExportRate(*t));
            ranges.push_back(WrittenRange(*t, start, end));
        }
    }
    const bool bdf = FileExtension(path) == "bdf";
    EdfExportPlan plan;
    if (!PlanEdfExport(infos, plan, error, ranges, bdf))
        return false;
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

    {
        // The size is known before a byte is written: a span absurd for the
        // bed's records is refused with both figures.
        double recordBytes = 2 * 57;
        for (const auto& sig : plan.signals)
            recordBytes += double(sig.samplesPerRecord);
        recordBytes *= bdf ? 3 : 2;
        const double count = std::max(1.0, std::ceil((end - start) / double(plan.recordSeconds)));
        const double bytes = 256.0 * double(plan.signals.size() + 2) + count * recordBytes;
        if (!ExportSizeAllowed(bdf ? "BDF" : "EDF", end - start, bytes, error))
            return false;
    }
    // Written beside the target, which it replaces only when complete.
    // What an export killed before it finished left in the folder goes first.
    AtomicFile::RemoveStaleTemporaries(path);
    AtomicFile file(path);
    if (!file.Open(error))
        return false;
    errno = 0;
    const int handle = EdfCreateFile(file.TempPath(), int(plan.signals.size()));
    if (handle < 0) {
        error = "Cannot write " + path + SystemText(errno);
        return false;
    }
    auto fail = [&](const std::string& why) {
        EdfClose(handle);
        error = why;
        return false;
    };
    if (bdf)
        EdfSetBdf(handle);
    EdfSetStart(handle, f.year, f.month, f.day, f.hour, f.minute, int(f.seconds));
    EdfSetStartOffset(handle, fraction);
    EdfSetRecordDuration(handle, int64_t(plan.recordSeconds) * kEdfUnitsPerSecond);
    for (size_t i = 0; i < plan.signals.size(); ++i) {
        const auto& s = plan.signals[i];
        EdfSetSignal(handle, int(i), s.samplesPerRecord, bdf ? kBdfDigitalMin : kEdfDigitalMin,
                     bdf ? kBdfDigitalMax : kEdfDigitalMax, s.label, s.physMin, s.physMax, s.dimension);
        EdfSetSignalFactor(handle, int(i), s.factor);
    }

    const double d = plan.recordSeconds;
    // At least one record: a file without records is no EDF file.
    int64_t records = std::max<int64_t>(1, int64_t(std::ceil((end - start) / d)));
    // The bed's events as annotations, at their onsets after the header's
    // start second; the records reach the last of them.
    const double headerStart = whole + bed->utcOffset.load();
    {
        auto listLock = bed->LockTrackList();
        if (TRACK* events = bed->GetEventTrack()) {
            auto lock = events->LockShared();
            for (const auto& rec : events->recs) {
                if (rec->GetType() != REC_STR || !std::isfinite(rec->dt))
                    continue;
                EdfAnnotation a;
                a.onset = std::llround((rec->dt - headerStart) * double(kEdfUnitsPerSecond));
                std::string text = static_cast<const STR*>(rec.get())->text;
                a.duration = TextDuration(text);
                a.text = AnsiToUtf8(text);
                if (EdfAddAnnotation(handle, a) != 0)
                    return fail("The event at " + FormatTime(rec->dt - bed->utcOffset.load()) +
                                " lies too far from the start to be written");
                if (rec->dt >= start)
                    records = std::max(records, int64_t(std::floor((rec->dt - start) / d)) + 1);
            }
        }
    }
    // The last record reaches past the recording's end: what it holds
    // there is marked, and the import stops at the mark.
    {
        double fastest = 0;
        for (const TRACK_INFO& info : infos)
            fastest = std::max(fastest, info.rectype == REC_WAV ? double(info.srate) : double(kNumericBinsPerSec));
        const double padding = start + double(records) * d - end;
        if (fastest > 0 && padding >= 0.5 / fastest) {
            EdfAnnotation a;
            a.onset = std::llround((end - headerStart) * double(kEdfUnitsPerSecond));
            a.duration = std::llround(padding * double(kEdfUnitsPerSecond));
            a.text = kPaddingNote;
            if (EdfAddAnnotation(handle, a) != 0)
                return fail("The end of the recording cannot be marked");
        }
    }
    // Gaps (no sample, or one the device marked as missing) hold the track's
    // last value before them (its first value before any): EDF has no gap
    // marker, and a fixed fill such as the digital minimum would show a value
    // the track never had. A track that ends before the last record is
    // filled the same way.
    // Each filled stretch within the bed's span is marked by an annotation
    // with its start and duration, so a reader can tell it from signal.
    {
        auto listLock = bed->LockTrackList();
        for (size_t i = 0; i < chosen.size(); ++i) {
            auto lock = chosen[i]->LockShared();
            for (const ResampledStretch& g : ResampledStretches(*chosen[i], start, end, infos[i].srate)) {
                EdfAnnotation a;
                a.onset = std::llround((g.start - headerStart) * double(kEdfUnitsPerSecond));
                a.duration = std::llround((g.end - g.start) * double(kEdfUnitsPerSecond));
                a.text = AnsiToUtf8("Resampled from " + DoubleToString(g.rate) + " Hz in " + chosen[i]->name);
                if (EdfAddAnnotation(handle, a) != 0)
                    return fail("A change of rate of " + chosen[i]->name + " cannot be written");
            }
            for (const FilledGap& g : FilledGaps(*chosen[i], start, end)) {
                EdfAnnotation a;
                a.onset = std::llround((g.start - headerStart) * double(kEdfUnitsPerSecond));
                a.duration = std::llround((g.end - g.start) * double(kEdfUnitsPerSecond));
                // A joined stretch says how much of it was filled.
                const double span = g.end - g.start;
                const int percent = std::clamp(int(std::floor(g.filled / span * 100)), 1, 99);
                a.text = AnsiToUtf8(g.filled >= span * 0.999
                                        ? "Gap filled in " + chosen[i]->name
                                        : "Gaps filled in " + chosen[i]->name + " (" + std::to_string(percent) +
                                              " % of " + FormatDuration(span) + ")");
                if (EdfAddAnnotation(handle, a) != 0)
                    return fail("A gap of " + chosen[i]->name + " cannot be written");
            }
        }
    }
    std::vector<float> held(chosen.size(), std::numeric_limits<float>::quiet_NaN());
    {
        auto listLock = bed->LockTrackList();
        for (size_t i = 0; i < chosen.size(); ++i) {
            auto lock = chosen[i]->LockShared();
            for (size_t r = 0; r < chosen[i]->recs.size() && std::isnan(held[i]); ++r) {
                const REC* rec = chosen[i]->recs[r].get();
                if (rec->GetType() != REC_WAV)
                    continue;
                for (float v : static_cast<const WAV*>(rec)->samples)
                    if (std::isfinite(v) && v != kGapMarker) {
                        held[i] = v;
                        break;
                    }
            }
        }
    }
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
                    buffer = WaveSlots(*chosen[i], s0, s1, infos[i].srate);
                    if (buffer.empty())
                        buffer.assign(spr, 0.0f);  // a track without records
                    buffer.resize(spr, std::numeric_limits<float>::quiet_NaN());
                    for (float& v : buffer) {
                        if (std::isfinite(v) && v != kGapMarker)
                            held[i] = v;
                        else if (!std::isnan(held[i]))
                            v = held[i];
                    }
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
                        if (sig.kind == REC_NUM) {
                            // A value that is no number is no value: its bin
                            // stays as empty bins are.
                            const float v = static_cast<const NUM*>(t->recs[r].get())->value;
                            if (std::isfinite(v) && v != kGapMarker)
                                buffer[bin] = v;
                        } else
                            buffer[bin] = 1.0f;
                    }
                }
            }
            errno = 0;
            int rc = EdfWriteSamples(handle, buffer.data());
            if (rc != 0)
                return fail(rc == -1 ? "Cannot write " + path + SystemText(errno)
                                     : "The tracks cannot be written as EDF (" + std::to_string(rc) + ")");
        }
    }
    errno = 0;
    if (EdfClose(handle) != 0) {
        error = "Cannot write " + path + SystemText(errno);
        return false;
    }
    return file.Commit(error);
}

bool ExportEdf(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks)
{
    AddLog("Saving " + path + "\n");
    std::string error;
    if (ExportEdfTo(bed, path, tracks, error))
        return true;
    AddLog("EDF export to " + path + " failed: " + error);
    GetUiHooks().MessageBox(bed, error);
    return false;
}

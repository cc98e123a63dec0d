#include "formats/EdfBed.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
#include "core/TrackNames.h"
#include "core/UiHooks.h"
#include "formats/BedImportTarget.h"
#include "formats/DateTime.h"
#include "formats/Edf.h"
#include "formats/ExportOutput.h"
#include "formats/ExportPlan.h"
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
// The mark in a signal's reserved field that says its transducer field
// holds "device/track": the device whose track it is, and the track's whole
// name. Readers of the format pass over the reserved field.
constexpr const char* kDeviceTrackMark = "Medra device/track";
constexpr size_t kEdfLabelChars = 16;

// The marks of a signal whose whole name stands in its transducer field,
// continued in its prefiltering field where 80 characters do not hold it:
// "device/track", or the track's name alone. Bytes beyond printable ASCII
// and "%" stand as "%XX" (their hexadecimal value), so that a name in any
// script comes back byte for byte; the device's part holds no "/".
constexpr const char* kWholeDeviceTrackMark = "Medra device/track %";
constexpr const char* kWholeTrackMark = "Medra track %";
constexpr size_t kEdfTextFieldChars = 80;
constexpr size_t kWholeNameChars = 2 * kEdfTextFieldChars;

// `text` with the bytes beyond printable ASCII, "%" and (`slash`) "/" as
// "%XX", character by character (a UTF-8 sequence whole) while the result
// stays within `room`; `whole` false when it did not.
std::string EscapedName(const std::string& text, bool slash, size_t room, bool& whole)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    whole = true;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xC0)
            while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80 && len < 4)
                ++len;
        std::string piece;
        for (size_t k = i; k < i + len; ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            if (c < 32 || c > 126 || c == '%' || (slash && c == '/'))
                piece += std::string("%") + kHex[c >> 4] + kHex[c & 15];
            else
                piece += char(c);
        }
        if (out.size() + piece.size() > room) {
            whole = false;
            break;
        }
        out += piece;
        i += len;
    }
    return out;
}

// The bytes of an escaped name; false for text that is not one, and for
// bytes no name the export escapes holds: a control character or a byte
// sequence that is not UTF-8 (a hand-made or damaged field), or nothing
// but blanks.
bool UnescapedName(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    const bool control = std::any_of(out.begin(), out.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    return !control && IsValidUtf8(out) && out.find_first_not_of(' ') != std::string::npos;
}

// The device (empty for none) and the whole name of a signal that carries
// one of the marks above; false for any other signal, and for a marked one
// whose fields do not hold what the mark says.
bool WholeNameOfSignal(const std::string& transducer, const std::string& prefilter, const std::string& reserved,
                       std::string& device, std::string& name)
{
    const std::string mark = Trim(reserved, " ");
    const bool withDevice = mark == kWholeDeviceTrackMark;
    if (!withDevice && mark != kWholeTrackMark)
        return false;
    // The transducer's 80 characters are whole where the prefiltering field
    // goes on from them (a blank at the end included), and the prefiltering
    // field's own leading blanks are the name's: only its padding goes.
    std::string rest = prefilter;
    rest.erase(rest.find_last_not_of(' ') + 1);
    std::string text = rest.empty() ? Trim(transducer, " ") : transducer + rest;
    if (text.find_first_not_of(' ') != 0)
        return false;
    std::string devicePart;
    if (withDevice) {
        const size_t slash = text.find('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        devicePart = text.substr(0, slash);
        text = text.substr(slash + 1);
    }
    std::string d, n;
    if ((withDevice && !UnescapedName(devicePart, d)) || !UnescapedName(text, n))
        return false;
    device = d;
    name = n;
    return true;
}

// The label builds before the mark wrote for track `track` of `device`
// when "device/track" was longer than a label: the device's name cut
// first, down to its first four characters, then the track's; `number`
// (" 2"), where two such labels met, ended the device's part.
std::string EarlierCutLabel(const std::string& device, const std::string& track, const std::string& number)
{
    constexpr size_t kEarlierMinDeviceChars = 4;
    const size_t fixed = track.size() + 1 + number.size();
    const size_t room =
        kEdfLabelChars > fixed + kEarlierMinDeviceChars ? kEdfLabelChars - fixed : kEarlierMinDeviceChars;
    const std::string head = Trim(device.substr(0, std::min(room, device.size())), " ") + number + "/";
    if (head.size() >= kEdfLabelChars)
        return Trim(head.substr(0, kEdfLabelChars - std::min(kEdfLabelChars, number.size() + 1)), " ") + number;
    return Trim((head + track).substr(0, kEdfLabelChars), " ");
}

// Whether an earlier build wrote `label` for "device/track" too long for a
// label: the cut label, numbered in the device's part or (the first of
// those builds) at its end where two cut labels met.
bool CutByEarlierBuild(const std::string& label, const std::string& device, const std::string& track)
{
    const std::string cut = EarlierCutLabel(device, track, "");
    if (label == cut)
        return true;
    for (int n = 1; n <= kEdfMaxSignals; ++n) {
        const std::string number = " " + std::to_string(n);
        if (label == EarlierCutLabel(device, track, number) ||
            label == Trim(cut.substr(0, kEdfLabelChars - number.size()), " ") + number)
            return true;
    }
    return false;
}

// The device and the track's name of a signal the export wrote for a track
// whose name a track of another device shares, or false for a signal whose
// label is its name. The mark tells such a signal; files written before
// the mark tell it by a label cut from the transducer's "device/track",
// which the 16 characters of a label could not hold, just as those builds
// cut it. A transducer field of another writer that repeats the label
// ("C3/A2" for a bipolar lead), adds to it or describes the sensor
// ("Ag/AgCl electrode") names no device.
bool DeviceOfSignal(const std::string& label, const std::string& transducer, const std::string& reserved,
                    std::string& device, std::string& name)
{
    const std::string l = Trim(label, " "), whole = Trim(transducer, " ");
    const size_t slash = DeviceSeparatorOf(whole);
    if (slash == std::string::npos)
        return false;
    const std::string wholeDevice = Trim(whole.substr(0, slash), " "), track = Trim(whole.substr(slash + 1), " ");
    if (wholeDevice.empty() || track.empty())
        return false;
    // Without the mark, a label that is the transducer's text cut at the
    // label's width reads as another writer's as well as an earlier build's
    // ("Resp/Thorax belt" beside "Resp/Thorax belt piezo sensor"): only a
    // label whose device part was cut out of the middle tells that build.
    if (Trim(reserved, " ") != kDeviceTrackMark &&
        (whole.size() <= kEdfLabelChars || whole.starts_with(l) || !CutByEarlierBuild(l, wholeDevice, track)))
        return false;
    device = wholeDevice;
    name = track;
    return true;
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
        std::string device, whole;
        if (WholeNameOfSignal(s.transducer, s.prefilter, s.reserved, device, whole)) {
            spec.device = device;
            spec.name = whole;
        } else if (DeviceOfSignal(spec.name, Latin1OrUtf8(s.transducer), s.reserved, device, whole)) {
            spec.device = device;
            spec.name = whole;
        }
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
    // The mark of the last record's padding, as the export writes it: what
    // the last data record holds from there on was never recorded. A mark
    // anywhere else (before the last record, in a discontinuous file) is no
    // export's: it stays an event and drops no sample, which the header
    // states are all read.
    const int64_t lastOnset = info.startOffset + (info.recordCount - 1) * info.recordDuration;
    auto isPadding = [&](const EdfAnnotation& a) {
        return a.text == kPaddingNote && !info.discontinuous && a.onset >= lastOnset &&
               a.onset < lastOnset + info.recordDuration;
    };
    int64_t paddingOnset = std::numeric_limits<int64_t>::max();
    for (const EdfAnnotation& a : annotations) {
        if (isPadding(a)) {
            paddingOnset = std::min(paddingOnset, a.onset);
            continue;
        }
        std::string text = Utf8ToAnsi(a.text);
        if (a.duration > 0)
            text += " [" + DoubleToString(double(a.duration) / double(kEdfUnitsPerSecond)) + " s]";
        target.AddEvent(base + double(a.onset) / double(kEdfUnitsPerSecond), text);
    }
    // The samples from the padding's mark on (at onset + j * step), which
    // stands in the last record, are not the recording's.
    auto recorded = [&](int64_t onset, int spr) {
        if (paddingOnset == std::numeric_limits<int64_t>::max())
            return size_t(spr);
        const double step = double(info.recordDuration) / double(spr);
        const double before = (double(paddingOnset) - double(onset)) / step - 0.5;
        return before <= 0 ? size_t(0) : std::min(size_t(spr), size_t(std::ceil(before)));
    };
    // EDF+C and BDF+C give every data record its onset too: the last one's
    // stands where the header's record duration places it. A duration
    // damaged in the header (or a record's onset) shows there: the records
    // are read as the header says, and the difference is said.
    if (!info.discontinuous && info.recordCount > 1 &&
        (info.fileType == kEdfTypeEdfPlus || info.fileType == kEdfTypeBdfPlus)) {
        int64_t own = 0;
        const int64_t tolerance = std::max<int64_t>(kEdfUnitsPerSecond / 1000, info.recordDuration / 2);
        if (EdfReadRecordOnset(handle, info.recordCount - 1, own) == 0 &&
            std::fabs(double(own) - double(lastOnset)) > double(tolerance)) {
            const std::string text =
                path + ": the data records' own onsets disagree with the header's record duration of " +
                DoubleToString(duration) + " s: the last record says it starts at " +
                DoubleToString(double(own) / double(kEdfUnitsPerSecond)) + " s, the duration places it at " +
                DoubleToString(double(lastOnset) / double(kEdfUnitsPerSecond)) +
                " s; the records were read at the header's duration";
            AddLog(text);
            target.Message(text);
        }
    }
    uint64_t stated = 0;
    for (const auto& s : info.signals)
        if (info.recordCount > 0)
            stated +=
                uint64_t(s.samplesPerRecord) * uint64_t(info.recordCount - 1) + recorded(lastOnset, s.samplesPerRecord);
    target.ExpectSamples(stated);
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
            // Samples before the padding's mark.
            const size_t keep = recorded(onset, spr);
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
        // Cut to 16 and 8 characters by the writer, after its look-alikes
        // (the export's plan has made the names fit).
        s.label = t.name;
        s.dimension = t.unit;
        s.physMin = t.mindisp;
        s.physMax = t.mindisp == 0 ? double(t.maxdisp) + 1 : double(t.maxdisp);
        // Real data leaves default display ranges (a heart rate over 150, a
        // pressure over 200): the limits take in every value written.
        // (An inverted range, which turns a signal over, is kept as it is.)
        const bool hasValues = i < ranges.size() && ranges[i].lo <= ranges[i].hi;
        // The limits of [lo, hi] in the unit of the power of ten that states
        // them best; false when none can.
        auto scaleTo = [&t, &s](double lo, double hi) {
            int k = 0;
            if (!ChooseScale(t.unit, lo, hi, k))
                return false;
            s.factor = std::pow(10.0, k);
            s.dimension = ScaledUnit(t.unit, k);
            s.physMin = lo == hi ? lo * s.factor : OutwardLimit(lo * s.factor, false);
            s.physMax = lo == hi ? hi * s.factor : OutwardLimit(hi * s.factor, true);
            return true;
        };
        if (hasValues && !(s.physMin > s.physMax)) {
            double lo = std::min(ranges[i].lo, s.physMin), hi = std::max(ranges[i].hi, s.physMax);
            // A display range that dwarfs the values (0 to 1 for an EEG in
            // volts) would leave them a handful of digital steps.
            const double span = ranges[i].hi - ranges[i].lo;
            if (span > 0 && span * 256 < hi - lo) {
                lo = ranges[i].lo;
                hi = ranges[i].hi;
            }
            if (!scaleTo(lo, hi)) {
                error = "The track " + t.name + " holds values from " + DoubleToString(ranges[i].lo) + " to " +
                        DoubleToString(ranges[i].hi) +
                        ", which the 8-character limits of EDF cannot state in any unit of its kind";
                return false;
            }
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
        // Values the steps of the display range cannot tell apart (a
        // temperature of 36.50 and 36.52 in a range of 20 to 40 can be told
        // apart; 80.450 and 80.451 in 0 to 100 cannot) take the limits of the
        // values written alone, whose steps are as fine as the format has.
        // Refused only when those cannot either.
        const double levels = bdf ? double(kBdfDigitalMax) - kBdfDigitalMin : double(kEdfDigitalMax) - kEdfDigitalMin;
        auto step = [&s, levels] { return (StatedLimit(s.physMax) - StatedLimit(s.physMin)) / levels / s.factor; };
        const EdfValueRange own = i < ranges.size() ? ranges[i] : EdfValueRange{};
        const double apart = own.ownHi - own.ownLo;
        if (hasValues && apart > 0 && apart < step() && !(scaleTo(ranges[i].lo, ranges[i].hi) && apart >= step())) {
            char why[400];
            std::snprintf(why, sizeof why,
                          " holds values from %.9g to %.9g, closer together than one step of %s file can tell apart: "
                          "the narrowest limits its 8-character fields state for the values it writes%s (%s to %s "
                          "%s) leave steps of %.3g",
                          own.ownLo, own.ownHi, bdf ? "a BDF" : "an EDF",
                          t.rectype == REC_WAV ? "" : ", 0 marking a bin without a value,",
                          EdfFormatReal(s.physMin).c_str(), EdfFormatReal(s.physMax).c_str(), s.dimension.c_str(),
                          step());
            error = "The track " + t.name + why + (bdf ? "" : "; a BDF file's steps are 256 times finer");
            return false;
        }
        plan.signals.push_back(std::move(s));
    }
    return true;
}

namespace {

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

namespace {

// An EDF export laid out before a byte is written: what the file covers
// (the shared plan), its signals, its record grid and its start.
struct EdfFile {
    ExportPlan plan;
    EdfExportPlan edf;
    bool bdf = false;
    TimeFields start;        // the local start second
    int64_t fraction = 0;    // the first record's onset after it, in units
    double headerStart = 0;  // the start second as a time since 1970
    int64_t records = 0;
    // Where the recorded values end; what the last record holds after it is
    // marked as padding.
    double dataEnd = 0;
};

// The transducer's (and prefiltering's) text of a track whose label is not
// its whole name: "device/track" escaped, or the track's name alone; `whole`
// false for a name that even 160 characters do not hold, which is cut.
std::string WholeNameText(const PlannedTrack& p, bool& whole)
{
    bool deviceWhole = true, nameWhole = true;
    std::string text;
    if (!p.device.empty())
        text = EscapedName(p.ownDevice, true, kWholeNameChars - 2, deviceWhole) + "/";
    text += EscapedName(p.ownName, false, kWholeNameChars - text.size(), nameWhole);
    whole = deviceWhole && nameWhole;
    return text;
}

// What the file keeps of a text track: a 1 in the bin of each text, not
// the text itself; the note names its texts (a few of them).
std::string TextTrackNote(DISPLAY* bed, const PlannedTrack& p, const char* kind)
{
    constexpr size_t kQuoted = 3;
    size_t count = 0;
    std::vector<std::string> quoted;
    {
        auto listLock = bed->LockTrackList();
        auto lock = p.track->LockShared();
        for (const auto& rec : p.track->recs) {
            if (rec->GetType() != REC_STR)
                continue;
            ++count;
            const std::string& text = static_cast<const STR*>(rec.get())->text;
            if (quoted.size() < kQuoted && std::find(quoted.begin(), quoted.end(), text) == quoted.end())
                quoted.push_back(text);
        }
    }
    std::string list;
    for (const std::string& q : quoted)
        list += (list.empty() ? "" : ", ") + ("\"" + q + "\"");
    const bool more = count > quoted.size();
    return "The text track " + p.Told() + " is written as 1 in the tenth of a second of each of its " +
           std::to_string(count) + (count == 1 ? " text" : " texts") + " and 0 elsewhere; the texts themselves" +
           (list.empty() ? std::string() : " (" + list + (more ? ", ..." : "") + ")") + " are not part of " +
           (kind[0] == 'E' ? "an " : "a ") + kind + " file";
}

// The signals, the value checks, the start and the size.
bool PlanEdfFile(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, EdfFile& file,
                 std::string& error)
{
    file.bdf = FileExtension(path) == "bdf";
    const char* kind = file.bdf ? "BDF" : "EDF";
    if (!PlanExport(bed, tracks, *ExportFormatOf(file.bdf ? "bdf" : "edf"), file.plan, error))
        return false;
    const ExportPlan& plan = file.plan;
    std::vector<TRACK_INFO> infos;
    std::vector<EdfValueRange> ranges;
    for (const PlannedTrack& p : plan.tracks) {
        // Named in a refusal as the bed names it; labelled below.
        infos.push_back(p.info);
        infos.back().name = p.ownName;
        // Besides its values a numeric or text track writes the 0 of its
        // empty bins (and a text its 1); a wave without records, zeros.
        EdfValueRange r{p.lo, p.hi, p.lo, p.hi};
        auto take = [&r](double v) {
            r.lo = r.lo > r.hi ? v : std::min(r.lo, v);
            r.hi = r.lo > r.hi ? v : std::max(r.hi, v);
        };
        if (p.info.rectype != REC_WAV || p.track->recs.empty())
            take(0);
        if (p.info.rectype == REC_STR)
            take(1);
        ranges.push_back(r);
    }
    if (!PlanEdfExport(infos, file.edf, error, ranges, file.bdf))
        return false;
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        const PlannedTrack& p = plan.tracks[i];
        EdfSignalPlan& s = file.edf.signals[i];
        s.label = p.info.name;
        if (s.dimension != p.info.unit) {
            char factor[32];
            std::snprintf(factor, sizeof factor, "%g", s.factor);
            file.plan.notes.push_back("The unit \"" + p.info.unit + "\" of " + p.Told() + " is written as \"" +
                                      s.dimension + "\" (its values times " + factor + "), in which the limits of " +
                                      (file.bdf ? "a BDF" : "an EDF") + " file can state them");
        }
    }
    bool keptBeside = false;
    for (const PlannedTrack& p : plan.tracks) {
        keptBeside = keptBeside || !p.device.empty() || p.info.name != p.ownName;
        if (p.info.rectype == REC_STR)
            file.plan.notes.push_back(TextTrackNote(bed, p, kind));
        bool whole = true;
        WholeNameText(p, whole);
        if (!whole)
            file.plan.notes.push_back("The name " + p.Told() + " is longer than " +
                                      (file.bdf ? std::string("a BDF") : std::string("an EDF")) +
                                      " file keeps whole (" + std::to_string(kWholeNameChars) +
                                      " characters with its device, 3 for each byte beyond ASCII): "
                                      "it is read back cut");
    }
    if (keptBeside)
        file.plan.notes.push_back("The names as the tracks have them, with their devices, stay in the signals' "
                                  "transducer fields, from which this program reads them back; other readers show "
                                  "the labels");
    if (plan.start == 0 || !(plan.end >= plan.start)) {
        error = "The bed holds no data to export";
        return false;
    }
    // Header start: the local start second; the first record's onset keeps
    // its fraction, so no sample moves in time.
    const double local = plan.start - bed->UtcOffset();
    double whole = std::floor(local);
    file.fraction = std::llround((local - whole) * double(kEdfUnitsPerSecond));
    if (file.fraction >= kEdfUnitsPerSecond) {
        whole += 1;
        file.fraction = 0;
    }
    file.start = SplitTime(whole);
    if (file.start.year < 1970 || file.start.year > 3000) {
        error = std::string("The bed's start time cannot be stated in ") + kind;
        return false;
    }
    file.headerStart = whole + bed->UtcOffset();
    // The records reach the last record of every track: one that stands at
    // the end has a bin of its own.
    const double d = file.edf.recordSeconds;
    file.records = std::max<int64_t>(1, plan.Steps(plan.start, plan.end, d));
    file.dataEnd = plan.end;
    for (const PlannedTrack& p : plan.tracks)
        if (p.info.rectype != REC_WAV)
            file.dataEnd = std::max(plan.end, plan.lastPoint + 1.0 / kNumericBinsPerSec);

    // The size is known before a byte is written: a span absurd for the
    // bed's records is refused with both figures.
    double recordBytes = 2 * 57;
    for (const auto& sig : file.edf.signals)
        recordBytes += double(sig.samplesPerRecord);
    recordBytes *= file.bdf ? 3 : 2;
    const double bytes = 256.0 * double(file.edf.signals.size() + 2) + double(file.records) * recordBytes;
    return ExportSizeAllowed(kind, plan.end - plan.start, bytes, error);
}

// The start, the record duration and the signals. A name the file states
// otherwise than the track has it keeps the whole name in the transducer
// field, after its device where the label names one.
void SetEdfHeader(int handle, const EdfFile& file)
{
    if (file.bdf)
        EdfSetBdf(handle);
    const TimeFields& f = file.start;
    EdfSetStart(handle, f.year, f.month, f.day, f.hour, f.minute, int(f.seconds));
    EdfSetStartOffset(handle, file.fraction);
    EdfSetRecordDuration(handle, int64_t(file.edf.recordSeconds) * kEdfUnitsPerSecond);
    for (size_t i = 0; i < file.edf.signals.size(); ++i) {
        const auto& s = file.edf.signals[i];
        EdfSetSignal(handle, int(i), s.samplesPerRecord, file.bdf ? kBdfDigitalMin : kEdfDigitalMin,
                     file.bdf ? kBdfDigitalMax : kEdfDigitalMax, s.label, s.physMin, s.physMax, s.dimension);
        EdfSetSignalFactor(handle, int(i), s.factor);
        // A label that is not the track's whole name (cut, in look-alikes,
        // changed) has the whole name in the transducer field, after its
        // device where another device's track shares the name ("Monitor/ECG"),
        // marked in the reserved field for the import to read back.
        const PlannedTrack& p = file.plan.tracks[i];
        if (p.device.empty() && s.label == p.ownName)
            continue;
        bool whole = true;
        const std::string text = WholeNameText(p, whole);
        EdfSetSignalTransducer(handle, int(i), text.substr(0, kEdfTextFieldChars));
        if (text.size() > kEdfTextFieldChars)
            EdfSetSignalPrefilter(handle, int(i), text.substr(kEdfTextFieldChars));
        EdfSetSignalReserved(handle, int(i), p.device.empty() ? kWholeTrackMark : kWholeDeviceTrackMark);
    }
}

int64_t Units(double seconds)
{
    return std::llround(seconds * double(kEdfUnitsPerSecond));
}

// The bed's events at their onsets after the header's start second (the
// records reach the last of them), the padding of the last record, and
// per track the stretches resampled from another rate and the gaps filled
// with a held value (EDF has no gap marker).
bool AddEdfAnnotations(DISPLAY* bed, int handle, EdfFile& file, std::string& error)
{
    const ExportPlan& plan = file.plan;
    const double d = file.edf.recordSeconds;
    auto add = [&](double at, double seconds, const std::string& text, const std::string& why) {
        EdfAnnotation a;
        a.onset = Units(at - file.headerStart);
        a.duration = seconds < 0 ? -1 : Units(seconds);
        a.text = text;
        if (EdfAddAnnotation(handle, a) == 0)
            return true;
        error = why;
        return false;
    };
    auto listLock = bed->LockTrackList();
    if (TRACK* events = bed->GetEventTrack()) {
        auto lock = events->LockShared();
        for (const auto& rec : events->recs) {
            if (rec->GetType() != REC_STR || !std::isfinite(rec->dt))
                continue;
            std::string text = static_cast<const STR*>(rec.get())->text;
            const int64_t duration = TextDuration(text);
            if (!add(rec->dt, duration < 0 ? -1 : double(duration) / double(kEdfUnitsPerSecond), AnsiToUtf8(text),
                     "The event at " + FormatTime(rec->dt - bed->UtcOffset()) +
                         " lies too far from the start to be written"))
                return false;
            if (rec->dt >= plan.start)
                file.records = std::max(file.records, int64_t(std::floor((rec->dt - plan.start) / d)) + 1);
        }
    }
    // The last record reaches past the recording's end: what it holds
    // there is marked, and the import stops at the mark.
    double fastest = 0;
    for (const auto& s : file.edf.signals)
        fastest = std::max(fastest, double(s.samplesPerRecord) / d);
    const double padding = plan.start + double(file.records) * d - file.dataEnd;
    if (fastest > 0 && padding >= 0.5 / fastest &&
        !add(file.dataEnd, padding, kPaddingNote, "The end of the recording cannot be marked"))
        return false;
    for (const PlannedTrack& p : plan.tracks) {
        auto lock = p.track->LockShared();
        for (const ResampledStretch& g : ResampledStretches(*p.track, plan.start, plan.end, p.info.srate))
            if (!add(g.start, g.end - g.start,
                     AnsiToUtf8("Resampled from " + DoubleToString(g.rate) + " Hz in " + p.Told()),
                     "A change of rate of " + p.Told() + " cannot be written"))
                return false;
        for (const FilledGap& g : FilledGaps(*p.track, plan.start, plan.end)) {
            // A joined stretch says how much of it was filled.
            const double span = g.end - g.start;
            const int percent = std::clamp(int(std::floor(g.filled / span * 100)), 1, 99);
            const std::string text = g.filled >= span * 0.999
                                         ? "Gap filled in " + p.Told()
                                         : "Gaps filled in " + p.Told() + " (" + std::to_string(percent) + " % of " +
                                               FormatDuration(span) + ")";
            if (!add(g.start, span, AnsiToUtf8(text), "A gap of " + p.Told() + " cannot be written"))
                return false;
        }
    }
    return true;
}

// One record's samples of a track: a wave on its export grid with gaps
// holding the last value before them (`held`), a numeric or text track as
// ten bins a second (a numeric's value, a text's 1, 0 where none).
void RecordSamples(const PlannedTrack& p, const EdfSignalPlan& sig, double s0, double s1, float& held,
                   std::vector<float>& buffer)
{
    const size_t spr = size_t(sig.samplesPerRecord);
    const TRACK& t = *p.track;
    if (sig.kind == REC_WAV) {
        buffer = WaveSlots(t, s0, s1, p.info.srate);
        if (buffer.empty())
            buffer.assign(spr, 0.0f);  // a track without records
        buffer.resize(spr, std::numeric_limits<float>::quiet_NaN());
        for (float& v : buffer) {
            if (std::isfinite(v) && v != kGapMarker)
                held = v;
            else if (!std::isnan(held))
                v = held;
        }
        return;
    }
    buffer.assign(spr, 0.0f);
    for (size_t r = t.LowerBound(s0); r < t.recs.size(); ++r) {
        const double at = t.recs[r]->dt;
        if (at < s0)
            continue;
        if (at >= s1)
            break;
        const size_t bin = std::min(size_t((at - s0) * kNumericBinsPerSec), spr - 1);
        if (sig.kind == REC_NUM) {
            // A value that is no number is no value: its bin stays as empty
            // bins are.
            const float v = static_cast<const NUM*>(t.recs[r].get())->value;
            if (std::isfinite(v) && v != kGapMarker)
                buffer[bin] = v;
        } else {
            buffer[bin] = 1.0f;
        }
    }
}

// The first recorded value of a wave: what a gap before any value holds.
float FirstValue(const TRACK& t)
{
    for (const auto& rec : t.recs)
        if (rec->GetType() == REC_WAV)
            for (float v : static_cast<const WAV*>(rec.get())->samples)
                if (std::isfinite(v) && v != kGapMarker)
                    return v;
    return std::numeric_limits<float>::quiet_NaN();
}

bool WriteEdfRecords(DISPLAY* bed, int handle, const std::string& path, const EdfFile& file, std::string& error)
{
    const ExportPlan& plan = file.plan;
    std::vector<float> held;
    for (const PlannedTrack& p : plan.tracks) {
        auto listLock = bed->LockTrackList();
        auto lock = p.track->LockShared();
        held.push_back(FirstValue(*p.track));
    }
    const double d = file.edf.recordSeconds;
    std::vector<float> buffer;
    for (int64_t k = 0; k < file.records; ++k) {
        const double s0 = plan.start + double(k) * d;
        for (size_t i = 0; i < plan.tracks.size(); ++i) {
            {
                // Per track and record, so recording and painting go on between.
                auto listLock = bed->LockTrackList();
                auto trackLock = plan.tracks[i].track->LockShared();
                RecordSamples(plan.tracks[i], file.edf.signals[i], s0, s0 + d, held[i], buffer);
            }
            errno = 0;
            const int rc = EdfWriteSamples(handle, buffer.data());
            if (rc != 0) {
                error = rc == -1 ? "Cannot write " + path + SystemText(errno)
                                 : "The tracks cannot be written as EDF (" + std::to_string(rc) + ")";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool ExportEdfTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error,
                 std::vector<std::string>* notes)
{
    EdfFile file;
    if (!PlanEdfFile(bed, path, tracks, file, error))
        return false;
    // Written beside the target, which it replaces only when complete.
    // What an export killed before it finished left in the folder goes first.
    AtomicFile::RemoveStaleTemporaries(path);
    AtomicFile out(path);
    if (!out.Open(error))
        return false;
    errno = 0;
    const int handle = EdfCreateFile(out.TempPath(), int(file.edf.signals.size()));
    if (handle < 0) {
        error = "Cannot write " + path + SystemText(errno);
        return false;
    }
    SetEdfHeader(handle, file);
    const bool written = AddEdfAnnotations(bed, handle, file, error) && WriteEdfRecords(bed, handle, path, file, error);
    errno = 0;
    const bool closed = EdfClose(handle) == 0;
    if (!written)
        return false;
    if (!closed) {
        error = "Cannot write " + path + SystemText(errno);
        return false;
    }
    if (!out.Commit(error))
        return false;
    if (notes)
        *notes = file.plan.notes;
    return true;
}

bool ExportEdf(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks)
{
    AddLog("Saving " + path + "\n");
    std::string error;
    ExportPlan said;
    if (ExportEdfTo(bed, path, tracks, error, &said.notes)) {
        SayExportNotes(bed, path, said);
        return true;
    }
    ReportExportFailure(bed, FileExtension(path) == "bdf" ? "BDF" : "EDF", error);
    return false;
}

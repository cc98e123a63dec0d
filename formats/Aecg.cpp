// HL7 annotated ECG (aECG, HL7 version 3) export: one rhythm series over the
// bed's whole time range, a relative time sequence of 1 ms steps and, per
// voltage wave track, its samples at 1000 Hz as integers in microvolts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Encoding.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Random.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "formats/DateTime.h"
#include "formats/ExportOutput.h"
#include "formats/ExportPlan.h"
#include "formats/Formats.h"
#include "formats/WaveGrid.h"

namespace {

constexpr float kAecgRate = 1000.0f;  // samples per second written
constexpr size_t kAecgWindow = 1000;  // samples per window of one second

// Text for an attribute value: well-formed UTF-8 (an ill-formed byte
// becomes U+FFFD), the characters that would end or break it written as
// entities.
std::string XmlAttribute(const std::string& text)
{
    std::string out;
    for (char c : AnsiToUtf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters have no place in XML 1.0.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                out += ' ';
            else
                out += c;
        }
    }
    // U+FFFE and U+FFFF are not XML characters either.
    for (const char* nonCharacter : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"})
        for (size_t at = out.find(nonCharacter); at != std::string::npos; at = out.find(nonCharacter, at + 3))
            out.replace(at, 3, "\xEF\xBF\xBD");
    return out;
}

// Longest span written: a day of 1000-Hz digits is about half a gigabyte a
// lead already.
constexpr double kAecgMaxSpanSec = 86400;
// Largest document written (estimated at 7 bytes a digit).
constexpr double kAecgMaxBytes = 2e9;
constexpr double kAecgBytesPerDigit = 7;

// Microvolts per unit of a voltage unit ("uV", "µV", "mV", "V", "nV", any
// case, blanks around); 0 for a unit that is not a voltage.
double MicrovoltsPer(const std::string& unit)
{
    const std::string u = ToLower(Trim(unit, " \t"));
    if (u == "uv" || u == "\xc2\xb5v" || u == "\xce\xbcv" || u == "microvolt")
        return 1;
    if (u == "mv" || u == "millivolt")
        return 1e3;
    if (u == "v" || u == "volt")
        return 1e6;
    if (u == "nv")
        return 1e-3;
    return 0;
}

// The standard code of a standard lead ("II", "ECG aVR", "V5" ...), else
// the track's name.
std::string LeadCode(const std::string& name)
{
    std::string n = ToUpper(Trim(name, " \t"));
    if (n.starts_with("ECG "))
        n = Trim(n.substr(4), " ");
    static const char* const kLeads[] = {"I", "II", "III", "AVR", "AVL", "AVF", "V1", "V2", "V3", "V4", "V5", "V6"};
    for (const char* lead : kLeads)
        if (n == lead)
            return std::string("MDC_ECG_LEAD_") + lead;
    return name;
}

// A new document id: a random (version 4) UUID.
std::string NewDocumentId()
{
    uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        const uint32_t r = GetRandom();
        for (int k = 0; k < 4; ++k)
            b[i + k] = uint8_t(r >> (8 * k));
    }
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// The integer written for a value in microvolts, rounded to the nearest
// (halves away from zero); a missing or non-finite value is 0. False for a
// value beyond what a reader's 32-bit integer holds (it is not clipped).
bool Microvolts(float v, double factor, long long& out)
{
    out = 0;
    if (!std::isfinite(v) || v == kGapMarker)
        return true;
    const double uv = std::round(double(v) * factor);
    if (!(std::fabs(uv) <= 2147483647.0))
        return false;
    out = static_cast<long long>(uv);
    return true;
}

// One second of a lead at 1000 Hz from [t1, t1 + 1 s): each value at its
// exact time t1 + j ms, on a straight line between the track's samples on
// either side of it (a sample at that very time is taken as it stands), so
// that every lead stays aligned with the 1000-Hz ones whatever its rate.
// Missing where either neighbour is missing; empty for a track without
// records. `rate` is the track's export rate (WaveExportRate): the blocks
// of a track whose rate changed while recording each stand at their own
// times. The caller holds the track's lock.
std::vector<float> SecondAt1000Hz(const TRACK& t, double t1, double rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return {};
    if (rate == double(kAecgRate))
        return WaveSlots(t, t1, t1 + 1.0, rate);
    // The track's own slots t1 + i / rate, one beyond the second for the
    // line to the last value.
    const std::vector<float> slots = WaveSlots(t, t1, t1 + 1.0 + 2.0 / rate, rate);
    if (slots.empty())
        return {};
    std::vector<float> out(kAecgWindow, std::numeric_limits<float>::quiet_NaN());
    for (size_t j = 0; j < kAecgWindow; ++j) {
        const double x = double(j) * rate / double(kAecgRate);
        size_t i = size_t(std::floor(x + 1e-9));
        const double f = x - double(i);
        if (i >= slots.size())
            break;
        if (f < 1e-9) {
            out[j] = slots[i];
        } else if (i + 1 < slots.size()) {
            const float a = slots[i], b = slots[i + 1];
            if (std::isfinite(a) && std::isfinite(b) && a != kGapMarker && b != kGapMarker)
                out[j] = float(double(a) + (double(b) - double(a)) * f);
        }
    }
    return out;
}

std::string Tabs(int n)
{
    return std::string(size_t(n), '\t');
}

// Most gap marks written for one lead: a lead of scattered missing
// samples would otherwise give one per sample.
constexpr size_t kMaxGapMarks = 2000;

// The stretches of a lead written as 0 for want of a sample, in 1-ms
// samples from the bed's start ([from, to)). Stretches closer than `join`
// samples are one (then some samples inside were recorded); `missing`
// counts the samples written as 0.
struct MissingStretches {
    struct Run {
        int64_t from, to;
    };
    std::vector<Run> runs;
    int64_t join = 0;
    int64_t missing = 0;

    void Add(int64_t at)
    {
        ++missing;
        if (!runs.empty() && at - runs.back().to <= join) {
            runs.back().to = at + 1;
            return;
        }
        runs.push_back({at, at + 1});
        if (runs.size() <= kMaxGapMarks)
            return;
        // Too many: the nearest are joined until they are few enough.
        while (runs.size() > kMaxGapMarks / 2) {
            join = join == 0 ? 1 : join * 4;
            std::vector<Run> joined;
            for (const Run& r : runs)
                if (!joined.empty() && r.from - joined.back().to <= join)
                    joined.back().to = r.to;
                else
                    joined.push_back(r);
            runs = std::move(joined);
        }
    }
};

// One annotation of the series: `text` over [from, to) of the lead `code`.
std::string GapAnnotation(const std::string& code, const std::string& from, const std::string& to,
                          const std::string& text)
{
    return "<component>\n<annotation>\n"
           "<code code=\"MEDRA_NO_SAMPLES\" codeSystemName=\"Medra\" displayName=\"" +
           XmlAttribute(text) +
           "\"/>\n"
           "<support>\n<supportingROI classCode=\"ROIBND\">\n"
           "<code code=\"ROIPS\" codeSystem=\"2.16.840.1.113883.5.4\" codeSystemName=\"ActCode\"/>\n"
           "<component>\n<boundary>\n"
           "<code code=\"TIME_ABSOLUTE\" codeSystem=\"2.16.840.1.113883.5.4\" codeSystemName=\"ActCode\"/>\n"
           "<value xsi:type=\"IVL_TS\"><low value=\"" +
           from + "\" inclusive=\"true\"/><high value=\"" + to +
           "\" inclusive=\"false\"/></value>\n"
           "</boundary>\n</component>\n"
           "<component>\n<boundary>\n<code code=\"" +
           XmlAttribute(code) +
           "\" codeSystem=\"2.16.840.1.113883.6.24\"/>\n</boundary>\n</component>\n"
           "</supportingROI>\n</support>\n</annotation>\n</component>\n";
}

}  // namespace

bool ExportAecgTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error,
                  std::vector<std::string>* notes)
{
    if (!bed) {
        error = "No bed";
        return false;
    }
    const double start = bed->GetStartTime();
    const double end = bed->GetEndTime();
    const double bias = bed->UtcOffset();
    const std::string s = FormatTimeMicro(start - bias, "", "", "");
    const std::string e = FormatTimeMicro(end - bias, "", "", "");

    // Voltage waves only, each with its factor to microvolts.
    ExportPlan plan;
    if (!PlanExport(bed, tracks, *ExportFormatOf("xml"), plan, error))
        return false;
    struct Lead {
        TRACK* track;
        std::string code;
        std::string displayName;  // "device/track" where another device shares its name
        std::string told;         // as a refusal names it
        double factor;
        double rate;  // the highest among its blocks
    };
    std::vector<Lead> leads;
    bool anyRecords = false;
    for (const PlannedTrack& p : plan.tracks) {
        const double factor = MicrovoltsPer(p.info.unit);
        // Values the whole microvolts of the document show as one are
        // written all the same (an aECG has no finer step), and said.
        if (p.HasValues() && p.hi > p.lo && !((p.hi - p.lo) * factor >= 1)) {
            char range[160];
            std::snprintf(range, sizeof range, "holds values from %g to %g %s, less than the 1 uV", p.lo, p.hi,
                          p.info.unit.c_str());
            plan.notes.push_back("The lead " + p.Told() + " " + range +
                                 " an aECG tells apart: it is written as whole microvolts all the same");
        }
        // A standard lead keeps its code; another device's track of that
        // name is told apart by the display name, device first.
        const std::string standard = LeadCode(p.ownName);
        if (!p.device.empty() && standard != p.ownName)
            leads.push_back({p.track, standard, p.fullName, p.Told(), factor, p.info.srate});
        else
            leads.push_back({p.track, LeadCode(p.info.name), p.fullName, p.Told(), factor, p.info.srate});
        anyRecords = anyRecords || p.HasValues();
    }
    if (!anyRecords || !(end > start)) {
        error = "The chosen tracks hold no data to export";
        return false;
    }
    const double span = end - start;
    if (!(span <= kAecgMaxSpanSec) || span * 1000 * kAecgBytesPerDigit * double(leads.size()) > kAecgMaxBytes) {
        error = "An aECG export holds at most 24 hours and about 2 GB of digits; this one spans " +
                FormatDuration(span) + " of " + std::to_string(leads.size()) + " leads and would write about " +
                ByteSizeText(uint64_t(std::min(span * 1000 * kAecgBytesPerDigit * double(leads.size()), 1e18))) +
                ": choose a shorter part or fewer tracks";
        return false;
    }

    ExportOutput out(path);
    if (!out.IsOpen()) {
        error = out.Error();
        return false;
    }
    const std::string range =
        "<low value=\"" + s + "\" inclusive=\"true\"/><high value=\"" + e + "\" inclusive=\"true\"/>";
    out.Put("<?xml version=\"1.0\"?>\n");
    out.Put("<AnnotatedECG xmlns=\"urn:hl7-org:v3\" xmlns:voc=\"urn:hl7-org:v3/voc\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"urn:hl7-org:v3 ../schema/PORT_MT020001.xsd\" type=\"Observation\">\n");
    out.Put("<id root=\"" + NewDocumentId() + "\"/>\n");
    out.Put("<code code=\"93000\" codeSystem=\"2.16.840.1.113883.6.12\" codeSystemName=\"CPT-4\"/>\n");
    out.Put("<text></text>\n");
    out.Put(Tabs(2) + "<effectiveTime>" + range + "</effectiveTime>\n");
    out.Put("<componentOf>\n<timepointEvent>\n<componentOf>\n");
    out.Put("\t<subjectAssignment>\n\t<subject>\n\t<trialSubject>\n");
    out.Put("\t\t<id extension=\"12345678\"/>\n");
    out.Put("\t\t<subjectDemographicPerson>\n\t\t<name> </name>\n\t\t</subjectDemographicPerson>\n");
    out.Put("\t</trialSubject>\n\t</subject>\n\t</subjectAssignment>\n");
    out.Put("</componentOf>\n</timepointEvent>\n</componentOf>\n");
    out.Put("<component>\n<series>\n");
    out.Put(Tabs(2) + "<code code=\"RHYTHM\" codeSystem=\"2.16.840.1.113883.5.4\" codeSystemName=\"ActCode\" "
                      "displayName=\"Rhythm Waveforms\"/>\n");
    out.Put(Tabs(2) + "<effectiveTime>\n");
    out.Put(range + "</effectiveTime>\n");
    out.Put(Tabs(2) + "<component>\n" + Tabs(3) + "<sequenceSet>\n" + Tabs(3) + "<component>\n" + Tabs(4) +
            "<sequence>\n");
    out.Put(Tabs(5) +
            "<code code=\"TIME_RELATIVE\" codeSystem=\"2.16.840.1.113883.5.4\" codeSystemName=\"ActCode\"/>\n");
    out.Put(Tabs(5) + "<value xsi:type=\"GLIST_PQ\">\n");
    out.Put(Tabs(5) + "<head value=\"0\" unit=\"s\"/>\n");
    out.Put(Tabs(5) + "<increment value=\"0.001\" unit=\"s\"/>\n");
    out.Put(Tabs(5) + "</value>\n" + Tabs(4) + "</sequence>\n" + Tabs(4) + "</component>\n");

    char number[32];
    // What each lead writes as 0 for want of a sample: marked in the file
    // (an annotation of the series over each stretch) and said.
    std::string annotations;
    auto stamp = [&](double t) { return FormatTimeMicro(t - bias, "", "", ""); };
    for (const Lead& lead : leads) {
        MissingStretches gaps;
        TRACK* t = lead.track;
        out.Put("<component>\n" + Tabs(4) + "<sequence>\n");
        out.Put(Tabs(5) + "<code code=\"" + XmlAttribute(lead.code) + "\" codeSystem=\"2.16.840.1.113883.6.24\"" +
                (lead.displayName.empty() ? "" : " displayName=\"" + XmlAttribute(lead.displayName) + "\"") + "/>\n");
        out.Put(Tabs(5) + "<value xsi:type=\"SLIST_PQ\">\n");
        out.Put(Tabs(5) + "<origin value=\"0\" unit=\"uV\"/>\n");
        out.Put(Tabs(5) + "<scale value=\"1\" unit=\"uV\"/>\n");
        out.Put(Tabs(3) + "<digits>");
        bool first = true;
        // Whole one-second windows from the bed's start; the last one may
        // reach past its end and is written whole.
        for (int64_t k = 0; start + double(k) < end; ++k) {
            const double t1 = start + double(k);
            std::vector<float> window;
            {
                // Per window, so recording and painting go on between.
                auto listLock = bed->LockTrackList();
                auto trackLock = t->LockShared();
                window = SecondAt1000Hz(*t, t1, lead.rate);
            }
            if (window.empty())
                continue;  // a track without records writes no digits
            window.resize(kAecgWindow, std::numeric_limits<float>::quiet_NaN());
            std::string line;
            line.reserve(kAecgWindow * 6);
            for (size_t j = 0; j < window.size(); ++j) {
                const float v = window[j];
                if (!std::isfinite(v) || v == kGapMarker)
                    gaps.Add(k * int64_t(kAecgWindow) + int64_t(j));
                long long uv = 0;
                if (!Microvolts(v, lead.factor, uv)) {
                    error = "The track " + lead.told + " holds a value of " + DoubleToString(v) +
                            ", beyond the +/-2147 V that an aECG's integers of microvolts hold";
                    return false;
                }
                const int n = std::snprintf(number, sizeof number, first ? "%lld" : " %lld", uv);
                line.append(number, size_t(n));
                first = false;
            }
            out.Put(line);
        }
        out.Put("</digits></value></sequence></component>");
        // The stretches before the bed's end are the lead's gaps; the last
        // window's part past the end is marked as such and not said.
        double recordedGap = 0;
        size_t stretches = 0;
        double firstGap = 0;
        for (const MissingStretches::Run& r : gaps.runs) {
            const double a = start + double(r.from) / kAecgRate, b = start + double(r.to) / kAecgRate;
            // Shorter than one of the lead's own periods: the reach of its
            // last sample before the end (or before a next one a little
            // late), past which the line has no value to draw to. The
            // sample was recorded: no gap to mark or tell of.
            const double until = std::min(b, end);
            if (a < end && until - a >= 1.0 / lead.rate - 1e-9) {
                annotations += GapAnnotation(lead.code, stamp(a), stamp(until),
                                             gaps.join ? "No samples in parts of this stretch: written as 0 uV"
                                                       : "No samples recorded: written as 0 uV");
                if (stretches++ == 0)
                    firstGap = a;
                recordedGap += until - a;
            }
            if (b > end)
                annotations += GapAnnotation(lead.code, stamp(std::max(a, end)), stamp(b),
                                             "Past the end of the recording: written as 0 uV");
        }
        if (stretches > 0) {
            const double missingSec = std::min(recordedGap, double(gaps.missing) / kAecgRate);
            plan.notes.push_back("The lead " + lead.told + " has no samples for " + FormatDuration(missingSec) +
                                 " in " + std::to_string(stretches) + (stretches == 1 ? " stretch" : " stretches") +
                                 " (the first at " + FormatTime(firstGap - bias, 3) +
                                 "): written as 0 uV, each stretch marked as a gap in the aECG file");
        }
    }
    out.Put("</sequenceSet>\n");
    out.Put("\t</component>\n");
    if (!annotations.empty())
        out.Put("<subjectOf>\n<annotationSet>\n" + annotations + "</annotationSet>\n</subjectOf>\n");
    out.Put("\t</series>\n</component>\n");
    out.Put("</AnnotatedECG>");
    if (!out.Finish()) {
        error = out.Error();
        return false;
    }
    if (notes)
        *notes = plan.notes;
    return true;
}

bool ExportAecg(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks)
{
    AddLog("Saving " + path + "\n");
    std::string error;
    ExportPlan said;
    if (ExportAecgTo(bed, path, tracks, error, &said.notes)) {
        SayExportNotes(bed, path, said);
        return true;
    }
    ReportExportFailure(bed, "HL7 aECG", error);
    return false;
}

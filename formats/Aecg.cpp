// HL7 annotated ECG (aECG, HL7 version 3) export: one rhythm series over the
// bed's whole time range, a relative time sequence of 1 ms steps and, per
// wave track, its samples at 1000 Hz as integers in microvolts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "formats/ExportOutput.h"
#include "formats/Formats.h"

namespace {

constexpr float kAecgRate = 1000.0f;  // samples per second written
constexpr size_t kAecgWindow = 1000;  // samples per window of one second

// Text for an attribute value: the characters that would end or break it
// are written as entities.
std::string XmlAttribute(const std::string& text)
{
    std::string out;
    for (char c : text) {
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
    return out;
}

// The integer written for a value in mV: microvolts, truncated toward zero;
// a missing or non-finite value is 0.
long long Microvolts(float v)
{
    if (!std::isfinite(v) || v == kGapMarker)
        return 0;
    const float uv = std::trunc(v * 1000.0f);
    constexpr float kLimit = 2147483520.0f;  // the largest float below 2^31
    if (uv >= kLimit)
        return 2147483520LL;
    if (uv <= -kLimit)
        return -2147483520LL;
    return static_cast<long long>(uv);
}

std::string Tabs(int n)
{
    return std::string(size_t(n), '\t');
}

}  // namespace

bool ExportAecgTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error)
{
    if (!bed) {
        error = "No bed";
        return false;
    }
    const double start = bed->GetStartTime();
    const double end = bed->GetEndTime();
    const double bias = bed->utcOffset.load();
    const std::string s = FormatTime(start - bias, 3, "", "", "");
    const std::string e = FormatTime(end - bias, 3, "", "", "");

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
    out.Put("<id root=\"3ff7214b-fcd4-53ca-02d8-f729ad6532f7\"/>\n");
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
    for (TRACK* t : tracks) {
        if (!t || t->rectype != REC_WAV)
            continue;
        std::string name;
        {
            auto listLock = bed->LockTrackList();
            auto trackLock = t->LockShared();
            name = t->name;
        }
        out.Put("<component>\n" + Tabs(4) + "<sequence>\n");
        out.Put(Tabs(5) + "<code code=\"" + XmlAttribute(name) + "\" codeSystem=\"2.16.840.1.113883.6.24\"/>\n");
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
                window = t->GetResampled(t1, t1 + 1.0, kAecgRate);
            }
            if (window.empty())
                continue;  // a track without records writes no digits
            window.resize(kAecgWindow, std::numeric_limits<float>::quiet_NaN());
            std::string line;
            line.reserve(kAecgWindow * 6);
            for (float v : window) {
                const int n = std::snprintf(number, sizeof number, first ? "%lld" : " %lld", Microvolts(v));
                line.append(number, size_t(n));
                first = false;
            }
            out.Put(line);
        }
        out.Put("</digits></value></sequence></component>");
    }
    out.Put("</sequenceSet>\n");
    out.Put("\t</component>\n\t</series>\n</component>\n");
    out.Put("</AnnotatedECG>");
    if (!out.Finish()) {
        error = out.Error();
        return false;
    }
    return true;
}

bool ExportAecg(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks)
{
    std::string error;
    if (ExportAecgTo(bed, path, tracks, error))
        return true;
    ReportExportFailure(bed, "HL7 aECG", error);
    return false;
}

// The text protocols of the haemodynamic and oximetry monitors (Vigilance
// family, Masimo, CardioQ, SenTec), bytes in and records out, on a fake
// clock: the devices' own example frames, their invalid-value marks and
// damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Rec.h"
#include "core/Track.h"
#include "devices/DeviceText.h"
#include "drivers/monitors/CardioQ.h"
#include "drivers/monitors/Masimo.h"
#include "drivers/monitors/Sentec.h"
#include "drivers/monitors/Vigilance.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

using Values = std::multimap<std::string, float>;

Values VigilanceValues(const std::string& frame)
{
    Values out;
    for (const auto& v : ParseVigilanceFrame(frame))
        out.emplace(v.track, v.value);
    return out;
}

// Every number each named track holds, in order.
std::map<std::string, std::vector<float>> AllNumbers(const DeviceBed& bed, const std::vector<std::string>& names)
{
    std::map<std::string, std::vector<float>> out;
    for (const auto& n : names)
        for (const auto& v : bed.Numbers(n))
            out[n].push_back(v.value);
    return out;
}

void Feed(SerialFramed* d, const std::string& bytes)
{
    d->CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(MonitorDrivers, NumberFieldsHoldNumbersOrNothing)
{
    struct Case {
        const char* text;
        bool number;
        float value;
    } cases[] = {{"97", true, 97},      {" 38.5 ", true, 38.5f}, {"+2", true, 2},     {"-1.5", true, -1.5f},
                 {"0", true, 0},        {".5", true, 0.5f},      {"", false, 0},      {"---", false, 0},
                 {"--", false, 0},      {"A", false, 0},         {"12a", false, 0},   {"1e5", false, 0},
                 {"nan", false, 0},     {"inf", false, 0},       {"1e400", false, 0}, {"9e99", false, 0},
                 {"12:00:01", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = ReadDeviceNumber(c.text, NumberForm::WholeDecimal);
        ASSERT_EQ(v.has_value(), c.number);
        if (c.number)
            EXPECT_EQ(*v, c.value);
    }
    // A field read whole: a field without a digit (blanks, dashes with or
    // without a point, a letter, a word) holds no reading; digits beside
    // anything that is no number are damage.
    const struct {
        const char* text;
        bool value, damaged;
    } fields[] = {{" 42 ", true, false}, {"---", false, false}, {"--.-", false, false}, {"-.--", false, false},
                  {"", false, false},    {"4x", false, true},   {".", false, false},    {"-4-", false, true},
                  {"A", false, false},   {"OFF", false, false}, {"inf", false, false},  {"1e5", false, true}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.text);
        const DeviceField field = ReadWholeField(f.text);
        EXPECT_EQ(field.value.has_value(), f.value);
        EXPECT_EQ(field.damaged, f.damaged);
    }
    EXPECT_EQ(CleanDeviceText("ab\x1b[2Jc\n"), "ab[2Jc");
    EXPECT_EQ(CleanDeviceText(std::string(100, 'x')).size(), 64u);
}

TEST(Vigilance, FrameDecoding)
{
    struct Case {
        const char* what;
        std::string frame;
        Values values;
    } cases[] = {
        {"padded value", "A098", {{"SAO2", 98}}},
        {"all zeros read 0", "A000", {{"SAO2", 0}}},
        {"a lone letter holds no number", "A", {}},
        {"a lone letter costs its own track only", "AC5.2p", {{"CO", 5.2f}}},
        // Every token is posted, a code met twice as well.
        {"a code met twice", "C5.5c2.5C5.5", {{"CO", 5.5f}, {"CI", 2.5f}, {"CO", 5.5f}}},
        {"a lone letter, then the code with a value", "AC5.2A098", {{"CO", 5.2f}, {"SAO2", 98}}},
        {"two tokens", "C5.2c2.6", {{"CO", 5.2f}, {"CI", 2.6f}}},
        {"intermittent average", "I04.5", {{"ICO_AVG", 4.5f}}},
        {"intermittent numbered", "I14.5", {{"ICO", 4.5f}}},
        {"index average and numbered", "i02.1i32.2", {{"ICI_AVG", 2.1f}, {"ICI", 2.2f}}},
        {"short I ignored", "I1", {}},
        {"sub-code 17", "Y1755", {{"PVPI_INT", 55}}},
        {"sub-code 10", "Y1005", {{"VO2I_INT", 5}}},
        {"leading zero removed before the sub-code", "Y0512", {}},
        {"systolic twice", "Y3180Y3680", {{"ART_SBP", 80}, {"ART_SBP", 80}}},
        {"sub-code 21 ignored", "Y2150", {}},
        {"sub-code without value", "Y17", {}},
        // Sub-codes without a track are ignored alone, the tokens beside
        // them kept.
        {"sub-codes without a track", "Y05C5.2Y00Y005Y09Y-1Y 2075c2.6", {{"CO", 5.2f}, {"CI", 2.6f}}},
        {"a zero with a point", "p0.C5.2p.5", {{"CVP", 0}, {"CO", 5.2f}, {"CVP", 0.5f}}},
        {"HPI, dP/dt, Eadyn, PPV",
         "Y3985Y40120Y410.8Y4512",
         {{"HPI", 85}, {"DP_DT", 120}, {"EADYN", 0.8f}, {"PPV", 12}}},
        {"date line at index 2", "12/03/21 C5.0", {}},
        {"date line at index 5", "C5.0 /x", {}},
        {"letters without action end tokens", "C5x9y9z9c2", {{"CO", 5}, {"CI", 2}}},
        {"bytes before the first letter", "  17C4", {{"CO", 4}}},
        {"a value that is not a number costs its token alone", "C5..2S70", {{"SV", 70}}},
        {"dashes", "C---S70", {{"SV", 70}}},
        {"a TAB drops the frame", "C5.2\tc2.6", {}},
        {"a LF drops the frame", "C5.2c2.6\n", {}},
        {"a CR drops the frame", "\rC5.2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VigilanceValues(c.frame), c.values);
    }
}

TEST(Vigilance, FramesReachTheBedAndDamagedOnesAreCounted)
{
    FakeClock clock(1700000000.0);
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Vigilance*>(bed.Add(new Hemosphere));
    EXPECT_EQ(d->model, "Hemosphere");
    EXPECT_EQ(bed.TrackNames().size(), 61u + 1);  // and the event track
    const TRACK* co = bed.FindTrack("CO");
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->unit, "L/min");
    EXPECT_EQ(co->montype, 34);

    Feed(d, "noise\x02"
            "C5.2c2.6\x03 between \x02"
            "12/03/21 10:00\x03\x02"
            "C9\x0b"
            "9\x03");
    EXPECT_EQ(AllNumbers(bed, {"CO", "CI"}),
              (std::map<std::string, std::vector<float>>{{"CO", {5.2f}}, {"CI", {2.6f}}}));
    EXPECT_EQ(bed.Numbers("CO")[0].time, 1700000000.0);
    EXPECT_EQ(d->DroppedUnits(), 1u);
    EXPECT_TRUE(log.Contains("Hemosphere: 1 damaged frames and values dropped"));
    // Within the minute the count grows without another line.
    Feed(d, "\x02"
            "C\x05\x03");
    EXPECT_EQ(d->DroppedUnits(), 2u);
    EXPECT_EQ(log.Count("damaged frames and values dropped"), 1u);
    clock.Advance(61);
    Feed(d, "\x02"
            "C\x05\x03");
    EXPECT_TRUE(log.Contains("Hemosphere: 2 damaged frames and values dropped"));
    // A damaged value costs its own token: the frame's other values are
    // posted and the token is counted.
    Feed(d, "\x02"
            "C5.%c2.7\x03");
    EXPECT_EQ(bed.NumberValues("CI").back(), 2.7f);
    EXPECT_EQ(bed.NumberValues("CO").size(), 1u);
    EXPECT_EQ(d->DroppedUnits(), 4u);
}

TEST(Masimo, WordsToRecords)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Masimo*>(bed.Add(new Masimo));
    EXPECT_EQ(bed.TrackNames().size(), 42u + 1);
    using namespace std::string_literals;
    const std::string input = "03/15/24 12:30:05 SPO2=97 BPM=72\r\n"
                              "PI=.-- SPCO=-- PVI=0.-5 SPHB=-.1 SPMET=1.5\t"
                              "3/15/2024 eegPSI=45 capnoRR=14 psi=45 \vORI\0=0.3 "
                              "SPOC=x PVI=12 SPO"s;
    d->SplitWords(input.data(), input.size());
    d->SplitWords("2=98\n", 5);  // a word split over two reads
    EXPECT_EQ(AllNumbers(bed, {"SPO2", "BPM", "PI", "SPCO", "PVI", "SPHB", "SPMET", "PSI", "RRCO2", "ORI", "SPOC"}),
              (std::map<std::string, std::vector<float>>{{"SPO2", {97, 98}},
                                                         {"BPM", {72}},
                                                         {"SPMET", {1.5f}},
                                                         {"PSI", {45}},
                                                         {"RRCO2", {14}},
                                                         {"ORI", {0.3f}},
                                                         {"PVI", {12}}}));
    ASSERT_EQ(bed.Texts("DEVICE_DATE").size(), 1u);
    EXPECT_EQ(bed.Texts("DEVICE_DATE")[0].text, "03/15/24");
    ASSERT_EQ(bed.Texts("DEVICE_TIME").size(), 1u);
    EXPECT_EQ(bed.Texts("DEVICE_TIME")[0].text, "12:30:05");
    EXPECT_TRUE(bed.Numbers("RRA").empty());
}

TEST(Masimo, OverlongWordsAreDroppedAndControlBytesNeverReachATrack)
{
    FakeClock clock(1700000000.0);
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Masimo*>(bed.Add(new Radical7));
    EXPECT_EQ(d->baudRate, 9600u);
    const std::string flood = "SPO2=9" + std::string(100000, '7') + " BPM=61 12:3\x07:0x ";
    d->SplitWords(flood.data(), flood.size());
    EXPECT_TRUE(bed.Numbers("SPO2").empty());
    ASSERT_EQ(bed.Numbers("BPM").size(), 1u);
    EXPECT_EQ(d->DroppedWords(), 1u);
    EXPECT_TRUE(log.Contains("Radical7: 1 overlong words dropped"));
    // "12:3<BEL>:0x" has ':' at 2 and 5: it is recorded without its control byte.
    ASSERT_EQ(bed.Texts("DEVICE_TIME").size(), 1u);
    EXPECT_EQ(bed.Texts("DEVICE_TIME")[0].text, "12:3:0x");
}

TEST(Sentec, LinesAndHeaders)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Sentec*>(bed.Add(new Sentec));
    const std::vector<std::string> names = {"SpO2", "PR", "PCO2", "PO2", "PI"};
    // Without a header: SpO2 column 1, PCO2 2, PR 3.
    Feed(d, "\n12:00:01\t97\t38.5\t72\t1\t1\r");
    EXPECT_EQ(AllNumbers(bed, names),
              (std::map<std::string, std::vector<float>>{{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {72}}}));
    // A header re-maps; zeros, dashes, short lines and other line types record nothing.
    Feed(d, "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r"
            "\n1\t12:00:02\t96\t0\t40\t---\t2.5\r"
            "\nD\tSpO2\tPR\tPCO2\tPO2\r"
            "\n*\t1\t2\t3\t4\t5\t6\r"
            "\nX\t1\t2\t3\t4\t5\t6\r"
            "\n  \t1\t2\t3\t4\t5\t6\r");
    EXPECT_EQ(d->columns, (std::array<int32_t, Sentec::kColumnCount>{2, 3, 4, 5, 6}));
    EXPECT_EQ(AllNumbers(bed, names), (std::map<std::string, std::vector<float>>{
                                          {"SpO2", {97, 96}}, {"PCO2", {38.5f, 40}}, {"PR", {72}}, {"PI", {2.5f}}}));
    // A header without a PI column leaves PI where it was, in a column it
    // does not name; the column it names "y" is no longer PO2's.
    Feed(d, "\nD\tx\tPR\tSpO2\tPCO2\ty\r");
    EXPECT_EQ(d->columns, (std::array<int32_t, Sentec::kColumnCount>{3, 2, 4, -1, 6}));
    // An empty name names no column: PO2 keeps its place there.
    Feed(d, "\nD\tTime\tSpO2\tPR\tPCO2\tPO2\tPI\r"
            "\nD\tTime\tSpO2\tPR\tPCO2\t \t\r");
    EXPECT_EQ(d->columns, (std::array<int32_t, Sentec::kColumnCount>{2, 3, 4, 5, 6}));
}

namespace {

// A header the monitor sends after a reopen in place of the one it sent
// before, a data line in its columns and what that line records.
struct SentecHeaderChange {
    const char* what;
    std::string header, line;
    std::map<std::string, float> now;
};

// Where the new header's bytes come from: a port (local, or over a network)
// and the quiet the reader saw before them (the delay after the connect).
struct SentecReopen {
    std::string what, port;
    double quietSec;
    bool cutToo;  // the header may be cut by the open (no quiet shows a line begins)
};

std::vector<SentecReopen> SentecReopens()
{
    std::vector<SentecReopen> out = {{"a local port, bytes flowing", "/dev/ttyS0", 0, true},
                                     {"a local port after a quiet line", "/dev/ttyS0", 17, false}};
    for (const auto& [what, port] :
         {std::pair<std::string, std::string>{"TCP, the device connecting", "127.0.0.1:4001"},
          {"TCP, the device listening", "4001"},
          {"the wireless bridge", "ICU-7"}})
        for (const double s : {0.0, 0.002, 0.016, 0.08, 0.1, 0.15, 0.2, 0.4})
            out.push_back({what + ", " + std::to_string(int(s * 1000)) + " ms after the connect", port, s, true});
    return out;
}

}  // namespace

// A monitor whose header changed while its port was closed: after the
// reopen it sends the new header (its columns in another order, one of them
// named anew, or one left out), then data lines in its columns. The header
// whole is read at once. Cut by the open where its part shows it is no
// longer the header known (over a network however late after the connect
// it comes: a quiet after a connect is the link's, not the line's), the
// data lines are held, kept, until the header comes whole and read with it:
// no value is read by the columns the monitor left. A part the old header
// ends with too shows nothing: its data lines are read with the kept map at
// once. (An open after its last name, at its line end, saw nothing of it.)
TEST(Sentec, AHeaderChangedAcrossAReopenWholeOrCutAnywhere)
{
    const std::string oldHeader = "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n";
    const std::string oldLine = "12:00:00\t1\t97\t65\t38.5\t80\t1.5\r\n";
    const std::map<std::string, float> noPi = {{"SpO2", 96}, {"PR", 71}, {"PCO2", 39.5f}, {"PO2", 81}};
    std::map<std::string, float> all = noPi;
    all["PI"] = 2.5f;
    const SentecHeaderChange changes[] = {
        {"its columns in another order", "D\tTime\tPR[bpm]\tSpO2[%]\tPO2[mmHg]\tPCO2[mmHg]\tPI\r\n",
         "12:00:20\t1\t71\t96\t81\t39.5\t2.5\r\n", all},
        {"PI's column named anew", "D\tTime\tPR\tSpO2\tPO2\tPCO2\tx\r\n", "12:00:20\t1\t71\t96\t81\t39.5\t7\r\n", noPi},
        {"PI's column left out", "D\tTime\tPR[bpm]\tSpO2[%]\tPO2[mmHg]\tPCO2[mmHg]\r\n",
         "12:00:20\t1\t71\t96\t81\t39.5\r\n", noPi},
    };
    const std::vector<std::string> names = {"SpO2", "PR", "PCO2", "PO2", "PI"};
    size_t held = 0, readOn = 0;
    for (const SentecHeaderChange& change : changes)
        for (const SentecReopen& reopen : SentecReopens())
            for (size_t k = 0; k + 2 < change.header.size(); ++k) {
                if (!reopen.cutToo && k != 0)
                    continue;
                const std::string part = change.header.substr(k);
                // What the old header ends with too shows no change.
                const bool shows = k == 0 || oldHeader.size() < part.size() ||
                                   oldHeader.compare(oldHeader.size() - part.size(), part.size(), part) != 0;
                SCOPED_TRACE(std::string(change.what) + " over " + reopen.what + ", from byte " + std::to_string(k));
                LogCapture log;
                DeviceBed bed;
                auto* d = static_cast<Sentec*>(bed.Add(new Sentec));
                d->port = reopen.port;
                FramedFeed::Receive(*d, "\n" + oldHeader + oldLine, -1);
                FramedFeed::Start(*d);
                FramedFeed::Receive(*d, part + change.line + change.line, reopen.quietSec);
                std::string wrong;
                size_t read = 0;
                for (const std::string& name : names) {
                    const std::vector<float> values = bed.NumberValues(name);
                    const auto now = change.now.find(name);
                    for (size_t i = 1; i < values.size(); ++i, ++read)
                        if (now == change.now.end() || values[i] != now->second)
                            wrong += name + " " + std::to_string(values[i]) + "; ";
                }
                if (!shows) {
                    // Read at once with the columns known before.
                    EXPECT_EQ(read, 2 * 5u);
                    ++readOn;
                    continue;
                }
                EXPECT_EQ(wrong, "");
                if (k == 0) {
                    EXPECT_EQ(read, 2 * change.now.size());
                    // A track whose column the header names otherwise is said.
                    d->DropLogs().Flush();
                    EXPECT_EQ(log.Contains("names no PI column: PI is not recorded until a header names one"),
                              std::string(change.what) == "PI's column named anew");
                    continue;
                }
                // Whatever the cut left of the header: its data lines are
                // held, said in the log and on the status line, until the
                // header comes whole again.
                EXPECT_EQ(read, 0u);
                ++held;
                EXPECT_TRUE(log.Contains("columns may have changed"));
                EXPECT_NE(bed.Bed().GetStatus().text.find("held until its header comes whole"), std::string::npos)
                    << bed.Bed().GetStatus().text;
                FramedFeed::Receive(*d, change.header + change.line, 0);
                // The lines held are read with it, and said.
                EXPECT_NE(bed.Bed().GetStatus().text.find("2 data lines held until the monitor's header came whole"),
                          std::string::npos)
                    << bed.Bed().GetStatus().text;
                for (const std::string& name : names) {
                    const auto now = change.now.find(name);
                    const std::vector<float> values = bed.NumberValues(name);
                    if (now == change.now.end())
                        EXPECT_EQ(values.size(), 1u) << name;
                    else
                        EXPECT_EQ(values, (std::vector<float>{values[0], now->second, now->second, now->second}))
                            << name;
                }
            }
    // Only the order change leaves a part both headers end with.
    EXPECT_GT(held, 500u);
    EXPECT_GT(readOn, 0u);
}

namespace {

const std::string kSentecKnownHeader = "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n";
// A line in its columns, and what it records.
std::string SentecNamedLine(int i)
{
    return "12:00:" + std::to_string(10 + i) + "\t1\t96\t" + std::to_string(60 + i) + "\t39.5\t81\t2.5\r\n";
}
// A line of the default columns (no header): SpO2, PCO2, PR.
std::string SentecDefaultLine(int i)
{
    return "12:00:" + std::to_string(10 + i) + "\t97\t38.5\t" + std::to_string(60 + i) + "\t1\t1\r\n";
}

// A SenTec on the port that read `first` on its first connection, closed
// and opened again.
Sentec* SentecReconnected(DeviceBed& bed, const std::string& port, const std::string& first)
{
    auto* d = static_cast<Sentec*>(bed.Add(new Sentec));
    d->port = port;
    FramedFeed::Start(*d);
    FramedFeed::Receive(*d, first, 0);
    FramedFeed::Close(*d);
    FramedFeed::Start(*d);
    return d;
}

// A piece first after a connect, with or without a header known before,
// then data lines without a header: whether the lines are held, and what
// is recorded of `lines` of them once the hold ended.
struct SentecPieceRow {
    const char* what;
    bool headerKnown;
    std::string piece;
    bool held;
    std::vector<std::string> recorded;  // the tracks recorded from each line in the end
};

std::vector<SentecPieceRow> SentecPieceRows()
{
    const std::vector<std::string> named = {"SpO2", "PR", "PCO2", "PO2", "PI"};
    const std::vector<std::string> byDefault = {"SpO2", "PCO2", "PR"};
    return {
        {"a status line, no header known", false, "*** Sensor off ***", false, byDefault},
        {"a line of no number, no header known", false, "Calibration", false, byDefault},
        {"a data line cut inside N/A, no header known", false, "A\t38.5\t72\t1\t1", false, byDefault},
        {"a data line cut after N/A", true, "\t71\t39.5\t81\t2.5", false, named},
        {"a data line cut inside N/A", true, "/A\t71\t39.5\t81\t2.5", false, named},
        {"a data line's tail of no readings", true, "A\t---\t--.-\t---\tN/A", false, named},
        {"an unchanged header cut in a name", true, "O2[mmHg]\tPO2[mmHg]\tPI", false, named},
        {"an unchanged header cut before a name", true, "\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI", false, named},
        {"an unchanged header cut in its last name", true, "I", false, named},
        // A piece of one column may end a header's last name, or be a whole
        // status line: held a while, then read with the kept map.
        {"a status line, a header known", true, "*** Sensor off ***", true, named},
        {"a line of no number, a header known", true, "Calibration", true, named},
        // A header changed: only the columns its part shows unchanged are
        // read when it does not come.
        {"PI's column named anew", true, "\tPO2[mmHg]\tTemp", true, {"PO2"}},
        {"another order, PI named anew", true, "PCO2\tx", true, {}},
        {"a header of more columns", true, "\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\tTemp", true, {}},
        {"a header of a track, no header known", false, "PR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI", true, {}},
    };
}

}  // namespace

// After a connect the first line is a piece of a line the connect cut, or
// a whole status line; data lines follow, and no header. Only a piece that
// shows the header changed holds them; held lines wait for at most
// kHoldLines lines, then are read in the columns the piece showed
// unchanged (all of them after a piece of one column, which may be a whole
// status line). Nothing is credited to a track from a column that may have
// moved; what is not recorded is counted and said.
TEST(Sentec, PiecesFirstAfterAConnect)
{
    const std::vector<std::string> names = {"SpO2", "PR", "PCO2", "PO2", "PI"};
    constexpr int kLines = 20;
    for (const SentecPieceRow& row : SentecPieceRows()) {
        SCOPED_TRACE(row.what);
        FakeClock clock(1700000000.0);
        LogCapture log;
        DeviceBed bed;
        const auto line = [&](int i) { return row.headerKnown ? SentecNamedLine(i) : SentecDefaultLine(i); };
        auto* d = SentecReconnected(bed, "127.0.0.1:4001", (row.headerKnown ? kSentecKnownHeader : "") + line(0));
        const auto before = AllNumbers(bed, names);
        FramedFeed::Receive(*d, row.piece + "\r\n" + line(1) + line(2), 0);
        EXPECT_EQ(AllNumbers(bed, names) == before, row.held);
        for (int i = 3; i <= kLines; ++i)
            FramedFeed::Receive(*d, line(i), 0);
        FramedFeed::Close(*d);
        // Every line's value of each track recorded, none from another column.
        std::map<std::string, std::vector<float>> want = before;
        for (int i = 1; i <= kLines; ++i)
            for (const std::string& track : row.recorded) {
                const bool pr = track == "PR";
                const float v =
                    pr ? float(60 + i)
                       : (row.headerKnown
                              ? std::map<std::string, float>{{"SpO2", 96}, {"PCO2", 39.5f}, {"PO2", 81}, {"PI", 2.5f}}
                              : std::map<std::string, float>{{"SpO2", 97}, {"PCO2", 38.5f}})
                             .at(track);
                want[track].push_back(v);
            }
        EXPECT_EQ(AllNumbers(bed, names), want);
        d->DropLogs().Flush();
        const std::string status = bed.Bed().GetStatus().text;
        if (!row.held) {
            EXPECT_FALSE(log.Contains("may have changed"));
            continue;
        }
        EXPECT_TRUE(log.Contains("columns may have changed"));
        if (row.recorded.size() == 5u) {
            EXPECT_TRUE(log.Contains("8 data lines held are read with the columns known before"));
        } else if (row.recorded.empty()) {
            EXPECT_TRUE(log.Contains("its data lines are not recorded until it comes, from the 8 lines held on"));
            // Counted: the first at once, the others at the next line of counts.
            EXPECT_TRUE(log.Contains(": 1 data lines not recorded until the monitor's changed header comes whole"));
            EXPECT_TRUE(log.Contains(std::to_string(kLines - 1) +
                                     " data lines not recorded until the monitor's changed header comes whole"));
        } else {
            EXPECT_TRUE(log.Contains("only PO2 (in columns it showed unchanged) recorded until it comes"));
            EXPECT_TRUE(log.Contains(": 1 data lines read without the columns a changed header may have moved"));
            EXPECT_TRUE(log.Contains(std::to_string(kLines - 1) +
                                     " data lines read without the columns a changed header may have moved"));
        }
    }
}

// The hold ends at the first of its bounds: kHoldLines lines, kHoldSec
// seconds on the steady clock (seen as a line comes), the close, or the
// header whole, which reads the held lines with it. While the changed
// header does not come, the user is told again, at most once a minute,
// how many lines were not recorded in full.
TEST(Sentec, AHoldEndsAtItsBoundsAndIsSaidAgain)
{
    const std::vector<std::string> names = {"SpO2", "PR", "PCO2", "PO2", "PI"};
    enum End { kTime, kClose, kHeader };
    for (const End end : {kTime, kClose, kHeader}) {
        SCOPED_TRACE(int(end));
        FakeClock clock(1700000000.0);
        DeviceBed bed;
        auto* d = SentecReconnected(bed, "ICU-7", kSentecKnownHeader + SentecNamedLine(0));
        FramedFeed::Receive(*d, "\tPO2[mmHg]\tTemp\r\n" + SentecNamedLine(1) + SentecNamedLine(2), 0);
        EXPECT_EQ(bed.NumberValues("PO2").size(), 1u);
        const auto status = [&] { return bed.Bed().GetStatus().text; };
        if (end == kTime) {
            clock.Advance(14.5);
            FramedFeed::Receive(*d, SentecNamedLine(3), 0);
            EXPECT_EQ(bed.NumberValues("PO2").size(), 1u);
            clock.Advance(0.5);
            FramedFeed::Receive(*d, SentecNamedLine(4), 0);
        } else if (end == kClose) {
            FramedFeed::Close(*d);
        } else {
            FramedFeed::Receive(*d, "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tTemp\r\n", 0);
            EXPECT_NE(status().find("2 data lines held until the monitor's header came whole, read with it"),
                      std::string::npos)
                << status();
            EXPECT_EQ(AllNumbers(bed, names)["PR"], (std::vector<float>{60, 61, 62}));
            EXPECT_EQ(AllNumbers(bed, names)["PI"], (std::vector<float>{2.5f}));
            continue;
        }
        const size_t held = end == kTime ? 4 : 2;
        EXPECT_EQ(bed.NumberValues("PO2").size(), 1 + held);
        EXPECT_EQ(bed.NumberValues("SpO2").size(), 1u);
        EXPECT_NE(status().find("only PO2 (in columns it showed unchanged) recorded until it comes, from the " +
                                std::to_string(held) + " lines held on"),
                  std::string::npos)
            << status();
        if (end == kClose)
            FramedFeed::Start(*d);
        // Told again a minute after, with the count so far; not before.
        clock.Advance(59);
        FramedFeed::Receive(*d, SentecNamedLine(5), 0);
        EXPECT_EQ(status().find("so far"), std::string::npos) << status();
        clock.Advance(1);
        FramedFeed::Receive(*d, SentecNamedLine(6), 0);
        EXPECT_NE(status().find(std::to_string(held + 2) +
                                " data lines recorded in part so far: the monitor's changed header has not come"),
                  std::string::npos)
            << status();
        // The header whole ends it: every column is read again.
        FramedFeed::Receive(*d, kSentecKnownHeader + SentecNamedLine(7), 0);
        EXPECT_EQ(bed.NumberValues("SpO2").size(), 2u);
        EXPECT_EQ(bed.NumberValues("PO2").size(), 1 + held + 3);
    }
}

// Data lines first after a connect in another count of columns than those
// read before show the columns changed while the port was closed, with no
// piece of a header: they are held for the header, read with it when it
// comes, and none is credited to a track when it does not. Lines of more
// columns than a header names, with no data line read since it, are its
// own.
TEST(Sentec, DataLinesOfAnotherCountAfterAConnectWaitForTheHeader)
{
    const std::vector<std::string> names = {"SpO2", "PR", "PCO2", "PO2", "PI"};
    const std::string wider = "12:00:30\t1\t70\t96\t81\t39.5\t2.5\t36.6\r\n";
    for (const bool headerComes : {true, false}) {
        SCOPED_TRACE(headerComes);
        FakeClock clock(1700000000.0);
        DeviceBed bed;
        auto* d = SentecReconnected(bed, "4001", kSentecKnownHeader + SentecNamedLine(0));
        FramedFeed::Receive(*d, wider + wider + wider, 0);
        EXPECT_EQ(bed.NumberValues("PR").size(), 1u);
        if (headerComes) {
            FramedFeed::Receive(*d, "D\tTime\tPR[bpm]\tSpO2[%]\tPO2[mmHg]\tPCO2[mmHg]\tPI\tT\r\n", 0);
            EXPECT_EQ(AllNumbers(bed, names)["PR"], (std::vector<float>{60, 70, 70, 70}));
            EXPECT_EQ(AllNumbers(bed, names)["SpO2"], (std::vector<float>{96, 96, 96, 96}));
            continue;
        }
        FramedFeed::Close(*d);
        EXPECT_EQ(AllNumbers(bed, names)["PR"], (std::vector<float>{60}));
        EXPECT_NE(bed.Bed().GetStatus().text.find("its data lines are not recorded until it comes"), std::string::npos)
            << bed.Bed().GetStatus().text;
    }
    // A header, a close before any data line, then lines of more columns
    // than it names: read at once.
    DeviceBed bed;
    auto* d = SentecReconnected(bed, "4001", kSentecKnownHeader);
    FramedFeed::Receive(*d, wider + wider, 0);
    EXPECT_EQ(bed.NumberValues("PR"), (std::vector<float>{96, 96}));
}

// A header that names a track in two columns: the last is read, and the
// user is told which two, since the monitor's meaning is not known.
TEST(Sentec, AHeaderNamingATrackTwiceIsSaid)
{
    FakeClock clock(1700000000.0);
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Sentec*>(bed.Add(new Sentec));
    Feed(d, "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tSpO2 avg\tPI\r"
            "\n15.12.26\t12:00:01\t97\t72\t38.5\t96\t1\r");
    EXPECT_EQ(bed.NumberValues("SpO2"), std::vector<float>{96});
    EXPECT_EQ(d->columns, (std::array<int32_t, Sentec::kColumnCount>{5, 3, 4, -1, 6}));
    const std::string said = "names two SpO2 columns, \"SpO2[%]\" and \"SpO2 avg\": SpO2 is read from the last";
    EXPECT_NE(bed.Bed().GetStatus().text.find(said), std::string::npos) << bed.Bed().GetStatus().text;
    EXPECT_TRUE(log.Contains(said));
    // A header naming each track once says nothing of it.
    Feed(d, "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r");
    EXPECT_EQ(log.Count("names two"), 1u);
}

TEST(CardioQ, NumericsAndSampleLines)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<CardioQ*>(bed.Add(new CardioQ));
    Feed(d, "#,4.5,70,64,12.5,1.1\r\n"       // the first five only
            "#,1,2,3\n"                      // 9 bytes: too short
            " #,1,2,3,4,5,6,7,8,9\r\n"       // blank before the marker
            "#,x,--,,1,2,3,4,5,6,7,8\r\n");  // fields without digits record nothing
    EXPECT_EQ(AllNumbers(bed, {"CO", "SV", "HR", "MD", "SD", "FTc", "FTp", "MA", "PV", "CI", "SVI"}),
              (std::map<std::string, std::vector<float>>{{"CO", {4.5f}},
                                                         {"SV", {70}},
                                                         {"HR", {64}},
                                                         {"MD", {12.5f, 1}},
                                                         {"SD", {1.1f, 2}},
                                                         {"FTc", {3}},
                                                         {"FTp", {4}},
                                                         {"MA", {5}},
                                                         {"PV", {6}},
                                                         {"CI", {7}},
                                                         {"SVI", {8}}}));

    auto sampleLine = [](int sets, int base) {
        std::string s = "$";
        for (int i = 0; i < sets; ++i)
            s += "," + std::to_string(base + i) + ";" + std::to_string(100 + i);
        return s + "\r\n";
    };
    Feed(d, sampleLine(18, 0));
    clock.Advance(0.1);
    Feed(d, sampleLine(18, 18));
    auto flow = bed.Waves("FLOW");
    auto abp = bed.Waves("ABP");
    ASSERT_EQ(flow.size(), 2u);
    ASSERT_EQ(abp.size(), 2u);
    EXPECT_DOUBLE_EQ(flow[0].time, 1700000000.0 - 0.1);
    EXPECT_DOUBLE_EQ(flow[1].time, flow[0].time + 18 / 180.0);  // joined without gap or overlap
    EXPECT_EQ(flow[0].rate, 180.0f);
    EXPECT_EQ(flow[1].samples.front(), 18);
    EXPECT_EQ(abp[1].samples.back(), 117);

    // After a silence of 10 s the line ends at the current time again.
    clock.Advance(10);
    Feed(d, sampleLine(9, 0));
    flow = bed.Waves("FLOW");
    ASSERT_EQ(flow.size(), 3u);
    EXPECT_DOUBLE_EQ(flow[2].time, 1700000010.1 - 9 / 180.0);

    // A set without ";" adds a flow sample only; a sample that is no number is missing.
    Feed(d, "$,1;2,3,x;4,5;y\r\n");
    flow = bed.Waves("FLOW");
    abp = bed.Waves("ABP");
    ASSERT_EQ(flow.back().samples.size(), 4u);
    EXPECT_TRUE(std::isnan(flow.back().samples[2]));
    ASSERT_EQ(abp.back().samples.size(), 3u);
    EXPECT_EQ(abp.back().samples[1], 4);
    EXPECT_TRUE(std::isnan(abp.back().samples[2]));
    EXPECT_DOUBLE_EQ(flow.back().time, flow[2].time + 9 / 180.0);
}

// A digit of a line changed into a line's marker ("#" or "$") begins a
// line inside it. Each digit of a numerics line and of a samples line so
// changed, after a whole line of each kind and with none before: the
// changed line costs itself, the whole lines around it are recorded, and
// no value is recorded that was not sent where it stands (no numerics read
// from other places, no samples made of numerics).
TEST(CardioQ, ADigitChangedIntoAMarkerCostsItsLineOnly)
{
    const std::string numerics = "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35";
    const std::string samples = "$,11;101,12;102,13;103,14;104";
    const std::vector<std::string> names = {"CO", "SV", "HR", "MD", "SD", "FTc", "FTp", "MA", "PV", "CI", "SVI"};
    auto numbersOf = [&](const DeviceBed& bed) {
        std::vector<std::vector<float>> out;
        for (const auto& name : names)
            out.push_back(bed.NumberValues(name));
        return out;
    };
    std::vector<std::string> wrong;
    for (const std::string& line : {numerics, samples})
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] < '0' || line[i] > '9')
                continue;
            for (const char marker : {'#', '$'})
                for (const bool before : {true, false}) {
                    std::string changed = line;
                    changed[i] = marker;
                    DeviceBed bed;
                    auto* d = static_cast<CardioQ*>(bed.Add(new CardioQ));
                    const std::string head = before ? numerics + "\r\n" + samples + "\r\n" : "";
                    Feed(d, head + changed + "\r\n" + numerics + "\r\n");
                    DeviceBed whole;
                    auto* w = static_cast<CardioQ*>(whole.Add(new CardioQ));
                    Feed(w, head + numerics + "\r\n");
                    // Samples only of those sent: a set after the changed
                    // digit is whole (the line's head is what it costs).
                    auto sent = [](const std::vector<float>& got, float low, float high) {
                        return std::all_of(got.begin(), got.end(), [&](float v) { return v >= low && v <= high; });
                    };
                    if (numbersOf(bed) != numbersOf(whole) || !sent(bed.Samples("FLOW"), 11, 14) ||
                        !sent(bed.Samples("ABP"), 101, 104))
                        wrong.push_back(changed + (before ? " after whole lines" : ""));
                }
        }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(CardioQ, TimesNeverGoBackWhenTheDeviceRunsAhead)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<CardioQ*>(bed.Add(new CardioQ));
    const std::string second = "$" + [] {
        std::string s;
        for (int i = 0; i < 180; ++i)
            s += ",1;1";
        return s;
    }() + "\n";
    // Ten seconds of samples within one second of the clock.
    for (int i = 0; i < 10; ++i)
        Feed(d, second);
    const auto flow = bed.Waves("FLOW");
    ASSERT_EQ(flow.size(), 10u);
    for (size_t i = 1; i < flow.size(); ++i)
        EXPECT_DOUBLE_EQ(flow[i].time, flow[i - 1].time + 1.0);
}

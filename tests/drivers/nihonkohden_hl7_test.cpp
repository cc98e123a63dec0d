// The Nihon Kohden HL7 gateway driver: the messages it sends, HL7 escaping,
// results cut into ECG_II and PLETH blocks on the gateway's 30 s rhythm,
// the patient lines that name its bed, and the driver in a bed against a
// gateway played here (tests/peers/hl7_gateway_sim.py) over loopback: the
// query, the order, acknowledgements, damaged and cut messages, a flood,
// silence and the watchdog's reopening, the results a gateway held while its
// connection was down, and a gateway without its query port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Track.h"
#include "drivers/monitors/MEKICS.h"
#include "drivers/monitors/NihonKohdenHL7.h"
#include "monitor_messages.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"
#include "support/MferItems.h"

using namespace medra::test;

namespace {

constexpr double kHl7T0 = 1700000000.0;

void Hl7Feed(NIHONKOHDEN_HL7GW* d, const std::string& bytes)
{
    d->CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// An ECG and a pleth of the given length, as a gateway sends them.
MferBytes Hl7EcgOf(double seconds)
{
    return Hl7MferChannel(250, -6, size_t(seconds * 250), [](size_t i) { return int(i % 250) - 100; });
}
MferBytes Hl7PlethOf(double seconds)
{
    return Hl7MferChannel(125, -2, size_t(seconds * 125), [](size_t i) { return int(i % 125); });
}

// How long results of a gateway's usual length (30 s, a sample more or
// less) are held for the next one.
const double kHl7Wait30 = NIHONKOHDEN_HL7GW::HeldWaitSec(30 + 1);

}  // namespace

TEST(NihonKohdenHl7, MessagesEscapesAndTime)
{
    const std::string t = "20261215010203";
    EXPECT_EQ(NIHONKOHDEN_HL7GW::QueryMessage(t),
              "MSH|^~\\&|AdmitPatInfo Test Client|HIS Send TEST|AdmitPatInfoServer|RCV TEST|" + t +
                  "||QRY^R02^QRY_R02|" + t + "|P|2.4|||NE|AL||ASCII||\rQRD|" + t +
                  "|R|I|Directory^Patients|||RD^1|*|APN|||\rQRF|||||||||\r\x1C\r");
    EXPECT_EQ(NIHONKOHDEN_HL7GW::OrderMessage("12345", t),
              "MSH|^~\\&|NealTime Wave Test Client|HIS Send TEST|NealTime Wave Data Server|RCV TEST|" + t +
                  "||OML^O21^OML_O21|" + t +
                  "|P|2.4|||NE|AL||ASCII||\rPID|||12345|||||\rORC|RE\rTQ1|1|||||||\r"
                  "OBR|1|||WAVE^ECGII^SPO2IRAC|||||||||||||||||||||A\r\x1C\r");
    EXPECT_EQ(NIHONKOHDEN_HL7GW::AckMessage("C7", t),
              "MSH|^~\\&|NealTime Wave Test Client|HIS Send TEST|NealTime Wave Data Server|RCV TEST|" + t +
                  "||ACK^R01^ACK|C7|P|2.4|||NE|AL||ASCII||ASCII\rMSA|AA|C7\r\x1C\r");
    // A patient id cannot add fields, components or segments to the order.
    const std::string order = NIHONKOHDEN_HL7GW::OrderMessage("A|B^C~D\\E&F", t);
    EXPECT_NE(order.find("\rPID|||A\\F\\B\\S\\C\\R\\D\\E\\E\\T\\F|||||\r"), std::string::npos);
    const struct {
        std::string plain, escaped;
    } cases[] = {{"", ""}, {"12345", "12345"}, {"a|b", "a\\F\\b"}, {"^^", "\\S\\\\S\\"}, {"\\", "\\E\\"}};
    for (const auto& c : cases) {
        EXPECT_EQ(NIHONKOHDEN_HL7GW::Hl7Escape(c.plain), c.escaped);
        EXPECT_EQ(NIHONKOHDEN_HL7GW::Hl7Unescape(c.escaped), c.plain);
    }
    EXPECT_EQ(NIHONKOHDEN_HL7GW::Hl7Unescape("\\X41\\ \\F"), "\\X41\\ \\F");  // unknown or cut: kept

    FakeClock clock(kHl7T0);  // 2023-11-14 22:13:20 UTC
    DeviceBed bed;
    auto* d = static_cast<NIHONKOHDEN_HL7GW*>(bed.Add(new NIHONKOHDEN_HL7GW));
    bed.Bed().SetUtcOffset(-3600);  // an hour east of Greenwich
    EXPECT_EQ(d->Hl7Time(), "20231114231320");
    EXPECT_EQ(d->noDataTimeout, 1000);
    EXPECT_EQ(d->SaveSettings()["bedname"], "BED-001");
    std::vector<int> pages;
    d->GetSettingPages(pages);
    EXPECT_EQ(pages.back(), 302);
}

// Results a gateway sends every 30 s or so: each covers its 30 s before its
// arrival, consecutive ones follow each other exactly, the first observation
// is ECG_II, the second PLETH, the third nothing; an observation that holds
// no MFER channel still counts. The first result waits for the second,
// which shows it on the gateway's rhythm; one 10 s late waits for the next,
// which follows it (the rhythm moved), and it stays at its arrival.
TEST(NihonKohdenHl7, ResultsBecomeWavesOnTheGatewaysRhythm)
{
    FakeClock clock(kHl7T0);
    DeviceBed bed;
    auto* d = static_cast<NIHONKOHDEN_HL7GW*>(bed.Add(new NIHONKOHDEN_HL7GW));
    d->readonly = 1;  // its acknowledgements go nowhere
    const MferBytes ecg30 = Hl7EcgOf(30), pleth30 = Hl7PlethOf(30);
    auto good = [&](const std::string& control) {
        return Hl7Result("ORU^R01", control, {Hl7WaveObx(1, ecg30), Hl7WaveObx(2, pleth30), Hl7WaveObx(3, ecg30)});
    };
    const struct {
        double arrival;  // seconds after kHl7T0
        double start;    // the blocks' start, after kHl7T0
    } rhythm[] = {{0, -30}, {34, 0}, {70, 40}, {96, 70}, {126, 100}};
    for (const auto& r : rhythm) {
        clock.Advance(kHl7T0 + r.arrival - ClockNow());
        Hl7Feed(d, good("R" + std::to_string(int(r.arrival))));
    }
    clock.Advance(kHl7Wait30);
    d->OnProcessTick();
    const auto ecg = bed.Waves("ECG_II");
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(ecg.size(), std::size(rhythm));
    ASSERT_EQ(pleth.size(), std::size(rhythm));
    for (size_t i = 0; i < ecg.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(ecg[i].time, kHl7T0 + rhythm[i].start);
        EXPECT_DOUBLE_EQ(pleth[i].time, kHl7T0 + rhythm[i].start);
        EXPECT_EQ(ecg[i].rate, 250);
        ASSERT_EQ(ecg[i].samples.size(), 7500u);
        EXPECT_FLOAT_EQ(ecg[i].samples[3], -97e-6f);
        EXPECT_EQ(pleth[i].rate, 125);
        ASSERT_EQ(pleth[i].samples.size(), 3750u);
        EXPECT_FLOAT_EQ(pleth[i].samples[124], 1.24f);
    }

    // Not MFER first, then a good one: that one is PLETH. A message that is
    // no result (an ACK) still has its observations looked at: its second
    // wave names the ECG, whose place its first one took, and is dropped.
    clock.Advance(40);
    Hl7Feed(d, Hl7Result("ORU^R01", "2",
                         {Hl7WaveObx(1, MferBytes(40, 0x55)), Hl7WaveObx(2, kHl7Pleth), "OBX|3|NM|HR||72"}));
    Hl7Feed(d, Hl7Result(
                   "ACK^R01", "3",
                   {"OBX|1|ED|NOTWAVE|1|A^B^C^D^xx", "OBX|2|ED|WAVE|1|A^B^C^D", Hl7WaveObx(3, kHl7Ecg, "WAVE^ECGII")}));
    Hl7PlaceHeld(*d);
    EXPECT_EQ(bed.Waves("ECG_II").size(), std::size(rhythm));
    EXPECT_EQ(bed.Waves("PLETH").size(), std::size(rhythm) + 1);
    // Two channels in one observation, and a rate no monitor has: dropped.
    MferBytes two = kHl7Ecg;
    two[2] = 2;
    MferBytes slow = Hl7MferChannel(0, 0, 10, [](size_t) { return 1; });
    Hl7Feed(d, Hl7Result("ORU^R01", "4", {Hl7WaveObx(1, two), Hl7WaveObx(2, slow)}));
    Hl7PlaceHeld(*d);
    EXPECT_EQ(bed.Waves("ECG_II").size(), std::size(rhythm));
    EXPECT_EQ(bed.Waves("PLETH").size(), std::size(rhythm) + 1);
}

// A busy computer: the processing thread is held up between its readings
// of the two clocks at every result but the first. That is no step of the
// clock: the results follow each other 30 s apart without a hole or a
// trimmed head, and no step is logged.
TEST(NihonKohdenHl7, AThreadHeldUpBetweenItsClockReadingsMakesNoHole)
{
    HeldClock clock(kHl7T0);
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<NIHONKOHDEN_HL7GW*>(bed.Create("Nihon Kohden : HL7GW"));
    ASSERT_NE(d, nullptr);
    d->readonly = 1;  // its acknowledgements go nowhere
    const MferBytes ecg30 = Hl7EcgOf(30);
    for (int k = 0; k < 4; ++k) {
        clock.Advance(30);
        clock.hold = k == 0 ? 0 : 0.06 + 0.03 * k;
        SerialFeed::Append(*d, Hl7Result("ORU^R01", std::to_string(k), {Hl7WaveObx(1, ecg30)}));
        clock.hold = 0;
        SerialFeed::Parse(*d);
    }
    Hl7PlaceHeld(*d);
    const auto ecg = bed.Waves("ECG_II");
    ASSERT_EQ(ecg.size(), 4u);
    for (size_t k = 1; k < ecg.size(); ++k) {
        EXPECT_DOUBLE_EQ(ecg[k].time - ecg[0].time, 30.0 * double(k)) << k;
        EXPECT_EQ(ecg[k].samples.size(), 7500u) << k;
    }
    EXPECT_EQ(log.Count("stepped"), 0u);
}

// A result that waits for the next one: one that came within its wait but
// still waits to be parsed (a busy pass) is waited for, and shows the first
// on the gateway's rhythm (both placed back to back, the second ending at
// its arrival). Results that keep coming off each other's rhythm are held
// to kMaxHeldSamples and to kMaxHeldResults (of 10 s each at 1 Hz, so that
// next to no samples are held).
TEST(NihonKohdenHl7, HeldResultsAreBoundedAndWaitForABusyPass)
{
    FakeClock clock(kHl7T0);
    DeviceBed bed;
    auto* d = static_cast<NIHONKOHDEN_HL7GW*>(bed.Create("Nihon Kohden : HL7GW"));
    ASSERT_NE(d, nullptr);
    d->readonly = 1;  // its acknowledgements go nowhere
    const MferBytes ecg30 = Hl7EcgOf(30);
    auto result = [&](int k) { return Hl7Result("ORU^R01", std::to_string(k), {Hl7WaveObx(1, ecg30)}); };
    SerialFeed::Append(*d, result(1));
    SerialFeed::Parse(*d);
    clock.Advance(30);
    SerialFeed::Append(*d, result(2));
    clock.Advance(kHl7Wait30);
    d->OnProcessTick();
    EXPECT_TRUE(bed.Waves("ECG_II").empty()) << "placed before the result that waits";
    SerialFeed::Parse(*d);
    const auto ecg = bed.Waves("ECG_II");
    ASSERT_EQ(ecg.size(), 2u);
    EXPECT_DOUBLE_EQ(ecg[0].time, kHl7T0 - 30);
    EXPECT_DOUBLE_EQ(ecg[1].time, kHl7T0);

    const size_t enough = NIHONKOHDEN_HL7GW::kMaxHeldSamples / 7500 + 2;
    for (size_t k = 0; k < enough; ++k) {
        clock.Advance(0.01);
        SerialFeed::Append(*d, result(int(k) + 3));
        SerialFeed::Parse(*d);
    }
    EXPECT_GT(bed.Waves("ECG_II").size(), 2u) << "held past the bound";

    DeviceBed tinyBed;
    auto* t = static_cast<NIHONKOHDEN_HL7GW*>(tinyBed.Create("Nihon Kohden : HL7GW"));
    ASSERT_NE(t, nullptr);
    t->readonly = 1;
    const MferBytes tiny = Hl7MferChannel(1, -6, 10, [](size_t) { return 0; });
    for (size_t k = 0; k < NIHONKOHDEN_HL7GW::kMaxHeldResults + 2; ++k) {
        clock.Advance(0.001);
        SerialFeed::Append(*t, Hl7Result("ORU^R01", "T" + std::to_string(k), {Hl7WaveObx(1, tiny)}));
        SerialFeed::Parse(*t);
    }
    EXPECT_FALSE(tinyBed.Waves("ECG_II").empty()) << "held past the bound";
}

namespace {

// A driver in a bed on a fake clock, fed one-wave results by hand (an ECG
// of the length given) at steady times after the start, and ticked as its
// processing thread would.
struct Hl7Steps {
    FakeClock clock{kHl7T0};
    DeviceBed bed;
    NIHONKOHDEN_HL7GW* d = static_cast<NIHONKOHDEN_HL7GW*>(bed.Create("Nihon Kohden : HL7GW"));
    const double steady0 = clock.Steady();

    Hl7Steps()
    {
        if (d)
            d->readonly = 1;  // its acknowledgements go nowhere
    }
    void Send(double at, double seconds = 30)
    {
        clock.Advance(steady0 + at - clock.Steady());
        SerialFeed::Append(*d, Hl7Result("ORU^R01", std::to_string(++sent_), {Hl7WaveObx(1, Hl7EcgOf(seconds))}));
        SerialFeed::Parse(*d);
    }
    void TickAfter(double seconds)
    {
        clock.Advance(seconds);
        d->OnProcessTick();
    }

private:
    int sent_ = 0;
};

}  // namespace

// Every result is recorded whole, where its neighbours show. A result on
// the chain of results (within 5 s of its end) continues it; one off it
// waits for the next: when that one keeps the chain's rhythm, the held one
// goes on the chain back to back; when it follows the held one (the
// gateway's rhythm moved), the held one stays at its arrival less its
// length. Where held results would lie over the next one's place, they end
// where it begins, and that is said. A result covers its own length. With
// no next result in time, or at the close, the last held one is placed at
// its arrival less its length; until then the results it may still show
// held wait. A clock step while results are held moves them with the
// chain. Times in seconds after T0 (steady, the wall clock alongside it but
// for the step).
TEST(NihonKohdenHl7, HeldResultsArePlacedWhereTheNextOneShows)
{
    struct Send {
        double at;
        double seconds = 30;
    };
    const struct Case {
        const char* what;
        std::vector<Send> sends;
        std::vector<double> start;  // each result's start (wall), in the order sent
        bool said = false;          // a move or a place over results before is said
        size_t waiting = 0;         // results still held after the last one came
        double step = 0;            // the wall clock steps after the third result
        bool close = false;         // the device closes after the last (else it waits out)
    } cases[] = {
        {"on the rhythm", {{0}, {30}, {60}, {93}}, {-30, 0, 30, 60}},
        {"6 s late, the next on time", {{0}, {30}, {66}, {90}}, {-30, 0, 30, 60}},
        {"10 s late, the next on time", {{0}, {30}, {70}, {90}}, {-30, 0, 30, 60}},
        {"20 s late, the next on time", {{0}, {30}, {80}, {90}}, {-30, 0, 30, 60}},
        {"24 s late, the next on time", {{0}, {30}, {84}, {90}}, {-30, 0, 30, 60}},
        {"24 s late, the next 2 s early", {{0}, {30}, {84}, {88}}, {-30, 0, 30, 60}},
        {"8 s early, the next on time", {{0}, {30}, {52}, {90}}, {-30, 0, 30, 60}},
        {"8 s early, the next 3 s late", {{0}, {30}, {52}, {93}}, {-30, 0, 30, 60}},
        {"6 s late, the rhythm moved with it", {{0}, {30}, {66}, {96}}, {-30, 0, 36, 66}},
        {"12 s early, the rhythm moved with it", {{0}, {30}, {48}, {78}}, {-30, 0, 18, 48}, true},
        {"one late, none after it", {{0}, {30}, {70}}, {-30, 0, 40}, false, 1},
        {"one late, then the close", {{0}, {30}, {70}}, {-30, 0, 40}, false, 1, 0, true},
        {"two together, the next on the rhythm", {{0}, {30}, {77}, {77}, {120}}, {-30, 0, 30, 60, 90}},
        {"two together, none after them", {{0}, {30}, {97}, {97}}, {-30, 0, 30, 67}, false, 2},
        {"10-s results, one 6 s late",
         {{0, 10}, {10, 10}, {20, 10}, {36, 10}, {40, 10}, {50, 10}},
         {-10, 0, 10, 20, 30, 40}},
        {"first connect: one held 5.2 s before the live one", {{0}, {5.2}, {35.2}}, {-54.8, -24.8, 5.2}, true},
        {"first connect: one held 12 s before", {{0}, {12}, {42}}, {-48, -18, 12}, true},
        {"first connect: one held 20 s before, the close", {{0}, {20}}, {-40, -10}, true, 2, 0, true},
        {"first connect: four held 5 s before",
         {{0}, {0.3}, {0.6}, {0.9}, {5.9}, {35.9}},
         {-144.1, -114.1, -84.1, -54.1, -24.1, 5.9},
         true},
        {"first connect: four held 28 s before",
         {{0}, {0.3}, {0.6}, {0.9}, {28.9}, {58.9}},
         {-119.1, -89.1, -59.1, -29.1, 0.9, 30.9},
         true},
        {"60 s ahead while one is held", {{0}, {30}, {66}, {90}}, {-30, 0, 90, 120}, false, 0, 60},
        {"60 s back while one is held", {{0}, {30}, {66}, {90}}, {-30, 0, -30, 0}, false, 0, -60},
        {"an hour ahead while two are held", {{0}, {30}, {97}, {97}}, {-30, 0, 3630, 3667}, false, 2, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hl7Steps steps;
        ASSERT_NE(steps.d, nullptr);
        size_t samples = 0;
        for (size_t i = 0; i < c.sends.size(); ++i) {
            steps.Send(c.sends[i].at, c.sends[i].seconds);
            samples += size_t(c.sends[i].seconds * 250);
            if (i == 2 && c.step != 0)
                steps.clock.SetWall(steps.clock.Wall() + c.step);  // told at the next result's parse
        }
        // The next result placed what it showed at once.
        EXPECT_EQ(steps.bed.Waves("ECG_II").size(), c.sends.size() - c.waiting) << "placed as the last came";
        if (c.close)
            Hl7PlaceHeld(*steps.d);
        else
            steps.TickAfter(NIHONKOHDEN_HL7GW::HeldWaitSec(c.sends.back().seconds));
        auto ecg = steps.bed.Waves("ECG_II");
        ASSERT_EQ(ecg.size(), c.sends.size());
        std::vector<double> start = c.start;
        std::sort(start.begin(), start.end());
        std::sort(ecg.begin(), ecg.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
        size_t recorded = 0;
        for (size_t i = 0; i < ecg.size(); ++i) {
            EXPECT_NEAR(ecg[i].time, kHl7T0 + start[i], 1e-6) << i;
            recorded += ecg[i].samples.size();
        }
        EXPECT_EQ(recorded, samples) << "every sample of every result, once";
        const std::string status = steps.bed.Bed().GetStatus().text;
        EXPECT_EQ(status.find("HL7GW:") != std::string::npos, c.said) << status;
    }
}

// A result whose waves disagree on the time it covers (a pleth of 10 s
// with an ECG of 30 s): the longest decides its length, both start at its
// start, every sample kept, and the user is told, once a connection (the
// others are counted in the log at its close). Waves a sample apart agree.
TEST(NihonKohdenHl7, AResultWhoseWavesDifferInLengthIsSaid)
{
    const struct Case {
        const char* what;
        double ecgSec, plethSec;
        bool said;
    } cases[] = {
        {"pleth shorter", 30, 10, true},
        {"ecg shorter", 12, 30, true},
        {"a sample apart", 30 + 1 / 250.0, 30, false},
        {"equal", 30, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Hl7Steps s;
        ASSERT_NE(s.d, nullptr);
        const double length = std::max(c.ecgSec, c.plethSec);
        for (int k = 0; k < 3; ++k) {
            s.clock.Advance(length);
            Hl7Feed(s.d, Hl7Result("ORU^R01", std::to_string(k),
                                   {Hl7WaveObx(1, Hl7EcgOf(c.ecgSec)), Hl7WaveObx(2, Hl7PlethOf(c.plethSec))}));
        }
        Hl7PlaceHeld(*s.d);
        const auto ecg = s.bed.Waves("ECG_II"), pleth = s.bed.Waves("PLETH");
        ASSERT_EQ(ecg.size(), 3u);
        ASSERT_EQ(pleth.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(ecg[k].time, pleth[k].time) << k;
            EXPECT_NEAR(ecg[k].time, kHl7T0 + length * double(k), 1e-6) << k;
            EXPECT_EQ(ecg[k].samples.size(), size_t(c.ecgSec * 250)) << k;
            EXPECT_EQ(pleth[k].samples.size(), size_t(c.plethSec * 125)) << k;
        }
        const std::string status = s.bed.Bed().GetStatus().text;
        EXPECT_EQ(status.find("waves differ in length") != std::string::npos, c.said) << status;
        EXPECT_EQ(log.Count("waves differ in length"), c.said ? 1u : 0u);
        s.d->Close();  // the end of the connection counts the others
        EXPECT_EQ(log.Contains("2 more results whose waves differ in length"), c.said);
    }
}

// The gateway's patient lines: the one that names the bed (by the bed-name
// setting, or by the bed's own name when the setting is empty) gives the
// bed's patient id; other beds, empty ids and short lines change nothing.
TEST(NihonKohdenHl7, PatientLinesNameTheBed)
{
    const struct {
        std::string setting, line, patient;
    } cases[] = {
        {"BED-001", "OBX|1|CE|B||BED-001^x^12345||", "12345"}, {"BED-001", "OBX|1|CE|B||BED-0012^x^12345||", "UNSET"},
        {"BED-001", "OBX|1|CE|B||Ward^x^12345||", "UNSET"},  // the bed's own name: the setting rules
        {"", "OBX|1|CE|B||Ward^x^12345||", "12345"},           {"", "OBX|1|CE|B||BED-001^x^12345||", "UNSET"},
        {"BED-001", "OBX|1|CE|B||BED-001^x^||", "UNSET"},      {"BED-001", "OBX|1|CE|B||BED-001^x||", "UNSET"},
        {"BED-001", "OBX|1|CE|B|BED-001^x^1", "UNSET"},        {"B\\1", "OBX|1|CE|B||B\\E\\1^x^P\\S\\1\x07||", "P^1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DeviceBed bed;
        bed.Bed().SetName("Ward");
        auto* d = static_cast<NIHONKOHDEN_HL7GW*>(bed.Add(new NIHONKOHDEN_HL7GW));
        d->LoadSettings({{"bedname", c.setting}});
        d->readonly = 1;  // its orders go nowhere
        EXPECT_TRUE(d->OnQueryLine(c.line));
        EXPECT_EQ(bed.Bed().GetPatientId(), c.patient);
        // An empty id after a known one keeps the known one.
        EXPECT_TRUE(d->OnQueryLine("OBX|2|CE|B||" + (c.setting.empty() ? std::string("Ward") : c.setting) + "^x^||"));
        EXPECT_EQ(bed.Bed().GetPatientId(), c.patient);
    }
}

namespace {

// A loopback address of its own for each gateway, so that several of them
// (and other programs) can listen on the query port at once.
std::string Hl7GatewayHost()
{
    static int next = 0;
    return "127.27." + std::to_string(getpid() % 200 + 1) + "." + std::to_string(++next % 250 + 1);
}

DevicePeer Hl7Gateway(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"--host", Hl7GatewayHost()};
    args.insert(args.end(), extra.begin(), extra.end());
    return DevicePeer::Simulator("hl7_gateway_sim.py", args);
}

size_t Hl7Lines(const PeerResult& r, const std::string& prefix)
{
    size_t n = 0;
    for (const auto& l : r.lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

// A gateway that sends each result when the test says "next" (--step), with
// the options given, and the driver in a bed, on a fake clock the test moves.
struct SteppedGateway {
    explicit SteppedGateway(std::vector<std::string> options) : peer(Hl7Gateway((options.push_back("--step"), options)))
    {
    }
    // Connects the driver; true once its order reached the gateway. With a
    // watchdog pass, the bed's watchdog opens it (and opens it again once
    // the gateway closes the connection).
    bool Connect(int watchdogPassMs = 0)
    {
        d = bed.Create("Nihon Kohden : HL7GW");
        if (!d)
            return false;
        d->port = peer.Endpoint();
        if (watchdogPassMs)
            bed.RunWatchdog(watchdogPassMs);
        else if (!bed.Connect(d))
            return false;
        return peer.WaitFor("ORDER") && Opened();
    }
    // The gateway ends the connection: true once the watchdog opened it
    // again and the order went out anew.
    bool Reconnected()
    {
        peer.SendLine("close");
        return peer.WaitFor("CLOSED") && peer.WaitFor("ORDER 12345") && Opened();
    }
    // The order goes out while the open ends: the clock moves on only once
    // the device is open, so that its open is stamped when it happened.
    bool Opened()
    {
        return DeviceBed::WaitUntil([&] { return d->GetState() == DEVICE::STATE_OPEN; });
    }
    // Has the gateway send result k (1, 2, ...) once the clock reads `at` and
    // waits for its answer, which says it was taken whole.
    void SendResultAt(double at, size_t k)
    {
        clock.Advance(at - clock.Wall());
        peer.SendLine("next");
        ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(k)));
        EXPECT_EQ(peer.Matched(), "ACK CTL" + std::to_string(k));
    }
    // Closes the driver and ends the gateway, which found every message of
    // the driver as it should be.
    void Finish()
    {
        bed.Disconnect(d);
        EXPECT_EQ(Hl7Lines(peer.Finish(), "BAD"), 0u);
    }

    FakeClock clock{kHl7T0};
    DevicePeer peer;
    DeviceBed bed;  // closes the driver before the peer ends
    DEVICE* d = nullptr;
};

}  // namespace

// The whole exchange, stepped by the test so that the results come exactly
// 30 s apart on the fake clock: one query, one order for the patient of the
// named bed (escaped), each result acknowledged and recorded.
TEST(NihonKohdenHl7Gateway, OrdersAndRecordsThePatientsWaves)
{
    FakeClock clock(kHl7T0);
    DevicePeer peer = Hl7Gateway({"--bed", "ICU-07", "--patient", "A^1|2", "--results", "3", "--step"});
    DeviceBed bed;
    DEVICE* d = bed.Create("Nihon Kohden : HL7GW");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    static_cast<NIHONKOHDEN_HL7GW*>(d)->bedName = "ICU-07";
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("QUERY"));
    EXPECT_EQ(peer.Matched(), "QUERY ok");
    ASSERT_TRUE(peer.WaitFor("ORDER"));
    EXPECT_EQ(peer.Matched(), "ORDER A\\S\\1\\F\\2");
    // The bed takes the patient just after the order went out.
    EXPECT_TRUE(bed.WaitUntil([&] { return bed.Bed().GetPatientId() == "A^1|2"; }));
    for (int k = 1; k <= 3; ++k) {
        clock.Advance(30);
        peer.SendLine("next");
        ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(k)));
    }
    // The first waited for the second, which showed it on the rhythm; the
    // third continued the chain.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == 3; }));
    bed.Disconnect(d);
    const PeerResult r = peer.Finish();
    EXPECT_EQ(Hl7Lines(r, "BAD"), 0u);
    EXPECT_EQ(Hl7Lines(r, "ORDER"), 1u);

    const auto ecg = bed.Waves("ECG_II");
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(ecg.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Each result as long as its samples: a sample more or less than
        // 7500 as the gateway's blocks drift.
        EXPECT_NEAR(ecg[k].time - ecg[0].time, 30.0 * double(k), 0.01);
        EXPECT_DOUBLE_EQ(pleth[k].time, ecg[k].time);
        EXPECT_EQ(ecg[k].samples.size(), 7500 + ((k + 1) % 3) - 1);
        EXPECT_EQ(ecg[k].rate, 250);
        EXPECT_FLOAT_EQ(ecg[k].samples[0], -100e-6f);
        EXPECT_FLOAT_EQ(ecg[k].samples[349], -1e-6f);
        ASSERT_EQ(pleth[k].samples.size(), 3750u);
        EXPECT_FLOAT_EQ(pleth[k].samples[126], 0.01f);
    }
}

namespace {

// Plays `results` results of the gateway with the options given, each 30 s
// after the one before on the fake clock, into a fresh bed; each must be
// answered as taken (AA). The bed keeps what they recorded.
void PlaySteppedResults(DeviceBed& bed, std::vector<std::string> options, int results)
{
    FakeClock clock(kHl7T0);
    options.insert(options.end(), {"--results", std::to_string(results), "--step"});
    DevicePeer peer = Hl7Gateway(options);
    DEVICE* d = bed.Create("Nihon Kohden : HL7GW");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("ORDER"));
    for (int k = 1; k <= results; ++k) {
        clock.Advance(30);
        peer.SendLine("next");
        ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(k)));
        EXPECT_EQ(peer.Matched(), "ACK CTL" + std::to_string(k));  // AA: taken whole
    }
    clock.Advance(kHl7Wait30);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == size_t(results); }));
    bed.Disconnect(d);
    EXPECT_EQ(Hl7Lines(peer.Finish(), "BAD"), 0u);
}

}  // namespace

// A result that comes 12 s early (results sent 0, 30, 48, 78, 108 and 138 s
// after the first), and the gateway's rhythm moved with it: the next one
// follows it, so it stays at its arrival − 30 s, whole, 12 s over the
// result before it (which is said), and the chain is back on the clock from
// it on: every result starts at its arrival − 30 s and ends at its arrival.
TEST(NihonKohdenHl7Gateway, AnEarlyResultBringsTheChainBackToTheClock)
{
    const double sentAt[] = {0, 30, 48, 78, 108, 138};
    constexpr size_t kEarly = 2;
    SteppedGateway g({"--results", std::to_string(std::size(sentAt))});
    ASSERT_TRUE(g.Connect());
    [[maybe_unused]] auto& clock = g.clock;
    [[maybe_unused]] auto& peer = g.peer;
    [[maybe_unused]] auto& bed = g.bed;
    [[maybe_unused]] auto& d = g.d;
    std::vector<double> arrivals;
    for (size_t k = 0; k < std::size(sentAt); ++k) {
        ASSERT_NO_FATAL_FAILURE(g.SendResultAt(kHl7T0 + 30 + sentAt[k], k + 1));
        arrivals.push_back(clock.Wall());
    }
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == std::size(sentAt); }));
    EXPECT_NE(bed.Bed().GetStatus().text.find("12.0 s of results laid over those recorded before"), std::string::npos)
        << bed.Bed().GetStatus().text;
    g.Finish();
    for (const char* name : {"ECG_II", "PLETH"}) {
        SCOPED_TRACE(name);
        const auto waves = bed.Waves(name);
        ASSERT_EQ(waves.size(), std::size(sentAt));
        for (size_t k = 0; k < waves.size(); ++k) {
            SCOPED_TRACE(k);
            const double end = waves[k].time + double(waves[k].samples.size()) / waves[k].rate;
            EXPECT_NEAR(end, arrivals[k], 0.5) << "a result ends at its arrival";
            EXPECT_NEAR(waves[k].time, arrivals[k] - 30, 0.5) << "a result starts at its arrival - 30 s";
            const double sent = name == std::string("PLETH") ? 3750 : 7500 + int((k + 1) % 3) - 1;
            EXPECT_EQ(double(waves[k].samples.size()), sent) << "samples lost";
            if (k > 0 && k != kEarly) {
                EXPECT_LE(waves[k - 1].time + double(waves[k - 1].samples.size()) / waves[k - 1].rate,
                          waves[k].time + 1.0 / waves[k].rate)
                    << "results overlap";
            }
        }
    }
}

// Results that arrive together are a backlog the gateway held. With no
// result after them, the last one is live: it covers its 30 s before its
// arrival (or continues the chain when within the rhythm's tolerance of
// it); those before it continue the chain where they fit before it, and
// where they do not, end at its start, over the results recorded before
// (said). Every sample is kept. Times in seconds after the first result was
// sent; the second of each pair 0.2 to 0.46 s after the first, each result
// answered before the next goes out.
TEST(NihonKohdenHl7Gateway, ResultsThatArriveTogetherArePlacedBackToBack)
{
    const struct Case {
        const char* what;
        std::vector<double> sentAt;
        std::vector<double> start;  // where each result's waves start
        bool said;
    } cases[] = {
        {"two at 90 s, on the chain", {0, 30, 90, 90.46, 120, 150}, {-30, 0, 30, 60, 90, 120}, false},
        {"three at 200 s, after a long outage", {0, 30, 200, 200.3, 200.6}, {-30, 0, 30, 60, 170.6}, false},
        {"two at 75 s, the first lying over the result before", {0, 30, 75, 75.2}, {-30, 0, 15.2, 45.2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.sentAt.size();
        SteppedGateway g({"--results", std::to_string(n)});
        ASSERT_TRUE(g.Connect());
        [[maybe_unused]] auto& clock = g.clock;
        [[maybe_unused]] auto& peer = g.peer;
        [[maybe_unused]] auto& bed = g.bed;
        [[maybe_unused]] auto& d = g.d;
        const double t0 = kHl7T0 + 30;
        for (size_t k = 0; k < n; ++k)
            ASSERT_NO_FATAL_FAILURE(g.SendResultAt(t0 + c.sentAt[k], k + 1));
        // Placed once no result followed the last one in time to tell.
        clock.Advance(kHl7Wait30);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == n; }));
        // The driver says what it laid over after it placed the waves: a
        // placement that is said is waited for, not read at the waves' arrival.
        const auto said = [&] { return bed.Bed().GetStatus().text.find("HL7GW:") != std::string::npos; };
        if (c.said)
            EXPECT_TRUE(DeviceBed::WaitUntil(said)) << bed.Bed().GetStatus().text;
        else
            EXPECT_FALSE(said()) << bed.Bed().GetStatus().text;
        g.Finish();
        for (const char* name : {"ECG_II", "PLETH"}) {
            SCOPED_TRACE(name);
            const auto waves = bed.Waves(name);
            ASSERT_EQ(waves.size(), n);
            for (size_t k = 0; k < n; ++k) {
                SCOPED_TRACE(k);
                const double rate = waves[k].rate;
                // 30 s of samples, a sample more or less as the gateway's
                // blocks drift (and each as long as its samples).
                const double sent = name == std::string("PLETH") ? 3750 : 7500 + int((k + 1) % 3) - 1;
                EXPECT_EQ(double(waves[k].samples.size()), sent) << "samples lost";
                EXPECT_NEAR(waves[k].time, t0 + c.start[k], 4.0 / rate);
            }
        }
    }
}

// A gateway that closes its main connection 40 s after its first result
// (10 s after its second): the recorder connects again at once, not after
// the no-data time-out nor the watchdog's next pass, orders anew, and the
// results sent after it are recorded whole, on the chain of those before.
TEST(NihonKohdenHl7Gateway, AGatewayThatClosesItsConnectionIsConnectedAgainAtOnce)
{
    constexpr int kPassMs = 40000;  // the watchdog's next pass comes after the waits below end
    LogCapture log;
    SteppedGateway g({"--results", "4"});
    ASSERT_TRUE(g.Connect(kPassMs));
    [[maybe_unused]] auto& clock = g.clock;
    [[maybe_unused]] auto& peer = g.peer;
    [[maybe_unused]] auto& bed = g.bed;
    [[maybe_unused]] auto& d = g.d;
    const double t0 = kHl7T0 + 30;
    int k = 0;
    auto result = [&](double sentAt) {
        clock.Advance(t0 + sentAt - clock.Wall());
        peer.SendLine("next");
        ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(++k)));
        // The first waits for the second, which shows it on the rhythm.
        if (k > 1)
            ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == size_t(k); }));
    };
    result(0);
    result(30);
    clock.Advance(t0 + 40 - clock.Wall());
    ASSERT_TRUE(g.Reconnected()) << "connected again at once";
    EXPECT_TRUE(log.Contains("HL7GW: the connection ended; opening it again"));
    result(60);
    result(90);
    const PeerResult r = peer.Finish();
    EXPECT_EQ(Hl7Lines(r, "BAD"), 0u);
    EXPECT_EQ(Hl7Lines(r, "QUERY ok"), 2u);
    for (const char* name : {"ECG_II", "PLETH"}) {
        SCOPED_TRACE(name);
        const auto waves = bed.Waves(name);
        ASSERT_EQ(waves.size(), 4u);
        for (size_t i = 0; i < waves.size(); ++i) {
            EXPECT_NEAR(waves[i].time, t0 - 30 + 30.0 * double(i), 0.02) << i;
            const size_t sent = name == std::string("PLETH") ? 3750 : 7500 + (i + 1) % 3 - 1;
            EXPECT_EQ(waves[i].samples.size(), sent) << i;
        }
    }
}

// A gateway ends its connection while a result (12 s late, off the chain)
// waits for the next one, and the device is removed before it is opened
// again: before any reopen, and after a reopen that found the gateway gone.
// The result is recorded whole at that last close, at its arrival less its
// length; none is logged as lost.
TEST(NihonKohdenHl7Gateway, AResultHeldOverALostConnectionIsRecordedWhenTheDeviceIsRemoved)
{
    for (const bool reopenFailed : {false, true}) {
        SCOPED_TRACE(reopenFailed ? "removed after a failed reopen" : "removed before a reopen");
        LogCapture log;
        SteppedGateway g({"--results", "4"});
        ASSERT_TRUE(g.Connect());
        const double a = kHl7T0 + 60;
        ASSERT_NO_FATAL_FAILURE(g.SendResultAt(a - 30, 1));
        ASSERT_NO_FATAL_FAILURE(g.SendResultAt(a, 2));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return g.bed.Waves("PLETH").size() == 2; }));
        ASSERT_NO_FATAL_FAILURE(g.SendResultAt(a + 42, 3));
        g.peer.SendLine("close");
        ASSERT_TRUE(g.peer.WaitFor("CLOSED"));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return g.d->IsConnectionLost(); }));
        g.d->Disconnect();  // as the watchdog closes a connection the gateway ended
        EXPECT_EQ(g.bed.Waves("PLETH").size(), 2u) << "kept for the results after the reconnect";
        if (reopenFailed) {
            EXPECT_EQ(Hl7Lines(g.peer.Finish(), "BAD"), 0u);
            EXPECT_FALSE(g.d->Connect());
        }
        g.bed.Bed().RemoveDevice(g.d);
        for (const char* name : {"ECG_II", "PLETH"}) {
            SCOPED_TRACE(name);
            const auto waves = g.bed.Waves(name);
            ASSERT_EQ(waves.size(), 3u) << "the held result was lost";
            EXPECT_NEAR(waves[2].time, a + 12, 0.01);
            EXPECT_EQ(waves[2].samples.size(), name == std::string("PLETH") ? 3750u : 7499u) << "samples lost";
        }
        EXPECT_FALSE(log.Contains("not recorded"));
    }
}

// A gateway whose results come every 30 s goes down after the one ending
// at A and, up again, sends the results it held back to back, then its
// next live result on its rhythm. The held results continue the chain from
// A, each at the end of the one before, wherever they fit before the live
// result (which then follows them exactly); where they do not, the last of
// them ends at the live result's start and the others before it, over the
// results recorded before, said on the status line. A gateway that closes
// again while results are held has them wait for its next result after the
// reconnect. Every result keeps every sample. Times in seconds after A.
TEST(NihonKohdenHl7Gateway, ABacklogAfterAReconnectContinuesTheChain)
{
    constexpr int kPassMs = 40000;  // the watchdog's next pass comes after the waits below end
    const struct Case {
        const char* what;
        double closeAt;
        // When, and how many results back to back (none: the gateway
        // closes the connection again).
        std::vector<std::pair<double, int>> sends;
        std::vector<double> start;  // each result after the outage: where its waves start
        bool said;
    } cases[] = {
        {"down 20 s, one held", 23.1, {{43.1, 1}, {60, 1}}, {0, 30}, false},
        {"down 45 s, two held", 22.3, {{67.3, 2}, {90, 1}}, {0, 30, 60}, false},
        {"down 200 s, seven held", 27, {{227, 7}, {240, 1}}, {0, 30, 60, 90, 120, 150, 180, 210}, false},
        {"down 230 s, eight held", 26.1, {{256.1, 8}, {270, 1}}, {0, 30, 60, 90, 120, 150, 180, 210, 240}, false},
        {"up again on the rhythm", 10, {{60, 2}, {90, 1}}, {0, 30, 60}, false},
        {"nothing held: the first after it is live", 10, {{90, 1}, {120, 1}}, {60, 90}, false},
        {"nothing held, live ones 26 s apart", 10, {{94, 1}, {120, 1}}, {64, 94}, false},
        {"one of two held: a hole before the live one", 22.3, {{67.3, 1}, {90, 1}}, {0, 60}, false},
        {"two held, sent 5.7 s apart", 22.3, {{67.3, 1}, {73, 1}, {90, 1}}, {0, 30, 60}, false},
        {"closed again while two are held", 22.3, {{67.3, 2}, {70, 0}, {90, 1}}, {0, 30, 60}, false},
        {"more held than fit: they end where the live one begins", 23.1, {{50, 2}, {65, 1}}, {-25, 5, 35}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int total = 2;
        for (const auto& [at, count] : c.sends)
            total += count;
        ASSERT_EQ(size_t(total - 2), c.start.size());
        LogCapture log;
        SteppedGateway g({"--results", std::to_string(total)});
        ASSERT_TRUE(g.Connect(kPassMs));
        [[maybe_unused]] auto& clock = g.clock;
        [[maybe_unused]] auto& peer = g.peer;
        [[maybe_unused]] auto& bed = g.bed;
        [[maybe_unused]] auto& d = g.d;
        // Two results on the rhythm make the chain, the second ending at A.
        const double a = kHl7T0 + 60;
        int k = 0;
        for (double at : {a - 30, a})
            ASSERT_NO_FATAL_FAILURE(g.SendResultAt(at, size_t(++k)));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == 2; }));
        clock.Advance(a + c.closeAt - clock.Wall());
        ASSERT_TRUE(g.Reconnected());
        for (const auto& [at, count] : c.sends) {
            clock.Advance(a + at - clock.Wall());
            if (count == 0)
                ASSERT_TRUE(g.Reconnected());
            for (int i = 0; i < count; ++i) {
                peer.SendLine("next");
                ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(++k)));
            }
        }
        // Placed once no result followed the last one in time to tell.
        clock.Advance(kHl7Wait30);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == size_t(total); }));
        g.Finish();
        for (const char* name : {"ECG_II", "PLETH"}) {
            SCOPED_TRACE(name);
            const auto waves = bed.Waves(name);
            ASSERT_EQ(waves.size(), size_t(total));
            for (size_t i = 0; i < c.start.size(); ++i) {
                SCOPED_TRACE(i);
                const size_t r = i + 2;  // result r + 1 of the gateway
                const double sent = name == std::string("PLETH") ? 3750 : 7500 + int((r + 1) % 3) - 1;
                // Each as long as its samples: the chain drifts with them.
                EXPECT_NEAR(waves[r].time, a + c.start[i], 0.05);
                EXPECT_EQ(double(waves[r].samples.size()), sent) << "samples lost";
            }
        }
        const bool said = bed.Bed().GetStatus().text.find("HL7GW:") != std::string::npos;
        EXPECT_EQ(said, c.said) << bed.Bed().GetStatus().text;
        EXPECT_EQ(log.Contains("2 results the gateway held placed to end where the result after them begins; 25.0 s "
                               "of results laid over those recorded before, every sample kept"),
                  c.said);
    }
}

// A gateway that sends a result again after its answer (here an AE: its
// pleth holds no MFER data), three times, 1.6 s apart: each copy is answered
// as the first was and none is recorded; the result after it follows the
// chain, 30 s after the one before.
TEST(NihonKohdenHl7Gateway, AResultSentAgainIsAnsweredAndRecordedOnce)
{
    SteppedGateway g({"--results", "3", "--fault", "repeat", "--fault-at", "2"});
    ASSERT_TRUE(g.Connect());
    [[maybe_unused]] auto& clock = g.clock;
    [[maybe_unused]] auto& peer = g.peer;
    [[maybe_unused]] auto& bed = g.bed;
    [[maybe_unused]] auto& d = g.d;
    std::vector<double> arrivals;
    for (int k = 1; k <= 3; ++k) {
        clock.Advance(kHl7T0 + 30.0 * k - clock.Wall());
        arrivals.push_back(clock.Wall());
        peer.SendLine("next");
        ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(k)));
        if (k != 2)
            continue;
        EXPECT_EQ(peer.Matched(), "ACK CTL2 AE 1 wave not taken");
        for (int again = 0; again < 3; ++again) {
            clock.Advance(1.6);
            peer.SendLine("again");
            ASSERT_TRUE(peer.WaitFor("AGAIN 2"));
            ASSERT_TRUE(peer.WaitFor("ACK CTL2"));
            EXPECT_EQ(peer.Matched(), "ACK CTL2 AE 1 wave not taken") << "answered as the first time";
        }
    }
    clock.Advance(kHl7Wait30);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == 2; }));
    bed.Disconnect(d);
    EXPECT_EQ(Hl7Lines(peer.Finish(), "BAD"), 0u);
    const auto ecg = bed.Waves("ECG_II");
    ASSERT_EQ(ecg.size(), 3u) << "the result sent again recorded once";
    // Each as long as its samples (a sample more or less than 30 s).
    for (size_t k = 0; k < ecg.size(); ++k)
        EXPECT_NEAR(ecg[k].time, arrivals[k] - 30, 0.01) << k;
    const auto pleth = bed.Waves("PLETH");
    EXPECT_NEAR(pleth[1].time, arrivals[2] - 30, 0.01);
}

// A monitor set to record its ECG at 500 Hz: the gateway's waves come at
// that rate, and the ECG track takes it; every sample is kept.
TEST(NihonKohdenHl7Gateway, KeepsAnEcgAtTheRateItArrivesWith)
{
    DeviceBed bed;
    PlaySteppedResults(bed, {"--ecg-rate", "500"}, 2);
    const auto ecg = bed.Waves("ECG_II");
    ASSERT_EQ(ecg.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ecg[k].rate, 500);
        ASSERT_EQ(ecg[k].samples.size(), 15000 + ((k + 1) % 3) - 1);
        for (size_t i = 0; i < ecg[k].samples.size(); ++i)
            ASSERT_NEAR(ecg[k].samples[i] * 1e6, double(int(i % 250) - 100), 1e-3) << i;
    }
    EXPECT_EQ(bed.FindTrack("ECG_II")->srate, 500);
    EXPECT_EQ(bed.Waves("PLETH")[1].rate, 125);
}

// A gateway whose results are 10 s long, one of them 6 s late and the next
// on time: each result covers its own 10 s, the late one waits for the next
// and goes on the chain back to back, and every sample is kept.
TEST(NihonKohdenHl7Gateway, TenSecondResultsCoverTheirOwnLength)
{
    const double sentAt[] = {0, 10, 20, 36, 40, 50};
    SteppedGateway g({"--results", std::to_string(std::size(sentAt)), "--seconds", "10"});
    ASSERT_TRUE(g.Connect());
    const double t0 = kHl7T0 + 30;
    for (size_t k = 0; k < std::size(sentAt); ++k)
        ASSERT_NO_FATAL_FAILURE(g.SendResultAt(t0 + sentAt[k], k + 1));
    g.clock.Advance(NIHONKOHDEN_HL7GW::HeldWaitSec(10 + 1));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return g.bed.Waves("PLETH").size() == std::size(sentAt); }));
    g.Finish();
    for (const char* name : {"ECG_II", "PLETH"}) {
        SCOPED_TRACE(name);
        const auto waves = g.bed.Waves(name);
        ASSERT_EQ(waves.size(), std::size(sentAt));
        for (size_t k = 0; k < waves.size(); ++k) {
            const double sent = name == std::string("PLETH") ? 1250 : 2500 + int((k + 1) % 3) - 1;
            EXPECT_EQ(double(waves[k].samples.size()), sent) << k;
            EXPECT_NEAR(waves[k].time, t0 - 10 + 10.0 * double(k), 0.05) << k;
        }
    }
}

// The computer's clock steps between two results: the chain of 30-s results
// is re-based at the step, so that every result after it is stamped by the
// clock it comes in by (30 s before its arrival), none ahead of it and none
// lost. A step back within the rhythm's tolerance keeps the chain: the
// results after it stay that far after the clock's place, none laid over
// the one before; one farther back lays the results after it before those
// recorded before it. The step is logged once with its size.
TEST(NihonKohdenHl7Gateway, ClockStepsReBaseTheChainOfResults)
{
    struct Case {
        double step;
        double chainSec;  // how far the results from the step on lie after the clock's place
    } cases[] = {{-60, 0}, {-3600, 0}, {-2, 2}, {60, 0}, {3600, 0}};
    constexpr int kResults = 4, kStepBefore = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        LogCapture log;
        SteppedGateway g({"--results", std::to_string(kResults)});
        ASSERT_TRUE(g.Connect());
        [[maybe_unused]] auto& clock = g.clock;
        [[maybe_unused]] auto& peer = g.peer;
        [[maybe_unused]] auto& bed = g.bed;
        [[maybe_unused]] auto& d = g.d;
        std::vector<double> expected;  // each result's start by the clock it came in by
        for (int k = 1; k <= kResults; ++k) {
            if (k == kStepBefore)
                clock.SetWall(clock.Wall() + c.step);
            // 30 s after the one before; the first waits for the second.
            clock.Advance(30);
            expected.push_back(clock.Wall() - 30 + (k >= kStepBefore ? c.chainSec : 0));
            peer.SendLine("next");
            ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(k)));
            if (k > 1)
                ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == size_t(k); }));
        }
        bed.Disconnect(d);
        peer.Finish();
        std::sort(expected.begin(), expected.end());
        for (const char* name : {"ECG_II", "PLETH"}) {
            SCOPED_TRACE(name);
            const auto waves = bed.Waves(name);
            ASSERT_EQ(waves.size(), size_t(kResults));
            size_t samples = 0;
            for (size_t k = 0; k < waves.size(); ++k) {
                EXPECT_NEAR(waves[k].time, expected[k], 0.02) << k;
                samples += waves[k].samples.size();
            }
            // Every sample: 30 s a result, a sample more or less as the
            // gateway's blocks drift.
            const double rate = waves[0].rate;
            EXPECT_NEAR(double(samples), kResults * 30 * rate, 2) << "samples lost";
        }
        char size[32];
        std::snprintf(size, sizeof size, "stepped %s %.3f s", c.step < 0 ? "back" : "ahead", std::fabs(c.step));
        EXPECT_EQ(log.Count(size), 1u) << "the step logged once with its size";
    }
}

// The layouts a gateway may give its results: set ids restarting in each
// OBR group, all 1, a group of numerics before the waves, the pleth before
// the ECG. Set ids and order place nothing: each wave goes where its
// identifier says, every sample kept, and each result is acknowledged as
// taken (AA).
TEST(NihonKohdenHl7Gateway, ObservationsArePlacedWhateverTheirSetIds)
{
    for (const char* layout : {"groups", "ones", "numerics-first", "pleth-first"}) {
        SCOPED_TRACE(layout);
        DeviceBed bed;
        PlaySteppedResults(bed, {"--layout", layout}, 2);
        const auto ecg = bed.Waves("ECG_II");
        const auto pleth = bed.Waves("PLETH");
        ASSERT_EQ(ecg.size(), 2u);
        ASSERT_EQ(pleth.size(), 2u);
        for (size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_DOUBLE_EQ(ecg[k].time - ecg[0].time, 30.0 * double(k));
            EXPECT_DOUBLE_EQ(pleth[k].time, ecg[k].time);
            EXPECT_EQ(ecg[k].rate, 250);
            ASSERT_EQ(ecg[k].samples.size(), 7500 + ((k + 1) % 3) - 1);
            for (size_t i = 0; i < ecg[k].samples.size(); ++i)
                ASSERT_NEAR(ecg[k].samples[i] * 1e6, double(int(i % 250) - 100), 1e-3) << i;
            EXPECT_EQ(pleth[k].rate, 125);
            ASSERT_EQ(pleth[k].samples.size(), 3750u);
            for (size_t i = 0; i < pleth[k].samples.size(); ++i)
                ASSERT_NEAR(pleth[k].samples[i], float(i % 125) * 0.01f, 1e-4) << i;
        }
    }
}

// Damaged input from the gateway: each result that arrives whole is still
// acknowledged and recorded; a result whose wave could not be taken is
// answered with an application error that says so (AE), never as taken.
TEST(NihonKohdenHl7Gateway, DamagedCutAndFloodedMessages)
{
    const struct {
        const char* fault;
        size_t ecgBlocks;  // of three results
    } cases[] = {
        {"corrupt", 3},  // result 2's ECG is no MFER; the ACK-type message before it brings one
        {"cut", 3},      // result 2 arrives in pieces, its wave data shorter than announced
        {"flood", 3},    // 5 MiB without an FS before result 2: dropped
        {"garbage", 3},
        // Half of another result, its end lost, run into result 2: result 2
        // alone is acknowledged, its ECG stays ECG and PLETH stays PLETH.
        {"glued", 3},
        {"burst", 3},  // random bytes without an end, run into result 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // On the gateway's rhythm, so that each result is placed whole.
        FakeClock clock(kHl7T0);
        LogCapture log;
        DevicePeer peer = Hl7Gateway({"--results", "3", "--step", "--fault", c.fault});
        DeviceBed bed;
        DEVICE* d = bed.Create("Nihon Kohden : HL7GW");
        d->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(d));
        for (int k = 1; k <= 3; ++k) {
            clock.Advance(30);
            peer.SendLine("next");
            ASSERT_TRUE(peer.WaitFor("ACK CTL" + std::to_string(k), 30000));
        }
        clock.Advance(kHl7Wait30);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == 3; }));
        bed.Disconnect(d);
        const PeerResult r = peer.Finish();
        EXPECT_EQ(Hl7Lines(r, "BAD"), 0u);  // also: the message that was no result got no acknowledgement
        const bool corrupt = std::string(c.fault) == "corrupt";
        EXPECT_EQ(Hl7Lines(r, "ACK CTL2 AE 1 wave not taken"), corrupt ? 1u : 0u);
        EXPECT_EQ(Hl7Lines(r, "ACK CTL1 AE") + Hl7Lines(r, "ACK CTL3 AE"), 0u);
        const auto ecg = bed.Waves("ECG_II");
        EXPECT_EQ(ecg.size(), c.ecgBlocks);
        for (const auto& block : ecg)
            ASSERT_NEAR(block.samples[250 + 7] * 1e6, 7 - 100, 1e-3);  // microvolts
        for (const auto& block : bed.Waves("PLETH")) {
            ASSERT_EQ(block.rate, 125);
            ASSERT_FLOAT_EQ(block.samples.at(7), 0.07f);
        }
        if (std::string(c.fault) == "flood")
            EXPECT_TRUE(log.Contains("dropped"));
    }
}

// A gateway that falls silent: the watchdog closes the driver after its
// no-data time-out and opens it again; the query and the order go out anew
// and the results that follow are recorded.
TEST(NihonKohdenHl7Gateway, WatchdogReopensASilentGateway)
{
    FakeClock clock(kHl7T0);
    DevicePeer peer = Hl7Gateway({"--results", "2", "--step", "--fault", "silent", "--fault-at", "2"});
    DeviceBed bed;
    DEVICE* d = bed.Create("Nihon Kohden : HL7GW");
    d->port = peer.Endpoint();
    bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(peer.WaitFor("ORDER 12345"));
    peer.SendLine("next");
    ASSERT_TRUE(peer.WaitFor("ACK CTL1"));
    // silent for longer than its time-out: closed; the first result, which
    // waited for a second one, is recorded by then
    EXPECT_TRUE(bed.WatchdogCloses(d, [&](double s) { clock.Advance(s); }));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == 1; }));
    bed.Bed().WatchdogPass();  // and opened again
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(peer.WaitFor("QUERY ok"));
    peer.SendLine("talk");
    ASSERT_TRUE(peer.WaitFor("ORDER 12345"));
    peer.SendLine("next");
    ASSERT_TRUE(peer.WaitFor("ACK CTL2"));
    // The first result after an open, off the chain, may be one the gateway
    // held: it is placed once no other followed it in time to tell.
    clock.Advance(kHl7Wait30);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("PLETH").size() == 2; }));
    bed.Disconnect(d);
    const PeerResult r = peer.Finish();
    EXPECT_EQ(Hl7Lines(r, "QUERY ok"), 2u);
    EXPECT_EQ(Hl7Lines(r, "BAD"), 0u);
}

// Nothing listens on the gateway's query port: no query, no order, but the
// results the gateway sends anyway are acknowledged and recorded.
TEST(NihonKohdenHl7Gateway, WithoutTheQueryPortResultsStillCount)
{
    LogCapture log;
    DevicePeer peer = Hl7Gateway({"--no-query", "--results", "2", "--period", "0.2"});
    DeviceBed bed;
    DEVICE* d = bed.Create("Nihon Kohden : HL7GW");
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("ACK CTL2"));
    EXPECT_TRUE(log.Contains("no patient query", 20000));
    EXPECT_EQ(bed.Bed().GetPatientId(), "UNSET");
    // Two results 0.2 s apart wait for a third to tell where they go; the
    // close places them.
    bed.Disconnect(d);
    EXPECT_EQ(bed.Waves("ECG_II").size(), 2u);
    EXPECT_EQ(Hl7Lines(peer.Finish(), "BAD"), 0u);
}

// The IntelliVue driver's protocol pieces, fed bytes directly: the frame
// check sequence and framing both ways, the list codecs, the session
// messages and requests byte for byte, the decoding of poll replies into the
// bed's records (labels, numerics and their rules, waves, patient id, time
// stamps) and the poll cycle's choice of requests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/Display.h"
#include "core/Track.h"
#include "drivers/monitors/Intellivue.h"
#include "monitor_messages.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

// The driver with its frames kept instead of written.
struct IvCaptured : Fed<Intellivue> {
    std::vector<IvBytes> sent;
    void Transmit(const IvBytes& frame) override { sent.push_back(frame); }
    // The messages of the frames sent (unescaped, without header and FCS).
    std::vector<IvBytes> Messages() const
    {
        std::vector<IvBytes> out;
        for (const IvBytes& f : sent) {
            IvBytes body;
            for (size_t i = 1; i + 1 < f.size(); ++i)
                body.push_back(f[i] == 0x7D ? uint8_t(f[++i] ^ 0x20) : f[i]);
            out.emplace_back(body.begin() + 4, body.end() - 2);
        }
        return out;
    }
};

class IntellivueFed : public testing::Test {
protected:
    FakeClock clock;
    DeviceBed bed;
    IvCaptured* d = static_cast<IvCaptured*>(bed.Add(new IvCaptured));

    void Feed(const IvBytes& message) { d->Feed(Intellivue::Frame(message)); }
};

}  // namespace

TEST(IntellivueCodec, FrameCheckSequenceAndFraming)
{
    EXPECT_EQ(Fcs16("123456789"), 0x906E);
    // The MDS create result for invoke id 1, byte for byte.
    EXPECT_EQ(Intellivue::Frame(Intellivue::MdsCreateResult(1)),
              IvHex("C0 11 01 00 1C E1 00 00 02 00 02 00 14 00 01 00 01 00 0E 00 21 00 00 00 00 00 48 47 00 0D 06 00 "
                    "00 29 0E C1"));
    EXPECT_TRUE(Intellivue::Frame({}).empty());
    // A length byte of 0x7D, and check bytes that need escaping, go escaped.
    const IvBytes long125(125, 0x01);
    const IvBytes f = Intellivue::Frame(long125);
    EXPECT_EQ(IvBytes(f.begin(), f.begin() + 6), IvHex("C0 11 01 00 7D 5D"));
    for (size_t i = 1; i + 1 < f.size(); ++i)
        EXPECT_TRUE(f[i] != 0xC0 && f[i] != 0xC1) << i;
    bool sawEscapedCheck = false;
    for (uint8_t first = 0; first < 200 && !sawEscapedCheck; ++first) {
        const IvBytes g = Intellivue::Frame({first});
        sawEscapedCheck = g.size() > 9;  // one of the two check bytes escaped
    }
    EXPECT_TRUE(sawEscapedCheck);

    const IvBytes& a = Intellivue::AssociationRequest();
    ASSERT_EQ(a.size(), 238u);
    EXPECT_EQ(IvBytes(a.begin(), a.begin() + 20), IvHex("0D EC 05 08 13 01 00 16 01 02 80 00 14 02 00 02 C1 DC 31 80"));
    EXPECT_EQ(IvBytes(a.begin() + 146, a.begin() + 154), IvHex("01 02 81 48 80 00 00 00"));
    EXPECT_EQ(IvBytes(a.begin() + 186, a.begin() + 222),
              IvHex("00 00 00 00 00 00 02 BC 00 00 02 BC FF FF FF FF 60 00 00 00 00 01 00 0C F0 01 00 08 88 00 00 00 "
                    "00 00 00 00"));
    EXPECT_EQ(IvBytes(a.begin() + 222, a.end()), IvBytes(16, 0));
}

TEST(IntellivueCodec, AttributeModificationAndTextIdLists)
{
    using AL = Intellivue::AttributeList;
    using ML = Intellivue::ModificationList;
    const ByteReader period(IvHex("00 04 00 49"));
    EXPECT_EQ(AL().Encode(), IvHex("00 00 00 00"));
    EXPECT_EQ(AL().TotalLength(), 4);
    EXPECT_EQ((AL{{0xF13E, period}}.Encode()), IvHex("00 01 00 08 F1 3E 00 04 00 04 00 49"));
    const ML m{{0xF13E, period}};
    EXPECT_EQ(m.Encode(), IvHex("00 01 00 0A 00 00 F1 3E 00 04 00 04 00 49"));
    EXPECT_EQ(m.TotalLength(), 14);
    const AL ordered{
        {0x0950, ByteReader(IvHex("01"))}, {0x0924, ByteReader(IvHex("02"))}, {0x096E, ByteReader(IvHex("03"))}};
    EXPECT_EQ(ordered.Encode(), IvHex("00 03 00 0F 09 24 00 01 02 09 50 00 01 01 09 6E 00 01 03"));
    const AL twice{{0x0924, ByteReader(IvHex("01"))}, {0x0924, ByteReader(IvHex("02"))}};
    EXPECT_EQ(twice.Encode(), IvHex("00 01 00 05 09 24 00 01 01"));
    EXPECT_EQ(Intellivue::TextIdList({0x00020102, 0x00024BB4}).Encode(), IvHex("00 02 00 08 00 02 01 02 00 02 4B B4"));

    struct DecodeCase {
        const char* what;
        const char* hex;
        bool ok;
        size_t items;
        uint8_t first0924;  // first value byte under 0x0924, 0 when absent
    } cases[] = {
        {"good", "00 02 00 0A 09 24 00 01 05 09 50 00 01 06", true, 2, 5},
        {"declared length differs", "00 02 00 0B 09 24 00 01 05 09 50 00 01 06", false, 2, 5},
        {"repeated id: the second value", "00 02 00 0A 09 24 00 01 05 09 24 00 01 06", false, 1, 6},
        {"empty value", "00 01 00 04 09 24 00 00", false, 0, 0},
        {"ends inside an item", "00 02 00 0A 09 24 00 01 05 09 50 00 02 06", false, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AL list;
        ByteReader r(IvHex(c.hex));
        EXPECT_EQ(list.Decode(r), c.ok);
        EXPECT_EQ(list.items.size(), c.items);
        const auto it = list.items.find(0x0924);
        EXPECT_EQ(it == list.items.end() ? 0 : it->second.Bytes()[0], c.first0924);
    }
    Intellivue::TextIdList ids({7});
    ByteReader r(IvHex("00 01 00 08 00 02 01 02"));
    EXPECT_TRUE(ids.Decode(r));  // the id already held counts too
    EXPECT_EQ(ids.ids, (std::vector<uint32_t>{7, 0x00020102}));
}

TEST(IntellivueCodec, FloatTypeSamplesAndScale)
{
    struct {
        uint32_t code;
        float value;  // NaN: no value
    } floats[] = {
        {0x00800002, NAN},        {0x007FFFFF, NAN},      {0x00800000, NAN},    {IvFloat(1234, -2), 12.34f},
        {0x007FFFFE, 8388606.0f}, {0x00800001, -8388607}, {IvFloat(-6), -6.0f}, {IvFloat(5, 2), 500.0f},
    };
    for (const auto& f : floats) {
        const float v = Intellivue::DecodeFloat(f.code);
        if (std::isnan(f.value))
            EXPECT_TRUE(std::isnan(v)) << std::hex << f.code;
        else
            EXPECT_FLOAT_EQ(v, f.value) << std::hex << f.code;
    }
    Intellivue::SampleObservation obs;
    ByteReader five(IvHex("01 02 00 00 00 05 00 01 00 02 03 FF"));
    ASSERT_TRUE(Intellivue::ParseSaObsValue(five, obs));
    EXPECT_EQ(obs.samples, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(five.Position(), 11u);
    ByteReader empty(IvHex("01 02 00 00 00 00 00 01"));
    EXPECT_FALSE(Intellivue::ParseSaObsValue(empty, obs));
    ByteReader shortRun(IvHex("01 02 00 00 00 08 00 01"));
    EXPECT_FALSE(Intellivue::ParseSaObsValue(shortRun, obs));

    double offset = 0, gain = 0;
    Intellivue::ScaleFromRange(-40.96, 40.955, 0, 16383, &offset, &gain);
    EXPECT_NEAR(gain, 0.005, 1e-12);
    EXPECT_DOUBLE_EQ(offset, -40.96);
}

TEST(IntellivueCodec, TypesAndSettings)
{
    DeviceBed bed;
    auto* iv = dynamic_cast<Intellivue*>(bed.Create("Philips : Intellivue"));
    auto* vl = dynamic_cast<Intellivue*>(bed.Create("Philips : VueLink"));
    ASSERT_TRUE(iv && vl);
    EXPECT_FALSE(iv->vueLink);
    EXPECT_TRUE(vl->vueLink);
    EXPECT_EQ(vl->model, "VueLink");
    EXPECT_EQ(iv->baudRate, 115200u);
    std::vector<int> pages;
    iv->GetSettingPages(pages);
    EXPECT_EQ(pages, (std::vector<int>{Serial::kPortPage, kIntellivueWaveSettingPage}));

    iv->LoadSettings({{"port", "COM3"}, {"wavs", "5,,7"}});
    EXPECT_EQ(iv->chosenWaves, (std::vector<uint32_t>{5, 0, 7}));
    iv->LoadSettings({{"port", "COM3"}, {"wavs", "5,x12,99999999999"}});
    EXPECT_EQ(iv->chosenWaves, (std::vector<uint32_t>{5, 0, 7}));
    EXPECT_EQ(iv->SaveSettings().at("wavs"), "5,0,7");
    // A hand-edited list cannot grow the wave request without bound.
    std::string many;
    for (int i = 1; i <= 5000; ++i)
        many += std::to_string(i) + ",";
    vl->LoadSettings({{"wavs", many}});
    EXPECT_LE(vl->chosenWaves.size(), 64u);

    // The waves differ between the two in scaling only.
    TRACK* resp = iv->FindTrack("RESP");
    TRACK* respVl = vl->FindTrack("RESP");
    ASSERT_TRUE(resp && respVl);
    EXPECT_NE(resp->gain, respVl->gain);
}

TEST_F(IntellivueFed, FramesInTheReceiveStream)
{
    // An abort (0x19) asks for the association again; the check bytes are
    // verified, and a frame that fails them or its length is dropped.
    const IvBytes abort = Intellivue::Frame({0x19});
    ASSERT_EQ(abort.size(), 9u);
    d->Feed(IvBytes(abort.begin(), abort.begin() + 4));  // a frame may come in pieces
    d->Feed(IvBytes(abort.begin() + 4, abort.end()));
    ASSERT_EQ(d->sent.size(), 1u);
    EXPECT_EQ(d->Messages()[0], Intellivue::AssociationRequest());
    d->sent.clear();
    LogCapture log;
    d->Feed(IvHex("C0 11 01 00 01 19 00 00 C1"));        // wrong check bytes
    d->Feed(IvHex("C0 11 01 00 02 19 D4 F6 C1"));        // length mismatch
    d->Feed(IvHex("C0 11 01 00 19 C1 C0 01 02 03 C1"));  // six or fewer bytes
    EXPECT_TRUE(d->sent.empty());
    EXPECT_GE(d->BadFrames(), 3u);
    EXPECT_TRUE(log.Contains("frames with a bad check sequence dropped"));

    // 7D E0 is 0xC0 inside a message; 7D C1 throws the frame away and the
    // next byte still arrives unescaped (^ 0x20).
    IvBytes withC0 = Intellivue::Frame({0x19, 0xC0});
    d->Feed(withC0);
    EXPECT_EQ(d->sent.size(), 1u);
    d->sent.clear();
    IvBytes spoiled = IvHex("C0 AA 7D C1 31");  // 0x31 ^ 0x20 = 0x11 starts the frame anew
    spoiled.insert(spoiled.end(), abort.begin() + 2, abort.end());
    d->Feed(spoiled);
    EXPECT_EQ(d->sent.size(), 1u);
    d->sent.clear();
    // A frame longer than the bound is dropped; the next one counts.
    d->Feed(
        IvCat({IvHex("C0"), IvBytes(Intellivue::kMaxFrameBytes + 10, 0x42), IvHex("C1"), Intellivue::Frame({0x19})}));
    EXPECT_EQ(d->sent.size(), 1u);
}

TEST_F(IntellivueFed, SessionAnswersTheMdsCreateAndPollsInTurn)
{
    // The monitor's MDS create event report (invoke 1) is answered with the
    // fixed result and arms the poll cycle; other event reports are not.
    const IvBytes report = IvHex("E1 00 00 02 00 01 00 18 00 01 00 01 00 12 00 21 00 00 00 00 00 00 10 00 0D 06 00 04 "
                                 "00 00 00 00");
    IvBytes other = report;
    other[24] = 0x0D;
    other[25] = 0x03;
    Feed(other);
    EXPECT_TRUE(d->sent.empty());
    EXPECT_EQ(d->LastRequestTime(), 0);
    Feed(report);
    ASSERT_EQ(d->sent.size(), 1u);
    EXPECT_EQ(d->sent[0], Intellivue::Frame(Intellivue::MdsCreateResult(1)));
    EXPECT_DOUBLE_EQ(d->LastRequestTime(), clock.Steady() - 1);
    d->sent.clear();

    // No wave chosen: no SET; the wave poll (invoke 2, poll 1), then the
    // numeric poll byte for byte (invoke 3, poll 2).
    const double now = clock.Steady();
    d->RunCycleStep(now);
    d->RunCycleStep(now);
    ASSERT_EQ(d->sent.size(), 2u);
    EXPECT_EQ(d->Messages()[0],
              IvHex("E1 00 00 02 00 01 00 28 00 02 00 07 00 22 00 21 00 00 00 00 00 00 00 00 F1 3B 00 14 00 01 00 01 "
                    "00 09 08 03 00 01 00 08 F1 3E 00 04 00 04 00 49"));
    EXPECT_EQ(d->sent[1], IvHex("C0 11 01 00 30 E1 00 00 02 00 01 00 28 00 03 00 07 00 22 00 21 00 00 00 00 00 00 00 "
                                "00 F1 3B 00 14 00 02 00 01 00 06 08 03 00 01 00 08 F1 3E 00 04 00 04 00 49 F5 17 C1"));
    d->sent.clear();

    // Step 2, sub-step 0: labels were needed (from construction): one label poll.
    d->RunCycleStep(now);
    ASSERT_EQ(d->sent.size(), 1u);
    EXPECT_EQ(d->Messages()[0], IvHex("E1 00 00 02 00 01 00 1C 00 04 00 07 00 16 00 21 00 00 00 00 00 00 00 00 0C 16 "
                                      "00 08 00 03 00 01 00 06 08 10"));
    EXPECT_FALSE(d->LabelsNeeded());
    d->sent.clear();
    // The next cycle: step 2 is sub-step 1, demographics while the patient
    // id is unset.
    d->RunCycleStep(now);
    d->RunCycleStep(now);
    d->RunCycleStep(now);
    ASSERT_EQ(d->sent.size(), 3u);
    const IvBytes demographics = d->Messages()[2];
    EXPECT_EQ(IvBytes(demographics.end() - 6, demographics.end()), IvHex("00 01 00 2A 08 07"));
    d->sent.clear();
    // Sub-step 2 is idle; sub-step 0 sends nothing while labels are known.
    for (int i = 0; i < 6; ++i)
        d->RunCycleStep(now);
    EXPECT_EQ(d->sent.size(), 4u);
}

TEST_F(IntellivueFed, DemographicsOnlyWhenSomethingIsMissing)
{
    struct {
        const char* what;
        bool patientSet;
        double spo2Age, stAge;  // seconds; < 0: never
        bool asked;
    } cases[] = {
        {"all present", true, 5, 5, false}, {"patient unset", false, 5, 5, true}, {"SpO2 30 s old", true, 30, 5, true},
        {"ST 30 s old", true, 5, 30, true}, {"no ST ever", true, 5, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IvCaptured iv;
        bed.Bed().SetPatientId(c.patientSet ? "P1" : "UNSET");
        iv.bed = &bed.Bed();
        const double now = 5000;
        iv.SetLastSeen(Intellivue::kSpo2, now - c.spo2Age);
        iv.SetLastSeen(Intellivue::kStII, c.stAge < 0 ? 0 : now - c.stAge);
        for (int i = 0; i < 6; ++i)  // up to the second cycle's step 2
            iv.RunCycleStep(now);
        const auto m = iv.Messages();
        const bool asked = !m.empty() && m.back().size() >= 6 && m.back()[m.back().size() - 3] == 0x2A;
        EXPECT_EQ(asked, c.asked);
        iv.bed = nullptr;
    }
}

TEST_F(IntellivueFed, WavePriorityListFollowsTheChoiceAndWhatTheMonitorMeasures)
{
    const double now = 8000;
    d->LoadSettings({{"wavs", "131330,150452"}});  // ECG II, PLETH
    d->SetLastSeen(Intellivue::kSpo2, now - 10);
    d->SetLastSeen(Intellivue::kStI, now - 10);
    d->SetLastSeen(Intellivue::kArt, now - 10);
    d->SetLastSeen(Intellivue::kCvp, now - 70);  // stale
    d->SetLastSeen(Intellivue::kPipCmh2o, now - 1);
    EXPECT_EQ(d->WavePriorityList(now),
              (std::vector<uint32_t>{0x00020102, 0x00024BB4, 0x00020101, 0x00024A10, 0x000250F0, 0x000250D4}));
    d->SendWavePriorityList(now);
    ASSERT_EQ(d->sent.size(), 1u);
    EXPECT_EQ(d->Messages()[0],
              IvHex("E1 00 00 02 00 01 00 36 00 02 00 05 00 30 00 21 00 00 00 00 00 00 00 00 00 01 00 22 00 00 F2 3A "
                    "00 1C 00 06 00 18 00 02 01 02 00 02 4B B4 00 02 01 01 00 02 4A 10 00 02 50 F0 00 02 50 D4"));

    // A chosen 0x0100 (all leads) suppresses the automatic lead.
    IvCaptured all;
    all.LoadSettings({{"wavs", "131328"}});
    all.SetLastSeen(Intellivue::kStII, now - 1);
    EXPECT_EQ(all.WavePriorityList(now), (std::vector<uint32_t>{0x00020100}));
    // With no chosen wave nothing is sent, whatever is fresh; the wave
    // poll still follows.
    IvCaptured none;
    none.SetLastSeen(Intellivue::kSpo2, now - 1);
    none.RunCycleStep(now);
    ASSERT_EQ(none.sent.size(), 1u);
    EXPECT_EQ(none.Messages()[0][25], 0x3B);
}

TEST_F(IntellivueFed, NumericsBecomeRecordsUnderTheirLabels)
{
    const double t0 = clock.Wall();
    // An unlabelled handle: its physio id names it, labels are asked for.
    d->SetLastSeen(Intellivue::kSpo2, 0);
    Feed(IvPollReply(0x1000, {IvObservation(0x10, IvAttrs({{0x0950, IvNumeric(0x4BB8, 0x0220, IvFloat(97))}}))}));
    EXPECT_EQ(bed.NumberValues("PLETH_SAT_O2"), std::vector<float>{97});
    EXPECT_TRUE(d->LabelsNeeded());
    EXPECT_DOUBLE_EQ(d->LastSeen(Intellivue::kSpo2), clock.Steady());
    EXPECT_DOUBLE_EQ(bed.Numbers("PLETH_SAT_O2")[0].time, t0);

    // A value with its label on the wire after it: the label comes first. A
    // reply 8000 units later is stamped 1 s later.
    Feed(IvPollReply(
        0x1000 + 8000,
        {IvObservation(0x11, IvAttrs({{0x0950, IvNumeric(0, 0x0AA0, IvFloat(72))}, {0x0924, IvHex("00 02 41 82")}}))},
        true));
    ASSERT_EQ(bed.Numbers("ECG_HR").size(), 1u);
    EXPECT_DOUBLE_EQ(bed.Numbers("ECG_HR")[0].time, t0 + 1);
    EXPECT_EQ(d->HandleLabel(0x11), 0x00024182u);

    // No-value codes post nothing; compound rules drop implausible pressures.
    Feed(IvPollReply(0x1000 + 16000,
                     {IvObservation(0x12, IvAttrs({{0x0950, IvNumeric(0x4822, 0x0AA0, 0x007FFFFF)}})),
                      IvObservation(0x13, IvAttrs({{0x094B, IvCompound({IvNumeric(0x4A47, 0x0F20, IvFloat(71)),
                                                                        IvNumeric(0x4A47, 0x0F20, IvFloat(12)),
                                                                        IvNumeric(0x4A13, 0x0F20, IvFloat(-6)),
                                                                        IvNumeric(0x4A13, 0x0F20, IvFloat(85)),
                                                                        IvNumeric(0x580B, 0x0F20, IvFloat(-6))})}}))}));
    EXPECT_TRUE(bed.Numbers("PLETH_HR").empty());
    EXPECT_EQ(bed.NumberValues("CVP_MEAN"), std::vector<float>{12});
    EXPECT_EQ(bed.NumberValues("ART_MEAN"), std::vector<float>{85});
    EXPECT_EQ(bed.NumberValues("ICP_MEAN"), std::vector<float>{-6});
    EXPECT_NE(d->LastSeen(Intellivue::kCvp), 0);
    EXPECT_NE(d->LastSeen(Intellivue::kIcp), 0);

    // An ST lead clears the other two.
    d->SetLastSeen(Intellivue::kStI, 5);
    d->SetLastSeen(Intellivue::kStIII, 5);
    Feed(IvPollReply(
        0x1000 + 24000,
        {IvObservation(0x14, IvAttrs({{0x094B, IvCompound({IvNumeric(0x0302, 0x0512, IvFloat(-12, -2))})}}))}));
    EXPECT_FLOAT_EQ(bed.NumberValues("ST_II").at(0), -0.12f);
    EXPECT_EQ(d->LastSeen(Intellivue::kStI), 0);
    EXPECT_EQ(d->LastSeen(Intellivue::kStIII), 0);
    EXPECT_NE(d->LastSeen(Intellivue::kStII), 0);

    // A clock jump of an hour sets a new reference at the current time.
    clock.Advance(100);
    Feed(IvPollReply(0x1000 + 28800000,
                     {IvObservation(0x10, IvAttrs({{0x0950, IvNumeric(0x4BB8, 0x0220, IvFloat(96))}}))}));
    EXPECT_DOUBLE_EQ(bed.Numbers("PLETH_SAT_O2").back().time, clock.Wall());

    // A repeated attribute id ends the reply: nothing of it is posted.
    const size_t before = bed.Numbers("PLETH_SAT_O2").size();
    Feed(IvPollReply(0x1000 + 28808000,
                     {IvObservation(0x10, IvAttrs({{0x0950, IvNumeric(0x4BB8, 0x0220, IvFloat(95))},
                                                   {0x0950, IvNumeric(0x4BB8, 0x0220, IvFloat(94))}}))}));
    EXPECT_EQ(bed.Numbers("PLETH_SAT_O2").size(), before);
    // A reply whose context list does not end the message is dropped.
    IvBytes longer = IvPollReply(0x1000 + 28816000,
                                 {IvObservation(0x10, IvAttrs({{0x0950, IvNumeric(0x4BB8, 0x0220, IvFloat(93))}}))});
    longer.push_back(0);
    longer[7] = uint8_t(longer[7] + 1);    // the data-message length
    longer[13] = uint8_t(longer[13] + 1);  // the result's length
    longer[23] = uint8_t(longer[23] + 1);  // the action's length
    Feed(longer);
    EXPECT_EQ(bed.Numbers("PLETH_SAT_O2").size(), before);
}

// The computer's clock steps while the monitor's own time runs on: a step
// ahead, or back a minute or an hour, re-bases the reference at the step, so
// that each reply is stamped by the clock it comes in by (and never an hour
// ahead of it for as long as the session lasts).
TEST_F(IntellivueFed, ClockStepsReBaseTheMonitorsTime)
{
    int value = 90;
    auto poll = [&](uint32_t relative) {
        ++value;
        Feed(IvPollReply(relative,
                         {IvObservation(0x10, IvAttrs({{0x0950, IvNumeric(0x4BB8, 0x0220, IvFloat(value))}}))}));
        for (const auto& n : bed.Numbers("PLETH_SAT_O2"))
            if (n.value == float(value))
                return n.time;
        return 0.0;
    };
    EXPECT_DOUBLE_EQ(poll(0x1000), clock.Wall());
    uint32_t relative = 0x1000;
    for (double step : {-60.0, -3600.0, 60.0}) {
        SCOPED_TRACE(step);
        clock.SetWall(clock.Wall() + step);
        clock.Advance(1);
        relative += 8000;  // a second of the monitor's time
        EXPECT_NEAR(poll(relative), clock.Wall(), 1e-6);
    }
}

TEST_F(IntellivueFed, WavesGoToTheTrackTheirCodeAndSizeName)
{
    struct {
        uint16_t code;
        size_t samples;
        const char* track;  // "" for none
    } cases[] = {
        {0x0102, 64, "ECG_II_WAV"}, {0x0102, 128, "ECG_II"}, {0x0164, 64, "ECG_ES_WAV"}, {0x0164, 128, ""},
        {0x0101, 64, "ECG_I_WAV"},  {0x0108, 128, "ECG_V6"}, {0x0166, 64, "ECG_AI_WAV"}, {0x4BB4, 32, "PLETH"},
        {0x4A14, 32, "ABP"},        {0x5808, 32, "ICP"},     {0x592C, 32, "EEG"},        {0x5000, 32, "RESP_WAV"},
        {0x5000, 16, "RESP"},       {0x5000, 20, ""},        {0x50AC, 16, "CO2"},        {0x50F0, 32, "AWP_WAV"},
        {0x50D4, 16, "FLOW"},       {0x1234, 32, ""},
    };
    for (const auto& c : cases) {
        TRACK* t = d->WaveTrackFor(c.code, c.samples);
        EXPECT_EQ(t ? t->name : std::string(), c.track) << std::hex << c.code << " " << std::dec << c.samples;
    }

    // A block ends at the reply's time and spans 0.256 s; raw counts are
    // scaled (ECG: 0.005 mV a count from -40.96 mV), 0xFFFF is a gap. A
    // sample array without physio id takes its handle's label.
    std::vector<uint16_t> ecg(64, 8192);
    ecg[1] = 0xFFFF;
    Feed(IvPollReply(
        0x2000,
        {IvObservation(0x20, IvAttrs({{0x096E, IvSamples(0x0102, ecg)}})),
         IvObservation(
             0x21, IvAttrs({{0x0924, IvHex("00 02 4B B4")}, {0x096E, IvSamples(0, std::vector<uint16_t>(32, 4095))}})),
         IvObservation(0x22, IvAttrs({{0x0967, IvCompound({IvSamples(0x5000, std::vector<uint16_t>(16, 0)),
                                                           IvSamples(0, std::vector<uint16_t>(16, 0))})}}))},
        true));
    const auto blocks = bed.Waves("ECG_II_WAV");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NEAR(blocks[0].time, clock.Wall() - 0.256, 1e-6);
    EXPECT_EQ(blocks[0].rate, 250);
    ASSERT_EQ(blocks[0].samples.size(), 64u);
    EXPECT_NEAR(blocks[0].samples[0], 0.0, 1e-3);
    EXPECT_TRUE(std::isnan(blocks[0].samples[1]));
    ASSERT_EQ(bed.Samples("PLETH").size(), 32u);
    EXPECT_NEAR(bed.Samples("PLETH")[0], 100.0, 1e-3);
    ASSERT_EQ(bed.Samples("RESP").size(), 16u);  // the compound's second array has no label
}

TEST_F(IntellivueFed, PatientIdIsCleanedAndNeverEmptied)
{
    auto patient = [&](const std::u16string& text, uint16_t declared = 0) {
        IvBytes v;
        IvPut16(v, declared ? declared : uint32_t(text.size() * 2));
        for (char16_t c : text)
            IvPut16(v, c);
        Feed(IvPollReply(0x3000, {IvObservation(0x30, IvAttrs({{0x095A, v}}))}));
        return bed.Bed().GetPatientId();
    };
    EXPECT_EQ(patient(std::u16string(u"AB\0\0", 4)), "AB");
    // Control characters go; blanks at both ends go.
    EXPECT_EQ(patient(u"  Kim\x01\x1B Lee\t "), "Kim Lee");
    // An empty id leaves the bed's id.
    EXPECT_EQ(patient(std::u16string(u"\0\0", 2)), "Kim Lee");
    EXPECT_EQ(patient(u"   "), "Kim Lee");
    // At most 64 bytes, never half a character.
    EXPECT_EQ(patient(std::u16string(100, u'x')), std::string(64, 'x'));
    std::string umlauts;
    for (int i = 0; i < 31; ++i)
        umlauts += "\xc3\xab";
    EXPECT_EQ(patient(u"x" + std::u16string(40, u'\u00eb')), "x" + umlauts);
    // A declared length beyond the value reads what is there.
    EXPECT_EQ(patient(u"QR", 200), "QR");
}

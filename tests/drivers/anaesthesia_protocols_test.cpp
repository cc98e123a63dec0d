// The anaesthesia-machine and ventilator protocols (Datex-Ohmeda, Servo-i and
// Flow-i, Medibus), bytes in and records out, on a fake clock: the
// protocols' own example bytes and checksums, fields without numbers, and
// damaged frames.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "drivers/anaesthesia/Datex.h"
#include "drivers/anaesthesia/Drager.h"
#include "drivers/anaesthesia/Servo.h"
#include "machine_frames.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

using namespace medra::test;
using medra::test::machine::DatexRecord;

namespace {

constexpr double kAnaesT0 = 1700000000.0;

std::vector<float> AnaesValues(const DeviceBed& bed, const std::string& track)
{
    std::vector<float> out;
    for (const auto& v : bed.Numbers(track))
        out.push_back(v.value);
    return out;
}

std::vector<std::string> AnaesTexts(const DeviceBed& bed, const std::string& track)
{
    std::vector<std::string> out;
    for (const auto& v : bed.Texts(track))
        out.push_back(v.text);
    return out;
}

// The record as the machine sends it: checksum and CR after it.
void FeedDatex(Datex& d, const std::string& record)
{
    const std::string line = DatexLine(':', record.substr(1));
    d.CutFrames(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

void FeedServo(Servo& s, const std::vector<int>& bytes)
{
    for (int b : bytes)
        s.TakeByte(static_cast<uint8_t>(b));
}

void FeedMedibus(Drager& d, const std::string& bytes)
{
    for (char c : bytes)
        d.TakeByte(static_cast<uint8_t>(c));
}

// n realtime sets of two curves (CO2 69, AWP 2).
void MedibusSets(Drager& d, int n)
{
    for (int i = 0; i < n; ++i)
        FeedMedibus(d, "\xD3\x85\x81\x82\x80");
}

}  // namespace

// ---- Datex-Ohmeda ----

TEST(Datex, ChecksumsOfTheProtocolsExamples)
{
    EXPECT_EQ(DatexChecksum(0x1B, "VTD"), 0x77);
    EXPECT_EQ(DatexChecksum(0x1B, "VTO12"), 0x09);
    EXPECT_EQ(DatexChecksum(':', "VTY"), 0x43);
    EXPECT_EQ(DatexLine(0x1B, "VTD"), std::string("\x1B\x56\x54\x44\x77\x0D"));
    EXPECT_EQ(DatexLine(':', "VTY"), std::string("\x3A\x56\x54\x59\x43\x0D"));
    // A sum of 0 modulo 128 gives 0x80, never 0.
    EXPECT_EQ(DatexChecksum(0x00, std::string(1, '\x80')), 0x80);
    EXPECT_TRUE(DatexChecksumOk("\x1BVTD\x77"));
    EXPECT_FALSE(DatexChecksumOk("\x1BVTD\x78"));
}

TEST(Datex, FieldsHoldNumbersOrNothing)
{
    const std::string r = ":VTd 012-05 --- 7a  x";
    EXPECT_EQ(DatexField(r, 4, 4, 1), 12.0f);          // " 012"
    EXPECT_EQ(DatexField(r, 3, 8, 10), -0.5f);         // "-05"
    EXPECT_EQ(DatexField(r, 3, 12, 1), std::nullopt);  // "---": no value, not 0
    EXPECT_EQ(DatexField(r, 2, 16, 1), 7.0f);          // leading digits of "7a"
    EXPECT_EQ(DatexField(r, 2, 18, 1), std::nullopt);  // blanks
    EXPECT_EQ(DatexField(r, 4, 20, 1), std::nullopt);  // beyond the record
    EXPECT_EQ(DatexDigit(":6", 1), 6);
    EXPECT_EQ(DatexDigit(":x", 1), std::nullopt);
    EXPECT_EQ(DatexSample(":ABC", 1), 0xABC);
    EXPECT_EQ(DatexSample(":A-C", 1), std::nullopt);
}

TEST(Datex, VentilationAndGasRecords)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* d = static_cast<Datex*>(bed.Add(new Datex));
    const auto fields = std::vector<std::pair<size_t, std::string>>{
        {4, "0500"},  {8, "0720"}, {68, "---"},  {80, "740"},  {93, "012"}, {96, "050"},  {102, "020"},
        {105, "018"}, {108, "6"},  {109, "030"}, {112, "025"}, {115, "6"},  {205, "0050"}};
    FeedDatex(*d, DatexRecord("VTd", 208, fields));
    EXPECT_EQ(AnaesValues(bed, "TV_EXP"), std::vector<float>{500});
    EXPECT_EQ(AnaesValues(bed, "MV_EXP"), std::vector<float>{7.2f});
    EXPECT_TRUE(AnaesValues(bed, "PEEP_E").empty());
    EXPECT_EQ(AnaesValues(bed, "PAMB"), std::vector<float>{740});
    EXPECT_EQ(AnaesValues(bed, "FICO2"), std::vector<float>{1.2f});
    EXPECT_FLOAT_EQ(AnaesValues(bed, "FICO2_MMHG").at(0), 8.88f);
    EXPECT_FLOAT_EQ(AnaesValues(bed, "ETCO2_MMHG").at(0), 37.0f);
    EXPECT_EQ(d->Ambient(), 740.0f);
    // Two agents of one name: agent 1 only.
    EXPECT_EQ(AnaesTexts(bed, "AGENT1_NAME"), std::vector<std::string>{"Sevoflurane"});
    EXPECT_EQ(AnaesValues(bed, "FI_AGENT1"), std::vector<float>{2.0f});
    EXPECT_EQ(AnaesValues(bed, "ET_AGENT1"), std::vector<float>{1.8f});
    EXPECT_TRUE(AnaesTexts(bed, "AGENT2_NAME").empty());
    EXPECT_EQ(AnaesValues(bed, "IE_RATIO"), std::vector<float>{0.5f});
    EXPECT_EQ(bed.Numbers("TV_EXP").at(0).time, kAnaesT0);

    // The same fields in a "VTu" record: no mmHg values, the ambient pressure stays.
    DeviceBed bed2;
    auto* u = static_cast<Datex*>(bed2.Add(new Datex));
    auto fieldsU = fields;
    fieldsU[10] = {112, "000"};  // agent 2 without end-tidal value
    fieldsU[11] = {115, "1"};
    fieldsU.push_back({205, "012"});
    fieldsU.push_back({208, "024"});
    fieldsU.push_back({211, "050"});
    FeedDatex(*u, DatexRecord("VTu", 213, fieldsU));
    EXPECT_EQ(AnaesValues(bed2, "FICO2"), std::vector<float>{1.2f});
    EXPECT_TRUE(AnaesValues(bed2, "FICO2_MMHG").empty());
    EXPECT_TRUE(AnaesValues(bed2, "ETCO2_MMHG").empty());
    EXPECT_EQ(u->Ambient(), 760.0f);
    EXPECT_TRUE(AnaesTexts(bed2, "AGENT2_NAME").empty());
    EXPECT_EQ(AnaesValues(bed2, "IE_RATIO_I"), std::vector<float>{1.2f});
    EXPECT_EQ(AnaesValues(bed2, "IE_RATIO_E"), std::vector<float>{2.4f});
    EXPECT_EQ(AnaesValues(bed2, "IE_RATIO"), std::vector<float>{0.5f});

    // Agent codes 3 and 4 have no name: nothing is posted.
    DeviceBed bed3;
    auto* c = static_cast<Datex*>(bed3.Add(new Datex));
    FeedDatex(
        *c, DatexRecord("VTd", 120, {{102, "020"}, {105, "018"}, {108, "3"}, {109, "020"}, {112, "018"}, {115, "4"}}));
    EXPECT_TRUE(AnaesValues(bed3, "ET_AGENT1").empty());
    EXPECT_TRUE(AnaesValues(bed3, "ET_AGENT2").empty());
}

TEST(Datex, SettingsRecords)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* d = static_cast<Datex*>(bed.Add(new Datex));
    // "VTq" with SET_FIO2 "000": no SET_FIO2; mode 'b' at 46.
    FeedDatex(
        *d, DatexRecord(
                "VTq", 61,
                {{4, "0500"}, {8, "012"}, {11, "0020"}, {17, "05"}, {46, "b"}, {47, "020"}, {50, "000"}, {59, "040"}}));
    EXPECT_EQ(AnaesValues(bed, "SET_TV"), std::vector<float>{500});
    EXPECT_EQ(AnaesValues(bed, "SET_IE"), std::vector<float>{2});
    EXPECT_EQ(AnaesValues(bed, "SET_PEEP"), std::vector<float>{5});
    EXPECT_EQ(AnaesTexts(bed, "SET_MODE"), std::vector<std::string>{"Pressure"});
    EXPECT_EQ(AnaesValues(bed, "SET_BIAS_FLOW"), std::vector<float>{2});
    EXPECT_TRUE(AnaesValues(bed, "SET_FIO2").empty());
    EXPECT_EQ(AnaesValues(bed, "SET_PMAX"), std::vector<float>{40});
    // "VTQ" of 44 characters: no mode.
    FeedDatex(*d, DatexRecord("VTQ", 43, {{4, "0450"}}));
    EXPECT_EQ(AnaesTexts(bed, "SET_MODE").size(), 1u);
    // "VTv": SET_TV only above 0, the I:E parts, mode 'v' at 48.
    FeedDatex(*d, DatexRecord("VTv", 63, {{4, "0000"}, {11, "010"}, {14, "020"}, {48, "v"}, {52, "045"}}));
    EXPECT_EQ(AnaesValues(bed, "SET_TV"), (std::vector<float>{500, 450}));
    EXPECT_EQ(AnaesValues(bed, "SET_IE_I"), std::vector<float>{1});
    EXPECT_EQ(AnaesValues(bed, "SET_IE_E"), std::vector<float>{2});
    EXPECT_EQ(AnaesTexts(bed, "SET_MODE").back(), "Volume");
    EXPECT_EQ(AnaesValues(bed, "SET_FIO2"), std::vector<float>{45});
}

TEST(Datex, ThreeWaveRecordsMakeOneBlockPerChannel)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* d = static_cast<Datex*>(bed.Add(new Datex));
    std::string wave = ":VTw";
    for (int channel = 0; channel < 4; ++channel)
        for (int i = 0; i < 10; ++i) {
            char s[4];
            std::snprintf(s, sizeof s, "%03X", 0x200 * (channel + 1) + i);
            wave += s;
        }
    FeedDatex(*d, wave);
    FeedDatex(*d, wave);
    EXPECT_TRUE(bed.Waves("AWP").empty());
    FeedDatex(*d, wave);
    for (const char* name : {"AWP", "Flow", "Volume", "CO2"}) {
        const auto w = bed.Waves(name);
        ASSERT_EQ(w.size(), 1u) << name;
        EXPECT_EQ(w[0].samples.size(), 30u);
        EXPECT_DOUBLE_EQ(w[0].time, kAnaesT0 - 1.2);
    }
    // Channel order P F V C: AWP 0x200 -> 0.0 cmH2O, CO2 0x800 -> (2048 - 512) * 35 / 3072.
    EXPECT_FLOAT_EQ(bed.Waves("AWP")[0].samples[0], 0x200 * 5.0f / 128 - 20);
    EXPECT_FLOAT_EQ(bed.Waves("CO2")[0].samples[0], (0x800 - 512) * 35.0f / 3072);
    // The next block continues the clock; after a 10 s gap it starts anew.
    clock.Advance(1.2);
    for (int i = 0; i < 3; ++i)
        FeedDatex(*d, wave);
    EXPECT_DOUBLE_EQ(bed.Waves("AWP")[1].time, kAnaesT0);
    clock.Advance(10);
    for (int i = 0; i < 3; ++i)
        FeedDatex(*d, wave);
    EXPECT_DOUBLE_EQ(bed.Waves("AWP")[2].time, kAnaesT0 + 11.2 - 1.2);
}

TEST(Datex, DamagedRecordsAreDroppedAndCounted)
{
    FakeClock clock(kAnaesT0);
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Datex*>(bed.Add(new Datex));
    std::string line = DatexLine(':', DatexRecord("VTD", 30, {{4, "0500"}}).substr(1));
    line[line.size() - 2] ^= 0x01;
    d->CutFrames(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    const std::string shortLine = ":VT\r";
    d->CutFrames(reinterpret_cast<const uint8_t*>(shortLine.data()), shortLine.size());
    EXPECT_TRUE(AnaesValues(bed, "TV_EXP").empty());
    EXPECT_EQ(d->BadChecksums(), 1u);
    EXPECT_TRUE(log.Contains("1 lines with a bad checksum dropped"));
    FeedDatex(*d, DatexRecord("VTD", 30, {{4, "0500"}}));
    EXPECT_EQ(AnaesValues(bed, "TV_EXP"), std::vector<float>{500});
    // A record whose checksum byte is a CR ends at it and is still taken.
    std::string record = DatexRecord("VTD", 30, {{4, "0501"}});
    for (char pad = 'A'; DatexChecksum(':', record.substr(1)) != '\r'; ++pad)
        record[30] = pad;
    FeedDatex(*d, record);
    EXPECT_EQ(AnaesValues(bed, "TV_EXP"), (std::vector<float>{500, 501}));
    EXPECT_EQ(d->BadChecksums(), 1u);
    // A field that is no number under a checksum that holds (two digits with
    // bit 6 set add 128 to the sum): the whole record is dropped and counted.
    FeedDatex(*d, DatexRecord("VTD", 30, {{4, "0t00"}, {12, " q2"}, {18, " 20"}}));
    EXPECT_EQ(AnaesValues(bed, "TV_EXP"), (std::vector<float>{500, 501}));
    EXPECT_TRUE(AnaesValues(bed, "PIP").empty());
    d->Close();
    EXPECT_TRUE(log.Contains("1 records with a field that is no number dropped"));
}

// ---- Servo-i and Flow-i ----

TEST(Servo, CommandsWithTheirChecksums)
{
    EXPECT_EQ(ServoCommand("RCTY", true), "RCTY1C\x04");
    EXPECT_EQ(ServoCommand("RSWV", true), "RSWV00\x04");
    EXPECT_EQ(ServoCommand("RADC", true), "RADC14\x04");
    EXPECT_EQ(ServoCommand("HO", false), "HO\x04");
    Flowi flowi;
    EXPECT_EQ(ServoCommand(ServoChannelCommand("SDADC", flowi.curves), true), "SDADC0000010090125A\x04");
    Servo servo;
    const auto setup = servo.SetupCommands();
    ASSERT_EQ(setup.size(), 12u);
    EXPECT_EQ(setup[0].first, "\x1B");
    EXPECT_EQ(setup[6].first, "SDADB200201202204205206207208209");
    EXPECT_EQ(setup[7].first, "SDADS300301303306307308309310313314315327");
    EXPECT_EQ(setup[8].first, "SDADA");
    EXPECT_EQ(setup[10].first, "SDADC100101");
    EXPECT_EQ(flowi.SetupCommands()[6].first,
              "SDADB100101102103104105106107108110118119121124126127132136137138139140141");
    EXPECT_EQ(flowi.SetupCommands()[7].first, "SDADS");
}

TEST(Servo, CurveRowsOfAbsoluteSamplesAndDeltas)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* s = static_cast<Servo*>(bed.Add(new Servo));
    s->readonly = 1;
    s->ResetLink();
    ASSERT_TRUE(s->InDataMode());
    // 0x80 and an absolute sample for each of the two channels, then deltas.
    FeedServo(*s, {0x80, 0x30, 0x39, 0x80, 0x30, 0x39});
    for (int row = 0; row < 30; ++row)
        FeedServo(*s, {0x02, 0xFE});
    const auto flow = bed.Waves("FLOW");
    ASSERT_EQ(flow.size(), 1u);
    ASSERT_EQ(flow[0].samples.size(), 30u);
    EXPECT_NEAR(flow[0].samples[0], 0x3039 * 0.2713 - 3333, 1e-3);
    EXPECT_NEAR(flow[0].samples[1], (0x3039 + 2) * 0.2713 - 3333, 1e-3);
    const auto awp = bed.Samples("AWP");
    ASSERT_EQ(awp.size(), 30u);
    EXPECT_NEAR(awp[29], (0x3039 - 58) * 0.0651 - 133.3, 1e-3);
    // A block completed now began its 0.48 s ago.
    EXPECT_DOUBLE_EQ(flow[0].time, kAnaesT0 - 0.48);
    // The next block follows it directly while the stream keeps pace, and
    // starts 0.48 s before its completion after a pause of 3 s.
    for (int row = 0; row < 30; ++row)
        FeedServo(*s, {0x01, 0x01});
    EXPECT_DOUBLE_EQ(bed.Waves("FLOW").at(1).time, kAnaesT0);
    clock.Advance(3);
    for (int row = 0; row < 30; ++row)
        FeedServo(*s, {0x01, 0x01});
    EXPECT_DOUBLE_EQ(bed.Waves("FLOW").at(2).time, kAnaesT0 + 3 - 0.48);
    // Curve bytes far faster than the ventilator sends them (noise) never
    // overlap: blocks more than a second ahead of the clock are dropped.
    for (int row = 0; row < 30 * 10; ++row)
        FeedServo(*s, {0x01, 0x01});
    const auto flood = bed.Waves("FLOW");
    EXPECT_LT(flood.size(), 3u + 10u);
    for (size_t k = 1; k < flood.size(); ++k)
        EXPECT_GE(flood[k].time, flood[k - 1].time + 0.48 - 1e-9) << k;
    EXPECT_LT(flood.back().time, kAnaesT0 + 3 + 1);
}

TEST(Servo, CurveBlockCutInsideARowKeepsTheChannels)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* s = static_cast<Servo*>(bed.Add(new Servo));
    s->readonly = 1;
    s->ResetLink();
    FeedServo(*s, {0x80, 0x00, 0x10, 0x80, 0x00, 0x20, 0x00, 0x00, 0x01, 0x7F, 0x00});  // one delta too few
    FeedServo(*s, {0x80, 0x00, 0x10, 0x80, 0x00, 0x20});
    for (int row = 0; row < 29; ++row)
        FeedServo(*s, {0x00, 0x00});
    const auto awp = bed.Samples("AWP");
    ASSERT_EQ(awp.size(), 30u);
    for (float v : awp)
        EXPECT_NEAR(v, 0x20 * 0.0651 - 133.3, 1e-3);
}

TEST(Servo, ValueBlocks)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* f = static_cast<Flowi*>(bed.Add(new Flowi));
    f->readonly = 1;
    f->ResetLink();
    // A "B" block of the 23 Flow-i channels: PIP (the sixth) 0x08FC, MAP
    // 32511, ET_SEVO (the 21st) 20, the rest 0.
    std::vector<int> block = {'B'};
    for (size_t i = 0; i < f->breaths.size(); ++i) {
        int v = i == 5 ? 0x08FC : i == 6 ? 32511 : i == 20 ? 20 : i == 3 ? 650 : 0;
        block.push_back(v >> 8);
        block.push_back(v & 0xFF);
    }
    block.push_back(0x7F);
    block.push_back('B');  // the byte after the end is ignored
    FeedServo(*f, block);
    EXPECT_EQ(AnaesValues(bed, "PIP"), std::vector<float>{30.0f});
    EXPECT_TRUE(AnaesValues(bed, "MAP").empty());
    EXPECT_EQ(AnaesValues(bed, "MV_INSP"), std::vector<float>{6.5f});
    EXPECT_EQ(AnaesValues(bed, "ET_SEVO"), std::vector<float>{2.0f});
    EXPECT_EQ(AnaesValues(bed, "ET_AGENT"), std::vector<float>{2.0f});
    EXPECT_EQ(AnaesTexts(bed, "AGENT_NAME"), std::vector<std::string>{"Sevoflurane"});
    EXPECT_EQ(AnaesValues(bed, "PEEP"), std::vector<float>{-200.0f});  // whatever its sign
    EXPECT_TRUE(AnaesValues(bed, "FI_AGENT").empty());

    // Servo-i: TV_EXP as it stands, PIP times 0.1; a 0x81 hides the next
    // byte; 0xE0 0x11 is standby; the mode channel becomes its number's text.
    DeviceBed bed2;
    auto* s = static_cast<Servo*>(bed2.Add(new Servo));
    s->readonly = 1;
    s->ResetLink();
    std::vector<int> values = {0x81, 'S', 'B', 0, 150, 0x01, 0xC2, 0, 0, 0, 0, 0, 250, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0};
    FeedServo(*s, values);
    EXPECT_EQ(AnaesValues(bed2, "RR"), std::vector<float>{15.0f});
    EXPECT_EQ(AnaesValues(bed2, "TV_EXP"), std::vector<float>{450.0f});
    EXPECT_EQ(AnaesValues(bed2, "PIP"), std::vector<float>{25.0f});
    FeedServo(*s, {0xE0, 0x11, 0x7F, 0x00});
    EXPECT_EQ(AnaesTexts(bed2, "VENT_MODE"), std::vector<std::string>{"STANDBY"});
    std::vector<int> settings = {'S'};
    for (size_t i = 0; i < s->settings.size(); ++i) {
        int v = i == 0 ? 120 : i == 7 ? 20 : 0;
        settings.push_back(v >> 8);
        settings.push_back(v & 0xFF);
    }
    settings.push_back(0x7F);
    settings.push_back(0);
    FeedServo(*s, settings);
    EXPECT_EQ(AnaesValues(bed2, "SET_RR"), std::vector<float>{12.0f});
    EXPECT_EQ(AnaesTexts(bed2, "VENT_MODE").back(), "2");
    settings[2 * 7 + 1] = 359 >> 8;
    settings[2 * 7 + 2] = 359 & 0xFF;
    FeedServo(*s, settings);
    EXPECT_EQ(AnaesTexts(bed2, "VENT_MODE").back(), "35.9");

    // A value block whose end byte does not follow its values directly (a
    // byte too many, or noise that began with 'S') records nothing.
    LogCapture log;
    std::vector<int> longer = settings;
    longer.insert(longer.end() - 2, 0x05);
    FeedServo(*s, longer);
    EXPECT_EQ(AnaesValues(bed2, "SET_RR").size(), 2u);
    EXPECT_TRUE(log.Contains("value blocks without their end byte dropped"));
    FeedServo(*s, settings);
    EXPECT_EQ(AnaesValues(bed2, "SET_RR").size(), 3u);
}

TEST(Servo, TextRepliesAreBounded)
{
    LogCapture log;
    DeviceBed bed;
    auto* s = static_cast<Servo*>(bed.Add(new Servo));
    s->ResetLink();
    ASSERT_FALSE(s->InDataMode());
    for (size_t i = 0; i < Servo::kMaxReplyBytes + 10; ++i)
        s->TakeByte('x');
    EXPECT_TRUE(s->TakeByte(Servo::kEot));
    EXPECT_TRUE(log.Contains("overlong replies dropped"));
    // A reply that begins with "*" ends the processing pass.
    s->TakeByte('*');
    EXPECT_FALSE(s->TakeByte(Servo::kEot));
}

// ---- Medibus ----

TEST(Medibus, FrameFieldsAndChecksums)
{
    EXPECT_EQ(MedibusChecksum("\x1BQ"), "6C");
    EXPECT_EQ(MedibusFrame(Drager::kEsc, 'Q', ""), "\x1BQ6C\r");
    EXPECT_EQ(MedibusFrame(Drager::kSoh, 'T', ""), "\x01T55\r");
    EXPECT_EQ(MedibusHexByte('E', '6'), 0xE6);
    EXPECT_EQ(MedibusHexByte('7', 'x'), 0x07);
    EXPECT_EQ(MedibusValue(" 4.5"), 4.5f);
    EXPECT_EQ(MedibusValue("1 25"), 125.0f);
    EXPECT_EQ(MedibusValue("-0.2"), -0.2f);
    EXPECT_EQ(MedibusValue("    "), std::nullopt);
    EXPECT_EQ(MedibusValue("----"), std::nullopt);
    EXPECT_EQ(MedibusInteger("  FFF", true), 0xFFF);
    EXPECT_EQ(MedibusInteger("  -20", false), -20);
    EXPECT_EQ(MedibusInteger("     ", false), std::nullopt);
}

TEST(Medibus, MeasuredDataSettingsAndConfiguration)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* d = static_cast<Drager*>(bed.Add(new Drager));
    // Measured data: 13 characters make two records; the last one is ignored.
    FeedMedibus(*d, MedibusFrame(Drager::kSoh, '$', "E6 4.57D1 25x") +
                        MedibusFrame(Drager::kSoh, '$', "59 1.855 0.0B2----"));
    EXPECT_EQ(AnaesValues(bed, "ETCO2"), std::vector<float>{4.5f});
    EXPECT_EQ(AnaesValues(bed, "PIP_MBAR"), std::vector<float>{125});
    EXPECT_EQ(AnaesValues(bed, "EXP_SEVO"), std::vector<float>{1.8f});
    EXPECT_EQ(AnaesTexts(bed, "GAS2_AGENT"), std::vector<std::string>{"SEVO"});
    EXPECT_EQ(AnaesValues(bed, "GAS2_EXPIRED"), std::vector<float>{1.8f});
    EXPECT_EQ(AnaesValues(bed, "EXP_ISO"), std::vector<float>{0});
    EXPECT_TRUE(AnaesValues(bed, "VENT_LEAK").empty());
    EXPECT_EQ(bed.Numbers("ETCO2")[0].time, kAnaesT0);
    // Settings: 0x01 at 0.0 records nothing, 0x0B records 0.
    FeedMedibus(*d, MedibusFrame(Drager::kSoh, ')', "01  0.00B  0.040  500"));
    EXPECT_TRUE(AnaesValues(bed, "SET_FIO2").empty());
    EXPECT_EQ(AnaesValues(bed, "SET_PEEP"), std::vector<float>{0});
    EXPECT_EQ(AnaesValues(bed, "SET_TV"), std::vector<float>{500});
    // Realtime configuration: curves 0, 1 and 6 at -20..80 over FFF; curve
    // 2 changes nothing; a raw maximum of 0 is ignored.
    std::string config;
    for (const char* code : {"00", "01", "06", "02"})
        config += std::string(code) + "xxxxxxxx  -20   80FFF";
    config += "01xxxxxxxx    0   10000";
    FeedMedibus(*d, MedibusFrame(Drager::kSoh, 'S', config));
    for (const char* name : {"AWP", "AWF", "CO2"}) {
        TRACK* t = bed.FindTrack(name);
        ASSERT_NE(t, nullptr);
        EXPECT_DOUBLE_EQ(t->gain, 100.0 / 4095) << name;
        EXPECT_DOUBLE_EQ(t->offset, -20) << name;
        EXPECT_EQ(t->srate, 62.5f);
    }
}

TEST(Medibus, RealtimeSetsAndBlocks)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* d = static_cast<Drager*>(bed.Add(new Drager));
    // Sync announcing two curves, halves 5 1 2 0: CO2 69, AWP 2; a further
    // data byte is dropped, and so is everything after a sync without curves.
    FeedMedibus(*d, "\xD3\x85\x81\x82\x80\x85\xD0\x85\x85");
    for (int i = 1; i < 30; ++i)
        FeedMedibus(*d, "\xD3\x85\x81\x82\x80");
    const auto co2 = bed.Waves("CO2");
    ASSERT_EQ(co2.size(), 1u);
    ASSERT_EQ(co2[0].samples.size(), 30u);
    EXPECT_FLOAT_EQ(co2[0].samples[0], 69 * 0.1f);
    EXPECT_FLOAT_EQ(bed.Samples("AWP")[0], 2 * 0.1f - 20);
    EXPECT_TRUE(bed.Waves("AWF").empty());
    EXPECT_DOUBLE_EQ(co2[0].time, kAnaesT0 - 0.48);
    for (int i = 0; i < 30; ++i)
        FeedMedibus(*d, "\xD3\x85\x81\x82\x80");
    EXPECT_DOUBLE_EQ(bed.Waves("CO2").at(1).time, kAnaesT0);
    // Sets far faster than the machine sends them (noise) never overlap:
    // blocks more than 5 s ahead of the clock are dropped.
    for (int i = 0; i < 30 * 20; ++i)
        FeedMedibus(*d, "\xD3\x85\x81\x82\x80");
    const auto flood = bed.Waves("CO2");
    EXPECT_LT(flood.size(), 2u + 20u);
    for (size_t k = 1; k < flood.size(); ++k)
        EXPECT_NEAR(flood[k].time, flood[k - 1].time + 0.48, 1e-9) << k;
    EXPECT_LE(flood.back().time, kAnaesT0 + 5);
    // A realtime set inside a text frame does not disturb the frame.
    const std::string frame = MedibusFrame(Drager::kSoh, '$', "E6 4.5");
    FeedMedibus(*d, frame.substr(0, 4) + "\xD3\x85\x81\x82\x80" + frame.substr(4));
    EXPECT_EQ(AnaesValues(bed, "ETCO2"), std::vector<float>{4.5f});
}

TEST(Medibus, CurveSamplesPendingAtASilenceKeepTheirTime)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* d = static_cast<Drager*>(bed.Add(new Drager));
    const auto sets = [d](int n) { MedibusSets(*d, n); };
    sets(30);
    clock.Advance(0.16);
    sets(10);
    // Still streaming: the ten samples wait for the rest of their block.
    clock.Advance(0.5);
    d->OnProcessTick();
    EXPECT_EQ(bed.Waves("CO2").size(), 1u);
    // Silent for 20 s: they go out after the first block, where they came.
    clock.Advance(19.5);
    d->OnProcessTick();
    clock.Advance(0.16);
    sets(30);
    sets(5);
    d->OnClosing();
    for (const char* track : {"CO2", "AWP"}) {
        SCOPED_TRACE(track);
        const auto blocks = bed.Waves(track);
        ASSERT_EQ(blocks.size(), 4u);
        const size_t sizes[] = {30, 10, 30, 5};
        const double times[] = {kAnaesT0 - 0.48, kAnaesT0, kAnaesT0 + 20.32 - 0.48, kAnaesT0 + 20.32};
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(blocks[k].samples.size(), sizes[k]) << k;
            EXPECT_NEAR(blocks[k].time, times[k], 1e-6) << k;
        }
    }
}

// A backlog read in one burst leaves the curves ahead of the clock; when
// they fall silent and start again soon after, the new stream begins at the
// end of the old one instead of over it, and at its own time once that is
// later.
TEST(Medibus, CurvesAfterASilenceNeverLieOverAStreamAheadOfTheClock)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* d = static_cast<Drager*>(bed.Add(new Drager));
    const auto sets = [d](int n) { MedibusSets(*d, n); };
    sets(4 * 30 + 10);  // blocks to kAnaesT0 + 1.44, ten samples held
    clock.Advance(1.2);
    d->OnProcessTick();  // silent: the ten go out, ending at kAnaesT0 + 1.6
    clock.Advance(0.48);
    sets(30);
    clock.Advance(5);
    d->OnProcessTick();
    sets(30);
    const auto blocks = bed.Waves("CO2");
    ASSERT_EQ(blocks.size(), 7u);
    for (size_t k = 1; k < blocks.size(); ++k)
        EXPECT_GE(blocks[k].time + 1e-9, blocks[k - 1].time + blocks[k - 1].samples.size() / 62.5) << k;
    EXPECT_NEAR(blocks[5].time, kAnaesT0 + 1.6, 1e-6);
    EXPECT_NEAR(blocks[6].time, kAnaesT0 + 1.68 + 5 - 0.48, 1e-6);
}

// The same for a Servo whose link starts anew (the port opened again)
// while its curves ran ahead of the clock: the new stream begins at the end
// of the old one, and at its own time once that is later.
TEST(ServoCurves, ANewLinkNeverLaysCurvesOverAStreamAheadOfTheClock)
{
    FakeClock clock(kAnaesT0);
    DeviceBed bed;
    auto* s = static_cast<Servo*>(bed.Add(new Servo));
    s->readonly = 1;
    const auto link = [s] {
        s->ResetLink();
        FeedServo(*s, {0x80, 0x30, 0x39, 0x80, 0x30, 0x39});
    };
    const auto block = [s] {
        for (int row = 0; row < 30; ++row)
            FeedServo(*s, {0x01, 0x01});
    };
    link();
    for (int k = 0; k < 3; ++k)
        block();  // one burst: the blocks end at kAnaesT0 + 0.96
    clock.Advance(0.2);
    link();
    block();
    clock.Advance(5);
    link();
    block();
    const auto blocks = bed.Waves("FLOW");
    ASSERT_EQ(blocks.size(), 5u);
    for (size_t k = 1; k < blocks.size(); ++k)
        EXPECT_GE(blocks[k].time + 1e-9, blocks[k - 1].time + 0.48) << k;
    EXPECT_NEAR(blocks[3].time, kAnaesT0 + 0.96, 1e-6);
    EXPECT_NEAR(blocks[4].time, kAnaesT0 + 5.2 - 0.48, 1e-6);
}

// The computer's clock steps far back (a minute, an hour) while a Medibus
// machine or a Servo sends curves: the blocks after the step go on at the
// clock, re-based at the step, instead of being dropped as ahead of it until
// the clock passes the blocks from before the step.
TEST(AnaesthesiaCurves, AFarClockStepBackReBasesTheCurves)
{
    for (double step : {-60.0, -3600.0}) {
        for (bool servo : {false, true}) {
            SCOPED_TRACE(std::string(servo ? "Servo" : "Medibus") + ", " + std::to_string(step));
            FakeClock clock(kAnaesT0);
            DeviceBed bed;
            Serial* d = nullptr;
            std::function<void()> block;
            if (servo) {
                auto* s = static_cast<Servo*>(bed.Add(new Servo));
                s->readonly = 1;
                s->ResetLink();
                FeedServo(*s, {0x80, 0x30, 0x39, 0x80, 0x30, 0x39});
                block = [s] {
                    for (int row = 0; row < 30; ++row)
                        FeedServo(*s, {0x01, 0x01});
                };
                d = s;
            } else {
                auto* m = static_cast<Drager*>(bed.Add(new Drager));
                block = [m] {
                    for (int i = 0; i < 30; ++i)
                        FeedMedibus(*m, "\xD3\x85\x81\x82\x80");
                };
                d = m;
            }
            block();
            clock.Advance(0.48);
            block();
            clock.SetWall(clock.Wall() + step);
            clock.Advance(0.48);
            block();
            clock.Advance(0.48);
            block();
            const auto blocks = bed.Waves(servo ? "FLOW" : "CO2");
            ASSERT_EQ(blocks.size(), 4u) << "blocks dropped";
            // In time order: the two after the step first.
            const double times[] = {kAnaesT0 + 0.48 + step, kAnaesT0 + 0.96 + step, kAnaesT0 - 0.48, kAnaesT0};
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(blocks[k].time, times[k], 1e-6) << k;
            ASSERT_NE(d, nullptr);
        }
    }
}

TEST(Medibus, DamagedFramesAreDroppedAndCounted)
{
    FakeClock clock(kAnaesT0);
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Drager*>(bed.Add(new Drager));
    std::string bad = MedibusFrame(Drager::kSoh, '$', "E6 4.5");
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    FeedMedibus(*d, bad);
    FeedMedibus(*d, "\x01$\r");      // no checksum: too short
    FeedMedibus(*d, "\x01$E6 4.5");  // cut: the next frame starts anew
    FeedMedibus(*d, "\x01");
    FeedMedibus(*d, std::string(Drager::kMaxFrameBytes + 5, 'x') + "\r");
    // A value or code that is no number under a checksum that holds drops
    // the whole frame.
    FeedMedibus(*d, MedibusFrame(Drager::kSoh, '$', "E6 4.5DC 0!4"));
    FeedMedibus(*d, MedibusFrame(Drager::kSoh, '$', "E6 4.5xC  14"));
    EXPECT_TRUE(AnaesValues(bed, "ETCO2").empty());
    EXPECT_TRUE(AnaesValues(bed, "RR").empty());
    EXPECT_EQ(d->BadChecksums(), 1u);
    EXPECT_TRUE(log.Contains("1 frames with a bad checksum dropped"));
    // The other kinds wait for the minute to pass or the close.
    EXPECT_EQ(log.Count("dropped"), 1u);
    d->Close();
    EXPECT_TRUE(log.Contains("1 overlong frames dropped"));
    EXPECT_TRUE(log.Contains("1 frames without an end dropped"));
    EXPECT_TRUE(log.Contains("2 frames with a value that is no number dropped"));
    FeedMedibus(*d, MedibusFrame(Drager::kSoh, '$', "E6 4.5"));
    EXPECT_EQ(AnaesValues(bed, "ETCO2"), std::vector<float>{4.5f});
}

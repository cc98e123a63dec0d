// The infusion-pump drivers: their decoders against the devices' own byte
// examples, and each driver in a bed against tests/peers/pump_device.py
// playing the device on a pseudo-terminal, faults included.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/Config.h"
#include "core/Display.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "devices/DeviceCatalogue.h"
#include "drivers/therapy/Agilia.h"
#include "drivers/therapy/BBraun.h"
#include "drivers/therapy/FMS.h"
#include "drivers/therapy/PCBM.h"
#include "drivers/therapy/Pion.h"
#include "drivers/therapy/Primea.h"
#include "pump_frames.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MedraFileValues.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

namespace {

// A status line as the infuser sends it: rate code at offsets 6 to 8, the
// two fluid temperatures after "i" and "v", the segment from "s" to "l" and
// the pressure after "<".
const std::string kFmsLine = "R#    120 T i37.0 v36.5 s 0 0 22.5 23.0 1500 l <150 mmHg";

// Hands back the bed's track after checking that it exists. EXPECT_NE is used because the ASSERT
// macros cannot appear in a function that returns a value, so a missing track is reported but the
// test runs on. Callers read the unit through the result at once, so the name has to be one the
// connected device declares.
TRACK* PumpTrack(DeviceBed& bed, const std::string& name)
{
    TRACK* t = bed.FindTrack(name);
    EXPECT_NE(t, nullptr) << name;
    return t;
}

}  // namespace

// Decodes one well-formed line with the decoder alone, without a port or a bed. The rate code is
// scaled by 2.5, so 120 becomes 300 mL/min. Between "s" and "l" the fields count by position: the
// third and fourth are the ambient temperatures, the fifth is the total volume.
TEST(FmsDriver, DecodesTheFieldsOfAStatusLine)
{
    FmsLineValues v = DecodeFmsLine(kFmsLine);
    EXPECT_EQ(v.flowRate, 300.0f);
    EXPECT_EQ(v.inputTemp, 37.0f);
    EXPECT_EQ(v.outputTemp, 36.5f);
    EXPECT_EQ(v.inputAmbTemp, 22.5f);
    EXPECT_EQ(v.outputAmbTemp, 23.0f);
    EXPECT_EQ(v.totalVolume, 1500.0f);
    EXPECT_EQ(v.pressure, 150.0f);
}

TEST(FmsDriver, FieldsWithoutNumbersAndOddLinesPostNothing)
{
    // Each expected value is an optional, and an empty one means the decoder must leave that field
    // unset. A field that decoded to zero would therefore fail where nothing is expected.
    struct Case {
        const char* what;
        std::string line;
        std::optional<float> rate, inTemp, inAmb, outAmb, total, pressure;
    };
    const std::string pad(40, 'x');
    // The first line is 14 characters plus 25 blanks, 39 in all, and yields nothing although it
    // holds a rate code and "mmHg". In "blank 4 0" the first of the three rate characters is a
    // blank, and 40 * 2.5 gives 100. An unreadable field does not shift the ones after it: with
    // "--" third, 23.0 is still the output ambient temperature. Without a usable "s" segment the
    // pressure is lost too, even though "<150" is there. The word "nan" must not pass as a number.
    const Case cases[] = {
        {"39 characters", std::string("R#    120 mmHg") + std::string(25, ' '), {}, {}, {}, {}, {}, {}},
        {"no mmHg", "R#    120 T i37.0 v36.5 s 0 0 22.5 23.0 1500 l <150 mmH", {}, {}, {}, {}, {}, {}},
        {"blank 4 0", "R#     40 T i 37. v36.5 s 0 0 22.5 23.0 1500 l <150 mmHg", 100.f, 37.f, 22.5f, 23.f, 1500.f,
         150.f},
        {"letters for the rate",
         "R#    abc T i---- v36.5 s 0 0 -- 23.0 1500 l <--- mmHg",
         {},
         {},
         {},
         23.f,
         1500.f,
         {}},
        {"s at position 0", "s#    120 T i37.0 v36.5 x 0 0 22.5 23.0 1500 l <150 mmHg", 300.f, 37.f, {}, {}, {}, {}},
        {"four fields", "R#    120 T i37.0 v36.5 s 0 0 22.5 l <150 mmHg          ", 300.f, 37.f, 22.5f, {}, {}, 150.f},
        {"no <", "R#    120 T i37.0 v36.5 s 0 0 22.5 23.0 1500 l 150 mmHg", 300.f, 37.f, 22.5f, 23.f, 1500.f, {}},
        {"no digits", "R#    120 T i---- vnan  s 0 0 nan -- --- l <--- mmHg", 300.f, {}, {}, {}, {}, {}},
    };
    // Optional compares with optional here, so an empty expectation matches only an unset field.
    for (const auto& c : cases) {
        FmsLineValues v = DecodeFmsLine(c.line);
        EXPECT_EQ(v.flowRate, c.rate) << c.what;
        EXPECT_EQ(v.inputTemp, c.inTemp) << c.what;
        EXPECT_EQ(v.inputAmbTemp, c.inAmb) << c.what;
        EXPECT_EQ(v.outputAmbTemp, c.outAmb) << c.what;
        EXPECT_EQ(v.totalVolume, c.total) << c.what;
        EXPECT_EQ(v.pressure, c.pressure) << c.what;
    }
}

namespace {

// Every FLOW_RATE, TOTAL_VOL and PRESSURE value came from one cycle k of the
// simulator: rate (100+k)*2.5, total 1000+10k, pressure 50+k.
void ExpectFmsCycles(DeviceBed& bed)
{
    auto rates = bed.Numbers("FLOW_RATE");
    auto totals = bed.Numbers("TOTAL_VOL");
    auto pressures = bed.Numbers("PRESSURE");
    // The loop below pairs the three tracks by index, which works only if each accepted line
    // posted a value to all three. ASSERT leaves just this helper when the sizes differ, while the
    // calling test carries on and is marked as failed.
    ASSERT_EQ(rates.size(), totals.size());
    ASSERT_EQ(rates.size(), pressures.size());
    for (size_t i = 0; i < rates.size(); ++i) {
        // The rate gives back the cycle number, and the other two values must agree with it. A
        // rate of 255 gives 255 / 2.5 - 100 = 2, so the total must be 1020 and the pressure 52.
        // Values mixed from two different cycles would break this.
        float k = rates[i].value / 2.5f - 100;
        EXPECT_EQ(k, std::floor(k));
        EXPECT_EQ(totals[i].value, 1000 + 10 * k);
        EXPECT_EQ(pressures[i].value, 50 + k);
    }
    // The temperatures do not change with the cycle, so they can only show a misread field, not a
    // value from the wrong cycle.
    for (auto& n : bed.Numbers("INPUT_TEMP"))
        EXPECT_EQ(n.value, 37.0f);
    for (auto& n : bed.Numbers("OUTPUT_AMB_TEMP"))
        EXPECT_EQ(n.value, 23.0f);
}

// Builds what the driver must send on each connection: the wake-up bytes, then two messages of 11
// bytes. The wake-up count comes from the driver's own constant, so changing it there does not
// break the test, whereas the two messages are spelled out and must match byte for byte.
std::string FmsStartup()
{
    std::string s(FMS::kWakeUpBytes, '\xFF');
    s += Bytes({0x0A, 0x01, 0x19, 0x8B, 0x98, 0x2F, 0x88, 0xD1, 0xC2, 0x78, 0xF6});
    s += Bytes({0x0A, 0x01, 0x19, 0xCF, 0xE3, 0x20, 0x49, 0xDF, 0x62, 0x10, 0x78});
    return s;
}

}  // namespace

TEST(FmsDriver, RecordsTheInfuserOnAPseudoTerminal)
{
    DevicePeer peer = DevicePeer::Simulator("pump_device.py", {"fms", "--period", "0.2"});
    DeviceBed bed;
    auto* fms = static_cast<FMS*>(bed.Create("Belmont : FMS"));
    ASSERT_NE(fms, nullptr);
    // The shorter pause has to be set before Connect, since the start-up sequence is sent on
    // connecting. It only saves test time; the bytes sent stay the same.
    fms->startupPauseMs = 200;
    fms->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(fms));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PRESSURE").size() >= 3; }));
    EXPECT_EQ(PumpTrack(bed, "FLOW_RATE")->unit, "mL/min");
    EXPECT_EQ(PumpTrack(bed, "TOTAL_VOL")->unit, "mL");
    EXPECT_EQ(PumpTrack(bed, "PRESSURE")->unit, "mmHg");
    EXPECT_EQ(PumpTrack(bed, "INPUT_TEMP")->unit, "C");
    EXPECT_EQ(bed.Numbers("INPUT_AMB_TEMP").at(0).value, 22.5f);
    EXPECT_EQ(bed.Numbers("OUTPUT_TEMP").at(0).value, 36.5f);
    ExpectFmsCycles(bed);

    // The watchdog's close and reopen: the start-up sequence goes out again.
    bed.Disconnect(fms);
    // The count is taken while the driver is disconnected, so the two further values waited for
    // below can only come from the second connection.
    size_t before = bed.Numbers("PRESSURE").size();
    ASSERT_TRUE(bed.Connect(fms));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PRESSURE").size() >= before + 2; }));
    bed.Disconnect(fms);
    PeerResult r = peer.Finish();
    // The whole of what the peer received is compared, not just its beginning. The driver may
    // therefore send nothing besides one start-up sequence per connection, and after that it only
    // listens.
    EXPECT_EQ(r.received, FmsStartup() + FmsStartup());
}

TEST(FmsDriver, SurvivesCorruptCutAndFloodedLines)
{
    // Each fault strikes cycle 2 and gets a new peer and a new bed, so nothing recorded under one
    // fault can satisfy the checks of the next.
    for (const char* fault : {"corrupt", "cut", "flood"}) {
        SCOPED_TRACE(fault);
        DevicePeer peer =
            DevicePeer::Simulator("pump_device.py", {"fms", "--period", "0.1", "--fault", fault, "--fault-at", "2"});
        DeviceBed bed;
        auto* fms = static_cast<FMS*>(bed.Create("Belmont : FMS"));
        fms->startupPauseMs = 100;
        fms->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(fms));
        // Waiting for cycle 5 puts the faulty cycle 2 well behind before anything is judged. The
        // wait on recorded values that follows allows for the time the driver needs to read what
        // the peer has already sent.
        ASSERT_TRUE(peer.WaitFor("CYCLE 5"));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PRESSURE").size() >= 4; }));
        ExpectFmsCycles(bed);
        // No value of the faulty cycle 2 was recorded.
        for (auto& n : bed.Numbers("TOTAL_VOL"))
            EXPECT_NE(n.value, 1020.0f);
    }
}

// The three data bytes carry seven bits each, highest first, and the result is kept to 16 bits.
// 0x27 and 0x08 give 39 * 128 + 8 = 5000. With 0x05 on top, 5 * 16384 = 81920 no longer fits and
// 16384 remains; three times 0x7F gives 0xFFFF. A name without a number means pump 1, and of 9, 7
// and 2 in one name the 2 counts.
TEST(PionDriver, PacketValuesAndPumpNumbers)
{
    EXPECT_EQ(PionPacketValue(0x00, 0x27, 0x08), 5000);
    EXPECT_EQ(PionPacketValue(0x00, 0x27, 0x10), 5008);
    EXPECT_EQ(PionPacketValue(0x00, 0x01, 0x7F), 255);
    EXPECT_EQ(PionPacketValue(0x05, 0x00, 0x00), 16384);
    EXPECT_EQ(PionPacketValue(0x7F, 0x7F, 0x7F), 0xFFFF);
    EXPECT_EQ(PumpNumberFromName("Pion 3"), 3);
    EXPECT_EQ(PumpNumberFromName("Pion"), 1);
    EXPECT_EQ(PumpNumberFromName("Pion 9 and 7 and 2"), 2);
}

namespace {

// Feeds a driver in a bed directly, with no port and no reader thread. The bed must stay declared
// before the driver, because members are initialised in that order and the driver's initialiser
// calls the bed's Add.
struct PionInBed {
    DeviceBed bed;
    Pion* pion = static_cast<Pion*>(bed.Add(new Pion));
    // Calls on the same object continue one byte stream, so a packet begun in one call can be
    // finished in the next. The size is passed along, since most packets contain zero bytes.
    void Feed(std::initializer_list<int> bytes)
    {
        std::string b = Bytes(bytes);
        pion->CutPackets(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    }
};

}  // namespace

TEST(PionDriver, CutsPacketsAsThePumpSendsThem)
{
    // A packet is a command byte of 0x80 or above, three data bytes and the end byte 0xFC. The
    // first two feeds hold two CT packets (5000 and 5008, divided by 1000), one rate packet (255,
    // divided by 10) and one CE packet (16384, divided by 1000).
    PionInBed p;
    p.Feed({0x80, 0x00, 0x27, 0x08, 0xFC, 0x80, 0x00, 0x27, 0x10, 0xFC});
    p.Feed({0x82, 0x00, 0x01, 0x7F, 0xFC, 0x84, 0x05, 0x00, 0x00, 0xFC});
    // Short, restarted and unframed packets post nothing.
    p.Feed({0x83, 0x00, 0x27, 0xFC, 0x83, 0x00, 0x8A, 0x00, 0x01, 0x02, 0xFC, 0x11, 0x22, 0x33, 0xFC});
    // A packet may come in pieces; one with more than three data bytes is
    // two packets run together and records nothing.
    p.Feed({0x83, 0x00, 0x01});
    // The first two bytes finish the packet left open by the previous call: 0x83 with 0, 1, 0 is
    // 128, so CP is 0.128. The second packet has five data bytes before its end byte and is
    // dropped whole, which is why CP holds a single value below.
    p.Feed({0x00, 0xFC, 0x83, 0x00, 0x01, 0x00, 0x55, 0x66, 0xFC});
    auto ct = p.bed.Numbers("PUMP1_CT");
    ASSERT_EQ(ct.size(), 2u);
    EXPECT_FLOAT_EQ(ct[0].value, 5.0f);
    EXPECT_FLOAT_EQ(ct[1].value, 5.008f);
    ASSERT_EQ(p.bed.Numbers("PUMP1_RATE").size(), 1u);
    EXPECT_FLOAT_EQ(p.bed.Numbers("PUMP1_RATE")[0].value, 25.5f);
    EXPECT_FLOAT_EQ(p.bed.Numbers("PUMP1_CE").at(0).value, 16.384f);
    auto cp = p.bed.Numbers("PUMP1_CP");
    ASSERT_EQ(cp.size(), 1u);
    EXPECT_FLOAT_EQ(cp[0].value, 0.128f);
}

TEST(PionDriver, DrugModeAndDose)
{
    PionInBed p;
    // 0x89 sets the mode and 0x8A the drug, both as code numbers: mode 1 reads "TCIE" and drug 2
    // "ALFENTANIL". The rate packet after them carries 10 and is recorded as 1.0.
    p.Feed({0x89, 0, 0, 1, 0xFC, 0x8A, 0, 0, 2, 0xFC, 0x82, 0, 0, 10, 0xFC});
    ASSERT_EQ(p.bed.Texts("PUMP1_DRUG").size(), 1u);
    EXPECT_EQ(p.bed.Texts("PUMP1_DRUG")[0].text, "ALFENTANIL");
    EXPECT_EQ(p.bed.Texts("PUMP1_MODE").at(0).text, "TCIE");
    EXPECT_FLOAT_EQ(p.bed.Numbers("PUMP1_RATE").at(0).value, 1.0f);

    // Propofol: 500 -> 50000; a second high part alone gives the same dose.
    p.Feed({0x8A, 0, 0, 0, 0xFC, 0x8B, 0, 3, 0x74, 0xFC, 0x8D, 0, 0, 0, 0xFC, 0x8D, 0, 0, 0, 0xFC});
    // Remifentanil: no scaling; a large dose keeps all its digits in 64 bits.
    p.Feed({0x8A, 0, 0, 3, 0xFC, 0x8B, 0, 3, 0x74, 0xFC, 0x8D, 0, 0, 0, 0xFC});
    // 0x8B carries the low 16 bits of the dose and 0x8D the high 16 bits. Selecting drug 0 first
    // brings back the factor 100 that drug 3 does not have. The high part is 3 * 16384 + 127 * 128
    // + 127 = 65535 and the low part 0, so the dose is 65535 * 65536 * 100, far beyond 32 bits.
    p.Feed({0x8A, 0, 0, 0, 0xFC, 0x8B, 0, 0, 0, 0xFC, 0x8D, 3, 0x7F, 0x7F, 0xFC});
    auto dose = p.bed.Numbers("PUMP1_DOSE");
    // One value for each 0x8D packet: two in the first feed and one in each of the others. The low
    // part posts nothing by itself but is remembered, which is why the repeated high part gives
    // 50000 again.
    ASSERT_EQ(dose.size(), 4u);
    EXPECT_EQ(dose[0].value, 50000.0f);
    EXPECT_EQ(dose[1].value, 50000.0f);
    EXPECT_EQ(dose[2].value, 500.0f);
    EXPECT_EQ(dose[3].value, static_cast<float>(65535.0 * 65536.0 * 100.0));
}

TEST(PionDriver, ShortPacketsAreCountedInTheLog)
{
    LogCapture log;
    PionInBed p;
    // Each packet has only two data bytes before its end byte. The five drops must end up in a
    // single log line, so a noisy pump does not fill the log.
    for (int i = 0; i < 5; ++i)
        p.Feed({0x80, 0x00, 0x27, 0xFC});
    EXPECT_TRUE(p.bed.Numbers("PUMP1_CT").empty());
    EXPECT_EQ(log.Count("packets without exactly three data bytes dropped"), 1u);
}

TEST(PionDriver, RecordsANamedPumpOnAPseudoTerminalThroughFaults)
{
    for (const std::string fault : {"", "corrupt", "cut", "flood"}) {
        SCOPED_TRACE(fault);
        LogCapture log;
        DevicePeer peer =
            DevicePeer::Simulator("pump_device.py", {"pion", "--period", "0.1", "--fault", fault, "--fault-at", "2"});
        DeviceBed bed;
        DEVICE* d = bed.Create("Bionet : Pion");
        ASSERT_NE(d, nullptr);
        // The driver takes its pump number from the device name, so the name is set before
        // connecting. With "Pion 3" everything goes to the PUMP3 tracks, and PUMP1_RATE has to
        // stay empty.
        d->name = "Pion 3";
        d->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(d));
        ASSERT_TRUE(peer.WaitFor("CYCLE 5"));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PUMP3_RATE").size() >= 3; }));
        // Reading stops before the tracks are compared. With the driver still running, a value
        // could arrive between two of the calls below and make the sizes differ.
        bed.Disconnect(d);
        EXPECT_TRUE(bed.Numbers("PUMP1_RATE").empty());
        EXPECT_EQ(bed.Texts("PUMP3_DRUG").at(0).text, "PROPOFOL");
        EXPECT_EQ(bed.Texts("PUMP3_MODE").at(0).text, "TCIE");
        EXPECT_EQ(PumpTrack(bed, "PUMP3_RATE")->unit, "mL/h");
        for (auto& n : bed.Numbers("PUMP3_CT"))
            EXPECT_FLOAT_EQ(n.value, 5.0f);
        // Each cycle k: CP (4000+k)/1000, dose (500+k)*100, rate (255+k)/10.
        auto cp = bed.Numbers("PUMP3_CP");
        auto dose = bed.Numbers("PUMP3_DOSE");
        auto rate = bed.Numbers("PUMP3_RATE");
        ASSERT_EQ(cp.size(), dose.size());
        ASSERT_EQ(cp.size(), rate.size());
        for (size_t i = 0; i < cp.size(); ++i) {
            // Rounding is needed because the recorded value is a float: 4.002 * 1000 may come out
            // a little below 4002, and plain truncation would turn cycle 2 into cycle 1.
            int k = int(std::lround(cp[i].value * 1000)) - 4000;
            // Only these two faults damage the packets of cycle 2 itself. Under "flood" a value of
            // cycle 2 is allowed, and it must still agree with the dose and the rate.
            if (fault == "corrupt" || fault == "cut") {
                EXPECT_NE(k, 2) << "the faulty cycle";
            }
            EXPECT_EQ(dose[i].value, float((500 + k) * 100));
            EXPECT_FLOAT_EQ(rate[i].value, (255 + k) / 10.0f);
        }
        EXPECT_TRUE(peer.Finish().received.empty()) << "the pump is only listened to";
        if (fault == "corrupt" || fault == "cut") {
            EXPECT_TRUE(log.Contains("Pion 3: 1 packets without exactly three data bytes dropped"));
        }
    }
}

namespace {

// A block of the Orchestra station: index, length, then L bytes with the
// given fields at their offsets from the index byte.
std::vector<uint8_t> OrchestraBlock(int index, int length, std::vector<std::pair<size_t, std::vector<uint8_t>>> fields)
{
    // The length byte does not count the index and itself, so the block is two bytes longer than
    // its length, and the last offset is length + 1. Bytes no field covers stay zero.
    std::vector<uint8_t> b(size_t(length) + 2, 0);
    b[0] = uint8_t(index);
    b[1] = uint8_t(length);
    // Field bytes that fall past the end of the block are left out, so one full field list can
    // serve blocks of any length. At length 40 the block has 42 bytes: the rate at 34 to 37 fits
    // whole, but only four of the twelve drug bytes do.
    for (auto& [offset, bytes] : fields)
        for (size_t i = 0; i < bytes.size() && offset + i < b.size(); ++i)
            b[offset + i] = bytes[i];
    return b;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Makes a drug field of exactly 12 bytes: shorter names are padded with blanks and longer ones are
// cut. "Propofol 1%" has 11 characters, so the decoder must strip one blank to give the name back.
std::vector<uint8_t> Text12(const std::string& text)
{
    std::vector<uint8_t> v(text.begin(), text.end());
    v.resize(12, ' ');
    return v;
}

// Turns the decoded values into a map from track to text, with numbers at three decimals, so a
// whole frame is compared at once and an unexpected track fails as surely as a missing one. If a
// track came twice, the later value would stand.
std::map<std::string, std::string> DecodedPrimea(const std::vector<uint8_t>& frame)
{
    std::map<std::string, std::string> m;
    for (auto& v : DecodePrimeaFrame(frame.data(), frame.size()))
        m[v.track] = v.isText ? v.text : FormatNumber(v.number, 3);
    return m;
}

}  // namespace

TEST(OrchestraDriver, WalksTheBlocksOfAFrame)
{
    // "full" is the number 5000, which reads as 5.000. "letters" is the text FFFF, four bytes of
    // 0x46, and not the value 0xFFFF; it marks a concentration that is not available.
    const std::vector<uint8_t> full = {0x00, 0x00, 0x13, 0x88};
    const std::vector<uint8_t> letters = {0x46, 0x46, 0x46, 0x46};
    // Builds pump block n with a value at each offset the decoder knows. Offset 34 holds 10000 for
    // a rate of 10.000, 52 holds 1000 for a volume of 1.000, 56 a pressure of 12, 58 holds 20000
    // for a concentration of 20.000, and 64 holds 100000 for 100.000 remaining. The length alone
    // decides how many of these are in the block.
    auto pump = [&](int n, int length, const std::string& drug, const std::vector<uint8_t>& cp) {
        return OrchestraBlock(n, length,
                              {{34, {0, 0, 0x27, 0x10}},
                               {38, Text12(drug)},
                               {52, {0, 0, 3, 0xE8}},
                               {56, {0, 12}},
                               {58, {0, 0, 0x4E, 0x20}},
                               {64, {0, 1, 0x86, 0xA0}},
                               {72, cp},
                               {76, full},
                               {80, full}});
    };
    auto m = DecodedPrimea(
        Join({OrchestraBlock(0, 80, {{78, {0x1B, 0x58}}}), pump(1, 82, "Propofol 1%", full), pump(2, 40, "x", full)}));
    // The weight is in hundredths: 0x1B58 is 7000, so 70.000. Pump 2's block is too short for
    // anything but the rate, and its partly present drug name must not be posted.
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"WEIGHT", "70.000"},
                                                     {"PUMP1_DRUG", "Propofol 1%"},
                                                     {"PUMP1_RATE", "10.000"},
                                                     {"PUMP1_VOL", "1.000"},
                                                     {"PUMP1_REMAIN", "100.000"},
                                                     {"PUMP1_PRES", "12.000"},
                                                     {"PUMP1_CONC", "20.000"},
                                                     {"PUMP1_CP", "5.000"},
                                                     {"PUMP1_CE", "5.000"},
                                                     {"PUMP1_CT", "5.000"},
                                                     {"PUMP2_RATE", "10.000"}}));
    // L 60: no remaining volume; "ml/h" is no drug; FFFF is no CP; a weight
    // needs L 78.
    m = DecodedPrimea(Join({OrchestraBlock(0, 77, {}), pump(1, 60, "ml/h", letters)}));
    // A block of length 60 has 62 bytes, so the concentration at 58 to 61 just fits and the
    // remaining volume at 64 does not. Block 0 of length 77 ends at offset 78, one byte short of
    // the weight at 78 and 79.
    EXPECT_EQ(
        m, (std::map<std::string, std::string>{
               {"PUMP1_RATE", "10.000"}, {"PUMP1_VOL", "1.000"}, {"PUMP1_PRES", "12.000"}, {"PUMP1_CONC", "20.000"}}));
    // Block 3 after block 1: blocks 0 and 1 are decoded; bytes after the
    // last block: no whole frame.
    m = DecodedPrimea(Join({OrchestraBlock(0, 77, {}), pump(1, 60, "ml/h", letters), pump(3, 82, "y", full)}));
    EXPECT_EQ(
        m, (std::map<std::string, std::string>{
               {"PUMP1_RATE", "10.000"}, {"PUMP1_VOL", "1.000"}, {"PUMP1_PRES", "12.000"}, {"PUMP1_CONC", "20.000"}}));
    EXPECT_TRUE(DecodedPrimea(Join({OrchestraBlock(0, 77, {}), pump(1, 60, "ml/h", letters), {0x02}})).empty());
    // The drug name ends at the first byte that is not plain text, so the letters after it are
    // lost. This block is long enough to hold the CP field, so it is the FFFF text, not the
    // length, that keeps CP out.
    m = DecodedPrimea(Join({OrchestraBlock(0, 2, {}), pump(1, 82, "Remi\xA0\x01xyz", letters)}));
    EXPECT_EQ(m.at("PUMP1_DRUG"), "Remi");
    EXPECT_EQ(m.count("PUMP1_CP"), 0u);
    // A block longer than what is left of the frame makes no frame.
    auto cut = pump(1, 82, "z", full);
    // The block still announces 82 bytes after its two header bytes, but only 60 bytes of it are
    // left. Block 0 before it is whole, and even so the frame yields nothing.
    cut.resize(60);
    EXPECT_TRUE(DecodedPrimea(Join({OrchestraBlock(0, 2, {}), cut})).empty());
    // An empty frame and a lone index byte without its length must both be handled without reading
    // past the end.
    EXPECT_TRUE(DecodedPrimea({}).empty());
    EXPECT_TRUE(DecodedPrimea({0x00}).empty());
}

TEST(OrchestraDriver, UnescapesAndSplitsFrames)
{
    DeviceBed bed;
    auto* primea = static_cast<Primea*>(bed.Add(new Primea));
    // Block 0 of L 80 whose weight 0x1B58 arrives as ESC ESC 0x58; 'S' in
    // the data is data; two boundaries in a row make no frame.
    std::vector<uint8_t> block = OrchestraBlock(0, 80, {{10, {'S', 'S'}}, {78, {0x1B, 0x58}}});
    std::vector<uint8_t> wire;
    // Every ESC in the data is sent twice, so that a single ESC followed by 'S' can mean a frame
    // boundary. The 0x1B in the weight is the byte this matters for.
    for (uint8_t b : block) {
        wire.push_back(b);
        if (b == 0x1B)
            wire.push_back(0x1B);
    }
    for (uint8_t b : {0x1B, 0x53, 0x1B, 0x53})
        wire.push_back(b);
    // The cut at 30 falls inside the block, so the driver has to keep the unfinished frame between
    // calls.
    primea->CutFrames(wire.data(), 30);
    primea->CutFrames(wire.data() + 30, wire.size() - 30);
    auto w = bed.Numbers("WEIGHT");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_FLOAT_EQ(w[0].value, 70.0f);

    // An overlong frame is dropped up to its boundary and logged.
    LogCapture log;
    std::vector<uint8_t> junk(Primea::kMaxFrameBytes + 10, 0x20);
    primea->CutFrames(junk.data(), junk.size());
    // This frame follows the junk without a boundary between them, so it belongs to the overlong
    // frame and is lost with it. Its closing boundary ends the dropping, and the same bytes sent
    // once more are decoded.
    primea->CutFrames(wire.data(), wire.size());
    EXPECT_EQ(bed.Numbers("WEIGHT").size(), 1u);
    primea->CutFrames(wire.data(), wire.size());
    EXPECT_EQ(bed.Numbers("WEIGHT").size(), 2u);
    EXPECT_TRUE(log.Contains("1 overlong frames dropped"));
}

TEST(OrchestraDriver, RecordsARackOfEightPumpsThroughFaults)
{
    for (const std::string fault : {"", "corrupt", "cut", "flood"}) {
        SCOPED_TRACE(fault);
        DevicePeer peer = DevicePeer::Simulator("pump_device.py",
                                                {"orchestra", "--period", "0.05", "--fault", fault, "--fault-at", "2"});
        DeviceBed bed;
        DEVICE* d = bed.Create("Fresenius Kabi : Orchestra");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->noDataTimeout, 5);
        d->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(d));
        ASSERT_TRUE(peer.WaitFor("CYCLE 5"));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PUMP8_RATE").size() >= 3; }));
        bed.Disconnect(d);
        EXPECT_FLOAT_EQ(bed.Numbers("WEIGHT").at(0).value, 70.0f);
        EXPECT_EQ(bed.Texts("PUMP1_DRUG").at(0).text, "Propofol 1%");
        EXPECT_EQ(bed.Texts("PUMP8_DRUG").at(0).text, "Drug 8");
        EXPECT_TRUE(bed.Texts("PUMP3_DRUG").empty());
        EXPECT_TRUE(bed.Numbers("PUMP5_CP").empty());
        EXPECT_EQ(PumpTrack(bed, "PUMP4_RATE")->unit, "mL/h");
        EXPECT_EQ(PumpTrack(bed, "PUMP4_PRES")->unit, "mmHg");
        for (int n = 1; n <= 8; ++n) {
            std::string p = "PUMP" + std::to_string(n);
            auto rate = bed.Numbers(p + "_RATE");
            auto vol = bed.Numbers(p + "_VOL");
            auto remain = bed.Numbers(p + "_REMAIN");
            ASSERT_EQ(rate.size(), vol.size()) << p;
            ASSERT_EQ(rate.size(), remain.size()) << p;
            for (size_t i = 0; i < rate.size(); ++i) {
                // Works out the cycle k from the rate, which is 10000 * n + k thousandths. For
                // pump 2 in cycle 2 the rate is 20.002, the volume (2000 + 20) / 1000 = 2.020 and
                // the remaining volume 49.998. A field read from another pump's block or another
                // cycle would not fit.
                int k = int(std::lround(rate[i].value * 1000)) - 10000 * n;
                EXPECT_FLOAT_EQ(vol[i].value, (1000 * n + 10 * k) / 1000.0f) << p;
                EXPECT_FLOAT_EQ(remain[i].value, (50000 - k) / 1000.0f) << p;
                // With a fault set, no value of cycle 2 may appear for pumps 2 to 8. Pump 1 is
                // exempt from this check.
                if (k == 2 && n >= 2) {
                    EXPECT_TRUE(fault.empty()) << p << " of the faulty cycle";
                }
            }
            for (auto& pres : bed.Numbers(p + "_PRES"))
                EXPECT_EQ(pres.value, 20 + n);
        }
        EXPECT_TRUE(peer.Finish().received.empty()) << "the station is only listened to";
    }
}

TEST(PcbmDriver, MessagesAndNumbers)
{
    // A message is STX, the text, two hex digits of checksum and ETX. The checksum is 0xFF minus
    // the low byte of the sum of the text: "0DC" sums to 0xB7, which leaves 48, and "0LE;b" sums
    // to 0x15E, which leaves A1.
    EXPECT_EQ(PcbmMessage("0DC"), Bytes({0x02, 0x30, 0x44, 0x43, 0x34, 0x38, 0x03}));
    EXPECT_EQ(PcbmMessage("0LE;b"), Bytes({0x02, 0x30, 0x4C, 0x45, 0x3B, 0x62, 0x41, 0x31, 0x03}));
    // The number ends at the first character that is not a hex digit, and both letter cases are
    // read. Text without any digit gives 0, and a number too large for 32 bits stays at the
    // highest value instead of wrapping round.
    EXPECT_EQ(PcbmHexNumber("1F8;"), 0x1F8u);
    EXPECT_EQ(PcbmHexNumber("bb8"), 0xBB8u);
    EXPECT_EQ(PcbmHexNumber("xyz"), 0u);
    EXPECT_EQ(PcbmHexNumber("FFFFFFFFFFFF"), 0xFFFFFFFFu);
}

namespace {

// The driver's questions in the order they reached the peer.
std::vector<std::string> PcbmCommands(const std::string& received)
{
    std::vector<std::string> commands;
    size_t pos = 0;
    while ((pos = received.find('\x02', pos)) != std::string::npos) {
        size_t end = received.find('\x03', pos);
        // Without this limit, end - pos - 3 could fall below zero and wrap to a huge unsigned
        // length. For "0DC" the STX is at 0 and the ETX at 6, which leaves the three characters
        // wanted.
        if (end == std::string::npos || end < pos + 3)
            break;
        commands.push_back(received.substr(pos + 1, end - pos - 3));
        pos = end;
    }
    return commands;
}

// Creates the driver on the peer's port and connects it. The device is returned so that the test
// can disconnect it before reading the tracks; if it could not be created, the result is null and
// a failure is already recorded.
DEVICE* OpenPcbm(DeviceBed& bed, DevicePeer& peer)
{
    DEVICE* d = bed.Create("Fresenius Kabi : PCBM");
    EXPECT_NE(d, nullptr);
    if (d) {
        d->port = peer.Endpoint();
        EXPECT_TRUE(bed.Connect(d));
    }
    return d;
}

}  // namespace

TEST(PcbmDriver, RunsTheQuestionChainOverPatientAndPumps)
{
    DevicePeer peer = DevicePeer::Simulator("pump_device.py", {"pcbm"});
    DeviceBed bed;
    DEVICE* d = OpenPcbm(bed, peer);
    ASSERT_TRUE(peer.WaitFor("CYCLE 2"));
    bed.Disconnect(d);
    PeerResult r = peer.Finish();
    auto commands = PcbmCommands(r.received);
    // One pass of the chain: the pump mask, the patient, then a question for each connected pump,
    // then two groups of values per pump. The default rack here has pumps 1 and 3. The driver must
    // finish one kind of question for both pumps before it goes on to the values.
    const std::vector<std::string> pass = {"0LE;b",        "0LD;hijg",     "1DC",          "3DC",
                                           "1LE;#d#e#g#k", "1LE;#i#j#t#u", "3LE;#d#e#g#k", "3LE;#i#j#t#u"};
    // The opening "0DC" is asked once per connection and is not part of a pass, so two passes need
    // 1 + 16 commands. The size is checked first because the loop below indexes without looking.
    ASSERT_GE(commands.size(), 1 + 2 * pass.size());
    EXPECT_EQ(commands[0], "0DC");
    for (size_t i = 0; i < 2 * pass.size(); ++i)
        EXPECT_EQ(commands[1 + i], pass[i % pass.size()]) << i;
    // Every message acknowledged, every ENQ answered with DC4.
    EXPECT_NE(r.received.find("\x06\x02"), std::string::npos);
    EXPECT_NE(r.received.find('\x14'), std::string::npos);

    EXPECT_FLOAT_EQ(bed.Numbers("AGE").at(0).value, 42.0f);
    EXPECT_EQ(bed.Texts("SEX").at(0).text, "F");
    EXPECT_FLOAT_EQ(bed.Numbers("HEIGHT").at(0).value, 175.0f);
    EXPECT_FLOAT_EQ(bed.Numbers("WEIGHT").at(0).value, 70.0f);
    EXPECT_EQ(bed.Texts("PUMP3_DRUG").at(0).text, "Drug 3");
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP1_RATE").at(0).value, 1.0f);
    // Index 1 is the value of the second pass: pump n in pass k has a rate of (1000 * n + 10 * k)
    // / 1000, so pump 3 in pass 1 gives 3.01.
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP3_RATE").at(1).value, 3.01f);
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP3_PRES").at(0).value, 23.0f);
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP1_CONC").at(0).value, 10.0f);
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP1_CP").at(1).value, 2.001f);
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP1_CE").at(1).value, 1.501f);
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP3_CT").at(0).value, 3.0f);
    EXPECT_FLOAT_EQ(bed.Numbers("PUMP3_REMAIN").at(0).value, 50.0f);
    EXPECT_TRUE(bed.Numbers("PUMP2_RATE").empty());
}

TEST(PcbmDriver, ReadsARackOfSeveralPumps)
{
    // Mask 99: pumps 1, 2, 6 and 7.
    DevicePeer peer = DevicePeer::Simulator("pump_device.py", {"pcbm", "--mask", "99"});
    DeviceBed bed;
    DEVICE* d = OpenPcbm(bed, peer);
    ASSERT_TRUE(peer.WaitFor("CYCLE 1"));
    bed.Disconnect(d);
    // The lowest bit of the mask stands for pump 1: 99 is 1 + 2 + 32 + 64, so bits 0, 1, 5 and 6
    // are set. Pumps not in the mask must never be asked for values.
    for (int n : {1, 2, 6, 7})
        EXPECT_FLOAT_EQ(bed.Numbers("PUMP" + std::to_string(n) + "_RATE").at(0).value, float(n)) << n;
    for (int n : {3, 4, 5, 8})
        EXPECT_TRUE(bed.Numbers("PUMP" + std::to_string(n) + "_RATE").empty()) << n;
    // The mask is still readable after the disconnect above, and the device is the bed's, so the
    // pointer is used while the bed is in scope.
    EXPECT_EQ(static_cast<PCBM*>(d)->PumpMask(), 99);
}

// A bad, cut or refused answer costs one pass: the question is given up
// after the driver's answer wait and the chain starts over with the pump
// mask, without a reopening (the bed here has no watchdog at all).
TEST(PcbmDriver, ABadCutOrRefusedAnswerCostsOnePass)
{
    for (const std::string fault : {"corrupt", "cut", "refuse", "flood"}) {
        SCOPED_TRACE(fault);
        LogCapture log;
        DevicePeer peer = DevicePeer::Simulator("pump_device.py", {"pcbm", "--fault", fault, "--fault-at", "1"});
        DeviceBed bed;
        DEVICE* d = OpenPcbm(bed, peer);
        ASSERT_TRUE(peer.WaitFor("CYCLE 3"));
        bed.Disconnect(d);
        const std::string received = peer.Finish().received;
        // A flood is judged by its log line alone; the checks below expect exactly one question
        // given up, which belongs to the other three faults.
        if (fault == "flood") {
            EXPECT_TRUE(log.Contains("overlong messages dropped"));
            continue;
        }
        EXPECT_TRUE(log.Contains("PCBM: 1 unanswered questions dropped"));
        if (fault == "corrupt") {
            EXPECT_TRUE(log.Contains("messages with a bad checksum dropped"));
        }
        // The faulty answer (pump 1's first group of pass 1) recorded
        // nothing: pump 1's rate of pass k is (1000+10k)/1000.
        for (const auto& n : bed.Numbers("PUMP1_RATE"))
            EXPECT_NE(std::lround(n.value * 1000), 1010) << "the faulty pass";
        // "0DC", pass 0 (8 questions), pass 1 up to pump 1's first group,
        // whose faulty answer is given up: the chain starts over at the mask.
        const auto commands = PcbmCommands(received);
        // Index 0 is "0DC", 1 to 8 are pass 0 and 9 to 12 open pass 1, which puts the faulty
        // question at 13. The driver must not ask it again but go back to the mask at 14.
        ASSERT_GE(commands.size(), 15u);
        EXPECT_EQ(commands[13], "1LE;#d#e#g#k");
        EXPECT_EQ(commands[14], "0LE;b");
    }
}

TEST(PcbmDriver, EnqAnswersStopAfterTenAndAfterARefusal)
{
    // One ENQ more than the ten the driver may answer in a row.
    const std::string enq(11, '\x05');
    PeerScript script;
    // The script sends each message only after the previous expectation is met, and the pauses
    // leave the driver time to send a DC4 it should not send. After "0RD" two more ENQs must stay
    // unanswered; after "0CD" the answers are allowed again. The last message is written as two
    // literals, since "\x0212" would be read as one long hex escape.
    script.Expect(PcbmMessage("0DC"))
        .Send(enq)
        .Sleep(0.3)
        .Send(PcbmMessage("0RD"))  // refused: no more DC4
        .Expect(Bytes({0x06}))
        .Send(Bytes({0x05, 0x05}))
        .Sleep(0.3)
        .Send(PcbmMessage("0CD"))  // accepted: the chain goes on
        .Expect(PcbmMessage("0LE;b"))
        .Send(Bytes({0x05}))
        .Expect(Bytes({0x14}))
        .Send("\x02"
              "12\x03")  // too short: acknowledged, ignored
        .Expect(Bytes({0x06}));
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    // The chain must not start over while the script runs, however slow
    // the machine: the answer wait is set out of reach.
    auto* d = static_cast<PCBM*>(bed.Create("Fresenius Kabi : PCBM"));
    ASSERT_NE(d, nullptr);
    d->answerWaitSec = 3600;
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("DONE"));
    bed.Disconnect(d);
    std::string got = peer.Finish().received;
    // The script waits only for certain bytes, so the limits are proved here: an eleventh DC4, or
    // one after the refusal, would make the received bytes differ.
    const std::string expected =
        PcbmMessage("0DC") + std::string(10, '\x14') + "\x06" + "\x06" + PcbmMessage("0LE;b") + "\x14" + "\x06";
    EXPECT_EQ(got, expected);
}

TEST(AgiliaDriver, UnitCodes)
{
    // The high byte picks the prefix (2 for n, 4 for u, 6 for m) and the low byte the rest, so
    // 0x0650 and 0x0630 both begin with "m". There is no error code: zero already reads as "pg",
    // and a code with all bits set still gives a text.
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0650, "mL/h"}, {0x0428, "ug/kg/min"}, {0x0202, "ng/mL"},        {0x0630, "mg/kg/h"},
        {0x0800, "g"},    {0x0000, "pg"},        {0xFFFF, "G/kg/day/x mL"}};
    for (auto& [code, text] : cases)
        EXPECT_EQ(Agilia::DecodeUnit(code), text) << code;
}

namespace {

// Decodes with pump number 1 throughout, so every track begins with PUMP1. Numbers become text
// with three decimals, which lets a whole message be compared at once.
std::map<std::string, std::string> DecodedAgilia(const std::vector<uint8_t>& message)
{
    std::map<std::string, std::string> m;
    for (auto& v : DecodeAgiliaMessage(message.data(), message.size(), 1))
        m[v.track] = v.isText ? v.text : FormatNumber(v.number, 3);
    return m;
}

}  // namespace

TEST(AgiliaDriver, DecodesTheBlocksOfAMessage)
{
    // Mode 5 posts no mode; a drug block of length 33 is skipped and the
    // next block is still read; an empty patient block posts nothing.
    auto m =
        DecodedAgilia(AgiliaMessage('C', {AgiliaBlock(33, 7, {{2, {'X'}}}), kRateBlockMode5, AgiliaBlock(12, 1, {})}));
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"PUMP1_RATE", "10.000"},
                                                     {"PUMP1_RATE_UNIT", "mL/h"},
                                                     {"PUMP1_PRES", "12.000"},
                                                     {"PUMP1_REMAIN", "1.000"},
                                                     {"PUMP1_VOL", "2.000"}}));
    // Concentrations are in thousandths, so 0x2710 is 10.000. The patient block holds the weight
    // in grams (0x11170 is 70000, so 70 kg), the age in months (0x1F8 is 504, and 504 / 12 = 42),
    // sex code 2 for "F" and the height in cm. The control byte in the drug name is left out and
    // the letters after it are kept.
    m = DecodedAgilia(AgiliaMessage(
        'C',
        {AgiliaBlock(
             34, 7,
             {{2, {'P', 'r', 'o', 'p', 'o', 0x01, 'f', 'o', 'l'}}, {27, {0, 0, 0x27, 0x10}}, {31, {0x06, 0x02}}}),
         AgiliaBlock(16, 4,
                     {{2, {0, 0, 0x03, 0xE8}}, {6, {0, 0, 0x07, 0xD0}}, {10, {0, 0, 0x0B, 0xB8}}, {14, {0x02, 0x02}}}),
         AgiliaBlock(12, 1, {{2, {0, 1, 0x11, 0x70}}, {6, {0x01, 0xF8}}, {8, {2}}, {9, {0, 175}}})}));
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"PUMP1_DRUG", "Propofol"},
                                                     {"PUMP1_CONC", "10.000"},
                                                     {"PUMP1_CONC_UNIT", "mg/mL"},
                                                     {"PUMP1_CP", "1.000"},
                                                     {"PUMP1_CE", "2.000"},
                                                     {"PUMP1_CT", "3.000"},
                                                     {"PUMP1_CT_UNIT", "ng/mL"},
                                                     {"PUMP1_AGE", "42.000"},
                                                     {"PUMP1_HEIGHT", "175.000"},
                                                     {"PUMP1_WEIGHT", "70.000"},
                                                     {"PUMP1_SEX", "F"}}));
    // 'B': a rate block of length 32 reads only the fields within it; a
    // block running past the message ends the walk, the blocks before it
    // kept.
    const auto rate32 = AgiliaBlock(32, 2, {{2, {0, 0, 0x27, 0x10}}, {28, {0, 0, 3, 0xE8}}});
    m = DecodedAgilia(AgiliaMessage('B', {rate32}));
    // The unit bytes were left at zero, and code 0 reads as "pg". The volume at 28 to 31 is the
    // last field that fits into 32 bytes.
    EXPECT_EQ(m, (std::map<std::string, std::string>{
                     {"PUMP1_RATE", "10.000"}, {"PUMP1_RATE_UNIT", "pg"}, {"PUMP1_VOL", "1.000"}}));
    // The added block announces 40 bytes and has only four. The result must have as many values as
    // the message without it, and the flag tells the caller that the walk ended early.
    const auto overrun = AgiliaMessage('B', {rate32, {40, 4, 0, 0}});
    bool overran = false;
    const auto alone = AgiliaMessage('B', {rate32});
    EXPECT_EQ(DecodeAgiliaMessage(overrun.data(), overrun.size(), 1, &overran).size(),
              DecodeAgiliaMessage(alone.data(), alone.size(), 1).size());
    EXPECT_TRUE(overran);
    // Block contents count only in messages of type 'B' or 'C'; the same rate block in an 'A'
    // message gives nothing. Nor does a message of 31 bytes, which is below the minimum length.
    EXPECT_TRUE(DecodedAgilia(AgiliaMessage('A', {kRateBlockMode5})).empty());
    EXPECT_TRUE(DecodedAgilia(std::vector<uint8_t>(31, 'C')).empty());
}

TEST(AgiliaDriver, FramesChannelsAndPumpNumbers)
{
    struct Case {
        const char* name;
        char channel;
        const char* track;
    };
    // A channel letter decides the pump, whatever the name says: 'b' is pump 2 even on "Agilia 3".
    // Other channel characters fall back on the number in the name, and a name without one, or
    // with one out of range like 12, means pump 1.
    const Case cases[] = {{"Agilia 3", 'b', "PUMP2_RATE"},
                          {"Agilia 3", 'X', "PUMP3_RATE"},
                          {"Agilia", '0', "PUMP1_RATE"},
                          {"Pump 12", 'X', "PUMP1_RATE"}};
    for (const auto& c : cases) {
        DeviceBed bed;
        auto* agilia = static_cast<Agilia*>(bed.Add(new Agilia));
        agilia->name = c.name;
        auto frame = AgiliaFrame(c.channel, AgiliaMessage('C', {kRateBlockMode5}));
        // Bytes before and after the frame are not part of any frame.
        std::vector<uint8_t> wire = {0x80, 0x43, 0x01};
        wire.insert(wire.end(), frame.begin(), frame.end());
        wire.insert(wire.end(), {0x80, 0x43, 0x00, 0x00});
        agilia->CutFrames(wire.data(), wire.size());
        EXPECT_EQ(bed.Numbers(c.track).size(), 1u) << c.name << " " << c.channel;
    }
    DeviceBed bed;
    auto* agilia = static_cast<Agilia*>(bed.Add(new Agilia));
    // A frame of length 0x20 is complete at 40 bytes; its 31-byte message is too short.
    std::vector<uint8_t> shortFrame = {0x1B, 'a', 0, 0, 0x20, 0, 0x80};
    // The whole frame is 8 bytes longer than its length field says: 0x20 is 32, and 32 + 8 = 40.
    // It is complete, so it is the decoder that turns its message away, not the framing.
    shortFrame.resize(40, 'C');
    agilia->CutFrames(shortFrame.data(), shortFrame.size());
    // An ESC inside a frame starts a new one; the interrupted frame is lost.
    auto frame = AgiliaFrame('a', AgiliaMessage('C', {kRateBlockMode5}));
    // The stream holds the first 20 bytes of a frame, then the same frame whole, then a copy whose
    // byte 6 is changed from 0x80 to 0x81. Only the middle one may post, so exactly one rate is
    // expected for all of it.
    std::vector<uint8_t> wire(frame.begin(), frame.begin() + 20);
    wire.insert(wire.end(), frame.begin(), frame.end());
    auto noData = frame;
    noData[6] = 0x81;
    wire.insert(wire.end(), noData.begin(), noData.end());
    agilia->CutFrames(wire.data(), wire.size());
    EXPECT_EQ(bed.Numbers("PUMP1_RATE").size(), 1u);
    EXPECT_EQ(bed.Texts("PUMP1_MODE").size(), 0u);
}

TEST(AgiliaDriver, RecordsPumpsOnAPseudoTerminalThroughFaults)
{
    struct Case {
        const char* label;
        const char* protocol;
        int pumps;
        std::string fault;
    };
    const Case cases[] = {{"Fresenius Kabi : Link+", "link", 8, ""},
                          {"Fresenius Kabi : Agilia", "agilia", 2, "corrupt"},
                          {"Fresenius Kabi : Agilia", "agilia", 2, "cut"},
                          {"Fresenius Kabi : Agilia", "agilia", 2, "flood"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.fault);
        DevicePeer peer =
            DevicePeer::Simulator("pump_device.py", {c.protocol, "--period", "0.05", "--pumps", std::to_string(c.pumps),
                                                     "--fault", c.fault, "--fault-at", "2"});
        DeviceBed bed;
        DEVICE* d = bed.Create(c.label);
        ASSERT_NE(d, nullptr);
        d->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(d));
        EXPECT_EQ(d->noDataTimeout, 60);
        ASSERT_TRUE(peer.WaitFor("CYCLE 5"));
        // The pump with the highest number is waited for, so that the whole rack has been read a
        // few times before the driver is disconnected.
        const std::string lastRate = "PUMP" + std::to_string(c.pumps) + "_RATE";
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers(lastRate).size() >= 3; }));
        bed.Disconnect(d);
        EXPECT_EQ(bed.Texts("PUMP1_MODE").at(0).text, "TCI");
        EXPECT_EQ(bed.Texts("PUMP2_DRUG").at(0).text, "Drug 2");
        EXPECT_EQ(bed.Texts("PUMP1_RATE_UNIT").at(0).text, "mL/h");
        EXPECT_EQ(bed.Texts("PUMP1_CONC_UNIT").at(0).text, "mg/mL");
        EXPECT_EQ(bed.Texts("PUMP1_SEX").at(0).text, "F");
        EXPECT_FLOAT_EQ(bed.Numbers("PUMP1_AGE").at(0).value, 42.0f);
        for (int n = 1; n <= c.pumps; ++n) {
            const std::string p = "PUMP" + std::to_string(n);
            auto rate = bed.Numbers(p + "_RATE");
            auto vol = bed.Numbers(p + "_VOL");
            auto cp = bed.Numbers(p + "_CP");
            ASSERT_EQ(rate.size(), vol.size()) << p;
            ASSERT_EQ(rate.size(), cp.size()) << p;
            for (size_t i = 0; i < rate.size(); ++i) {
                // The rate is 1000 * n + 10 * k thousandths, so the remainder must divide by 10
                // before it gives the cycle. For pump 2 in cycle 3 the rate is 2.030, the volume
                // 1.003 and CP 2.003.
                int k = int(std::lround(rate[i].value * 1000)) - 1000 * n;
                EXPECT_EQ(k % 10, 0) << p;
                k /= 10;
                EXPECT_FLOAT_EQ(vol[i].value, (500 * n + k) / 1000.0f) << p;
                EXPECT_FLOAT_EQ(cp[i].value, (2000 + k) / 1000.0f) << p;
                // The fault hits only the frame of pump 1, so the other pumps may well have a
                // value for cycle 2.
                if (n == 1 && (c.fault == "corrupt" || c.fault == "cut")) {
                    EXPECT_NE(k, 2) << "the faulty frame";
                }
            }
        }
        PeerResult r = peer.Finish();
        // The exact byte count shows that the driver sends nothing more however many frames
        // arrive. The Agilia connection sends twice the 19 bytes of the Link+ one.
        EXPECT_EQ(r.received.size(), std::string(c.protocol) == "link" ? 19u : 38u);
    }
}

TEST(SpaceComDriver, FramesItSends)
{
    // A frame is SOH, five length digits, STX, the text, ETX, five checksum digits and EOT. The
    // length counts the whole frame: 13 characters of text and 14 around them make 27. The
    // expected string is split because a digit right after a hex escape would become part of it.
    std::string get = SpaceComFrame("1/1/1", "MEM:GET");
    EXPECT_EQ(get, "\x01"
                   "00027\x02"
                   "1/1/1>MEM:GET\x03"
                   "00039\x04");
    std::string alive = SpaceComFrame("1/1/1", "ADMIN:ALIVE");
    EXPECT_EQ(alive.size(), 31u);
    EXPECT_EQ(alive.substr(1, 5), "00031");
    // The checksum digits begin six characters before the end, ahead of the EOT, which is offset
    // 25 in a frame of 31.
    EXPECT_EQ(alive.substr(25, 5), "00061");
}

namespace {

void FeedSpaceCom(BBraun* b, const std::string& bytes)
{
    b->TakeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(SpaceComDriver, DecodesRecordsOfCheckedReplies)
{
    FakeClock clock;
    DeviceBed bed;
    auto* b = static_cast<BBraun*>(bed.Add(new BBraun));
    const std::string rs = "\x1e";
    // A record is a time stamp, an address, a name and a value, with the RS character between
    // records. The last part of the address is the pump, so 1/1/2 goes to the PUMP2 tracks.
    FeedSpaceCom(b, SpaceComReply({"1/1/1>5,1/1/2,INRT,12.5" + rs + "5,1/1/2,INVI,3.2"}));
    clock.Advance(1);
    // The first record still carries stamp 5 and must get the time of the earlier reply, though
    // the clock has moved on by a second; stamp 6 is new and gets the new time. The rest must post
    // nothing: "_NV" and "--" are not numbers, and an address ending in 10 must not be taken for
    // pump 1.
    FeedSpaceCom(b, SpaceComReply({"1/1/1>5,1/1/2,INVTB,40", "6,1/1/2,INRT,13" + rs + "6,1/1/3,INRT,_NV" + rs +
                                                                 "6,1/1/0,INRT,1" + rs + "6,1/1/7,INRT,1" + rs +
                                                                 "6,1/1/10,INRT,1" + rs + "6,1/1/2,INRT,--"}));
    auto rate = bed.Numbers("PUMP2_RATE");
    ASSERT_EQ(rate.size(), 2u);
    EXPECT_FLOAT_EQ(rate[0].value, 12.5f);
    EXPECT_FLOAT_EQ(rate[1].value, 13.0f);
    ASSERT_EQ(bed.Numbers("PUMP2_VOL").size(), 1u);
    EXPECT_EQ(bed.Numbers("PUMP2_VOL")[0].time, rate[0].time);
    EXPECT_EQ(bed.Numbers("PUMP2_REMAIN").at(0).time, rate[0].time) << "record 5 keeps its time stamp";
    EXPECT_EQ(rate[1].time, rate[0].time + 1);
    EXPECT_TRUE(bed.Numbers("PUMP3_RATE").empty());
    EXPECT_TRUE(bed.Numbers("PUMP1_RATE").empty());

    // Model and mode arrive as codes: model 2 is "Schnider" and mode 1 is "Plasma", while the
    // unknown model 5 posts nothing. The control byte inside the drug name is dropped. The name is
    // split into two literals because the "f" would otherwise count as a digit of the hex escape.
    FeedSpaceCom(b,
                 SpaceComReply({"1/1/1>7,1/1/1,TCIMODEL,2" + rs + "7,1/1/1,TCIMOD,1" + rs + "7,1/1/2,TCIMODEL,5" + rs +
                                "7,1/1/1,INSOL,Propo\x07"
                                "fol"}));
    EXPECT_EQ(bed.Texts("PUMP1_MODEL").at(0).text, "Schnider");
    EXPECT_EQ(bed.Texts("PUMP1_MODE").at(0).text, "Plasma");
    EXPECT_TRUE(bed.Texts("PUMP2_MODEL").empty());
    EXPECT_EQ(bed.Texts("PUMP1_DRUG").at(0).text, "Propofol");

    // A ">" at position 1, a bad checksum and a reply without its checksum post nothing.
    LogCapture log;
    FeedSpaceCom(b, SpaceComReply({"1>8,1/1/4,INRT,1"}));
    // The second argument spoils the checksum of an otherwise good reply. This is the one drop the
    // log line below counts; the other replies fail for other reasons and must not raise that
    // number.
    FeedSpaceCom(b, SpaceComReply({"1/1/1>8,1/1/4,INRT,2"}, 1));
    FeedSpaceCom(b, "\x01"
                    "00000\x02"
                    "1/1/1>8,1/1/4,INRT,3\x03"
                    "001\x04");
    // Bytes outside a reply begun by SOH count for nothing.
    FeedSpaceCom(b, "\x02"
                    "1/1/1>8,1/1/4,INRT,4\x03");
    EXPECT_TRUE(bed.Numbers("PUMP4_RATE").empty());
    EXPECT_TRUE(log.Contains("1 replies with a bad checksum dropped"));
}

// An interface that misses the greeting is greeted again after the wait
// (no reopening: the bed here has no watchdog), and polling starts once it
// answers.
TEST(SpaceComDriver, AnUnansweredGreetingIsRepeated)
{
    const std::string alive = SpaceComFrame("1/1/1", "ADMIN:ALIVE");
    PeerScript script;
    // The first greeting gets no reply, so the second can only come from the driver's own wait.
    // The reply then names the address 2/1/1, and the first poll must use it in place of the 1/1/1
    // of the greeting.
    script.Expect(alive)
        .Expect(alive)
        .Send(SpaceComReply({"2/1/1>ADMIN:ALIVE"}))
        .Expect(SpaceComFrame("2/1/1", "MEM:GET"));
    DevicePeer peer(PeerMode::Pty, script);
    LogCapture log;
    DeviceBed bed;
    DEVICE* d = bed.Create("BBraun : SpaceCom");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("DONE"));
    bed.Disconnect(d);
    EXPECT_TRUE(log.Contains("SpaceCom: 1 unanswered greetings dropped"));
}

TEST(SpaceComDriver, PollsARackOfFourPumpsOnAPseudoTerminal)
{
    DevicePeer peer = DevicePeer::Simulator("pump_device.py", {"spacecom", "--pumps", "4"});
    DeviceBed bed;
    DEVICE* d = bed.Create("BBraun : SpaceCom");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("CYCLE 2"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PUMP4_CP").size() >= 3; }));
    bed.Disconnect(d);
    PeerResult r = peer.Finish();
    EXPECT_EQ(r.received.substr(0, 31), SpaceComFrame("1/1/1", "ADMIN:ALIVE"));
    EXPECT_NE(r.received.find(SpaceComFrame("2/1/1", "MEM:GET")), std::string::npos) << "the learnt address";
    EXPECT_NE(r.received.find('\x06'), std::string::npos) << "blocks acknowledged";
    for (int n = 1; n <= 4; ++n) {
        const std::string p = "PUMP" + std::to_string(n);
        auto rate = bed.Numbers(p + "_RATE");
        auto cp = bed.Numbers(p + "_CP");
        ASSERT_GE(rate.size(), 3u) << p;
        ASSERT_EQ(rate.size(), cp.size()) << p;
        for (size_t i = 0; i < rate.size(); ++i) {
            // The rate is 10 * n + k / 10 and CP is 2 + k / 100, so pump 3 in cycle 4 has 30.4 and
            // 2.04. Both must also carry the same time, as they come from records with the same
            // stamp.
            int k = int(std::lround((rate[i].value - 10 * n) * 10));
            EXPECT_NEAR(cp[i].value, 2 + k / 100.0, 1e-4) << p;
            EXPECT_EQ(cp[i].time, rate[i].time) << p;
        }
        EXPECT_EQ(bed.Texts(p + "_DRUG").at(0).text, "Drug " + std::to_string(n));
        EXPECT_EQ(bed.Texts(p + "_MODE").at(0).text, "Effect");
        EXPECT_EQ(bed.Texts(p + "_MODEL").at(0).text, "Schnider");
        EXPECT_TRUE(bed.Numbers(p + "_CE").empty());
        EXPECT_FLOAT_EQ(bed.Numbers(p + "_CT").at(0).value, 3.0f);
    }
    EXPECT_EQ(PumpTrack(bed, "PUMP1_RATE")->unit, "mL/h");
}

TEST(SpaceComDriver, BadCutAndFloodedRepliesPostNothingAndPollingGoesOn)
{
    // The fault falls on cycle 1, whose rate for pump 1 would be 10 + 1 / 10 = 10.1. Three values
    // must still arrive, so the driver has to go on polling after the bad reply.
    for (const std::string fault : {"corrupt", "cut", "flood"}) {
        SCOPED_TRACE(fault);
        DevicePeer peer =
            DevicePeer::Simulator("pump_device.py", {"spacecom", "--pumps", "1", "--fault", fault, "--fault-at", "1"});
        DeviceBed bed;
        DEVICE* d = bed.Create("BBraun : SpaceCom");
        d->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(d));
        // The cut reply leaves a transmission open: polling resumes once it is abandoned.
        ASSERT_TRUE(peer.WaitFor("CYCLE 3"));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PUMP1_RATE").size() >= 3; }));
        bed.Disconnect(d);
        if (fault == "flood")
            continue;  // the flood is a reply of its own before cycle 1
        for (auto& n : bed.Numbers("PUMP1_RATE")) {
            EXPECT_NE(n.value, 10.1f) << "the faulty cycle";
        }
    }
}

TEST(InfusionPumpRecording, FileHoldsThePumpsTracks)
{
    // Each case must list its waitTrack among the tracks too, name and unit, because the
    // comparison with the file finds the full key there.
    struct Case {
        const char* protocol;
        const char* label;
        const char* name;
        const char* waitTrack;
        std::vector<std::string> tracks;  // "name\tunit" that must hold values
    };
    const Case cases[] = {
        {"fms",
         "Belmont : FMS",
         "",
         "PRESSURE",
         {"FLOW_RATE\tmL/min", "TOTAL_VOL\tmL", "PRESSURE\tmmHg", "INPUT_TEMP\tC"}},
        {"pion",
         "Bionet : Pion",
         "Pion 2",
         "PUMP2_RATE",
         {"PUMP2_RATE\tmL/h", "PUMP2_CT\tng/mL", "PUMP2_DOSE\tug", "PUMP2_DRUG\t"}},
        {"pcbm", "Fresenius Kabi : PCBM", "", "PUMP3_RATE", {"PUMP3_RATE\tmL/h", "AGE\tyear", "SEX\t", "PUMP1_CE\t"}},
        {"agilia",
         "Fresenius Kabi : Agilia",
         "",
         "PUMP2_RATE",
         {"PUMP2_RATE\t", "PUMP2_RATE_UNIT\t", "PUMP1_VOL\tmL", "PUMP1_DRUG\t"}},
        {"spacecom",
         "BBraun : SpaceCom",
         "",
         "PUMP2_RATE",
         {"PUMP2_RATE\tmL/h", "PUMP1_DRUG\t", "PUMP3_MODEL\t", "PUMP4_CP\t"}},
        {"orchestra",
         "Fresenius Kabi : Orchestra",
         "",
         "PUMP8_RATE",
         {"PUMP8_RATE\tmL/h", "WEIGHT\tkg", "PUMP1_DRUG\t", "PUMP2_CE\t", "PUMP4_REMAIN\tmL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        TempDir dir;
        // The settings are emptied and the save directory is set before the bed exists, so the
        // recording goes into the temporary directory and no setting is left over from another
        // test.
        ReplaceConfigMap({});
        SetConfig("SAVEDIR", dir.path().string());
        DevicePeer peer = DevicePeer::Simulator("pump_device.py", {c.protocol, "--period", "0.1"});
        std::string path;
        std::vector<RecValue> bedValues;
        {
            // The bed lives only in this inner block, so it is gone before the file is read. The
            // path and the values needed for the comparison are copied to the variables outside.
            DISPLAY bed("PUMPS", {});
            DEVICE* d = CreateDevice(&bed, c.label);
            ASSERT_NE(d, nullptr);
            d->name = c.name;
            d->port = peer.Endpoint();
            // The cast gives null for the other drivers, so only the FMS has its start-up pause
            // shortened, and this happens before it connects.
            if (auto* fms = dynamic_cast<FMS*>(d))
                fms->startupPauseMs = 100;
            bed.AddDevice(d);
            bed.StartRecording();
            path = bed.GetFilePath();
            ASSERT_TRUE(d->Connect());
            ASSERT_TRUE(DeviceBed::WaitUntil([&] { return TrackValues(bed, c.waitTrack).size() >= 3; }));
            // The order matters: first the driver stops, then the recording, and only then are the
            // bed's values copied. A value arriving between these steps would be in the bed but
            // not in the file, and the sizes would not match.
            d->Disconnect();
            bed.StopRecording();
            bedValues = TrackValues(bed, c.waitTrack);
        }
        ReplaceConfigMap({});
        auto values = MedraFileValues(path);
        for (const auto& t : c.tracks)
            EXPECT_FALSE(values[t].empty()) << t;
        // Finds the key by its prefix. The tab belongs to the prefix, so that "PUMP2_RATE" does
        // not pick "PUMP2_RATE_UNIT", which begins with the same letters.
        std::string waitKey;
        for (const auto& t : c.tracks)
            if (t.rfind(std::string(c.waitTrack) + "\t", 0) == 0)
                waitKey = t;
        const auto& fileValues = values[waitKey];
        // Every value of this track must be in the file, in the same order and without loss of
        // precision, so equal sizes are required before the two lists are compared by index.
        ASSERT_EQ(fileValues.size(), bedValues.size());
        for (size_t i = 0; i < bedValues.size(); ++i)
            EXPECT_EQ(fileValues[i].asFloat(), bedValues[i].samples.at(0));
    }
}

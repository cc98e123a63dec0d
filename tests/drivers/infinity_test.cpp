// The Infinity driver: its registration and catalogue, parameter records
// and replies as byte vectors, and no request without an answer (the driver
// against the simulated monitor: bedside_monitors_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Display.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "drivers/monitors/Infinity.h"
#include "machine_frames.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"
#include "support/support.h"

using namespace medra::test;

namespace {

using machine::InfBytes;
using machine::InfField;
using machine::InfRecord;
using machine::InfReply;

const InfBytes kInfRequest = {0xA5, 0x02, 0x00, 0x77, 0x1E};

InfBytes Concat(std::initializer_list<InfBytes> parts)
{
    InfBytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(Infinity, HasItsRequestAndCatalogue)
{
    EXPECT_EQ(Infinity::Request(), kInfRequest);
    DeviceBed bed;
    DEVICE* d = bed.Create("Draeger : Infinity");
    ASSERT_NE(d, nullptr);
    // 93 tracks and the three limb-lead ST tracks.
    EXPECT_EQ(d->tracks.size(), 96u);
    struct Row {
        const char* name;
        const char* unit;
        float lo, hi;
        uint8_t montype;
    } rows[] = {{"HR", "/min", 30, 150, 2},   {"SEF", "Hz", 0, 30, 36},       {"PA_DBP", "mmHg", 0, 60, 78},
                {"SVR", "dn-s/cm5", 0, 0, 0}, {"PEEP", "mbar", 0, 50, 38},    {"EXP_SEVO", "%", 0, 10, 0},
                {"ST_AVF", "mm", -3, 3, 0},   {"PLETH_SPO2", "", 90, 100, 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TRACK* t = d->FindTrack(r.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->unit, r.unit);
        EXPECT_EQ(t->mindisp, r.lo);
        EXPECT_EQ(t->maxdisp, r.hi);
        EXPECT_EQ(t->montype, r.montype);
    }
    struct Id {
        uint16_t id;
        const char* track;
    } ids[] = {{1, "HR"},     {28, "SR"},         {99, "IBP_MBP"}, {122, "PEEP"},     {123, "PEEP"},    {126, "FIO2"},
               {146, "FIO2"}, {163, "INSP_SEVO"}, {196, "ST_AVL"}, {0xFE22, "ST_V3"}, {0xFE24, "ST_V6"}};
    for (const Id& i : ids)
        EXPECT_STREQ(InfinityTrackOf(i.id), i.track) << i.id;
    for (uint16_t unknown : {0, 2, 31, 95, 199, 500, 0xFE20, 0xFE25, 0xFFFF})
        EXPECT_EQ(InfinityTrackOf(unknown), nullptr) << unknown;
    // Every id's track is declared.
    for (uint32_t id = 0; id <= 0xFFFF; ++id)
        if (const char* track = InfinityTrackOf(uint16_t(id)))
            EXPECT_NE(d->FindTrack(track), nullptr) << id;
}

TEST(Infinity, RecordFields)
{
    using Fields = std::vector<std::pair<uint16_t, std::string>>;
    struct Case {
        const char* what;
        InfBytes record;
        Fields fields;
    } cases[] = {
        {"two fields", InfRecord({InfField(99, "1.5"), InfField(163, "0.8")}), {{99, "1.5"}, {163, "0.8"}}},
        {"a five-character value runs on into the next field",
         InfRecord({InfField(138, "12345"), InfField(1, "72")}),
         {{138, "12345"}, {1, "72"}}},
        {"a signed value of the high ids", InfRecord({InfField(0xFE22, "-0.2")}), {{0xFE22, "-0.2"}}},
        {"an empty value is left out", InfRecord({InfField(1, ""), InfField(4, "2")}), {{4, "2"}}},
        {"a value cut by the record's end", InfBytes{11, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, '7', '2'}, {}},
        {"a field needs four bytes", InfBytes{11, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {}},
        {"only the header", InfBytes(8, 0), {}},
    };
    cases[4].record[0] = 13;
    cases[4].fields = {{1, "72"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InfinityRecordFields(c.record.data(), c.record.size()), c.fields);
    }
}

// Replies fed as the reader thread would: what reaches the bed.
TEST(Infinity, Replies)
{
    const InfBytes good = InfReply({InfRecord({InfField(99, "1.5"), InfField(163, "0.8")})});
    struct Case {
        const char* what;
        std::vector<InfBytes> reads;
        std::vector<std::pair<const char*, std::vector<float>>> values;
    } cases[] = {
        {"a reply of 24 bytes and no records", {InfReply({}, 0)}, {}},
        {"one reply", {good}, {{"IBP_MBP", {1.5f}}, {"INSP_SEVO", {0.8f}}}},
        // A record that runs past the reply's end, or records that leave
        // bytes of the reply over, break its lengths: it is dropped whole.
        // A count above the records it holds ends the walk at its end.
        {"the second record runs past the end",
         {[] {
             InfBytes r = InfReply({InfRecord({InfField(1, "72")}), InfRecord({InfField(4, "3")})});
             r.resize(r.size() - 2);
             r[1] = uint8_t(r.size() - 3);
             return r;
         }()},
         {{"HR", {}}, {"PVC", {}}}},
        {"a count past the records", {InfReply({InfRecord({InfField(1, "72")})}, 2)}, {{"HR", {72}}}},
        {"records after a zero-length record",
         {InfReply({InfRecord({InfField(1, "72")}), InfBytes{0}, InfRecord({InfField(4, "3")})}, 9)},
         {{"HR", {}}, {"PVC", {}}}},
        // A zero-length record ends the walk whatever the count says.
        {"a zero-length record last", {InfReply({InfRecord({InfField(1, "72")}), InfBytes{0}}, 5)}, {{"HR", {72}}}},
        {"dashes and an empty value record nothing",
         {InfReply({InfRecord({InfField(1, "---"), InfField(25, ""), InfField(0xFE22, "-0.2")})})},
         {{"HR", {}}, {"BIS", {}}, {"ST_V3", {-0.2f}}}},
        {"a value with an exponent", {InfReply({InfRecord({InfField(1, "7.2e1")})})}, {{"HR", {72}}}},
        {"ids the driver does not take",
         {InfReply({InfRecord({InfField(500, "9"), InfField(28, "12")})})},
         {{"SR", {12}}}},
        {"garbage first, then a reply split across reads",
         {InfBytes{0x00, 0x77, 0x1E}, InfBytes(good.begin(), good.begin() + 10),
          InfBytes(good.begin() + 10, good.end())},
         {{"IBP_MBP", {1.5f}}}},
        {"two replies in one read", {Concat({good, good})}, {{"IBP_MBP", {1.5f, 1.5f}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceBed bed;
        auto* inf = static_cast<Fed<Infinity>*>(bed.Add(new Fed<Infinity>));
        for (const auto& read : c.reads)
            inf->Feed(read);
        for (const auto& [track, values] : c.values)
            EXPECT_EQ(bed.NumberValues(track), values) << track;
        EXPECT_EQ(inf->BytesWaiting(), 0u);
    }
}

// A monitor that does not answer gets no second request on that connection.
TEST(Infinity, NoRequestWithoutAnAnswer)
{
    FakeClock clock;
    const InfBytes reply = InfReply({InfRecord({InfField(1, "72")})});
    const std::string request(kInfRequest.begin(), kInfRequest.end());
    PeerScript script;
    script.Expect(request).SendAtBaud(std::string(reply.begin(), reply.end()), 19200).Expect(request).Mark("second");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = bed.Create("Draeger : Infinity");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 1; }));
    // The reply is in; once the period and the quiet time have passed the
    // next request goes out.
    clock.Advance(3);
    ASSERT_TRUE(peer.WaitFor("MARK second"));
    // Unanswered: however long it stays so, no third request.
    clock.Advance(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    bed.Disconnect(d);
    EXPECT_EQ(peer.Finish().received, request + request);
}

// Noise on the line is counted in the drop line and posts nothing; a reply
// changed on the line is dropped whole and the search for the next one goes
// on right after its sync byte.
TEST(Infinity, NoiseAndBrokenRepliesAreCountedAndPostNothing)
{
    LogCapture log;
    DeviceBed bed;
    auto* inf = static_cast<Fed<Infinity>*>(bed.Add(new Fed<Infinity>));
    const std::string noise = PseudoRandomBytes(57600, 77);
    inf->Feed(InfBytes(noise.begin(), noise.end()));
    InfBytes changed = InfReply({InfRecord({InfField(1, "72")})});
    changed[changed.size() - 2] = 'w';  // "7w"
    inf->Feed(Concat({changed, InfReply({InfRecord({InfField(1, "75")})})}));
    EXPECT_EQ(bed.NumberValues("HR"), std::vector<float>{75});
    for (const auto& track : bed.TrackNames())
        if (track != "HR")
            EXPECT_TRUE(bed.Numbers(track).empty()) << track;
    inf->Close();
    EXPECT_TRUE(log.Contains("replies out of their layout dropped"));
    EXPECT_TRUE(log.Contains("bytes outside replies dropped"));
}

// The bed status document of the web-monitoring service.
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/bed_support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNow = 1.7e9;

Json::Value ParseStatus(const std::string& text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << "\n" << text;
    return v;
}

struct StatusBed {
    DISPLAY bed{"Bed \"1\" \xC3\xA9", SectionMap()};
    TRACK* Add(uint8_t kind, const std::string& name, uint8_t montype, float srate = 0)
    {
        auto* t = new TRACK(&bed, nullptr, kind, name, "mV", -1, 2, 0xFF00FF00, montype);
        t->srate = srate;
        bed.AddTrack(t);
        order.push_back(t);
        bed.SetTrackOrder(order);
        return t;
    }
    // Wave blocks of `seconds` at `rate` from t0, each block 0.25 s, starting
    // a fraction of a sample late as real devices do.
    static void Waves(TRACK* t, double t0, double seconds, float rate, float value = 1.5f)
    {
        const size_t n = size_t(rate / 4);
        for (double s = 0; s < seconds - 1e-9; s += 0.25)
            t->AddRec(std::make_unique<WAV>(t0 + s + 0.3 / rate, std::vector<float>(n, value), rate), true);
    }
    std::vector<TRACK*> order;
    DISPLAY::StatusSentTable sent;
};

TEST(BedStatus, DevicesEventsAndEscapedName)
{
    StatusBed s;
    auto* a = new medra::test::FakeDevice("Demo");
    a->name = "left";
    auto* b = new medra::test::FakeDevice("Pump\"X");
    b->readonly = 1;
    s.bed.AddDevice(a);
    s.bed.AddDevice(b);
    for (int i = 0; i < 5; ++i)
        s.bed.AddRec(nullptr, s.bed.GetEventTrack(), new STR(kNow - 10 + i, "evt " + std::to_string(i)), true);
    const Json::Value v = ParseStatus(s.bed.StatusJson(kNow - 1, kNow, s.sent, false, 123.5));
    EXPECT_EQ(v["roomname"].asString(), "Bed \"1\" \xC3\xA9");
    EXPECT_EQ(v["seqid"].asInt(), 1);
    EXPECT_EQ(v["dtapp"].asDouble(), 123.5);
    EXPECT_EQ(v["trks"].size(), 0u);
    ASSERT_EQ(v["devs"].size(), 2u);
    std::set<std::string> names{v["devs"][0]["name"].asString(), v["devs"][1]["name"].asString()};
    EXPECT_TRUE(names.count("left") && names.count("Pump\"X"));
    for (const auto& d : v["devs"]) {
        EXPECT_EQ(d["status"].asString(), "off");
        EXPECT_EQ(d["ycable"].asString(), d["type"].asString() == "Pump\"X" ? "1" : "0");
    }
    ASSERT_EQ(v["evts"].size(), 3u);
    EXPECT_EQ(v["evts"][0]["val"].asString(), "evt 4");
    EXPECT_EQ(v["evts"][2]["val"].asString(), "evt 2");
    EXPECT_EQ(ParseStatus(s.bed.StatusJson(kNow, kNow + 1, s.sent, false, 0))["seqid"].asInt(), 2);
}

TEST(BedStatus, WaveformsAreThinnedAndNaNLeftOut)
{
    StatusBed s;
    TRACK* ecg = s.Add(REC_WAV, "ECG", 1, 500);
    TRACK* co2 = s.Add(REC_WAV, "CO2", 13, 100);
    TRACK* raw = s.Add(REC_WAV, "RAW", 0, 500);
    TRACK* hr = s.Add(REC_NUM, "HR", 0);
    StatusBed::Waves(ecg, kNow - 1, 1, 500);
    StatusBed::Waves(co2, kNow - 1, 1, 100);
    StatusBed::Waves(raw, kNow - 1, 1, 500);
    hr->AddRec(std::make_unique<NUM>(kNow - 0.5, 72.f), true);
    // A NaN block in the ECG at the end.
    ecg->AddRec(std::make_unique<WAV>(kNow - 0.02, std::vector<float>(10, std::nanf("")), 500.f), true);

    Json::Value v = ParseStatus(s.bed.StatusJson(kNow - 1, kNow, s.sent, false, 0));
    ASSERT_EQ(v["trks"].size(), 2u) << "the monitor-type-0 wave and (offline) the number are left out";
    const Json::Value& e = v["trks"][0];
    EXPECT_EQ(e["name"].asString(), "ECG");
    EXPECT_EQ(e["montype"].asString(), "ECG_WAV");
    EXPECT_EQ(e["srate"].asDouble(), 100);
    EXPECT_EQ(e["recs"][0]["dt"].asDouble(), kNow - 1);
    EXPECT_NEAR(double(e["recs"][0]["val"].size()), 98, 2);  // the NaN slots at the end are missing
    EXPECT_EQ(e["recs"][0]["val"][0].asDouble(), 1.5);
    const Json::Value& c = v["trks"][1];
    EXPECT_EQ(c["srate"].asDouble(), 25);
    EXPECT_NEAR(double(c["recs"][0]["val"].size()), 25, 1);

    // Online, the number joins (with what came since the window start); a
    // later document continues where this one ended.
    hr->AddRec(std::make_unique<NUM>(kNow + 0.2, 73.f), true);
    v = ParseStatus(s.bed.StatusJson(kNow, kNow + 0.5, s.sent, true, 0));
    ASSERT_EQ(v["trks"].size(), 3u);
    EXPECT_EQ(v["trks"][0]["recs"][0]["dt"].asDouble(), ecg->recs.back()->GetEndTime());
    EXPECT_EQ(v["trks"][0]["recs"][0]["val"].size(), 0u) << "no new samples: an empty array";
    const Json::Value& n = v["trks"][2];
    EXPECT_EQ(n["type"].asString(), "num");
    ASSERT_EQ(n["recs"].size(), 1u);
    EXPECT_EQ(n["recs"][0]["val"].asDouble(), 73);
}

TEST(BedStatus, TextsAreAlwaysValidJson)
{
    StatusBed s;
    TRACK* t = s.Add(REC_STR, "NOTE\x01\"\\", 40);
    t->AddRec(std::make_unique<STR>(kNow - 0.5, std::string("a\"b\\c\n\x02\xFF\xC3", 9)), true);
    const Json::Value v = ParseStatus(s.bed.StatusJson(kNow - 1, kNow, s.sent, false, 0));
    ASSERT_EQ(v["trks"].size(), 1u);
    EXPECT_EQ(v["trks"][0]["name"].asString(), "NOTE\x01\"\\");
    EXPECT_EQ(v["trks"][0]["recs"][0]["val"].asString().substr(0, 7), "a\"b\\c\n\x02");
}

// A filter's text output, an event text and a track name of megabytes each
// go out bounded to 4096 bytes.
TEST(BedStatus, EveryTextIsBounded)
{
    StatusBed s;
    const std::string huge(size_t(1) << 20, 'x');
    TRACK* t = s.Add(REC_STR, huge, 40);
    t->AddRec(std::make_unique<STR>(kNow - 0.5, huge), true);
    s.bed.AddRec(nullptr, s.bed.GetEventTrack(), new STR(kNow - 0.4, huge), true);
    const std::string text = s.bed.StatusJson(kNow - 1, kNow, s.sent, false, 0);
    EXPECT_LT(text.size(), size_t(16) << 10);
    const Json::Value v = ParseStatus(text);
    ASSERT_EQ(v["trks"].size(), 1u);
    EXPECT_EQ(v["trks"][0]["name"].asString().size(), 4096u);
    EXPECT_EQ(v["trks"][0]["recs"][0]["val"].asString().size(), 4096u);
    EXPECT_EQ(v["evts"][0]["val"].asString().size(), 4096u);
}

}  // namespace

// The commands of the web-monitoring service on the application object.
#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>

namespace {

Json::Value ParseArg(const std::string& text)
{
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
}

class RemoteCommands : public testing::Test {
protected:
    MRApp app;
    int restarts = 0;
    void SetUp() override
    {
        BuildDeviceCatalogue();
        app.SetBedOps(MakeDisplayBedOps());
        app.SetDisplays({new DISPLAY("ICU 1", SectionMap())});
        app.spawnSelf = [this](const std::vector<std::string>&) {
            ++restarts;
            return true;
        };
    }
    DISPLAY* Find(const std::string& name)
    {
        auto holder = app.Beds().LockDisplaysShared();
        for (DISPLAY* b : holder.Beds())
            if (b->GetName() == name)
                return b;
        return nullptr;
    }
    std::vector<std::pair<double, std::string>> Events()
    {
        std::vector<std::pair<double, std::string>> out;
        TRACK* ev = app.CurrentBed()->GetEventTrack();
        auto hold = ev->LockShared();
        for (auto& r : ev->recs)
            out.emplace_back(r->dt, static_cast<const STR&>(*r).text);
        return out;
    }
};

struct EventCase {
    const char* name;
    double offset;  // from now, written before the comma (NaN: no time part)
    bool emptyTime;
    const char* text;
    bool atGivenTime;
};

class RemoteEvent : public RemoteCommands, public testing::WithParamInterface<EventCase> {};

TEST_P(RemoteEvent, RecordsTheMarkerAtTheRightTime)
{
    const EventCase& c = GetParam();
    const double now = ClockNow();
    std::string arg = c.text;
    if (c.emptyTime)
        arg = "," + arg;
    else if (!std::isnan(c.offset))
        arg = std::to_string(now + c.offset) + "," + arg;
    app.OnRemoteCommand("add_event", Json::Value(arg));
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, c.text);
    if (c.atGivenTime)
        EXPECT_NEAR(events[0].first, now + c.offset, 0.01);
    else
        EXPECT_NEAR(events[0].first, now, 5);
}

INSTANTIATE_TEST_SUITE_P(Times, RemoteEvent,
                         testing::Values(EventCase{"Within600s", 300, false, "Induction", true},
                                         EventCase{"TooFar", 700, false, "Induction", false},
                                         EventCase{"EmptyTime", NAN, true, "Start", false},
                                         EventCase{"NoComma", NAN, false, "Start", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteCommands, BedsComeAndGo)
{
    app.OnRemoteCommand("new_bed", Json::Value("ICU 2"));
    ASSERT_NE(Find("ICU 2"), nullptr);
    DISPLAY* again = Find("ICU 2");
    app.OnRemoteCommand("new_bed", Json::Value("ICU 2"));
    EXPECT_EQ(Find("ICU 2"), again) << "an existing bed is kept";
    app.OnRemoteCommand("del_bed", Json::Value("ICU 2"));
    EXPECT_EQ(Find("ICU 2"), nullptr);
    app.OnRemoteCommand("new_bed", Json::Value(5));  // not a text: nothing
    EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
}

TEST_F(RemoteCommands, BedDefinitionReplacesTheBed)
{
    DISPLAY* old = Find("ICU 1");
    app.OnRemoteCommand("edit_bed",
                        ParseArg(R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"D1","port":"","ycable":1},
                    {"type":"OXUADC","name":"A1","port":"/dev/ttyUSB0","ycable":"0"}],"filts":[]})"));
    DISPLAY* bed = Find("ICU 1");
    ASSERT_NE(bed, nullptr);
    EXPECT_NE(bed, old);
    EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
    const SectionMap sections = bed->GetConfig();
    ASSERT_TRUE(sections.count("DEV/D1"));
    EXPECT_EQ(sections.at("DEV/D1").at("readonly"), "1");
    ASSERT_TRUE(sections.count("DEV/A1"));
    EXPECT_EQ(sections.at("DEV/A1").at("port"), "/dev/ttyUSB0");
    bool demo = false;
    for (DEVICE* d : bed->GetDevices())
        demo = demo || (d->model == "Demo" && d->readonly == 1);
    EXPECT_TRUE(demo);
}

struct InvalidCase {
    const char* name;
    const char* json;
};

class RemoteInvalidBed : public RemoteCommands, public testing::WithParamInterface<InvalidCase> {};

TEST_P(RemoteInvalidBed, IsLoggedAndIgnored)
{
    DISPLAY* before = Find("ICU 1");
    medra::test::LogCapture log;
    app.OnRemoteCommand("edit_bed", ParseArg(GetParam().json));
    EXPECT_TRUE(log.Contains("remote edit_bed"));
    EXPECT_TRUE(log.Contains("ignored"));
    EXPECT_EQ(Find("ICU 1"), before);
    EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, RemoteInvalidBed,
    testing::Values(
        InvalidCase{"PathInBedName", R"({"bedname":"../x","devs":[]})"},
        InvalidCase{"BracketInBedName", R"({"bedname":"a]b","devs":[]})"},
        InvalidCase{"LineInDeviceType", R"({"bedname":"ICU 1","devs":[{"type":"Demo\nSAVEDIR=/","name":"d"}]})"},
        InvalidCase{"ShellInPort", R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"d","port":"a;b"}]})"},
        InvalidCase{"DotsInPort", R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"d","port":"/dev/../etc/x"}]})"},
        InvalidCase{"SlashInDeviceName", R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"a/b"}]})"},
        InvalidCase{"NotAnObject", R"([1,2])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteCommands, RestartWaitsAMinuteAndRebootFailsCleanly)
{
    app.OnRemoteCommand("restart", Json::Value());
    app.OnRemoteCommand("update", Json::Value());
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(app.StopSignal().IsSet());

    medra::test::LogCapture log;
    app.rebootCommand = {"/bin/false"};  // a system that refuses
    app.OnRemoteCommand("reboot", Json::Value());
    EXPECT_TRUE(log.Contains("reboot: the system refused to reboot"));
    EXPECT_FALSE(app.StopSignal().IsSet());
    app.rebootCommand = {"/bin/true"};  // a system that goes down
    app.OnRemoteCommand("reboot", Json::Value());
    EXPECT_TRUE(app.StopSignal().IsSet());
}

TEST_F(RemoteCommands, ServerTimeIsLoggedOnlyWhenPlausible)
{
    medra::test::LogCapture log;
    app.OnRemoteCommand("dt", Json::Value("1700000000.25"));
    EXPECT_TRUE(log.Contains(", server 1700000000.250000"));
    app.OnRemoteCommand("dt", Json::Value("123"));
    EXPECT_TRUE(log.Contains(", server 0.000000"));
    app.OnRemoteCommand("edit_conf", Json::Value(7));  // not a text: nothing
    app.OnRemoteCommand("no_such_command", Json::Value("x"));
    EXPECT_EQ(restarts, 0);
}

}  // namespace

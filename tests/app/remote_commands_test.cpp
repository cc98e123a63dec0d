// The commands of the web-monitoring service on the application object.
#include "app/AppBeds.h"
#include "app/ConfigFile.h"
#include "app/MRApp.h"
#include "app/RemoteCommands.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "support/LogCapture.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <functional>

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

constexpr RemoteLink kTls = RemoteLink::VerifiedTls;

class RemoteCommands : public testing::Test {
protected:
    MRApp app;
    int restarts = 0;
    std::map<std::string, std::string> savedConfig = GetConfigMap();
    void TearDown() override { ReplaceConfigMap(savedConfig); }
    static void OptIn(const char* key)
    {
        auto map = GetConfigMap();
        map[key] = "1";
        ReplaceConfigMap(map);
    }
    void SetUp() override
    {
        // Start from an empty configuration: a service host another test left
        // behind would count as a change the edit_conf texts below make.
        ReplaceConfigMap({});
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
        for (const auto& r : ev->recs)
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
    app.OnRemoteCommand("add_event", Json::Value(arg), RemoteLink::Plain);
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
    medra::test::LogCapture log;
    app.OnRemoteCommand("new_bed", Json::Value("ICU 2"), kTls);
    ASSERT_NE(Find("ICU 2"), nullptr);
    DISPLAY* again = Find("ICU 2");
    app.OnRemoteCommand("new_bed", Json::Value("ICU 2"), kTls);
    EXPECT_EQ(Find("ICU 2"), again) << "an existing bed is kept";
    EXPECT_TRUE(log.Contains("remote new_bed: a bed ICU 2 exists already; ignored"));
    app.OnRemoteCommand("del_bed", Json::Value("ICU 2"), kTls);
    EXPECT_EQ(Find("ICU 2"), nullptr);
    app.OnRemoteCommand("new_bed", Json::Value(5), kTls);  // not a text: nothing
    EXPECT_TRUE(log.Contains("remote new_bed: the bed name \"\" is not valid (it is no text); ignored"));
    app.OnRemoteCommand("new_bed", Json::Value(""), kTls);
    EXPECT_TRUE(log.Contains("remote new_bed: the bed name \"\" is not valid (it is empty); ignored"));
    EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
}

TEST_F(RemoteCommands, BedDefinitionReplacesTheBed)
{
    DISPLAY* old = Find("ICU 1");
    // The filters the list does not have yet are left to a fetch beside it.
    std::vector<std::string> missingFilters;
    app.onRemoteBed = [&] { missingFilters = Find("ICU 1")->MissingFilterSections(); };
    app.OnRemoteCommand("edit_bed",
                        ParseArg(R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"D1","port":"","ycable":1},
                    {"type":"OXUADC","name":"A1","port":"/dev/ttyUSB0","ycable":"0"}],"filts":["ecg_hr"]})"),
                        kTls);
    app.onRemoteBed = nullptr;
    EXPECT_EQ(missingFilters, std::vector<std::string>{"FILT/ecg_hr"});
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

// A device without a name (none given, null, "" or blanks) is the unnamed device
// of the configuration: saved as [DEV/], named after its model, and made
// again from the saved file (a second unnamed device, or a name that is no
// text, is refused: BedDefinitionPortsAndRefusalsNameTheirField).
TEST_F(RemoteCommands, UnnamedDeviceIsTheConfigurationsUnnamedSection)
{
    medra::test::TempDir dir;
    const std::string conf = dir.file("mr.conf");
    app.SetConfigPath(conf);
    ASSERT_TRUE(app.SetRecorderMode(true));
    for (const char* device :
         {R"({"type":"Demo","port":""})", R"({"type":"Demo","name":"","port":""})",
          R"({"type":"Demo","name":null,"port":""})", R"({"type":"Demo","name":"  ","port":""})"}) {
        SCOPED_TRACE(device);
        medra::test::LogCapture log;
        app.OnRemoteCommand("edit_bed", ParseArg(std::string(R"({"bedname":"ICU 1","devs":[)") + device + "]}"), kTls);
        DISPLAY* bed = Find("ICU 1");
        ASSERT_NE(bed, nullptr);
        ASSERT_EQ(bed->GetDevices().size(), 1u) << (log.Lines().empty() ? "" : log.Lines().front());
        EXPECT_EQ(bed->GetDevices().front()->model, "Demo");
        EXPECT_EQ(bed->GetDevices().front()->GetName(), "Demo");
        const std::string saved = medra::test::ReadFile(conf);
        EXPECT_NE(saved.find("[BED/ICU 1]\n\n[DEV/]\nevent=0\nport=\nreadonly=\nskip=0\ntype=Demo\n"),
                  std::string::npos)
            << saved;
        const ParsedConfig parsed = ParseConfigText(saved, {});
        ASSERT_EQ(parsed.beds.size(), 1u) << saved;
        DISPLAY again(parsed.beds.front().name, parsed.beds.front().sections);
        ASSERT_EQ(again.GetDevices().size(), 1u) << saved;
        EXPECT_EQ(again.GetDevices().front()->model, "Demo");
    }
    app.SetRecorderMode(false);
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
    app.OnRemoteCommand("edit_bed", ParseArg(GetParam().json), kTls);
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
        // "a;b" names a bridge (never a shell's word); a port the transport
        // could never open is refused.
        InvalidCase{"ComZeroPort", R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"d","port":"COM0"}]})"},
        InvalidCase{"ControlInPort", R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"d","port":"a\tb"}]})"},
        InvalidCase{"DotsInPort", R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"d","port":"/dev/../etc/x"}]})"},
        InvalidCase{"SlashInDeviceName", R"({"bedname":"ICU 1","devs":[{"type":"Demo","name":"a/b"}]})"},
        InvalidCase{"NotAnObject", R"([1,2])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteCommands, RestartWaitsAMinuteAndRebootFailsCleanly)
{
    medra::test::LogCapture log;
    app.OnRemoteCommand("restart", Json::Value(), kTls);
    app.OnRemoteCommand("update", Json::Value(), kTls);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(app.StopSignal().IsSet());
    EXPECT_TRUE(log.Contains("remote restart: ignored within the first 60 s after the start"));
    EXPECT_TRUE(log.Contains("remote update: ignored within the first 60 s after the start"));

    OptIn(kAllowRemoteRebootKey);
    app.rebootCommand = {"/bin/false"};  // a system that refuses
    app.OnRemoteCommand("reboot", Json::Value(), kTls);
    EXPECT_TRUE(log.Contains("reboot: the system refused to reboot"));
    EXPECT_FALSE(app.StopSignal().IsSet());
    app.rebootCommand = {"/bin/true"};  // a system that goes down
    app.OnRemoteCommand("reboot", Json::Value(), kTls);
    EXPECT_TRUE(app.StopSignal().IsSet());
}

TEST_F(RemoteCommands, ServerTimeIsLoggedOnlyWhenPlausible)
{
    medra::test::LogCapture log;
    app.OnRemoteCommand("dt", Json::Value("1700000000.25"), RemoteLink::Plain);
    EXPECT_TRUE(log.Contains(", server 1700000000.250000"));
    app.OnRemoteCommand("dt", Json::Value("123"), RemoteLink::Plain);
    EXPECT_TRUE(log.Contains(", server 0.000000"));
    app.OnRemoteCommand("edit_conf", Json::Value(7), kTls);  // not a text: nothing
    EXPECT_TRUE(log.Contains("remote edit_conf: the argument is no configuration text; ignored"));
    app.OnRemoteCommand("no_such_command", Json::Value("x"), kTls);
    EXPECT_TRUE(log.Contains("remote command \"no_such_command\" is unknown; ignored"));
    app.OnRemoteCommand("add_event", Json::Value(3), RemoteLink::Plain);
    EXPECT_TRUE(log.Contains("remote add_event: the argument is no text; ignored"));
    EXPECT_EQ(restarts, 0);
}

// A long event text from the network is cut to 4 KB at a character's
// start, and the cut is logged.
TEST_F(RemoteCommands, LongEventTextIsCut)
{
    medra::test::LogCapture log;
    std::string text = "x" + std::string(5 << 20, 'a');
    text.replace(4095, 3, "\xE2\x82\xAC");  // a euro sign across the 4096th byte
    app.OnRemoteCommand("add_event", Json::Value(text), RemoteLink::Plain);
    const auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, text.substr(0, 4095));
    EXPECT_TRUE(log.Contains("remote add_event: a text of 5242881 bytes was cut to 4096"));
}

// Over a plain link the server's identity is unknown: every command that
// changes the recorder is refused (logged once per command), event markers
// and the server's time still come through.
TEST_F(RemoteCommands, PlainLinkChangesNothing)
{
    app.rebootCommand = {"/bin/true"};
    OptIn(kAllowRemoteRebootKey);
    medra::test::LogCapture log;
    const std::pair<const char*, Json::Value> commands[] = {
        {"edit_conf", Json::Value("SEND_WEB=1\n")},
        {"edit_bed", ParseArg(R"({"bedname":"ICU 9","devs":[]})")},
        {"new_bed", Json::Value("ICU 9")},
        {"del_bed", Json::Value("ICU 1")},
        {"restart", Json::Value()},
        {"update", Json::Value()},
        {"reboot", Json::Value()},
    };
    for (int twice = 0; twice < 2; ++twice)
        for (const auto& [name, arg] : commands)
            app.OnRemoteCommand(name, arg, RemoteLink::Plain);
    for (const auto& [name, arg] : commands) {
        const std::string line = "remote " + std::string(name) + ": refused: the connection is not TLS";
        EXPECT_TRUE(log.Contains(line)) << name;
        EXPECT_EQ(log.Count(line), 1u) << name << " is logged once";
    }
    EXPECT_NE(Find("ICU 1"), nullptr);
    EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(app.StopSignal().IsSet());
    app.OnRemoteCommand("add_event", Json::Value("Induction"), RemoteLink::Plain);
    EXPECT_EQ(Events().size(), 1u);
}

// The closed-network opt-in lets a plain link change beds and the
// configuration; a reboot needs its own opt-in on any link.
TEST_F(RemoteCommands, OptInKeys)
{
    app.rebootCommand = {"/bin/true"};
    medra::test::LogCapture log;
    app.OnRemoteCommand("reboot", Json::Value(), kTls);
    EXPECT_TRUE(log.Contains("remote reboot: refused: ALLOW_REMOTE_REBOOT is not 1"));
    EXPECT_FALSE(app.StopSignal().IsSet());

    OptIn(kAllowPlainRemoteControlKey);
    app.OnRemoteCommand("new_bed", Json::Value("ICU 2"), RemoteLink::Plain);
    EXPECT_NE(Find("ICU 2"), nullptr);
    app.OnRemoteCommand("reboot", Json::Value(), RemoteLink::Plain);
    EXPECT_FALSE(app.StopSignal().IsSet());
    OptIn(kAllowRemoteRebootKey);
    app.OnRemoteCommand("reboot", Json::Value(), RemoteLink::Plain);
    EXPECT_TRUE(app.StopSignal().IsSet());

    // The opt-ins stand in the text as they stand in the configuration.
    app.OnRemoteCommand("edit_conf",
                        Json::Value("SEND_WEB=1\nMRCODE=abc\nALLOW_PLAIN_REMOTE_CONTROL=1\nALLOW_REMOTE_REBOOT=1\n"),
                        RemoteLink::Plain);
    EXPECT_EQ(restarts, 1);
    // The opt-in does not let a plain link point the upload elsewhere.
    app.OnRemoteCommand("edit_conf",
                        Json::Value("CLOUD_UPLOAD=1\nUPLOAD_SERVER_IP=10.1.1.1:80\nALLOW_PLAIN_REMOTE_CONTROL=1\n"
                                    "ALLOW_REMOTE_REBOOT=1\n"),
                        RemoteLink::Plain);
    EXPECT_TRUE(log.Contains("remote edit_conf: refused: UPLOAD_SERVER_IP may change only over a TLS connection"));
    EXPECT_EQ(restarts, 1);
}

struct ConfigCase {
    const char* name;
    const char* text;
    bool overTls;         // else plain (with the closed-network opt-in)
    const char* refusal;  // empty: accepted
};

class RemoteConfigText : public testing::TestWithParam<ConfigCase> {};

TEST_P(RemoteConfigText, IsCheckedBeforeItIsSaved)
{
    const ConfigCase& c = GetParam();
    const auto current = [](const std::string& key) {
        return key == "UPLOAD_SERVER_IP" ? std::string("https://cloud.example") : std::string();
    };
    const std::string why =
        CheckRemoteConfigText(c.text, c.overTls ? RemoteLink::VerifiedTls : RemoteLink::Plain, current);
    if (std::string(c.refusal).empty())
        EXPECT_EQ(why, "");
    else
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RemoteConfigText,
    testing::Values(
        ConfigCase{"AsTheRecorderWritesIt",
                   "SEND_WEB=1\r\nUPLOAD_SERVER_IP=https://cloud.example\n\n[BED/OR 1]\nVIEW=1\n\n[DEV/Demo]\n"
                   "type=Demo\nport=\n\n[DEV/Mon]\nport=/dev/ttyUSB0\n\n[FILT/rr]\n",
                   false, ""},
        ConfigCase{"UnknownKey", "SEND_WEB=1\nLD_PRELOAD=/tmp/x.so\n", true, "the key LD_PRELOAD"},
        ConfigCase{"PresetTextBeyondThirty", "EVT_TEXT_30=x\n", true, "the key EVT_TEXT_30"},
        ConfigCase{"CarriageReturnInValue", "SAVEDIR=/data\r[BED/x]\n", true, "control character"},
        ConfigCase{"ControlInValue", "SAVEDIR=/d\x01x\n", true, "control character"},
        ConfigCase{"PathInBedName", "[BED/../../x]\n", true, "line 1, the section [BED/../../x]: the name ../../x"},
        ConfigCase{"OtherSection", "[BED/OR]\n[Global]\nA=1\n", true, "line 2, the section [Global]: it is no bed"},
        // Sections the recorder itself reads and writes: a bed header without
        // a name (its sections go to the next named bed) and a device the
        // user did not name (named after its model). Two unnamed devices of
        // one bed would be read as one: refused.
        ConfigCase{"UnnamedBedAndDevice", "[BED/]\n[DEV/]\ntype=Demo\n\n[BED/OR 1]\n\n[DEV/Mon]\ntype=Demo\nname=\n",
                   true, ""},
        ConfigCase{"UnnamedDeviceTwice", "[BED/]\n[DEV/]\ntype=Demo\n\n[BED/OR 1]\n\n[DEV/]\ntype=Demo\nname=\n", true,
                   "the bed OR 1, device 2 [DEV/]: the name \"\" is the name of device 1 too"},
        ConfigCase{"UnnamedFilter", "[BED/OR]\n[FILT/]\n", true, ""},
        // A device section is "DEV" and any fourth character, as the bed reads it.
        ConfigCase{"DeviceSectionAnyFourthCharacter", "[BED/OR]\n[DEV-Mon]\nport=COM0\n", true,
                   "the section [DEV-Mon]: port=COM0 is not valid"},
        // Every form of port the transport opens.
        ConfigCase{"PortForms",
                   "[BED/OR]\n[DEV/A]\nport=COM3\n[DEV/B]\nport=MC-4F2A\n[DEV/C]\n"
                   "port=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0\n[DEV/D]\n"
                   "port=/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
                   "3c2b7f0e1c6aec11b6a1e3c0e0a5b2c1-if00-port0\n[DEV/E]\nport=4001\n[DEV/F]\n"
                   "port=127.0.0.1:4001\n[DEV/G]\nport=a;b\n[DEV/H]\nsport=COM1\n",
                   true, ""},
        ConfigCase{"PortComZero", "[BED/OR]\n[DEV/Mon]\nport=COM0\n", true,
                   "the section [DEV/Mon]: port=COM0 is not valid (COM must be followed by a port number from 1)"},
        ConfigCase{"AddressWithoutPort", "[BED/OR]\n[DEV/Mon]\nport=10.0.0.5\n", true,
                   "the section [DEV/Mon]: port=10.0.0.5 is not valid (no TCP port"},
        ConfigCase{"OldPortKeyChecked", "[BED/OR]\n[DEV/Mon]\nsport=/dev/sda\n", true, "sport=/dev/sda is not valid"},
        ConfigCase{"NameKeyPastTheRule", "[BED/OR]\n[DEV/Mon]\nname=../x:[y]\n", true,
                   "the section [DEV/Mon]: name=../x:[y] is not valid (it holds a character"},
        ConfigCase{"LineSeparatorInValue", "EVT_TEXT_1=a\xE2\x80\xA8SAVEDIR=/\n", true, "separator character"},
        ConfigCase{"NextLineInValue", "EVT_TEXT_1=a\xC2\x85\n", true, "separator character"},
        ConfigCase{"NonLatinTextAccepted", "EVT_TEXT_1=\xE2\x80\xA6 \xC3\xA9 \xE6\xB8\xAC\n", true, ""},
        ConfigCase{"DiskAsPort", "[BED/OR]\n[DEV/Mon]\nport=/dev/sda\n", true, "port=/dev/sda is not valid"},
        ConfigCase{"MemoryAsPort", "[BED/OR]\n[DEV/Mon]\nport=/dev/mem\n", true, "port=/dev/mem is not valid"},
        ConfigCase{"NullTtyNameAsPort", "[BED/OR]\n[DEV/Mon]\nport=/dev/tty/../null\n", true, "no . or .. part"},
        ConfigCase{"PseudoTerminalAsPort", "[BED/OR]\n[DEV/Mon]\nport=/dev/pts/0\n", true, ""},
        ConfigCase{"UploadElsewherePlain", "UPLOAD_SERVER_IP=http://10.0.0.9\n", false, "UPLOAD_SERVER_IP may change"},
        ConfigCase{"UploadRemovedPlain", "SEND_WEB=1\n", false, "UPLOAD_SERVER_IP may change"},
        ConfigCase{"OlderHostKeyPlain", "UPLOAD_SERVER_IP=https://cloud.example\nSERVER_IP=10.0.0.9\n", false,
                   "SERVER_IP may change"},
        ConfigCase{"CaFilePlain", "UPLOAD_SERVER_IP=https://cloud.example\nTLS_CA_FILE=/tmp/ca.pem\n", false,
                   "TLS_CA_FILE may change"},
        ConfigCase{"OptInPlain", "UPLOAD_SERVER_IP=https://cloud.example\nALLOW_REMOTE_REBOOT=1\n", false,
                   "ALLOW_REMOTE_REBOOT may change"},
        ConfigCase{"UploadElsewhereTls", "UPLOAD_SERVER_IP=https://other.example\nUPDATE_PUBLIC_KEY=/k.pem\n", true,
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What one bed definition may make, at each bound and one past it.
struct BedBoundCase {
    const char* name;
    size_t devices;
    size_t filters;
    size_t nameBytes;
    const char* refusal;  // empty: the bed is made
};

class RemoteBedBounds : public RemoteCommands, public testing::WithParamInterface<BedBoundCase> {};

TEST_P(RemoteBedBounds, HoldAtTheBound)
{
    const BedBoundCase& c = GetParam();
    const std::string bed(c.nameBytes, 'b');
    std::string json = R"({"bedname":")" + bed + R"(","devs":[)";
    for (size_t n = 0; n < c.devices; ++n)
        json += std::string(n ? "," : "") + R"({"type":"Demo","name":"D)" + std::to_string(n) + R"(","port":""})";
    json += R"(],"filts":[)";
    for (size_t n = 0; n < c.filters; ++n)
        json += std::string(n ? "," : "") + "\"f" + std::to_string(n) + "\"";
    json += "]}";
    medra::test::LogCapture log;
    app.OnRemoteCommand("edit_bed", ParseArg(json), kTls);
    DISPLAY* made = Find(bed);
    if (std::string(c.refusal).empty()) {
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetDevices().size(), c.devices);
    } else {
        EXPECT_EQ(made, nullptr);
        EXPECT_TRUE(log.Contains(c.refusal));
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RemoteBedBounds,
    testing::Values(BedBoundCase{"Devices32", 32, 0, 8, ""},
                    BedBoundCase{"Devices33", 33, 0, 8, "refused: 33 devices and 0 filters (at most 32 and 32)"},
                    BedBoundCase{"Devices3000", 3000, 0, 8, "refused: 3000 devices"},
                    BedBoundCase{"Filters32", 1, 32, 8, ""},
                    BedBoundCase{"Filters33", 1, 33, 8, "refused: 1 devices and 33 filters"},
                    BedBoundCase{"Name128", 1, 0, 128, ""},
                    BedBoundCase{"Name129", 1, 0, 129, "is not valid (it holds 129 bytes (at most 128)); ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bed definition takes a device on every form of port the transport
// opens, and refuses a bad member in one line that names the device, the
// member and why; a filter name that is no text is refused the same way.
TEST_F(RemoteCommands, BedDefinitionPortsAndRefusalsNameTheirField)
{
    const char* const ports[] = {
        "",
        "COM3",
        "MC-4F2A",
        "4001",
        "127.0.0.1:4001",
        "/dev/pts/0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0",
        "/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_3c2b7f0e1c6aec11b6a1e3c0e0a5b2c1-"
        "if00-port0"};
    Json::Value def;
    def["bedname"] = "Ports";
    for (const char* port : ports) {
        Json::Value d;
        d["type"] = "Intellivue";
        d["name"] = "M" + std::to_string(def["devs"].size());
        d["port"] = port;
        def["devs"].append(d);
    }
    def["filts"] = Json::Value(Json::arrayValue);
    app.OnRemoteCommand("edit_bed", def, kTls);
    DISPLAY* made = Find("Ports");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetDevices().size(), std::size(ports));

    struct Refused {
        const char* json;
        const char* line;
    };
    const Refused refused[] = {
        {R"({"bedname":"R","devs":[{"type":"Demo","name":"A","port":""},{"type":"Demo","name":"B","port":"COM0"}]})",
         "remote edit_bed R: device 2 of 2: the port \"COM0\" is not valid (COM must be followed by a port number "
         "from 1); ignored"},
        {R"({"bedname":"R","devs":[{"type":"Demo","name":"A","port":"/dev/sda"}]})",
         "device 1 of 1: the port \"/dev/sda\" is not valid (/dev/sda is no serial port"},
        {R"({"bedname":"R","devs":[{"type":"Demo","name":"../x","port":""}]})",
         "device 1 of 1: the name \"../x\" is not valid (it holds a character"},
        {R"({"bedname":"R","devs":[{"type":"De]mo","name":"A","port":""}]})", "device 1 of 1: the type \"De]mo\""},
        {R"({"bedname":"R","devs":[7]})", "remote edit_bed R: device 1 of 1 is no object; ignored"},
        {R"({"bedname":"R","devs":[],"filts":["rr",{"a":1}]})",
         "remote edit_bed R: filter 2 of 2: the name \"\" is not valid (it is no text); ignored"},
        {R"({"bedname":"R","devs":[],"filts":[["rr"]]})", "filter 1 of 1: the name \"\" is not valid (it is no text)"},
        {R"({"bedname":"R","devs":[],"filts":[12]})", "filter 1 of 1: the name \"\" is not valid (it is no text)"},
        // One name for two devices would make one device of both; names
        // are compared as the configuration reads them back.
        {R"({"bedname":"R","devs":[{"type":"Demo","name":"A","port":""},{"type":"Intellivue","name":"A",)"
         R"("port":"COM3"}]})",
         "remote edit_bed R: device 2 of 2: the name \"A\" is the name of device 1 too (each device needs a name of "
         "its own); ignored"},
        {R"({"bedname":"R","devs":[{"type":"Demo","name":"A","port":""},{"type":"Demo","name":"B","port":""},)"
         R"({"type":"Demo","name":"A ","port":""}]})",
         "device 3 of 3: the name \"A\" is the name of device 1 too"},
        // A device may have no name, but only one device of a bed; a name
        // that is no text names none.
        {R"({"bedname":"R","devs":[{"type":"Demo","port":""},{"type":"Intellivue","name":"","port":"COM3"}]})",
         "remote edit_bed R: device 2 of 2: the name \"\" is the name of device 1 too (each device needs a name of "
         "its own); ignored"},
        {R"({"bedname":"R","devs":[{"type":"Demo","name":5,"port":""}]})",
         "remote edit_bed R: device 1 of 1: the name \"\" is not valid (it is no text); ignored"},
        {R"({"bedname":"R","devs":[{"type":"Demo","name":false,"port":""}]})",
         "device 1 of 1: the name \"\" is not valid (it is no text)"},
    };
    for (const Refused& r : refused) {
        medra::test::LogCapture log;
        app.OnRemoteCommand("edit_bed", ParseArg(r.json), kTls);
        EXPECT_EQ(Find("R"), nullptr) << r.json;
        EXPECT_TRUE(log.Contains(r.line)) << r.json << (log.Lines().empty() ? "" : "\n" + log.Lines().front());
        EXPECT_EQ(log.Lines().size(), 1u) << r.json;
    }

    // A filter's section holds its module's name alone: a module named again
    // adds nothing, and the definition is taken with it once (and said).
    medra::test::LogCapture log;
    app.OnRemoteCommand("edit_bed", ParseArg(R"({"bedname":"R","devs":[],"filts":["rr","hrv","rr ","rr"]})"), kTls);
    DISPLAY* taken = Find("R");
    ASSERT_NE(taken, nullptr) << (log.Lines().empty() ? "" : log.Lines().front());
    std::vector<std::string> filters;
    for (const auto& [section, keys] : taken->GetConfig())
        if (section.rfind("FILT/", 0) == 0)
            filters.push_back(section);
    EXPECT_EQ(filters, (std::vector<std::string>{"FILT/hrv", "FILT/rr"}));
    EXPECT_TRUE(log.Contains("remote edit_bed R: filter 3 of 4: the name \"rr\" is the name of filter 1 too; the bed "
                             "runs that filter once"));
    EXPECT_TRUE(log.Contains("filter 4 of 4: the name \"rr\" is the name of filter 1 too"));
}

// What the recorder writes is taken back whole: the configuration text of
// beds made from a file with unnamed sections and devices on every port
// form, as the recorder sends it, passes the check unchanged.
TEST_F(RemoteCommands, TheRecorderTakesBackWhatItWrites)
{
    const std::string text =
        "[BED/]\n[DEV/U]\ntype=Demo\n\n[BED/OR 1]\n\n[DEV/]\ntype=Intellivue\nport=COM3\n\n[DEV/B]\n"
        "type=Intellivue\nport=MC-4F2A\n\n[DEV/P]\ntype=Intellivue\n"
        "port=/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0\n\n[DEV/I]\ntype=Intellivue\n"
        "port=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9M9DV3R-if00-port0-and-a-longer-tail-past-64\n";
    const ParsedConfig parsed = ParseConfigText(text, {});
    std::vector<DISPLAY*> beds;
    for (const ConfigBed& bed : parsed.beds)
        beds.push_back(new DISPLAY(bed.name, bed.sections));
    app.SetDisplays(beds);
    std::vector<SectionMap> sections;
    for (DISPLAY* bed : beds)
        sections.push_back(bed->GetConfig());
    const std::string written = BuildConfigText(GetConfigMap(), sections, text);
    ASSERT_NE(written.find("[DEV/]"), std::string::npos) << written;
    EXPECT_EQ(CheckRemoteConfigText(written, kTls, nullptr), "") << written;
    EXPECT_EQ(CheckRemoteConfigText(text, kTls, nullptr), "") << text;
}

// A configuration whose bed names a device twice, as the file reads the
// names ([DEV/] twice, [DEV/X] and [DEV/X  ], or one before the bed's header
// and one after it), would start with one device of the two: refused with
// the reason a bed definition with that name twice gets. Two beds of one
// name, and sections no bed takes, are refused too. A name with blanks
// inside, and one device name in two beds, are taken.
TEST_F(RemoteCommands, AConfigurationNamingADeviceTwiceIsRefusedAsABedDefinitionIs)
{
    medra::test::LogCapture log;
    app.OnRemoteCommand("edit_bed",
                        ParseArg(R"({"bedname":"A","devs":[{"type":"Demo","name":"X"},{"type":"Demo","name":"X  "}]})"),
                        kTls);
    EXPECT_EQ(Find("A"), nullptr);
    const std::string reason = "the name \"X\" is the name of device 1 too (each device needs a name of its own)";
    EXPECT_TRUE(log.Contains("remote edit_bed A: device 2 of 2: " + reason + "; ignored"));
    const std::pair<std::string, std::string> refused[] = {
        {"[BED/A]\n[DEV/]\ntype=Demo\n[DEV/]\ntype=Demo\n",
         "the bed A, device 2 [DEV/]: the name \"\" is the name of device 1 too"},
        {"[BED/A]\n[DEV/X]\ntype=Demo\n[DEV/X  ]\ntype=Demo\n", "the bed A, device 2 [DEV/X]: " + reason},
        {"[DEV/X]\ntype=Demo\n[BED/A]\n[DEV/Y]\n[DEV/X]\ntype=Demo\n", "the bed A, device 3 [DEV/X]: " + reason},
        {"[BED/A]\n[DEV/X]\ntype=Demo\n[BED/A ]\n", "the bed name A stands twice"},
        {"[BED/A]\n[DEV/X]\ntype=Demo\n[BED/ ]\n[DEV/Y]\ntype=Demo\n", "the section [BED/] belongs to no bed"}};
    for (const auto& [text, why] : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CheckRemoteConfigText(text, kTls, nullptr).find(why), 0u)
            << CheckRemoteConfigText(text, kTls, nullptr);
        medra::test::LogCapture each;
        app.OnRemoteCommand("edit_conf", Json::Value(text), kTls);
        EXPECT_TRUE(each.Contains("remote edit_conf: refused: " + why));
    }
    EXPECT_EQ(restarts, 0);
    for (const char* text : {"[BED/A]\n[DEV/X]\ntype=Demo\n[DEV/X 1]\ntype=Demo\n",
                             "[BED/A]\n[DEV/X]\ntype=Demo\n[BED/B]\n[DEV/X]\ntype=Demo\n",
                             "[BED/]\n[DEV/X]\ntype=Demo\n[BED/A]\n[DEV/Y]\ntype=Demo\n"})
        EXPECT_EQ(CheckRemoteConfigText(text, kTls, nullptr), "") << text;
}

// Names are taken as the configuration reads them back: a bed, device or
// filter name with blanks at its end is the name without them, so the bed
// made now is the bed made again from the saved file.
TEST_F(RemoteCommands, NamesAreTakenAsTheFileReadsThemBack)
{
    medra::test::TempDir dir;
    const std::string conf = dir.file("mr.conf");
    app.SetConfigPath(conf);
    ASSERT_TRUE(app.SetRecorderMode(true));
    medra::test::LogCapture log;
    app.OnRemoteCommand("edit_bed",
                        ParseArg(R"({"bedname":"ICU 9\t ","devs":[{"type":"Demo","name":"Mon1 "}],)"
                                 R"("filts":["hrv ","hrv"]})"),
                        kTls);
    DISPLAY* bed = Find("ICU 9");
    ASSERT_NE(bed, nullptr) << medra::test::ReadFile(conf);
    ASSERT_EQ(bed->GetDevices().size(), 1u);
    EXPECT_EQ(bed->GetDevices().front()->GetName(), "Mon1");
    EXPECT_TRUE(log.Contains("filter 2 of 2: the name \"hrv\" is the name of filter 1 too"));
    const std::string saved = medra::test::ReadFile(conf);
    EXPECT_NE(saved.find("\n[BED/ICU 9]\n\n[DEV/Mon1]\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n[FILT/hrv]\n"), std::string::npos) << saved;
    // del_bed and new_bed find the bed by the same form.
    app.OnRemoteCommand("new_bed", Json::Value("ICU 9 "), kTls);
    EXPECT_TRUE(log.Contains("remote new_bed: a bed ICU 9 exists already; ignored"));
    app.OnRemoteCommand("del_bed", Json::Value("ICU 9  "), kTls);
    EXPECT_EQ(Find("ICU 9"), nullptr);
    app.SetRecorderMode(false);
}

// Names with letters and blanks beyond ASCII (next to the refused control
// and separator characters) are taken by a bed definition, and the
// configuration text the recorder then holds passes the check of a text
// from the server: what the commands take can come back.
TEST_F(RemoteCommands, ANameTheCommandsTakeComesBackInTheConfigurationText)
{
    medra::test::TempDir dir;
    const std::string conf = dir.file("mr.conf");
    app.SetConfigPath(conf);
    ASSERT_TRUE(app.SetRecorderMode(true));
    for (const std::string name : {"Bett \xC3\xA4",
                                   "ICU\xC2\xA0"
                                   "2",
                                   "ICU\xE2\x80\xA7"
                                   "3",
                                   "\xC2\xA0W\xE2\x80\xAA"}) {
        SCOPED_TRACE(name);
        Json::Value definition(Json::objectValue);
        definition["bedname"] = name;
        Json::Value device(Json::objectValue);
        device["type"] = "Demo";
        device["name"] = name;
        definition["devs"].append(device);
        app.OnRemoteCommand("edit_bed", definition, kTls);
        ASSERT_NE(Find(name), nullptr);
    }
    const std::string saved = medra::test::ReadFile(conf);
    EXPECT_EQ(CheckRemoteConfigText(saved, kTls, nullptr), "") << saved;
    app.SetRecorderMode(false);
}

TEST_F(RemoteCommands, BedsStopAtTheirBound)
{
    std::vector<DISPLAY*> beds = {new DISPLAY("ICU 1", SectionMap())};
    for (size_t n = 2; n < kMaxRemoteBeds; ++n)
        beds.push_back(new DISPLAY("ICU " + std::to_string(n), SectionMap()));
    app.SetDisplays(beds);
    medra::test::LogCapture log;
    app.OnRemoteCommand("new_bed", Json::Value("Last"), kTls);  // the 32nd
    EXPECT_NE(Find("Last"), nullptr);
    app.OnRemoteCommand("new_bed", Json::Value("Past"), kTls);
    app.OnRemoteCommand("edit_bed", ParseArg(R"({"bedname":"Past","devs":[]})"), kTls);
    EXPECT_EQ(Find("Past"), nullptr);
    EXPECT_TRUE(log.Contains("remote new_bed Past: refused: the recorder has 32 beds already"));
    EXPECT_TRUE(log.Contains("remote edit_bed Past: refused: the recorder has 32 beds already"));
    // A bed that is there may still be defined again.
    app.OnRemoteCommand("edit_bed", ParseArg(R"({"bedname":"Last","devs":[]})"), kTls);
    EXPECT_TRUE(log.Contains("remote edit_bed Last"));
    EXPECT_EQ(app.Beds().Snapshot().size(), kMaxRemoteBeds);
}

TEST_F(RemoteCommands, RemovingABedThatIsNotThereChangesNothing)
{
    medra::test::LogCapture log;
    app.OnRemoteCommand("del_bed", Json::Value("Nope"), kTls);
    EXPECT_TRUE(log.Contains("remote del_bed: there is no bed Nope; nothing removed"));
    EXPECT_EQ(log.Count("remote del_bed Nope"), 0u);
    EXPECT_NE(Find("ICU 1"), nullptr);
}

// An event text stays whole and stays text: one that looks like JSON, and
// one with a NUL inside (which becomes U+FFFD).
TEST_F(RemoteCommands, EventTextStaysWholeText)
{
    const std::pair<std::string, std::string> texts[] = {
        {"{\"a\":1}", "{\"a\":1}"},
        {std::string("before\0after", 12), "before\xEF\xBF\xBD"
                                           "after"},
        {std::string("\0\0", 2), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [given, recorded] : texts)
        app.OnRemoteCommand("add_event", Json::Value(given), RemoteLink::Plain);
    const auto events = Events();
    ASSERT_EQ(events.size(), std::size(texts));
    for (size_t n = 0; n < events.size(); ++n)
        EXPECT_EQ(events[n].second, texts[n].second);
}

// A configuration from the network is held to the same counts.
struct ConfigBoundCase {
    const char* name;
    size_t beds, devices, filters;
    const char* refusal;  // empty: accepted
};

class RemoteConfigBounds : public testing::TestWithParam<ConfigBoundCase> {};

TEST_P(RemoteConfigBounds, HoldAtTheBound)
{
    const ConfigBoundCase& c = GetParam();
    std::string text = "SEND_WEB=1\n";
    for (size_t b = 0; b < c.beds; ++b) {
        text += "\n[BED/B" + std::to_string(b) + "]\n";
        for (size_t d = 0; d < c.devices; ++d)
            text += "[DEV/D" + std::to_string(d) + "]\ntype=Demo\n";
        for (size_t f = 0; f < c.filters; ++f)
            text += "[FILT/F" + std::to_string(f) + "]\n";
    }
    const std::string why = CheckRemoteConfigText(text, RemoteLink::VerifiedTls, nullptr);
    if (std::string(c.refusal).empty())
        EXPECT_EQ(why, "");
    else
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Counts, RemoteConfigBounds,
                         testing::Values(ConfigBoundCase{"Beds32", 32, 1, 1, ""},
                                         ConfigBoundCase{"Beds33", 33, 1, 1, "it defines 33 beds (at most 32)"},
                                         ConfigBoundCase{"Devices32", 1, 32, 0, ""},
                                         ConfigBoundCase{"Devices33", 1, 33, 0, "has 33 devices (at most 32)"},
                                         ConfigBoundCase{"Filters32", 1, 0, 32, ""},
                                         ConfigBoundCase{"Filters33", 1, 0, 33, "has 33 filters (at most 32)"},
                                         ConfigBoundCase{"DevicesInAll128", 4, 32, 0, ""},
                                         ConfigBoundCase{"DevicesInAll160", 5, 32, 0,
                                                         "its beds have more than 128 devices or 128 filters in all"},
                                         ConfigBoundCase{"FiltersInAll160", 5, 0, 32,
                                                         "more than 128 devices or 128 "
                                                         "filters in all"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every name a command brings is held to one rule: a text of 1 to 128
// bytes that a name may hold (a device may have none: null or "" is the
// unnamed device, UnnamedDeviceIsTheConfigurationsUnnamedSection). Each
// refusal is one log line naming why; no bed is made, none removed,
// nothing saved.
struct NameCase {
    const char* name;
    Json::Value value;
    const char* why;
};

std::vector<NameCase> NameCases()
{
    Json::Value one(Json::arrayValue);
    one.append(1);
    return {{"Null", Json::Value(), "it is no text"},
            {"Array", one, "it is no text"},
            {"Object", Json::Value(Json::objectValue), "it is no text"},
            {"Number", Json::Value(7), "it is no text"},
            {"Empty", Json::Value(""), "it is empty"},
            {"Bytes129", Json::Value(std::string(129, 'n')), "it holds 129 bytes (at most 128)"},
            {"OneMegabyte", Json::Value(std::string(1 << 20, 'n')), "it holds 1048576 bytes (at most 128)"},
            {"Slash", Json::Value("a/b"), "no name may hold"},
            {"Dots", Json::Value(".."), "no name may hold"},
            {"NextLine",
             Json::Value("ICU\xC2\x85"
                         "2"),
             "separator character"},
            {"LineSeparator",
             Json::Value("ICU\xE2\x80\xA8"
                         "2"),
             "separator character"},
            {"ParagraphSeparator", Json::Value("ICU\xE2\x80\xA9"), "separator character"}};
}

class RemoteNames : public RemoteCommands, public testing::WithParamInterface<NameCase> {};

TEST_P(RemoteNames, AreRefusedAlikeByEveryCommand)
{
    const NameCase& c = GetParam();
    Json::Value definition(Json::objectValue);
    definition["bedname"] = c.value;
    definition["devs"] = Json::Value(Json::arrayValue);
    Json::Value device(Json::objectValue);
    device["type"] = "Demo";
    device["name"] = c.value;
    Json::Value withDevice(Json::objectValue);
    withDevice["bedname"] = "ICU 1";
    withDevice["devs"].append(device);
    const bool noName = c.value.isNull() || c.value == Json::Value("");
    const std::pair<const char*, Json::Value> commands[] = {
        {"new_bed", c.value}, {"del_bed", c.value}, {"edit_bed", definition}, {"edit_bed", withDevice}};
    for (const auto& [event, arg] : commands) {
        if (noName && &arg == &commands[3].second)
            continue;
        SCOPED_TRACE(event);
        DISPLAY* before = Find("ICU 1");
        medra::test::LogCapture log;
        app.OnRemoteCommand(event, arg, kTls);
        const auto& lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("remote " + std::string(event)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
        EXPECT_LT(lines[0].size(), 400u) << "a name is shown shortened";
        EXPECT_EQ(Find("ICU 1"), before);
        EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
    }
    EXPECT_EQ(restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, RemoteNames, testing::ValuesIn(NameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A configuration the starting program could not use is refused whole, in
// one line, before anything is saved: no restart follows.
TEST_F(RemoteCommands, AConfigurationThatCouldNotStartIsNeitherSavedNorRestartedInto)
{
    OptIn(kAllowPlainRemoteControlKey);
    const std::pair<std::string, const char*> texts[] = {
        {std::string(500000, '['), "line 1 holds 500000 bytes (at most 4200)"},
        {"SEND_WEB=1\n[" + std::string(1000, '[') + "]\n", "line 2, the section [[[["},
        {"[BED/" + std::string(129, 'b') + "]\n", "line 1, the section [BED/bbbb"},
        {"[Somewhere]\nSAVEDIR=/\n", "line 1, the section [Somewhere]: it is no bed, device or filter"},
        {"[FILT]\n", "line 1, the section [FILT]: it is no bed, device or filter"}};
    for (const auto& [text, why] : texts) {
        medra::test::LogCapture log;
        app.OnRemoteCommand("edit_conf", Json::Value(text), kTls);
        const auto& lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << why;
        EXPECT_NE(lines[0].find("remote edit_conf: refused: "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0];
    }
    EXPECT_EQ(restarts, 0);
}

// Changes of the beds wait for the window at most one per bed: a burst of
// bed definitions costs the window one change per bed, the newest one of
// each; a new bed after a removal still stands for an empty bed in its
// place, after a definition it adds nothing. The window makes one change a
// turn, and none once the program is ending.
TEST_F(RemoteCommands, QueuedBedChangesTakeEachOthersPlace)
{
    std::vector<std::function<void()>> queued;
    app.runOnUiThread = [&queued](std::function<void()> f) { queued.push_back(std::move(f)); };
    const auto runQueued = [&queued] {
        size_t turns = 0;
        while (!queued.empty()) {
            auto f = std::move(queued.front());
            queued.erase(queued.begin());
            f();
            ++turns;
        }
        return turns;
    };
    const auto definition = [](const std::string& bed, int round) {
        std::string json = R"({"bedname":")" + bed + R"(","devs":[)";
        for (int n = 0; n <= round % 3; ++n)
            json += std::string(n ? "," : "") + R"({"type":"Demo","name":"R)" + std::to_string(round) + "D" +
                    std::to_string(n) + R"(","port":""})";
        return ParseArg(json + "]}");
    };
    medra::test::LogCapture log;
    constexpr int kRounds = 100;
    const std::vector<std::string> names = {"ICU 1", "B2", "B3", "B4"};
    for (int round = 0; round < kRounds; ++round)
        for (const std::string& name : names)
            app.OnRemoteCommand("edit_bed", definition(name, round), kTls);
    EXPECT_EQ(queued.size(), 1u) << "one call waits for the window";
    EXPECT_EQ(runQueued(), names.size()) << "one change a turn, one per bed";
    for (const std::string& name : names) {
        DISPLAY* bed = Find(name);
        ASSERT_NE(bed, nullptr) << name;
        std::vector<std::string> devices;
        for (DEVICE* d : bed->GetDevices())
            devices.push_back(d->GetName());
        std::sort(devices.begin(), devices.end());
        EXPECT_EQ(devices, (std::vector<std::string>{"R99D0"})) << name << ": the newest definition";
        EXPECT_TRUE(log.Contains("remote edit_bed " + name + ": made (in place of 99 earlier change(s) of the bed)"));
    }
    EXPECT_EQ(app.Beds().Snapshot().size(), names.size());

    // Removed, then made new: an empty bed in its place. Defined, then made
    // new: the definition.
    DISPLAY* old = Find("B2");
    app.OnRemoteCommand("del_bed", Json::Value("B2"), kTls);
    app.OnRemoteCommand("new_bed", Json::Value("B2"), kTls);
    app.OnRemoteCommand("edit_bed", definition("B3", 1), kTls);
    app.OnRemoteCommand("new_bed", Json::Value("B3"), kTls);
    runQueued();
    ASSERT_NE(Find("B2"), nullptr);
    EXPECT_NE(Find("B2"), old);
    EXPECT_TRUE(Find("B2")->GetDevices().empty());
    EXPECT_EQ(Find("B3")->GetDevices().size(), 2u);

    // Once the program ends the queued changes are dropped, each logged.
    app.OnRemoteCommand("del_bed", Json::Value("B4"), kTls);
    app.OnRemoteCommand("edit_bed", definition("B5", 0), kTls);
    app.StopSignal().Set();
    runQueued();
    EXPECT_NE(Find("B4"), nullptr);
    EXPECT_EQ(Find("B5"), nullptr);
    EXPECT_TRUE(log.Contains("remote del_bed B4: dropped, the program is ending"));
    EXPECT_TRUE(log.Contains("remote edit_bed B5: dropped, the program is ending"));
}

// Changes of more beds than may wait at once are refused, each in a line.
TEST_F(RemoteCommands, ChangesOfTooManyBedsAtOnceAreRefused)
{
    std::vector<std::function<void()>> queued;
    app.runOnUiThread = [&queued](std::function<void()> f) { queued.push_back(std::move(f)); };
    medra::test::LogCapture log;
    for (size_t n = 0; n <= MRApp::kMaxQueuedBedChanges; ++n)
        app.OnRemoteCommand("edit_bed", ParseArg(R"({"bedname":"Q)" + std::to_string(n) + R"(","devs":[]})"), kTls);
    EXPECT_TRUE(log.Contains("remote edit_bed Q" + std::to_string(MRApp::kMaxQueuedBedChanges) +
                             ": refused: changes of " + std::to_string(MRApp::kMaxQueuedBedChanges) +
                             " other beds wait to be made"));
}

// One update at a time: a repeated "update" while one waits for the window
// or runs is ignored (said once); after a failed one the next may come.
TEST_F(RemoteCommands, OneUpdateAtATime)
{
    medra::test::ScopedEnv guard(kRemoteGuardTestEnv, "0");
    std::vector<std::function<void()>> queued;
    app.runOnUiThread = [&queued](std::function<void()> f) { queued.push_back(std::move(f)); };
    medra::test::LogCapture log;
    for (int n = 0; n < 3; ++n)
        app.OnRemoteCommand("update", Json::Value(), kTls);
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_EQ(log.Count("remote update: an update is under way already; ignored"), 1u);
    queued.front()();  // no update source: it fails
    queued.clear();
    EXPECT_TRUE(log.Contains("update: no update source configured"));
    app.OnRemoteCommand("update", Json::Value(), kTls);
    EXPECT_EQ(queued.size(), 1u);
    app.StopSignal().Set();
    queued.front()();
    EXPECT_TRUE(log.Contains("remote update: dropped, the program is ending"));
}

// An update the server asked for that is refused waits for nobody: the
// reason goes to the log and to the status of every bed, no box is opened,
// and the next update may come at once. A person who asked ("/u") is told
// in a box.
TEST_F(RemoteCommands, ARefusedRemoteUpdateAsksNobody)
{
    medra::test::ScopedEnv guard(kRemoteGuardTestEnv, "0");
    auto map = GetConfigMap();
    map["UPLOAD_SERVER_IP"] = "https://127.0.0.1:1";  // no key: refused before any request
    ReplaceConfigMap(map);
    std::vector<std::string> boxes;
    app.updateHooks.message = [&boxes](const std::string& text) { boxes.push_back(text); };
    medra::test::LogCapture log;
    for (int n = 0; n < 2; ++n)
        app.OnRemoteCommand("update", Json::Value(), kTls);
    EXPECT_EQ(boxes, std::vector<std::string>{});
    EXPECT_EQ(log.Count("update: Update refused: no public key is configured (UPDATE_PUBLIC_KEY)"), 2u);
    EXPECT_EQ(log.Count("under way already"), 0u);
    EXPECT_EQ(Find("ICU 1")->GetStatus().text,
              "Remote update: Update refused: no public key is configured (UPDATE_PUBLIC_KEY)");
    EXPECT_FALSE(app.RunUpdateAndQuit());
    EXPECT_EQ(boxes, std::vector<std::string>{"Update refused: no public key is configured (UPDATE_PUBLIC_KEY)"});
}

// The end stops every bed at once, and a bed added after it too: no device
// of theirs begins an open from then on.
TEST_F(RemoteCommands, TheEndStopsEveryBedAtOnce)
{
    app.OnRemoteCommand("new_bed", Json::Value("B2"), kTls);
    ASSERT_NE(Find("B2"), nullptr);
    app.Quit("test");
    for (DISPLAY* bed : app.Beds().Snapshot())
        EXPECT_TRUE(bed->IsStopping()) << bed->GetName();
    auto* late = new DISPLAY("Late", SectionMap());
    app.AddDisplay(late);
    EXPECT_TRUE(late->IsStopping());
}

// The devices of every bed together stay within their bound: a bed
// definition that would pass it is refused in one line naming it.
TEST_F(RemoteCommands, DevicesOfAllBedsStopAtTheirBound)
{
    auto bedOf = [](const std::string& name, size_t devices) {
        std::string json = R"({"bedname":")" + name + R"(","devs":[)";
        for (size_t n = 0; n < devices; ++n)
            json += std::string(n ? "," : "") + R"({"type":"Demo","name":"D)" + std::to_string(n) + R"(","port":""})";
        return ParseArg(json + "]}");
    };
    for (size_t b = 0; b < kMaxRemoteDevices / kMaxRemoteBedDevices; ++b)
        app.OnRemoteCommand("edit_bed", bedOf("B" + std::to_string(b), kMaxRemoteBedDevices), kTls);
    medra::test::LogCapture log;
    app.OnRemoteCommand("edit_bed", bedOf("Past", 1), kTls);
    EXPECT_EQ(Find("Past"), nullptr);
    EXPECT_TRUE(log.Contains("remote edit_bed Past: refused: the beds would hold 129 devices and 0 filters in all "
                             "(at most 128 and 128)"));
    // A bed defined again counts without its old devices.
    app.OnRemoteCommand("edit_bed", bedOf("B0", kMaxRemoteBedDevices), kTls);
    EXPECT_TRUE(log.Contains("remote edit_bed B0"));
    size_t devices = 0;
    for (DISPLAY* bed : app.Beds().Snapshot())
        devices += bed->GetDevices().size();
    EXPECT_EQ(devices, kMaxRemoteDevices);
}

}  // namespace

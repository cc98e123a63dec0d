#include <gtest/gtest.h>

#include <memory>

#include <set>

#include "core/AppState.h"
#include "core/Track.h"
#include "devices/DeviceCatalogue.h"
#include "devices/MissingDriver.h"
#include "devices/Registry.h"
#include "serial_test_driver.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

// One empty class for each base a row can name, because a driver is accepted only if its class
// fits the base of its row.
class PlainDevice : public DEVICE {};
class PlainSerial : public Serial {};
class PlainFramed : public SerialFramed {};

// A stand-in constructs like a driver: it takes its type's row.
template <class Plain>
DriverConstructor StandIn(const std::string& label)
{
    // The label is captured by value, since the returned function is called long after the
    // argument of StandIn has gone.
    return [label]() -> DEVICE* {
        auto* d = new Plain;
        TakeDeviceTypeDefaults(d, label);
        return d;
    };
}

// Registers stand-in drivers for the given labels (every type when empty)
// and removes them again at the end of the test.
class StandInDrivers {
public:
    explicit StandInDrivers(std::vector<std::string> labels = {})
    {
        for (auto& c : DeviceCategories())
            for (auto& t : c.types) {
                // A label that matches no row is passed over silently here; a misspelled one shows
                // only when the test fails to create its device.
                if (!labels.empty() && std::find(labels.begin(), labels.end(), t.Label()) == labels.end())
                    continue;
                DriverConstructor make;
                switch (t.base) {
                case DeviceBase::Device: make = StandIn<PlainDevice>(t.Label()); break;
                case DeviceBase::Serial: make = StandIn<PlainSerial>(t.Label()); break;
                case DeviceBase::SerialFramed: make = StandIn<PlainFramed>(t.Label()); break;
                }
                // A fatal ASSERT cannot be used in a constructor, because it returns from the
                // function; the EXPECT records the failure and goes on.
                EXPECT_TRUE(RegisterDriver(t.Label(), make));
                labels_.push_back(t.Label());
            }
    }
    // Takes the drivers out again, so that a test run later in the same process, such as
    // TypeWithoutDriverFailsCleanly, still finds "Philips : Intellivue" without one.
    ~StandInDrivers()
    {
        for (auto& l : labels_)
            UnregisterDriver(l);
    }

private:
    std::vector<std::string> labels_;
};

// Throws for an unknown label, so that the test fails with the label in its message instead of
// reading through a null pointer.
const DeviceType& Row(const std::string& label)
{
    const DeviceType* row = FindDeviceTypeRow(label);
    if (!row)
        throw std::out_of_range("no type " + label);
    return *row;
}

// Writes the line settings in the usual short form, so that one string comparison covers them all:
// 19200 baud, 8 data bits, parity 2, 1 stop bit and a handshake give "19200 8E1 RTS/CTS".
std::string LineText(const DeviceType& t)
{
    // The row's parity is the index into these letters, so it must be 0, 1 or 2.
    const char parity[] = {'N', 'O', 'E'};
    return std::to_string(t.line.baudRate) + " " + std::to_string(t.line.dataBits) + parity[t.line.parity] +
           std::to_string(t.line.stopBits) + (t.line.handshake ? " RTS/CTS" : "");
}

// The product's types, per category in their order. A driver added later
// is a row of its own: these tests check the types below by name and what
// holds for every row, so a new row fails only its own checks.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ProductTypes()
{
    // Static, so that the returned reference stays valid. The categories must stand in the
    // registry's order, as CategoriesAndOrder pairs the two lists by index.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> types = {
        {"Analog to digital converter",
         {"OXUH : OXUADC", "OXUH : OXUADCM", "OXUH : OXUBTN", "DataQ : DI-149", "DataQ : DI-155", "DataQ : DI-1100",
          "DataQ : DI-1120", "NI : USB-6008", "LineIn"}},
        {"Patient monitor",
         {"Philips : Intellivue", "Philips : VueLink", "GE : Solar8000", "GE : Bx50", "GE : Dashx000", "GE : Dash2500",
          "Draeger : Infinity", "Nihon Kohden : BSM", "Nihon Kohden : HL7GW", "MEKICS : MEKICS"}},
        {"Multifunction monitor", {"Masimo : Radical7", "Masimo : Root", "Sentec : SDM"}},
        {"Anesthesia machine",
         {"Draeger : Primus", "Draeger : MedibusX", "GE : Datex-Ohmeda", "Maquet : Servo-i", "Maquet : Flow-i"}},
        {"Drug infusor",
         {"Fresenius Kabi : Link+", "Fresenius Kabi : Orchestra", "Fresenius Kabi : PCBM", "Fresenius Kabi : Agilia",
          "BBraun : SpaceCom", "Bionet : Pion"}},
        {"Brain monitor",
         {"Covidien : BIS", "Covidien : A2000", "MDMS : ANIMonitor", "MDMS : ANIMonitor2", "Covidien : Invos",
          "OBELAB : NirsitON", "Inbody : PLEM100", "BrainU : CAI"}},
        {"Neuromuscular monitor", {"BlinkDC : TwitchView", "IDMed : TOFScan"}},
        {"Fluid infusor", {"Belmont : FMS"}},
        {"Cardiac monitor",
         {"Edwards Lifesciences : Hemosphere", "Edwards Lifesciences : Vigilance", "Edwards Lifesciences : EV1000",
          "Edwards Lifesciences : ClearSight", "Edwards Lifesciences : Vigileo", "Deltex : CardioQ", "LiDCO : LiDCO"}},
        {"Research", {"X001", "X002", "X003"}},
        {"ETC", {"Demo", "Test", "Laxtha : LXD", "OXUH : SKNA", "ZAPRI : OXUPATCH", "ZAPRI : OXUEEG"}},
    };
    return types;
}

}  // namespace

TEST(Registry, CategoriesAndOrder)
{
    const auto& cats = DeviceCategories();
    const auto& product = ProductTypes();
    // Fatal on purpose: the loop below uses the index of one list in the other.
    ASSERT_EQ(cats.size(), product.size());
    size_t rows = 0;
    // Incremented before each comparison, so the first row has position 1, and the count does not
    // start again at a new category.
    int position = 0;
    for (size_t i = 0; i < cats.size(); ++i) {
        const auto& c = cats[i];
        EXPECT_EQ(c.name, product[i].first);
        // Each type has its factory in the parallel list, so the two must be equally long.
        EXPECT_EQ(c.factories.size(), c.types.size());
        rows += c.types.size();
        // The product's types keep their order within their category;
        // a new row may stand anywhere among them.
        std::vector<std::string> labels;
        for (auto& t : c.types) {
            labels.push_back(t.Label());
            EXPECT_EQ(t.position, ++position) << t.Label();  // counted through all categories
            if (t.vendor.empty()) {
                EXPECT_EQ(t.Label(), t.model);  // empty vendor: the model alone
            }
        }
        // Each search starts just after the previous match, which is how the order is checked.
        // With rows A, New, B, looking for A and then B succeeds, but B and then A fails.
        auto at = labels.begin();
        for (auto& want : product[i].second) {
            auto found = std::find(at, labels.end(), want);
            EXPECT_NE(found, labels.end()) << want << " missing or out of order in " << c.name;
            // After a miss the start stays where it was, so one missing label does not make the
            // labels after it fail as well.
            if (found != labels.end())
                at = found + 1;
        }
    }

    // The catalogue lists the registry's rows in the same order, each once.
    const auto& catalogue = GetDeviceCatalogue();
    // Both sides are flattened into one list, so a row that moved to another place shows as a
    // difference even if the totals agree.
    std::vector<std::string> labels, registry;
    for (auto& c : catalogue.categories)
        labels.insert(labels.end(), c.labels.begin(), c.labels.end());
    for (auto& c : cats)
        for (auto& t : c.types)
            registry.push_back(t.Label());
    EXPECT_EQ(labels, registry);
    // A set drops duplicates, so it has as many entries as there are rows only if no label occurs
    // twice.
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), rows);  // all distinct
    EXPECT_EQ(catalogue.factories.size(), rows);
}

TEST(Registry, LineSettingsTimeoutsAndPorts)
{
    // Only types that depart from 8N1 or need a special rate are listed; the loop below holds
    // every other serial type to 8N1 without a handshake.
    const std::map<std::string, std::string> specialLines = {
        {"GE : Bx50", "19200 8E1 RTS/CTS"},     {"Draeger : Primus", "9600 8E1"}, {"Draeger : MedibusX", "19200 8E1"},
        {"GE : Datex-Ohmeda", "19200 7O1"},     {"Maquet : Servo-i", "9600 8E1"}, {"Maquet : Flow-i", "38400 8E1"},
        {"Fresenius Kabi : PCBM", "19200 7E1"}, {"X001", "921600 8N1"},           {"Laxtha : LXD", "256000 8N1"},
    };
    // Seconds without data; a type that is not listed must have 10.
    const std::map<std::string, double> timeouts = {
        {"Nihon Kohden : HL7GW", 1000},    {"BlinkDC : TwitchView", 360},
        {"IDMed : TOFScan", 360},          {"LiDCO : LiDCO", 30},
        {"Maquet : Servo-i", 20},          {"Maquet : Flow-i", 20},
        {"Fresenius Kabi : Orchestra", 5},
    };
    const std::set<std::string> devices = {"NI : USB-6008", "LineIn", "Demo"};  // no serial line
    for (auto& [category, labels] : ProductTypes())
        for (auto& label : labels) {
            SCOPED_TRACE(label);
            const auto& t = Row(label);
            // Compares two truth values, so it fails both for a listed type that has a serial line
            // and for an unlisted one that has none.
            EXPECT_EQ(t.base == DeviceBase::Device, devices.count(label) == 1);
            if (t.base != DeviceBase::Device) {
                // For an unlisted type the text up to the first blank, the baud rate, is cut off:
                // "9600 8N1" leaves " 8N1". A handshake would leave " 8N1 RTS/CTS" and fail.
                if (auto it = specialLines.find(label); it != specialLines.end())
                    EXPECT_EQ(LineText(t), it->second);
                else
                    EXPECT_EQ(LineText(t).substr(LineText(t).find(' ')), " 8N1");
            }
            EXPECT_EQ(t.noDataTimeoutSec, timeouts.count(label) ? timeouts.at(label) : 10.0);
            EXPECT_EQ(t.readOnly, label == "OBELAB : NirsitON");
        }
    // These are the standard XON and XOFF characters. LineText does not show them, so they are
    // checked apart from the loop.
    EXPECT_EQ(Row("Maquet : Servo-i").line.xonChar, 0x11);
    EXPECT_EQ(Row("Maquet : Servo-i").line.xoffChar, 0x13);
    EXPECT_EQ(Row("Maquet : Flow-i").line.xonChar, 0);
    // X003 is an 8N1 type, and the loop does not look at the baud rate of those.
    EXPECT_EQ(Row("X003").line.baudRate, 921600u);
    EXPECT_EQ(Row("X003").port, "4202");
    EXPECT_EQ(Row("MEKICS : MEKICS").port, "6002");
    EXPECT_EQ(Row("OBELAB : NirsitON").port, "5525");
    // Checks how the default port is classified rather than its text: this type connects out to a
    // peer.
    EXPECT_EQ(ClassifyPort(Row("Nihon Kohden : HL7GW").port), PortKind::TcpClient);
}

TEST(Registry, TypeWithoutDriverFailsCleanly)
{
    LogCapture log;
    // The rest of the test depends on this type having no driver, so that is checked first.
    EXPECT_FALSE(HasDriver("Philips : Intellivue"));
    DeviceBed bed;
    EXPECT_EQ(bed.Create("Philips : Intellivue"), nullptr);
    EXPECT_TRUE(
        log.Contains("device type Philips : Intellivue cannot be created: its driver (Intellivue) is not built"));
    // Read from a configuration, such a type stands in the bed and keeps its section.
    std::unique_ptr<DEVICE> standIn(
        CreateDeviceFromSettings(&bed.Bed(), "Monitor 1", {{"type", "Intellivue"}, {"alarms", "on"}}));
    ASSERT_TRUE(standIn);
    EXPECT_TRUE(IsMissingDriver(standIn.get()));
    EXPECT_EQ(standIn->SaveSettings().at("alarms"), "on");
    // A stand-in has the defaults of the settings its type's driver adds.
    std::unique_ptr<DEVICE> gateway(CreateMissingDriverDevice(&bed.Bed(), "Nihon Kohden : HL7GW"));
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->SaveSettings().at("bedname"), "BED-001");
    // A type without a row gets a different message from one that only lacks its driver.
    EXPECT_EQ(bed.Create("Acme : Nothing"), nullptr);
    EXPECT_TRUE(log.Contains("unknown device type Acme : Nothing"));
    // A driver can be registered only for a label that has a row.
    EXPECT_FALSE(RegisterDriver("Acme : Nothing", [] { return new PlainSerial; }));
}

// A driver of the wrong kind for its row is refused rather than half set up.
TEST(Registry, DriverClassMustFitTheRow)
{
    LogCapture log;
    // The row describes a serial line, and a plain DEVICE has no members to hold its settings.
    ASSERT_TRUE(RegisterDriver("GE : Bx50", [] { return new PlainDevice; }));
    EXPECT_EQ(CreateDevice(nullptr, "GE : Bx50"), nullptr);
    EXPECT_TRUE(log.Contains("GE : Bx50: driver class does not fit"));
    UnregisterDriver("GE : Bx50");
}

TEST(Registry, CreationAppliesTheRowOverTheConstructor)
{
    // Sets a wrong model and 1200 baud on purpose; the row has to replace both after the
    // constructor has run.
    struct S5Like : Serial {
        S5Like()
        {
            model = "wrong";
            baudRate = 1200;
        }
    };
    ASSERT_TRUE(RegisterDriver("GE : Bx50", [] { return new S5Like; }));
    DeviceBed bed;
    auto* d = dynamic_cast<Serial*>(bed.Create("Bx50"));  // found by its model
    // The cast gives null both when creation failed and when the device is not serial, so this one
    // check covers the two cases.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetFullName(), "GE : Bx50");
    EXPECT_EQ(d->baudRate, 19200u);
    // The row's "8E1 RTS/CTS" as it arrives in the device: 2 stands for even parity and 1 for the
    // handshake being on.
    EXPECT_EQ(d->parity, 2);
    EXPECT_EQ(d->handshake, 1);
    EXPECT_EQ(d->GetDisplay(), &bed.Bed());
    EXPECT_EQ(FindDeviceType(d), Row("GE : Bx50").position);
    std::vector<int> pages;
    d->GetSettingPages(pages);
    EXPECT_EQ(pages, (std::vector<int>{Serial::kPortPage, kS5WaveSettingPage}));  // the type's pages
    UnregisterDriver("GE : Bx50");
}

TEST(Catalogue, ModelPartAndTypePosition)
{
    // The model is what follows the first colon, without the white space around it; a text without
    // a colon is taken whole. Later colons belong to the model, so "a:b:c" gives "b:c".
    EXPECT_EQ(DeviceModelPart("Philips : Intellivue"), "Intellivue");
    EXPECT_EQ(DeviceModelPart(" \tDemo\r\n"), "Demo");
    EXPECT_EQ(DeviceModelPart("a:b:c"), "b:c");
    EXPECT_EQ(DeviceModelPart(":"), "");

    PlainSerial known;
    // Built by hand rather than through the registry, so that vendor and model can be set to pairs
    // that no row has.
    known.vendor = "Philips";
    known.model = "Intellivue";
    const int intellivue = Row("Philips : Intellivue").position;
    EXPECT_EQ(FindDeviceType(&known), intellivue);
    known.vendor = "Other maker";  // no exact label: found by model
    EXPECT_EQ(FindDeviceType(&known), intellivue);
    PlainSerial unknown;
    unknown.model = "Nothing";
    EXPECT_EQ(FindDeviceType(&unknown), -1);
    // As an unsigned number -1 becomes the largest value, so a sort by it needs no special case
    // for unknown types.
    EXPECT_GT(unsigned(FindDeviceType(&unknown)), GetDeviceCatalogue().factories.size());  // after every type
    // The bed's sort key goes through the catalogue once it is built.
    BuildDeviceCatalogue();
    EXPECT_EQ(DeviceTypeIndex(&known), intellivue);
}

TEST(Settings, CreationFromAMap)
{
    StandInDrivers drivers({"Philips : Intellivue", "DataQ : DI-149", "Demo"});
    DeviceBed bed;
    DISPLAY* b = &bed.Bed();
    // The order of the cases follows the order of the keys: "full" is used before "type", and
    // "devtype" serves when neither is there.
    struct Case {
        const char* what;
        DeviceSettings map;
        const char* label;  // nullptr: nothing created
        const char* name;
    } cases[] = {
        {"model under type", {{"type", "Intellivue"}}, "Philips : Intellivue", "Monitor 1"},
        {"label under full", {{"full", "Philips : Intellivue"}}, "Philips : Intellivue", "Monitor 1"},
        {"full before type", {{"full", "Demo"}, {"type", "Intellivue"}}, "Demo", "Monitor 1"},
        {"devtype last", {{"devtype", "DI-149"}}, "DataQ : DI-149", "Monitor 1"},
        {"no type keys", {{"port", "COM1"}}, nullptr, ""},
        {"name key wins", {{"type", "Demo"}, {"name", "Spare"}}, "Demo", "Spare"},
        {"empty name: the model", {{"type", "Demo"}, {"name", ""}}, "Demo", "Demo"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "Monitor 1" is the section name, which the device takes when the map has no "name" key.
        // An empty "name" counts as given and leads to the model instead.
        DEVICE* d = CreateDeviceFromSettings(b, "Monitor 1", c.map);
        if (!c.label) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        // Fatal, so that a null pointer is neither adopted by the bed nor read below.
        ASSERT_NE(d, nullptr);
        bed.Adopt(d);
        EXPECT_EQ(d->GetFullName(), c.label);
        EXPECT_EQ(d->name, c.name);
    }

    // Port from "port", else from the older "sport"; read-only only for "1".
    auto* s = dynamic_cast<Serial*>(
        CreateDeviceFromSettings(b, "", {{"type", "Intellivue"}, {"sport", "COM2"}, {"readonly", "1"}}));
    ASSERT_NE(s, nullptr);
    bed.Adopt(s);
    EXPECT_EQ(s->GetPort(), "COM2");
    EXPECT_EQ(s->readonly, 1);
    // Loading again into the same device: an empty "port" counts as absent, so "sport" supplies
    // COM4, and "yes" clears the read-only flag set before.
    s->LoadSettings({{"port", ""}, {"sport", "COM4"}, {"readonly", "yes"}});
    EXPECT_EQ(s->GetPort(), "COM4");
    EXPECT_EQ(s->readonly, 0);
    s->LoadSettings({{"port", "COM5"}, {"sport", "COM4"}});
    EXPECT_EQ(s->GetPort(), "COM5");
    // A missing port clears the old one; COM5 does not survive from the previous load.
    s->LoadSettings({});
    EXPECT_EQ(s->GetPort(), "");
    // The port is saved under "port" even when empty, the older "sport" is not written, and a
    // read-only flag of 0 is left out.
    EXPECT_EQ(s->SaveSettings(), (DeviceSettings{{"type", "Intellivue"}, {"port", ""}}));
}

// Analog channels: the rate within its limits, channels by name and gain,
// and saving writes back what the user entered.
TEST(Settings, AnalogChannelsRoundTrip)
{
    StandInDrivers drivers({"DataQ : DI-149"});
    TRACK_INFO ecg(REC_WAV, "ECG_II", "mV", -2, 2, 0xFF00FF00, 0);
    // This lookup belongs to the whole application and refers to the local ecg, so it must not
    // stay in place after the test.
    GetAppState().findChannelKind = [&](const std::string& n) -> const TRACK_INFO* {
        return n == "ECG_II" || n == "ART" ? &ecg : nullptr;
    };
    DeviceBed bed;
    DEVICE* d = CreateDeviceFromSettings(&bed.Bed(), "Board",
                                         {{"type", "DI-149"},
                                          {"srate", "2000"},
                                          {"parname1", "ECG_II"},
                                          {"gain1", "0.5"},
                                          {"parname3", "ART"},
                                          {"gain3", "100"}});
    ASSERT_NE(d, nullptr);
    bed.Adopt(d);
    // A rate above the limit is not cut down to 1000 but replaced by 500.
    EXPECT_EQ(d->rate, 500);  // 2000 is above the board's 1000 Hz
    EXPECT_EQ(d->channelFormat, FMT_SHORT);
    // One slot for each channel of the board, used or not; fatal because the slots are indexed
    // next.
    ASSERT_EQ(d->channelTracks.size(), 8u);
    // Keys count from 1 and slots from 0, so "parname1" fills slot 0; slot 1 stays null because
    // there is no "parname2".
    ASSERT_NE(d->channelTracks[0], nullptr);
    EXPECT_EQ(d->channelTracks[1], nullptr);
    // 20 V over 4095 steps is about 0.004884 V a step, and the user's gain of 0.5 halves it to
    // about 0.002442.
    EXPECT_NEAR(d->channelTracks[0]->gain, 20.0 / 4095.0 * 0.5, 1e-12);  // -2047..2048 onto -10..10 V
    // The rate is saved as the 500 in effect, not the 2000 asked for, while the gain is saved as
    // the entered 0.5 and not as the scaled factor.
    EXPECT_EQ(d->SaveSettings(), (DeviceSettings{{"type", "DI-149"},
                                                 {"port", ""},
                                                 {"srate", "500"},
                                                 {"parname1", "ECG_II"},
                                                 {"gain1", "0.5"},
                                                 {"parname3", "ART"},
                                                 {"gain3", "100"}}));
    d->LoadSettings({{"srate", "250"}});
    EXPECT_EQ(d->rate, 250);
    // A rate that is no finite number is refused; the rate stays.
    for (const char* bad : {"nan", "NaN", "-nan", "inf", "-inf", "1e999"}) {
        // "1e999" looks like an ordinary number but exceeds the range of a double, so it is
        // refused like the written infinities.
        d->LoadSettings({{"srate", bad}});
        EXPECT_EQ(d->rate, 250) << bad;
    }
    GetAppState().findChannelKind = nullptr;
}

// Every type, given a driver, is created with its row's defaults and its
// settings survive a save and a re-creation.
TEST(Settings, RoundTripOfEveryRegisteredType)
{
    StandInDrivers drivers;
    // Walks the registry itself and not ProductTypes, so a newly added row is covered without a
    // change here.
    for (auto& c : DeviceCategories())
        for (auto& t : c.types)
            ExpectRegisteredType(t.Label());
}

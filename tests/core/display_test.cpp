// The bed: lists, record intake, event names, new case, configuration sections.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include "core/AppState.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FilterBase.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/bed_support.h"

using medra::test::FakeDevice;

namespace {
// Catalogue positions by model for the ordering tests.
struct CatalogueScope {
    explicit CatalogueScope(std::map<std::string, int> index)
    {
        SetDeviceCatalogueHooks(
            [index](const DEVICE* d) {
                auto it = index.find(d->model);
                return it == index.end() ? -1 : it->second;
            },
            nullptr);
    }
    ~CatalogueScope() { SetDeviceCatalogueHooks(nullptr, nullptr); }
};

FakeDevice* AddFake(DISPLAY& bed, const std::string& model, const std::string& name = "")
{
    auto* d = new FakeDevice(model);
    d->name = name;
    d->bed = &bed;
    bed.AddDevice(d);
    return d;
}

std::vector<std::string> OrderNames(DISPLAY& bed)
{
    std::vector<std::string> out;
    for (TRACK* t : bed.GetTrackOrder())
        out.push_back(t->name);
    return out;
}
}  // namespace

TEST(IdPool, TakesSmallestFreeThenNext)
{
    ID_POOL pool(3);
    EXPECT_EQ(pool.Take(), 1u);
    EXPECT_EQ(pool.Take(), 2u);
    pool.Free(1);
    EXPECT_EQ(pool.Take(), 1u);
    EXPECT_EQ(pool.Take(), 3u);
    EXPECT_EQ(pool.Take(), 0u);  // used up: no id rather than a wrapped one
}

// The ids of the held range go last, and only to a taker that asks for them.
TEST(IdPool, HandsOutTheHeldRangeLastAndOnlyWhenAsked)
{
    ID_POOL pool(8, 3, 5);
    EXPECT_EQ(pool.Take(false), 1u);
    EXPECT_EQ(pool.Take(), 2u);
    EXPECT_EQ(pool.Take(), 6u);
    EXPECT_EQ(pool.Take(false), 7u);
    EXPECT_TRUE(pool.OutsideLeft());
    EXPECT_EQ(pool.Take(false), 8u);
    EXPECT_FALSE(pool.OutsideLeft());
    EXPECT_EQ(pool.Take(false), 0u);
    EXPECT_EQ(pool.Take(true), 3u);
    EXPECT_EQ(pool.Take(true), 4u);
    EXPECT_EQ(pool.Take(true), 5u);
    EXPECT_EQ(pool.Take(true), 0u);
    ID_POOL skipped(8, 3, 5);
    skipped.SkipTo(4);
    EXPECT_EQ(skipped.Take(false), 6u);
}

TEST(IsValidName, RejectsPathAndSectionCharacters)
{
    for (const char* bad : {"a^b", "a:b", "a/b", "a\\b", "a[b", "a]b", "a\nb", "a\tb", "a\rb", ".", "..", "a\x1b[2Jb",
                            "a\x01", "a\x7f", "\vx"})
        EXPECT_FALSE(IsValidName(bad)) << bad;
    for (const char* good : {"", "OR1", "Monitor 1", "a.b", "...x", "Bett \xc3\xa4"})
        EXPECT_TRUE(IsValidName(good)) << good;
    EXPECT_EQ(CleanBedName("../x"), ".._x");
    EXPECT_EQ(CleanBedName(".."), "_");
    EXPECT_EQ(CleanBedName("OR\x1b[1\x7f\x01"), "OR__1__");
}

// Control characters in a bed's name never reach the recording's file name.
TEST(IsValidName, ControlCharactersOfABedNameStayOutOfFileNames)
{
    ReplaceConfigMap({{"SAVEDIR", "/rec"}, {"FILENAME_TEMPLATE", "%r"}});
    DISPLAY bed("OR\x1b]0;x\x07\x7f", {});
    EXPECT_EQ(bed.MakeRecordingPath(1700000000), "/rec/OR__0;x__.medra");
    ReplaceConfigMap({});
}

TEST(Bed, UnnamedBedsTakeTheMrCodeAndANumber)
{
    std::vector<std::string> names;
    GetAppState().bedNames = [&] { return names; };
    SetConfig("MRCODE", "A");
    {
        DISPLAY a;
        names.push_back(a.GetName());
        DISPLAY b;
        names.push_back(b.GetName());
        DISPLAY c;
        EXPECT_EQ(a.GetName(), "A");
        EXPECT_EQ(b.GetName(), "A1");
        EXPECT_EQ(c.GetName(), "A2");
    }
    GetAppState().bedNames = nullptr;
    ReplaceConfigMap({});
}

// A filter the bed could not make when it was built (the filter list was not
// there yet) is made later from its section, which the configuration keeps
// once, as read.
TEST(Bed, FiltersMadeLaterKeepTheirSections)
{
    struct NamedFilter : FilterBase {
        std::string name;
        std::string ModuleName() const override { return name; }
    };
    bool listThere = false;
    GetAppState().createFilter = [&](DISPLAY*, const std::string& modname) -> FilterBase* {
        if (!listThere || modname != "hrv")
            return nullptr;
        auto* f = new NamedFilter;
        f->name = modname;
        return f;
    };
    SectionMap sections{{"BED/ICU", {}}, {"FILT/hrv", {{"window", "30"}}}, {"FILT/unknown", {}}};
    {
        DISPLAY bed(std::string("ICU"), sections);
        EXPECT_TRUE(bed.GetFilters().empty());
        listThere = true;
        EXPECT_EQ(bed.MakeMissingFilters(), 1u);
        ASSERT_EQ(bed.GetFilters().size(), 1u);
        EXPECT_EQ(bed.GetFilters()[0]->ModuleName(), "hrv");
        EXPECT_EQ(bed.MakeMissingFilters(), 0u);  // made once
        const SectionMap config = bed.GetConfig();
        EXPECT_EQ(config.at("FILT/hrv"), (std::map<std::string, std::string>{{"window", "30"}}));
        EXPECT_EQ(config.count("FILT/unknown"), 1u);
    }
    GetAppState().createFilter = nullptr;
}

TEST(Intake, RejectsWrongKindEmptyAndMissingTrack)
{
    DISPLAY bed("B", {});
    auto* dev = AddFake(bed, "M");
    TRACK* wave = dev->AddTrack(REC_WAV, "ECG", "mV", 0, 1, 0xFFFFFFFF, 0, 100);
    EXPECT_FALSE(bed.AddRec(dev, wave, new NUM(10, 1), true));
    EXPECT_FALSE(bed.AddRec(dev, wave, new WAV(10, {}, 100), true));
    EXPECT_FALSE(bed.AddRec(dev, nullptr, new NUM(10, 1), true));
    EXPECT_FALSE(bed.AddRec(dev, wave, nullptr, true));
    EXPECT_EQ(bed.GetStartTime(), 0);
    EXPECT_TRUE(bed.GetTrackOrder().empty());
    EXPECT_TRUE(bed.AddRec(dev, wave, new WAV(10, {1, 2, 3, 4}, 100), true));
    EXPECT_EQ(bed.GetStartTime(), 10);
    EXPECT_NEAR(bed.GetEndTime(), 10.04, 1e-6);
    EXPECT_TRUE(bed.IsModified());
}

TEST(Intake, TimeZeroMovesNeitherEnd)
{
    DISPLAY bed("B", {});
    auto* dev = AddFake(bed, "M");
    TRACK* hr = dev->AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFFFFFFFF, 2);
    bed.AddRec(dev, hr, new NUM(0, 60), true);
    EXPECT_EQ(bed.GetStartTime(), 0);
    EXPECT_EQ(bed.GetEndTime(), 0);
    bed.AddRec(dev, hr, new NUM(50, 60), true);
    bed.AddRec(dev, hr, new NUM(40, 60), true);
    EXPECT_EQ(bed.GetStartTime(), 40);
    EXPECT_EQ(bed.GetEndTime(), 50);
}

TEST(Intake, TracksAreShownByCatalogueOrderThenName)
{
    CatalogueScope cat({{"LOW", 1}, {"HIGH", 5}});
    DISPLAY bed("B", {});
    auto* high = AddFake(bed, "HIGH");
    auto* lowB = AddFake(bed, "LOW", "b");
    auto* lowA = AddFake(bed, "LOW", "a");
    auto* unknown = AddFake(bed, "ZZZ");
    TRACK* h1 = high->AddTrack(REC_NUM, "H1", "", 0, 1, 0, 0);
    TRACK* h2 = high->AddTrack(REC_NUM, "H2", "", 0, 1, 0, 0);
    TRACK* b1 = lowB->AddTrack(REC_NUM, "B1", "", 0, 1, 0, 0);
    TRACK* a1 = lowA->AddTrack(REC_NUM, "A1", "", 0, 1, 0, 0);
    TRACK* u1 = unknown->AddTrack(REC_NUM, "U1", "", 0, 1, 0, 0);
    for (TRACK* t : {u1, h1, b1, h2, a1, h1})
        bed.AddRec(t->device, t, new NUM(1, 1), true);
    bed.AddEvent("mark");
    EXPECT_EQ(OrderNames(bed), (std::vector<std::string>{"A1", "B1", "H1", "H2", "U1"}));
    // Active devices follow the same order.
    auto devs = bed.GetDevices();
    ASSERT_EQ(devs.size(), 4u);
    EXPECT_EQ(devs[0], lowA);
    EXPECT_EQ(devs[1], lowB);
    EXPECT_EQ(devs[2], high);
    EXPECT_EQ(devs[3], unknown);
}

TEST(Intake, NextEventNameCountsOnlyNumberedEvents)
{
    DISPLAY bed("B", {});
    EXPECT_EQ(bed.NextEventName(), "EVT #1");
    for (const char* t : {"EVT #3", "EVT #10", "Induction", "EVT #"})
        bed.AddEvent(t);
    EXPECT_EQ(bed.NextEventName(), "EVT #11");
    EXPECT_TRUE(bed.GetTrackOrder().empty());  // the event track is never shown as a row
    // Numbers whose next one does not fit are left out: the count goes on from the others.
    for (const char* t : {"EVT #99999999999999999999999", "EVT #2147483647", "EVT #-99999999999999999999"})
        bed.AddEvent(t);
    EXPECT_EQ(bed.NextEventName(), "EVT #11");
    DISPLAY alone("C", {});
    alone.AddEvent("EVT #99999999999999999999999");
    EXPECT_EQ(alone.NextEventName(), "EVT #1");
}

TEST(Intake, NewCaseEmptiesOrderAndTheNextRecordPutsTrackBack)
{
    DISPLAY bed("B", {});
    auto* dev = AddFake(bed, "M");
    TRACK* hr = dev->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.AddRec(dev, hr, new NUM(5, 60), true);
    bed.AddEvent("x");
    TRACK* oldEvents = bed.GetEventTrack();
    bed.SetPatientId("P1");
    bed.NewCase();
    EXPECT_TRUE(bed.GetTrackOrder().empty());
    EXPECT_EQ(bed.GetPatientId(), "UNSET");
    EXPECT_EQ(bed.GetStartTime(), 0);
    // The one event track stays, emptied: no second event track appears.
    EXPECT_EQ(bed.GetEventTrack(), oldEvents);
    EXPECT_TRUE(medra::test::TrackValues(bed, DISPLAY::kEventTrackName).empty());
    EXPECT_EQ(bed.GetTracks().size(), 2u);
    EXPECT_TRUE(medra::test::TrackValues(bed, "HR").empty());
    bed.AddRec(dev, hr, new NUM(6, 61), true);
    EXPECT_EQ(OrderNames(bed), std::vector<std::string>{"HR"});
}

// The window's dragged event points into the event track that a new case
// empties. The new case may run on the recording thread, which never writes
// the view: the view forgets the event by the bed's case count.
TEST(Intake, NewCaseOnAnotherThreadMakesTheViewForgetItsEvent)
{
    DISPLAY bed("B", {});
    bed.AddEvent("x");
    const REC* ev = nullptr;
    {
        TRACK* events = bed.GetEventTrack();
        ASSERT_NE(events, nullptr);
        const auto lock = events->LockShared();
        ASSERT_EQ(events->recs.size(), 1u);
        ev = events->recs[0].get();
    }
    SetActiveEvent(bed, ev);
    EXPECT_EQ(ActiveEvent(bed), ev);
    std::thread([&bed] { bed.NewCase(); }).join();
    EXPECT_EQ(ActiveEvent(bed), nullptr);
    bed.AddEvent("y");
    EXPECT_EQ(ActiveEvent(bed), nullptr) << "a later event of the new case is not taken for the old one";
}

TEST(Bed, DeletedTrackLeavesListsButStaysAliveAndTakesNoRecords)
{
    DISPLAY bed("B", {});
    auto* dev = AddFake(bed, "M");
    TRACK* hr = dev->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.AddRec(dev, hr, new NUM(5, 60), true);
    bed.DeleteTrack(hr);
    EXPECT_TRUE(bed.GetTrackOrder().empty());
    for (TRACK* t : bed.GetTracks())
        EXPECT_NE(t, hr);
    dev->PutNum("HR", 6, 61);  // the device still points to it: no crash, nothing added
    EXPECT_TRUE(bed.GetTrackOrder().empty());
    EXPECT_EQ(hr->name, "HR");
}

TEST(Bed, ConfigSectionsNeedADeviceAndNeverShareASection)
{
    DISPLAY bed("OR1", {});
    EXPECT_TRUE(bed.GetConfig().empty());
    AddFake(bed, "Mon");
    AddFake(bed, "Mon");
    AddFake(bed, "Pump", "bad/name");
    SectionMap cfg = bed.GetConfig();
    EXPECT_TRUE(cfg.count("BED/OR1"));
    EXPECT_TRUE(cfg.count("DEV/Mon"));
    EXPECT_TRUE(cfg.count("DEV/Mon1"));
    EXPECT_TRUE(cfg.count("DEV/bad_name"));
    EXPECT_EQ(cfg["DEV/Mon"]["type"], "Mon");
    bed.MarkShowsFile();
    EXPECT_TRUE(bed.GetConfig().empty());
}

// A device the user named keeps its section; the unnamed ones (named after
// their model) take the suffixes, whatever order the devices sort in.
TEST(Bed, DeduplicationNeverRenamesANamedDevice)
{
    DISPLAY bed("OR1", {});
    AddFake(bed, "Mon");
    AddFake(bed, "Mon", "Mon1");
    AddFake(bed, "Mon");
    SectionMap cfg = bed.GetConfig();
    std::vector<std::string> names;
    for (const auto& [section, keys] : cfg)
        names.push_back(section);
    EXPECT_EQ(names, (std::vector<std::string>{"BED/OR1", "DEV/Mon", "DEV/Mon1", "DEV/Mon2"}));
}

namespace {
// Creates FakeDevices from sections whose "type" is "Mon" or "Pump"; other
// types have no driver.
struct FakeCatalogue {
    FakeCatalogue()
    {
        SetDeviceCatalogueHooks(nullptr, [](DISPLAY* bed, const std::string& name, const DeviceSettings& s) -> DEVICE* {
            auto it = s.find("type");
            if (it == s.end() || (it->second != "Mon" && it->second != "Pump"))
                return nullptr;
            auto* d = new FakeDevice(it->second);
            d->bed = bed;
            d->name = name;
            if (auto n = s.find("name"); n != s.end())
                d->name = n->second;
            d->LoadSettings(s);
            if (d->name.empty())
                d->name = d->model;
            return d;
        });
    }
    ~FakeCatalogue() { SetDeviceCatalogueHooks(nullptr, nullptr); }
};
}  // namespace

// Every section the bed was made from comes back as read: its own keys, a
// device without a driver, a filter it cannot run, a section it does not
// use, unknown keys of a device it made; a bed without devices too.
TEST(Bed, ConfigSectionsComeBackAsRead)
{
    FakeCatalogue catalogue;
    SectionMap read;
    read["BED/ICU 2"] = {{"note", "left wing"}};
    read["DEV/Monitor"] = {{"type", "Intellivue"}, {"port", "/dev/ttyS0"}, {"alarms", "on"}};
    read["DEV/Mon A"] = {{"type", "Mon"}, {"readonly", "1"}, {"own", "x"}, {"full", "Acme : Mon"}};
    read["DEVXPump"] = {{"type", "Pump"}};
    read["FILT/hrv"] = {{"window", "300"}};
    read["ALARMS"] = {{"level", "2"}};
    DISPLAY bed("ICU 2", read);
    ASSERT_EQ(bed.GetDevices().size(), 2u);
    EXPECT_EQ(bed.GetConfig(), read);

    // A bed without devices keeps its section.
    DISPLAY empty("Empty", {{"BED/Empty", {}}});
    EXPECT_EQ(empty.GetConfig(), (SectionMap{{"BED/Empty", {}}}));
    // A renamed bed takes its keys along.
    bed.SetName("ICU 3");
    SectionMap renamed = read;
    renamed.erase("BED/ICU 2");
    renamed["BED/ICU 3"] = {{"note", "left wing"}};
    EXPECT_EQ(bed.GetConfig(), renamed);
}

// What the user changes is written as the device now is, keeping the keys
// the device does not know; what the user removes is gone.
TEST(Bed, ChangedDevicesAreWrittenAsTheyAreAndRemovedOnesVanish)
{
    FakeCatalogue catalogue;
    SectionMap read;
    read["BED/B"];
    read["DEV/Mon A"] = {{"type", "Mon"}, {"readonly", "1"}, {"own", "x"}, {"name", "Mon A"}};
    read["DEVXPump"] = {{"type", "Pump"}};
    read["DEV/Other"] = {{"type", "Intellivue"}};
    DISPLAY bed("B", read);
    DEVICE* mon = nullptr;
    DEVICE* pump = nullptr;
    for (DEVICE* d : bed.GetDevices())
        (d->model == "Mon" ? mon : pump) = d;
    ASSERT_TRUE(mon && pump);
    mon->readonly = 0;
    mon->name = "Mon B";
    bed.RemoveDevice(pump);
    SectionMap expected;
    expected["BED/B"];
    expected["DEV/Mon B"] = {{"type", "Mon"}, {"own", "x"}};  // a stale "name" would undo the rename
    expected["DEV/Other"] = {{"type", "Intellivue"}};
    EXPECT_EQ(bed.GetConfig(), expected);
}

TEST(Bed, ConstructionFromSectionsCreatesDevices)
{
    SetDeviceCatalogueHooks(nullptr, [](DISPLAY* bed, const std::string& name, const DeviceSettings& s) -> DEVICE* {
        auto it = s.find("type");
        if (it == s.end())
            return nullptr;
        auto* d = new FakeDevice(it->second);
        d->bed = bed;
        d->name = name;
        return d;
    });
    SectionMap sections;
    sections["DEV/Monitor 1"]["type"] = "Mon";
    sections["DEVXPump"]["type"] = "Pump";  // only the first three letters count
    sections["DEV/none"]["x"] = "1";        // no device: skipped
    sections["OTHER"]["type"] = "Mon";
    DISPLAY bed("OR2", sections);
    std::vector<std::string> names;
    for (DEVICE* d : bed.GetDevices())
        names.push_back(d->GetName());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Monitor 1", "Pump"}));
    SetDeviceCatalogueHooks(nullptr, nullptr);
}

TEST(Bed, SelectionAndHitTest)
{
    DISPLAY bed("B", {});
    auto* dev = AddFake(bed, "M");
    TRACK* w = dev->AddTrack(REC_WAV, "W", "", 0, 1, 0, 0, 100);
    TRACK* n = dev->AddTrack(REC_NUM, "N", "", 0, 1, 0, 0);
    bed.AddRec(dev, w, new WAV(1, {1}, 100), true);
    bed.AddRec(dev, n, new NUM(1, 1), true);
    bed.SelectTrack(n);
    EXPECT_EQ(bed.GetSelectedTracks(), std::vector<TRACK*>{n});
    EXPECT_TRUE(bed.HasSelectedTrack());
    auto rows = bed.HitTestTracks(0, 10, 100);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].device, dev);
    EXPECT_EQ(rows[0].bottom, 34);
    EXPECT_EQ(rows[1].track, w);
    EXPECT_EQ(rows[1].bottom, 34 + w->height);
    EXPECT_EQ(rows[2].track, n);
    dev->hidden = 1;
    EXPECT_EQ(bed.HitTestTracks(0, 10, 100).size(), 1u);
}

TEST(Bed, StatusTexts)
{
    medra::test::FakeClock clock(1000);
    DISPLAY bed("B", {});
    bed.ShowMessage("hello", 1500);
    EXPECT_EQ(bed.GetStatus().text, "hello");
    EXPECT_DOUBLE_EQ(bed.GetStatus().expiry, 1001.5);
    bed.ShowMessage("", 1500);
    EXPECT_EQ(bed.GetStatus().expiry, 0);
    bed.SetStatus("Parsing", 40);
    EXPECT_EQ(bed.GetStatus().percent, 40);
    bed.SetUtcOffset(-9 * 3600);
    EXPECT_EQ(bed.FormatLocalTime(86400 + 3723.5, 3, "-", ":", " "), "1970-01-02 10:02:03.500");
}

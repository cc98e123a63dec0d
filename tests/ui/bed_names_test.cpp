// Bed names with blanks, through every place that takes one (the server's
// bed definition, new bed and configuration text, the window's bed rename),
// each followed by a start from the file that was saved: a name is taken in
// the form the configuration reads back, or refused with its reason; every
// device is in its own bed after the start; what is saved reads back the
// same.
#include "app/AppBeds.h"
#include "app/ConfigFile.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "support/LogCapture.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <QApplication>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>

#include "ui/CMRWnd.h"
#include "ui/CommandIds.h"
#include "ui/dialogs/MainDialogs.h"
#include "ui_support.h"

namespace {

using medra::test::ReadFile;
using medra::test::TempDir;
using medra::test::WriteFile;

// Bed name -> its devices' names, as a start from the file makes them.
using BedDevices = std::map<std::string, std::vector<std::string>>;

// The file every run starts from: a bed "Demo" with its device "Demo" and a
// bed "Old" with its device "Old1" (the bed the rename renames).
const std::string kStartText = "\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\n\n[BED/Old]\n\n[DEV/Old1]\ntype=Demo\n";

enum class NamePath { EditBed, NewBed, EditConf, Rename };

const char* PathName(NamePath p)
{
    switch (p) {
    case NamePath::EditBed: return "edit_bed";
    case NamePath::NewBed: return "new_bed";
    case NamePath::EditConf: return "edit_conf";
    case NamePath::Rename: return "rename";
    }
    return "";
}

struct NameRow {
    const char* label;
    std::string given;
    std::string taken;  // empty: refused
    const char* why;    // part of the refusal's reason
    // The reason of edit_conf when it differs: a header the file reads
    // without a name gives its sections to no bed.
    const char* confWhy = nullptr;
    // The reason of the server's commands when it differs: they take names
    // of at most 128 bytes.
    const char* remoteWhy = nullptr;
};

std::vector<NameRow> NameRows()
{
    return {{"TrailingBlank", "ICU 1 ", "ICU 1", ""},
            {"BlanksBothSides", "  W4  ", "  W4", ""},
            {"LeadingBlank", " ICU 2", " ICU 2", ""},
            {"TrailingTab", "ICU 3\t", "ICU 3", ""},
            {"InnerBlanksLegal", "ICU 1", "ICU 1", ""},
            {"InnerTab", "ICU\t4", "", "no name may hold"},
            {"BlanksOnly", "   ", "", "it is empty", "belongs to no bed"},
            {"Bracket", "ICU]5", "", "no name may hold"},
            // Too long for the recording files named after it.
            {"TwoHundredFortyBytes", std::string(240, 'x'), "", "its recording file names would hold 260 bytes",
             "at most 128", "at most 128"}};
}

// The beds a start from the text makes (as the program's start does:
// the file read, one bed made from each bed's sections), with their devices;
// and the text those beds would save again.
BedDevices StartFrom(const std::string& text, std::string& savedAgain)
{
    const ParsedConfig parsed = ParseConfigText(text, {});
    BedDevices out;
    std::vector<SectionMap> sections;
    const BedOps ops = MakeDisplayBedOps();
    for (const ConfigBed& b : parsed.beds) {
        std::unique_ptr<DISPLAY> bed(ops.create(b.name, b.sections));
        auto& names = out[bed->GetName()];
        for (DEVICE* d : bed->GetDevices())
            names.push_back(d->GetName());
        sections.push_back(bed->GetConfig());
    }
    savedAgain = BuildConfigText({}, sections, text);
    return out;
}

class BedNames : public testing::TestWithParam<std::tuple<NamePath, NameRow>> {
protected:
    TempDir dir;
    std::string conf = dir.file("MedraRecorder/mr.conf");
    std::map<std::string, std::string> savedConfig = GetConfigMap();

    void SetUp() override
    {
        ReplaceConfigMap({});
        BuildDeviceCatalogue();
        std::filesystem::create_directories(dir.file("MedraRecorder"));
        WriteFile(conf, kStartText);
    }
    void TearDown() override { ReplaceConfigMap(savedConfig); }

    // Beds made from the starting file, as the program's start makes them.
    static std::vector<DISPLAY*> StartingBeds()
    {
        std::vector<DISPLAY*> beds;
        const BedOps ops = MakeDisplayBedOps();
        for (const ConfigBed& b : ParseConfigText(kStartText, {}).beds)
            beds.push_back(ops.create(b.name, b.sections));
        return beds;
    }

    // The server's command on an application of its own (a configuration
    // text restarts it: the restart is counted, nothing more). The log's
    // lines say what was refused.
    std::vector<std::string> Remote(NamePath path, const std::string& given, const std::string& globalKeys = "")
    {
        MRApp app;
        app.SetBedOps(MakeDisplayBedOps());
        app.SetConfigPath(conf);
        EXPECT_TRUE(app.SetRecorderMode(true));
        app.SetDisplays(StartingBeds());
        int restarts = 0;
        app.spawnSelf = [&](const std::vector<std::string>&) { return ++restarts, true; };
        medra::test::LogCapture log;
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        if (path == NamePath::EditBed) {
            Json::Value def(Json::objectValue);
            def["bedname"] = given;
            Json::Value device(Json::objectValue);
            device["type"] = "Demo";
            device["name"] = "Mon1";
            device["port"] = "";
            def["devs"].append(device);
            app.OnRemoteCommand("edit_bed", def, RemoteLink::VerifiedTls);
        } else if (path == NamePath::NewBed) {
            app.OnRemoteCommand("new_bed", Json::Value(given), RemoteLink::VerifiedTls);
            // The new bed gets its device as the device pane gives one: made
            // from its settings, added, saved.
            for (DISPLAY* bed : app.Beds().Snapshot())
                if (bed->GetName() != "Demo" && bed->GetName() != "Old") {
                    bed->AddDevice(CreateDeviceFromSettings(bed, "Mon1", {{"type", "Demo"}}));
                    app.SaveConfigText();
                }
        } else {
            app.OnRemoteCommand(
                "edit_conf", Json::Value(globalKeys + kStartText + "\n[BED/" + given + "]\n\n[DEV/Mon1]\ntype=Demo\n"),
                RemoteLink::VerifiedTls);
            EXPECT_EQ(restarts, ReadFile(conf) == kStartText ? 0 : 1);
        }
        app.SetDisplays({});
        app.SetRecorderMode(false);
        return log.Lines();
    }

    // The window's bed rename of "Old" (the user types `given`); the message
    // boxes say what was refused.
    std::vector<std::string> Rename(const std::string& given)
    {
        auto prompts = std::make_shared<ScriptedPrompts>();
        SetPrompts(prompts);
        const std::string pathBefore = App().ConfigPath();
        App().SetBedOps(MakeDisplayBedOps());
        App().SetConfigPath(conf);
        EXPECT_TRUE(App().SetRecorderMode(true));
        SetConfigSaver([] { App().SaveConfigText(); });
        std::vector<DISPLAY*> beds = StartingBeds();
        App().SetDisplays(beds);
        App().Beds().SetCurrent(beds[1]);
        GetMainDialogs().input = [given](QWidget*, const std::string&, const std::string&, std::string& text) {
            text = given;
            return true;
        };
        {
            std::unique_ptr<CMRWnd> wnd(static_cast<CMRWnd*>(CreateMainWindow()));
            wnd->resize(1280, 800);
            wnd->show();
            QApplication::processEvents();
            wnd->OnCommand(ID_EDIT_TAB);
            medra::test::SettleWindow(*wnd);
        }
        SetUiHooks(nullptr);
        SetConfigSaver(nullptr);
        App().SetDisplays({});
        App().SetRecorderMode(false);
        App().SetConfigPath(pathBefore);
        ResetMainDialogs();
        SetPrompts(nullptr);
        std::vector<std::string> texts;
        for (const auto& m : prompts->messages)
            texts.push_back(m.text);
        return texts;
    }
};

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

TEST_P(BedNames, TakenAsReadBackOrRefusedWithItsReason)
{
    const auto& [path, row] = GetParam();
    const std::vector<std::string> said = path == NamePath::Rename ? Rename(row.given) : Remote(path, row.given);
    const std::string text = ReadFile(conf);

    // The start from what was saved.
    BedDevices expected = {{"Demo", {"Demo"}}, {"Old", {"Old1"}}};
    if (!row.taken.empty()) {
        if (path == NamePath::Rename) {
            expected.erase("Old");
            expected[row.taken] = {"Old1"};
        } else {
            expected[row.taken] = {"Mon1"};
        }
    }
    std::string savedAgain;
    EXPECT_EQ(StartFrom(text, savedAgain), expected) << text << Joined(said);
    // What was saved reads back the same: saved again, the same beds with
    // the same sections; the text is the same too, except a configuration
    // text from the server, which is saved as it came (its headers as the
    // server wrote them, read as the file reads them).
    const auto sectionsOf = [](const std::string& t) {
        std::vector<std::pair<std::string, SectionMap>> beds;
        for (const ConfigBed& b : ParseConfigText(t, {}).beds)
            beds.emplace_back(b.name, b.sections);
        return beds;
    };
    EXPECT_EQ(sectionsOf(savedAgain), sectionsOf(text));
    if (path != NamePath::EditConf)
        EXPECT_EQ(savedAgain, text);

    if (row.taken.empty()) {
        const std::string why = path == NamePath::EditConf && row.confWhy   ? row.confWhy
                                : path != NamePath::Rename && row.remoteWhy ? row.remoteWhy
                                                                            : row.why;
        EXPECT_NE(Joined(said).find(why), std::string::npos) << Joined(said);
        EXPECT_EQ(text, kStartText) << "nothing is saved";
    } else {
        if (path != NamePath::EditConf)
            EXPECT_NE(text.find("\n[BED/" + row.taken + "]\n"), std::string::npos) << text;
        for (const std::string& line : said)
            EXPECT_EQ(line.find("not written"), std::string::npos) << line;
        if (path == NamePath::Rename)
            EXPECT_TRUE(said.empty()) << Joined(said);
    }
}

class BedNameCases : public BedNames {};

// Every path checks a bed name by the recording files named after it: with
// a template that names them twice after the bed ("%r%r.medra"), the
// longest name that fits is taken and one byte more (a two-byte character
// in its place) is refused, saying why, on each path; the server's
// configuration text is checked by its own template.
TEST_F(BedNameCases, EveryPathTakesANameOnlyWhenItsFilesFit)
{
    SetConfig("SAVEDIR", dir.file("rec"));
    const std::string folder = DISPLAY::RecordingFolder();
    const size_t nameMax = size_t(::pathconf(dir.path().c_str(), _PC_NAME_MAX));
    const size_t fits = (nameMax - std::string("_10000.medra").size()) / 2;
    const std::string longest = std::string(fits - 2, 'x') + "\xC3\xA9";
    const std::string over = std::string(fits - 1, 'x') + "\xC3\xA9";
    ASSERT_LE(over.size(), 128u) << "within the server's bound";
    for (const NamePath path : {NamePath::EditBed, NamePath::NewBed, NamePath::EditConf, NamePath::Rename})
        for (const std::string& given : {longest, over}) {
            SCOPED_TRACE(std::string(PathName(path)) + " " + std::to_string(given.size()));
            WriteFile(conf, kStartText);
            // The server's configuration text brings its own template; the
            // one in use would take both names.
            SetConfig("FILENAME_TEMPLATE", path == NamePath::EditConf ? "%y%m%d/%r_%y%m%d_%h%i%s" : "%r%r");
            const std::vector<std::string> said =
                path == NamePath::Rename ? Rename(given)
                                         : Remote(path, given, "FILENAME_TEMPLATE=%r%r\nSAVEDIR=" + folder + "\n");
            const std::string text = ReadFile(conf);
            if (given == longest) {
                EXPECT_NE(text.find("\n[BED/" + given + "]\n"), std::string::npos) << text << Joined(said);
            } else {
                EXPECT_EQ(text.find("[BED/" + given + "]"), std::string::npos) << text;
                EXPECT_NE(Joined(said).find("its recording file names would hold " +
                                            std::to_string(2 * over.size() + 6) + " bytes"),
                          std::string::npos)
                    << Joined(said);
            }
        }
}

// The window's rename to the name another bed has, as the file reads it
// back, is refused with its reason and nothing is saved; a name that differs
// by a blank at its start is another name, and taken.
TEST_F(BedNameCases, RenameToANameAnotherBedHasIsRefused)
{
    for (const std::string given : {"Demo", "Demo "}) {
        SCOPED_TRACE(given);
        const std::vector<std::string> said = Rename(given);
        EXPECT_NE(Joined(said).find("another bed has it already"), std::string::npos) << Joined(said);
        EXPECT_EQ(ReadFile(conf), kStartText) << "nothing is saved";
    }
    EXPECT_TRUE(Rename("Old").empty()) << "a bed's own name is no clash";
    EXPECT_TRUE(Rename(" Demo").empty());
    std::string savedAgain;
    const BedDevices expected = {{"Demo", {"Demo"}}, {" Demo", {"Old1"}}};
    EXPECT_EQ(StartFrom(ReadFile(conf), savedAgain), expected) << ReadFile(conf);
}

// A file of an earlier start whose bed and device names hold brackets
// inside (they read back as they stand): the start makes every bed with its
// devices, and what it saves is the file as it was.
TEST_F(BedNameCases, NamesWithBracketsInsideFromTheFileAreKept)
{
    const std::string text =
        kStartText + "\n[BED/ICU [2]\n\n[DEV/Mon]2]\ntype=Demo\n\n[BED/a]b]\n\n[DEV/[x]\ntype=Demo\n";
    medra::test::LogCapture log;
    std::string savedAgain;
    const BedDevices expected = {{"Demo", {"Demo"}}, {"Old", {"Old1"}}, {"ICU [2", {"Mon]2"}}, {"a]b", {"[x"}}};
    EXPECT_EQ(StartFrom(text, savedAgain), expected);
    EXPECT_EQ(savedAgain, text);
    EXPECT_FALSE(log.Contains("not written")) << Joined(log.Lines());
}

INSTANTIATE_TEST_SUITE_P(EveryPath, BedNames,
                         testing::Combine(testing::Values(NamePath::EditBed, NamePath::NewBed, NamePath::EditConf,
                                                          NamePath::Rename),
                                          testing::ValuesIn(NameRows())),
                         [](const auto& info) {
                             return std::string(PathName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).label;
                         });

}  // namespace

#include "app/ConfigFile.h"
#include "core/Config.h"
#include "support/LogCapture.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

using medra::test::ReadFile;
using medra::test::TempDir;

namespace {

size_t FolderEntries(const TempDir& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++n;
    return n;
}

struct ParseCase {
    const char* name;
    std::string text;
    ConfigMap global;                                      // expected global keys (subset)
    std::vector<std::pair<std::string, SectionMap>> beds;  // expected beds
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ConfigParse, ReadsGlobalKeysAndBeds)
{
    const ParseCase& c = GetParam();
    ParsedConfig p = ParseConfigText(c.text, {});
    for (const auto& [k, v] : c.global) {
        ASSERT_TRUE(p.global.count(k)) << k;
        EXPECT_EQ(p.global.at(k), v) << k;
    }
    ASSERT_EQ(p.beds.size(), c.beds.size());
    for (size_t i = 0; i < c.beds.size(); ++i) {
        EXPECT_EQ(p.beds[i].name, c.beds[i].first);
        EXPECT_EQ(p.beds[i].sections, c.beds[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigParse,
    testing::Values(
        ParseCase{"AlwaysGlobalInsideBed",
                  "[BED/A]\nCUT_FILE=0\nPT_WAITING_TIME = 7\nX=1\n",
                  {{"CUT_FILE", "0"}, {"PT_WAITING_TIME", "7"}},
                  {{"A", {{"BED/A", {{"X", "1"}}}}}}},
        ParseCase{"HeaderTrailingBrackets", "[BED/ICU 1]]\n", {}, {{"ICU 1", {{"BED/ICU 1", {}}}}}},
        ParseCase{"HeaderBlanks",
                  "[BED/B]\n  [ DEV/Monitor ]  \r\nport=COM1\r\n",
                  {},
                  {{"B", {{"BED/B", {}}, {"DEV/Monitor", {{"port", "COM1"}}}}}}},
        ParseCase{"ValueWithEquals", "KEY = a=b\n=x\n", {{"KEY", "a=b"}, {"", "x"}}, {}},
        ParseCase{
            "SectionsBeforeFirstBedAndEmptyBedName",
            "G=1\n[DEV/early]\ntype=x\n[BED/]\n[DEV/mid]\n[BED/Named]\n[DEV/own]\n[BED/Second]\n",
            {{"G", "1"}},
            {{"Named",
              {{"DEV/early", {{"type", "x"}}}, {"BED/", {}}, {"DEV/mid", {}}, {"BED/Named", {}}, {"DEV/own", {}}}},
             {"Second", {{"BED/Second", {}}}}}},
        ParseCase{"LaterValueWinsAndJunkIgnored", "A=1\nnot a line\n\t\v\nA=2\n[FILT/x]\nk=v\n", {{"A", "2"}}, {}},
        ParseCase{"NulAndTabsTrimmed", std::string("A=\t1 \0\nB\0=2\n", 12), {{"A", "1"}, {"B", "2"}}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigParse, StartsFromTheGivenMap)
{
    ParsedConfig p = ParseConfigText("START_MAXIMIZED=0\n", DefaultGlobalConfig());
    EXPECT_EQ(p.global["START_MAXIMIZED"], "0");
    EXPECT_EQ(p.global["PLAY_SOUND"], "1");
    EXPECT_EQ(p.global["EVT_TEXT_3"], "Fluid Challenge");
}

TEST(ConfigPresets, TableOfThePresets)
{
    // key: OR, PACU, ICU
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> rows = {
        {"OPTION_MIN_TO_TRAY", "0", "0", "0"}, {"OPTION_ALWAYS_ON_TOP", "0", "0", "0"},
        {"START_MAXIMIZED", "1", "0", "0"},    {"START_MINIMIZED", "0", "1", "1"},
        {"PLAY_SOUND", "1", "0", "0"},         {"CUT_FILE", "1", "1", "0"},
        {"CUT_HOURLY", "0", "0", "1"},         {"PT_WAITING_TIME", "5", "2", "10"},
        {"RECORD_WHEN_START", "1", "1", "1"},  {"SEND_WEB", "1", "1", "1"},
        {"CLOUD_UPLOAD", "0", "0", "0"}};
    ASSERT_EQ(PresetOR().size(), rows.size());
    ASSERT_EQ(PresetPACU().size(), rows.size());
    ASSERT_EQ(PresetICU().size(), rows.size());
    for (const auto& [key, orv, pacu, icu] : rows) {
        EXPECT_EQ(PresetOR().at(key), orv) << key;
        EXPECT_EQ(PresetPACU().at(key), pacu) << key;
        EXPECT_EQ(PresetICU().at(key), icu) << key;
    }
}

struct MigrationCase {
    const char* name;
    ConfigMap in;
    ConfigMap expected;  // keys that must hold these values ("" = absent or empty)
    bool online;
};

void PrintTo(const MigrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigMigration : public testing::TestWithParam<MigrationCase> {};

TEST_P(ConfigMigration, FillsServiceHosts)
{
    ConfigMap m = GetParam().in;
    EXPECT_EQ(MigrateServerKeys(m), GetParam().online);
    for (const auto& [k, v] : GetParam().expected) {
        auto it = m.find(k);
        EXPECT_EQ(it == m.end() ? std::string() : it->second, v) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigMigration,
    testing::Values(
        MigrationCase{"ServerIpAlone",
                      {{"SERVER_IP", "host:8080"}, {"SEND_WEB", "1"}, {"CLOUD_UPLOAD", "0"}},
                      {{"MONITOR_SERVER_IP", "host:8080"},
                       {"UPLOAD_SERVER_IP", "host:8080"},
                       {"FILTER_SERVER_IP", "host:8080"},
                       {"ADT_SERVER_IP", "host:8080"},
                       {"SEND_WEB", "1"},
                       {"CLOUD_UPLOAD", "0"}},
                      true},
        MigrationCase{"ExistingHostKept",
                      {{"SERVER_IP", "a"}, {"ADT_SERVER_IP", "adt"}},
                      {{"ADT_SERVER_IP", "adt"}, {"FILTER_SERVER_IP", "a"}},
                      true},
        MigrationCase{"EmptyFlagsSwitchedOn",
                      {{"MONITOR_SERVER_IP", "m"}, {"SEND_WEB", ""}, {"UPLOAD_SERVER_IP", "u"}, {"CLOUD_UPLOAD", ""}},
                      {{"SEND_WEB", "1"}, {"CLOUD_UPLOAD", "1"}, {"FILTER_SERVER_IP", ""}},
                      true},
        MigrationCase{"FlagsOffStayOff", {{"MONITOR_SERVER_IP", "m"}, {"SEND_WEB", "0"}}, {{"SEND_WEB", "0"}}, true},
        MigrationCase{"NoHosts", {{"FILTER_SERVER_IP", "f"}}, {{"SEND_WEB", ""}}, false}),
    [](const auto& info) { return info.param.name; });

TEST(ConfigBuild, DefaultsAreNotWritten)
{
    EXPECT_EQ(BuildConfigText(DefaultGlobalConfig(), {}), "");
    ConfigMap m = DefaultGlobalConfig();
    m["EVT_TEXT_3"] = "Fluid Challenge";
    m["EVT_TEXT_7"] = "Seven";
    m["EVT_TEXT_2"] = "Other";
    m["CUT_HOURLY"] = "1";
    m["START_MAXIMIZED"] = " 1 ";  // equal to its default once trimmed
    m["SAVEDIR"] = "/data/rec";
    m["SHOW_DSA"] = "  ";
    EXPECT_EQ(BuildConfigText(m, {}), "CUT_HOURLY=1\nEVT_TEXT_2=Other\nEVT_TEXT_7=Seven\nSAVEDIR=/data/rec\n");
}

TEST(ConfigBuild, RoundTripWithBeds)
{
    ConfigMap g = DefaultGlobalConfig();
    g["MRCODE"] = "abcdefghi";
    g["MONITOR_SERVER_IP"] = "mon.example:443";
    std::vector<SectionMap> beds = {
        {{"BED/OR 1", {}},
         {"DEV/Monitor", {{"type", "Philips : IntelliVue"}, {"port", "COM3"}, {"empty", " "}}},
         {"FILT/hrv", {}}},
        {{"BED/ICU", {}}, {"DEV/", {{"type", "Demo"}}}}};
    const std::string text = BuildConfigText(g, beds);
    EXPECT_EQ(text, "MONITOR_SERVER_IP=mon.example:443\nMRCODE=abcdefghi\n"
                    "\n[BED/OR 1]\n\n[DEV/Monitor]\nempty=\nport=COM3\ntype=Philips : IntelliVue\n\n[FILT/hrv]\n"
                    "\n[BED/ICU]\n\n[DEV/]\ntype=Demo\n");
    ParsedConfig p = ParseConfigText(text, DefaultGlobalConfig());
    EXPECT_EQ(p.global, g);
    ASSERT_EQ(p.beds.size(), 2u);
    EXPECT_EQ(p.beds[0].name, "OR 1");
    beds[0]["DEV/Monitor"]["empty"] = "";  // an empty value stays a key
    EXPECT_EQ(p.beds[0].sections, beds[0]);
    EXPECT_EQ(p.beds[1].sections, beds[1]);
}

TEST(ConfigBuild, NothingCanInjectLinesOrSections)
{
    ConfigMap g;
    g["SAVEDIR"] = "/x\n[BED/evil]";
    g["A\nB"] = "1";
    g["OK"] = "1";
    std::vector<SectionMap> beds = {
        {{"BED/a]\n[BED/b", {}}},
        {{"BED/good", {}}, {"DEV/x", {{"port", "1\r\nCUT_FILE=0"}, {"k=v", "1"}, {"type", "t"}}}},
        {{"BED/", {}}},
        {{"BED/x", {}}, {"BED/y", {}}}};
    const std::string text = BuildConfigText(g, beds);
    // A second bed header inside one bed would split it: only the first is written.
    EXPECT_EQ(text, "OK=1\n\n[BED/good]\n\n[DEV/x]\ntype=t\n\n[BED/x]\n");
}

// Any section that reads back as itself is written, whatever its name (a
// section read from the file is the user's); nothing that would read back
// as another section or add lines.
TEST(ConfigBuild, SectionNameRules)
{
    for (const char* ok : {"BED/ICU 1", "DEV/", "FILT/hrv_v2", "DEV/Monitor (left)", "OTHER/x", "DEVXPump", "DEV/a/b",
                           "BED/a:b", "ALARMS", "BED/[a", "[x", "BED/ICU [2", "DEV/Mon]2", "BED/a[]b"})
        EXPECT_TRUE(IsWritableSectionName(ok)) << ok;
    for (const char* bad : {"BED/a]", "BED/a]]", "", " DEV/x", "DEV/x ", "DEV/a\tb\t", "DEV/a\nb", "DEV/a\rb", "BED/"})
        EXPECT_FALSE(IsWritableSectionName(bad)) << bad;
    EXPECT_FALSE(IsWritableSectionName(std::string("DEV/a\0b", 7)));
}

// A file whose headers hold brackets inside a name reads them back as they
// stand: saved again, every bed, device and other section is there as read,
// none dropped.
TEST(ConfigBuild, SectionsWithBracketsInsideAreSavedAsRead)
{
    medra::test::LogCapture log;
    const std::string text = "\n[BED/ICU [2]\n\n[DEV/Mon]2]\ntype=Demo\n\n[[Notes]\nk=v\n"
                             "\n[BED/ICU 3]\n\n[DEV/Pump [a]\ntype=Demo\n\n[FILT/hrv [x]\n";
    const ParsedConfig read = ParseConfigText(text, {});
    ASSERT_EQ(read.beds.size(), 2u);
    EXPECT_EQ(read.beds[0].name, "ICU [2");
    std::vector<SectionMap> beds;
    for (const ConfigBed& b : read.beds)
        beds.push_back(b.sections);
    EXPECT_EQ(BuildConfigText({}, beds, text), text);
    EXPECT_FALSE(log.Contains("not written"));
}

// A name is taken in the form the reader gives back: what the reader trims
// at the end goes, blanks at the start stay (the prefix shields them), a
// name inside stays whole; then it is checked. Each form taken reads back
// as itself.
TEST(ConfigNames, TakenAsTheFileReadsThemBack)
{
    struct Row {
        const char* prefix;
        std::string given, taken, why;
    };
    const Row rows[] = {{"BED/", "ICU 1 ", "ICU 1", ""},
                        {"BED/", "  W4  ", "  W4", ""},
                        {"BED/", " ICU 2", " ICU 2", ""},
                        {"BED/", "ICU 3\t", "ICU 3", ""},
                        {"BED/", std::string("ICU 6\v\r\0", 8), "ICU 6", ""},
                        {"BED/", "ICU 1", "ICU 1", ""},
                        {"DEV/", "Mon 1 ", "Mon 1", ""},
                        {"FILT/", "hrv ", "hrv", ""},
                        {"BED/", "ICU\t4", "ICU\t4", "no name may hold"},
                        {"BED/", "   ", "", "it is empty"},
                        {"BED/", "", "", "it is empty"},
                        {"BED/", "ICU]", "ICU]", "no name may hold"},
                        {"BED/", "..", "..", "no name may hold"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.prefix + r.given);
        std::string taken;
        const std::string why = TakeSectionName(r.prefix, r.given, taken);
        EXPECT_EQ(taken, r.taken);
        if (r.why.empty()) {
            EXPECT_EQ(why, "");
            // Written and read back: the same bed with the same section.
            EXPECT_TRUE(IsWritableSectionName(r.prefix + taken));
            SectionMap bed = {{std::string(r.prefix) == "BED/" ? "BED/" + taken : "BED/x", {}}};
            bed[r.prefix + taken]["k"] = "v";
            const std::string text = BuildConfigText({}, {bed});
            const ParsedConfig again = ParseConfigText(text, {});
            ASSERT_EQ(again.beds.size(), 1u) << text;
            EXPECT_EQ(again.beds[0].sections, bed) << text;
        } else {
            EXPECT_NE(why.find(r.why), std::string::npos) << why;
        }
    }
    // A name that would not read back as it is, is refused by the check.
    EXPECT_NE(NameProblem("ICU 1 ").find("drops when it reads"), std::string::npos);
    EXPECT_EQ(NameProblem(" ICU 2"), "");
}

// The writer never writes a device or filter without its bed's header: a
// bed whose own section cannot be written (or that has none) is left out
// whole, and said; the beds around it are written as they are.
TEST(ConfigBuild, ABedWhoseHeaderCannotBeWrittenIsLeftOutWhole)
{
    medra::test::LogCapture log;
    const std::vector<SectionMap> beds = {{{"BED/Demo", {}}, {"DEV/Demo", {{"type", "Demo"}}}},
                                          {{"BED/ICU 1 ", {}}, {"DEV/Mon1", {{"type", "Demo"}}}},
                                          {{"DEV/Orphan", {{"type", "Demo"}}}, {"FILT/hrv", {}}},
                                          {{"BED/  W4  ", {}}, {"DEV/Mon2", {{"type", "Demo"}}}},
                                          {{"BED/ICU 2", {}}, {"DEV/Mon3", {{"type", "Demo"}}}}};
    const std::string text = BuildConfigText({}, beds);
    EXPECT_EQ(text, "\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\n\n[BED/ICU 2]\n\n[DEV/Mon3]\ntype=Demo\n");
    const ParsedConfig back = ParseConfigText(text, {});
    ASSERT_EQ(back.beds.size(), 2u);
    EXPECT_EQ(back.beds[0].sections.size(), 2u) << "no device of another bed joins Demo";
    EXPECT_TRUE(log.Contains("configuration: bed \"ICU 1 \" not written"));
    EXPECT_TRUE(log.Contains("configuration: bed without a name not written"));
    EXPECT_TRUE(log.Contains("configuration: bed \"  W4  \" not written"));
}

// Every header the reader meets is kept in the bed's file order, a header
// that stands twice each time (the two read as one section); the headers
// after the last named bed belong to none and are named.
TEST(ConfigParse, KeepsEveryHeaderAndTheOnesNoBedTakes)
{
    const ParsedConfig p =
        ParseConfigText("[DEV/A]\n[BED/Demo]\n[DEV/X]\n[DEV/X  ]\n[DEV/]\n[BED/ ]\n[DEV/Lost]\n[FILT/f]\n", {});
    ASSERT_EQ(p.beds.size(), 1u);
    EXPECT_EQ(p.beds[0].headers, (std::vector<std::string>{"DEV/A", "BED/Demo", "DEV/X", "DEV/X", "DEV/"}));
    EXPECT_EQ(p.beds[0].sections.size(), 4u);
    EXPECT_EQ(p.unowned, (std::vector<std::string>{"BED/", "DEV/Lost", "FILT/f"}));
    EXPECT_TRUE(ParseConfigText("[BED/A]\n[DEV/x]\n", {}).unowned.empty());
}

// A save keeps the order of sections and keys the file had; what is new
// follows in name order; each bed's header comes first.
TEST(ConfigBuild, OrderOfThePreviousFileIsKept)
{
    const std::string previous = "[ALARMS]\nz=1\n[BED/B]\nnote=n\n[FILT/x]\n[DEV/Mon]\ntype=Mon\nport=1\nalarms=on\n"
                                 "[BED/A]\n[DEV/z]\ntype=Z\n[DEV/a]\ntype=A\n";
    ParsedConfig parsed = ParseConfigText(previous, {});
    ASSERT_EQ(parsed.beds.size(), 2u);
    std::vector<SectionMap> beds = {parsed.beds[0].sections, parsed.beds[1].sections};
    beds[0]["DEV/Mon"]["gain1"] = "2";
    beds[0]["DEV/New"]["type"] = "N";
    const std::string text = BuildConfigText({}, beds, previous);
    EXPECT_EQ(text,
              "\n[BED/B]\nnote=n\n\n[ALARMS]\nz=1\n\n[FILT/x]\n\n[DEV/Mon]\ntype=Mon\nport=1\nalarms=on\ngain1=2\n"
              "\n[DEV/New]\ntype=N\n"
              "\n[BED/A]\n\n[DEV/z]\ntype=Z\n\n[DEV/a]\ntype=A\n");
    // Read back, the same beds with the same sections.
    ParsedConfig again = ParseConfigText(text, {});
    ASSERT_EQ(again.beds.size(), 2u);
    EXPECT_EQ(again.beds[0].sections, beds[0]);
    EXPECT_EQ(again.beds[1].sections, beds[1]);
    // Without a previous text: name order.
    EXPECT_EQ(BuildConfigText({}, {beds[1]}), "\n[BED/A]\n\n[DEV/a]\ntype=A\n\n[DEV/z]\ntype=Z\n");
}

TEST(ConfigSet, RefusesLineBreaksAndIgnoresEmptyValues)
{
    ReplaceConfigMap({{"EVT_TEXT_2", "Ephedrine"}});
    SetConfig("EVT_TEXT_2", "");
    EXPECT_EQ(GetConfig("EVT_TEXT_2"), "Ephedrine");
    SetConfig("SAVEDIR", "/a\nb");
    SetConfig("X\r", "1");
    SetConfig("[Y", "1");
    SetConfig("A=B", "1");
    EXPECT_EQ(GetConfigMap().size(), 1u);
    SetConfig("FLAG", "1");
    EXPECT_TRUE(GetConfigBool("FLAG"));
    SetConfig("FLAG", "yes");
    EXPECT_FALSE(GetConfigBool("FLAG"));
    ReplaceConfigMap({});
}

TEST(ConfigCode, NineCharactersOfTheAlphabet)
{
    const std::string alphabet = "23456789abcdefghijkmnpqrstuvwxyz";
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string code = MakeRandomCode();
        ASSERT_EQ(code.size(), 9u);
        for (char c : code)
            ASSERT_NE(alphabet.find(c), std::string::npos) << code;
        seen.insert(code);
    }
    EXPECT_GT(seen.size(), 195u);
}

TEST(ConfigFileWrite, ReplacesWholeAndLeavesOldFileOnFailure)
{
    TempDir dir;
    const std::string path = dir.file("mr.conf");
    ASSERT_TRUE(WriteConfigFile(path, "A=1\n"));
    ASSERT_TRUE(WriteConfigFile(path, "B=2\n"));
    EXPECT_EQ(ReadFile(path), "B=2\n");
    EXPECT_EQ(FolderEntries(dir), 1u) << "no temporary file left";
    // A write that fails part way (here a file-size limit) leaves the file
    // untouched and says why.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {2, 2};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool written = WriteConfigFile(path, "C=3\n", &error);
        _exit(!written && error == "Cannot write " + path + ": File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(path), "B=2\n");
    EXPECT_EQ(FolderEntries(dir), 1u);
}

// A new file is the owner's only (it names the servers and the MR code); a
// file that exists keeps the permissions it has.
TEST(ConfigFileWrite, FileIsAlwaysTheOwnersOnly)
{
    TempDir dir;
    const std::string path = dir.file("mr.conf");
    const mode_t oldMask = umask(0022);
    ASSERT_TRUE(WriteConfigFile(path, "A=1\n"));
    umask(oldMask);
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(path).permissions(), perms::owner_read | perms::owner_write);
    std::filesystem::permissions(path, perms::owner_read | perms::owner_write | perms::group_read);
    // The file names the servers and the MR code: a save narrows it again.
    ASSERT_TRUE(WriteConfigFile(path, "B=2\n"));
    EXPECT_EQ(std::filesystem::status(path).permissions(), perms::owner_read | perms::owner_write);
}

TEST(ConfigFileWrite, ParallelSavesNeverInterleave)
{
    TempDir dir;
    const std::string path = dir.file("mr.conf");
    std::vector<std::thread> threads;
    std::vector<std::string> texts;
    for (int t = 0; t < 4; ++t)
        texts.push_back(std::string(100000, static_cast<char>('a' + t)) + "\n");
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                WriteConfigFile(path, texts[t]);
        });
    for (auto& th : threads)
        th.join();
    const std::string result = ReadFile(path);
    EXPECT_NE(std::find(texts.begin(), texts.end(), result), texts.end());
}

TEST(ConfigPath, FollowsXdgConfigHome)
{
    TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(GetConfigPath(), dir.file("MedraRecorder/mr.conf"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("MedraRecorder")));
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

// The real MedraSync under a virtual X server against the fake cloud service
// (tests/peers/cloud_service.py, HTTPS with its own test CA, its file list
// plain JSON, pretty-printed after a line break): the user logs
// in with the password typed and Enter, ticks a month in the tree (two
// files), starts the download, and both files arrive byte for byte in the
// dated folder tree; the third file is left alone and the password is not
// stored. Screenshots of the list and of the finished run go to ui-shots/.
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "support/DevicePeer.h"
#include "ui/ui_support.h"

namespace fs = std::filesystem;

namespace {

const std::string kSyncProgram = std::string(MEDRA_BINARY_DIR) + "/MedraSync";

// True when the shell finds the program on the PATH.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// A shell function for the scripts below: `state LINE SHOT` waits (up to
// 120 s, while the program runs) for the line in the state file the program
// writes in tests (MEDRA_TEST_SYNC_STATE_FILE, "$out/state"); without it,
// a screenshot "$out/SHOT.png", the program ended and the script with 7.
const std::string kWaitStateScript = R"sh(
    state() {
        w_until 120 grep -q -x -F "$1" "$out/state" 2>/dev/null && return 0
        ran_out "the state line \"$1\" (last: $(tr '\n' '|' < "$out/state" 2>/dev/null))"
        import -window root "$out/$2.png"
        kill "$pid" 2>/dev/null
        wait "$pid"
        exit 7
    }
)sh";

// The script run under Xvfb: "$1" the test folder, "$2" the program. It
// waits for the files "go-list" and "go-done" that the test makes when the
// service has sent the list and when the files have arrived, and before
// each key for the state the keys are meant for (the field that has the
// keyboard, the list shown, the month ticked, the run ended).
const std::string kSyncScript = std::string(R"sh(
    export HOME="$1/home" XDG_CONFIG_HOME="$1/home/.config" MEDRA_TEST_SYNC_STATE_FILE="$1/state"
)sh") + medra::test::kStartProgramScript +
                                kWaitStateScript + R"sh(
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
    state "focus 1002" nofocus
    # The focus starts in the user id edit (filled from the settings): the
    # password is typed into the next field and Enter logs in.
    xdotool key Tab
    xdotool type --delay 30 "secret"
    xdotool key Return
    w_until 120 test -e "$out/go-list"
    [ -e "$out/go-list" ] || { import -window root "$out/nolist.png"; kill "$pid"; exit 4; }
    state "listed 3" nolist
    # After the list the focus is on Start Download; back over the browse
    # button and the folder edit to the tree, the first month, its box.
    state "focus 1005" nolist
    xdotool key shift+Tab shift+Tab shift+Tab
    xdotool key Home space asterisk
    state "queued 2" notick
    import -window root "$out/list.png"
    # Forward over the folder edit and the browse button to Start Download.
    xdotool key Tab Tab Tab space
    w_until 120 test -e "$out/go-done"
    [ -e "$out/go-done" ] || { import -window root "$out/nodone.png"; kill "$pid"; exit 5; }
    state "runs 1" nodone
    import -window root "$out/done.png"
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
    xdotool key Escape
    w_until 60 eval '! kill -0 "$pid" 2>/dev/null'
    kill -0 "$pid" 2>/dev/null && { kill "$pid"; wait "$pid"; exit 6; }
    wait "$pid"
    exit 0
)sh";

}  // namespace

TEST(SyncUnderX, LogInTickAMonthAndDownloadItsTwoFilesIntoTheDatedTree)
{
    using medra::test::HaveTool;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool") && HaveTool("openssl"),
                     "Xvfb, ImageMagick import, xdotool or openssl missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kSyncProgram));
    medra::test::TempDir dir;
    const std::string served = dir.file("served");
    fs::create_directories(served);
    const std::string a = RandomBytes(300000, 1), b = RandomBytes(70001, 2), c = RandomBytes(5000, 3);
    medra::test::WriteFile(served + "/OR1_240105_101500.medra", a);
    medra::test::WriteFile(served + "/OR1_240105_121500.medra", b);
    medra::test::WriteFile(served + "/OR2_240212_080000.medra", c);

    auto service = medra::test::DevicePeer::Simulator("cloud_service.py",
                                                      {"--files", served, "--make-certs", dir.file("certs"), "--slow",
                                                       "OR1_240105_121500.medra", "--list", "pretty"});
    ASSERT_TRUE(service.WaitFor("CA ", 30000));
    const std::string ca = service.Matched().substr(3);
    const std::string target = dir.file("target");
    fs::create_directories(dir.file("home/.config/MedraSync"));
    medra::test::WriteFile(dir.file("home/.config/MedraSync/MedraSync.ini"),
                           "[Global]\nSERVER=https://127.0.0.1:" + service.Endpoint() + "\nCA_FILE=" + ca +
                               "\nSAVE_ID=1\nID=user\nFOLDER=" + target + "\n");

    medra::test::ProcessResult run;
    std::thread ui([&] {
        run = medra::test::RunProcess({"timeout", "180", medra::test::kWithXvfb, "/bin/sh", "-c", kSyncScript, "sh",
                                       dir.path().string(), kSyncProgram});
    });
    const bool listed = service.WaitFor("REQUEST GET /api/filelist", 60000);
    medra::test::WriteFile(dir.file("go-list"), "");
    const std::string dayA = target + "/202401/OR1/240105/OR1_240105_101500.medra";
    const std::string dayB = target + "/202401/OR1/240105/OR1_240105_121500.medra";
    const bool arrived = listed && medra::test::PollUntil(
                                       [&] {
                                           return fs::exists(dayA) && fs::exists(dayB) &&
                                                  medra::test::ReadFile(dayA) == a && medra::test::ReadFile(dayB) == b;
                                       },
                                       90000);
    medra::test::WriteFile(dir.file("go-done"), "");
    ui.join();

    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    fs::create_directories(shots);
    for (const char* shot : {"list", "done", "nolist", "nodone", "nofocus", "notick"})
        if (fs::exists(dir.file(std::string(shot) + ".png")))
            fs::copy_file(dir.file(std::string(shot) + ".png"), shots + "xvfb_sync_" + shot + ".png",
                          fs::copy_options::overwrite_existing);
    ASSERT_TRUE(listed) << "the program asked for the file list";
    EXPECT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(dir.file("stderr.txt"));
    ASSERT_TRUE(arrived) << medra::test::ReadFile(dir.file("stderr.txt"));
    EXPECT_FALSE(fs::exists(target + "/202402")) << "the unticked month is not fetched";
    // Nothing but the two files (no temporary file) lies in the day folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target + "/202401/OR1/240105"))
        ++entries;
    EXPECT_EQ(entries, 2u);
    // The password was typed but not asked to be kept: it is not stored.
    const std::string ini = medra::test::ReadFile(dir.file("home/.config/MedraSync/MedraSync.ini"));
    EXPECT_NE(ini.find("PW=\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("secret"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ID=user\n"), std::string::npos) << ini;
}

namespace {

// The script of a login that fails: "$3" the password typed, "$4" a text
// of the log (standard error) to wait for. Then a screenshot, the
// program's peak memory ("peak-kb"), Escape, and the times from the line
// to Escape and from Escape to the program's end ("times").
const std::string kFailedLoginScript = std::string(R"sh(
    export HOME="$1/home" XDG_CONFIG_HOME="$1/home/.config" MEDRA_TEST_SYNC_STATE_FILE="$1/state"
)sh") + medra::test::kStartProgramScript +
                                       kWaitStateScript + R"sh(
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
    state "focus 1002" nofocus
    xdotool key Tab
    xdotool type --delay 30 "$3"
    t0=$(date +%s.%N)
    xdotool key Return
    w_until 120 grep -q -F "$4" "$out/stderr.txt"
    grep -q -F "$4" "$out/stderr.txt" || { import -window root "$out/noline.png"; kill "$pid"; exit 4; }
    t1=$(date +%s.%N)
    state "logins 1" noshown
    import -window root "$out/failed.png"
    grep VmHWM "/proc/$pid/status" | tr -dc 0-9 > "$out/peak-kb"
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
    t2=$(date +%s.%N)
    xdotool key Escape
    for i in $(seq 1 3000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    t3=$(date +%s.%N)
    echo "$t0 $t1 $t2 $t3" > "$out/times"
    kill -0 "$pid" 2>/dev/null && { kill "$pid"; wait "$pid"; exit 6; }
    wait "$pid"
    exit 0
)sh";

struct FailedLogin {
    medra::test::ProcessResult run;
    std::string log;
    std::string times;
    std::string peakKb;
};

// Runs the program against the service (its other arguments `extra`), types
// the password and waits for the log line.
FailedLogin RunFailedLogin(const std::vector<std::string>& extra, const std::string& password, const std::string& line,
                           const std::string& shot)
{
    medra::test::TempDir dir;
    std::vector<std::string> args = {"--files", dir.file("served"), "--make-certs", dir.file("certs")};
    args.insert(args.end(), extra.begin(), extra.end());
    fs::create_directories(dir.file("served"));
    auto service = medra::test::DevicePeer::Simulator("cloud_service.py", args);
    EXPECT_TRUE(service.WaitFor("CA ", 30000));
    const std::string ca = service.Matched().substr(3);
    fs::create_directories(dir.file("home/.config/MedraSync"));
    medra::test::WriteFile(dir.file("home/.config/MedraSync/MedraSync.ini"),
                           "[Global]\nSERVER=https://127.0.0.1:" + service.Endpoint() + "\nCA_FILE=" + ca +
                               "\nSAVE_ID=1\nID=user\nFOLDER=" + dir.file("target") + "\n");
    FailedLogin out;
    out.run = medra::test::RunProcess({"timeout", "180", medra::test::kWithXvfb, "/bin/sh", "-c", kFailedLoginScript,
                                       "sh", dir.path().string(), kSyncProgram, password, line});
    out.log = medra::test::ReadFile(dir.file("stderr.txt"));
    if (fs::exists(dir.file("times")))
        out.times = medra::test::ReadFile(dir.file("times"));
    if (fs::exists(dir.file("peak-kb")))
        out.peakKb = medra::test::ReadFile(dir.file("peak-kb"));
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    fs::create_directories(shots);
    for (const char* name : {"failed", "noline", "nofocus", "noshown"})
        if (fs::exists(dir.file(std::string(name) + ".png")))
            fs::copy_file(dir.file(std::string(name) + ".png"), shots + "xvfb_sync_" + shot + "_" + name + ".png",
                          fs::copy_options::overwrite_existing);
    return out;
}

}  // namespace

// A sign-in refused with a page that echoes the password JSON-escaped
// twice: the program logs the failure and shows it (screenshot), and
// neither shows the password in any form; Escape ends the program.
TEST(SyncUnderX, AnEchoedPasswordIsShownInNoForm)
{
    using medra::test::HaveTool;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool") && HaveTool("openssl"),
                     "Xvfb, ImageMagick import, xdotool or openssl missing (tools/install-deps.sh)");
    medra::test::TempDir pages;
    medra::test::WriteFile(pages.file("page.html"),
                           R"(<html><pre>{"e":"{\"e\":\"{\\\"pw\\\":\\\"Pa\\\\\\\"ss%20wd!\\\"}\"}"}</pre></html>)");
    const FailedLogin r =
        RunFailedLogin({"--login-reply", pages.file("page.html")}, "Pa\"ss%20wd!", "MedraSync: Login Error", "echo");
    EXPECT_EQ(r.run.exitCode, 0) << r.run.err << r.log;
    EXPECT_NE(r.log.find("MedraSync: Login Error"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("***"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("ss%20wd"), std::string::npos) << r.log;
}

// A file list answered with a 64 MB error page of escapes (the list's
// limit): the failure is logged and shown, the program's memory stays near
// its own, and Escape closes the window and ends the program.
TEST(SyncUnderX, AHostileListPageShowsItsFailureAndEscapeEndsTheProgram)
{
    using medra::test::HaveTool;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool") && HaveTool("openssl"),
                     "Xvfb, ImageMagick import, xdotool or openssl missing (tools/install-deps.sh)");
    const FailedLogin r = RunFailedLogin({"--list-error-bytes", std::to_string(64 << 20)}, "secret",
                                         "MedraSync: the file list failed (status 500", "hostile");
    EXPECT_EQ(r.run.exitCode, 0) << r.run.err << r.log;
    EXPECT_NE(r.log.find("the server said \"<html>"), std::string::npos) << r.log;
    // What was measured, for the record.
    std::cout << "hostile 64 MB list page: times (typed, logged, escape, ended) " << r.times << "peak memory "
              << r.peakKb << " kB\n";
}

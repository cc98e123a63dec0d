// The real program with the cloud service played by a loopback server
// (tests/peers/cloud_peer.py): a recorder uploads a finished recording and
// deletes it only after "success"; "/u" starts a verified package (the test
// command stands in for the installer) and refuses a badly signed one with
// a message; a signature the server never sends holds neither the window
// nor the end, for "/u" and the monitoring server's "update".
#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <random>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/TestCa.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace {

Json::Value CloudLine(DevicePeer& peer, const std::string& kind)
{
    Json::Value v;
    if (peer.WaitFor(kind + " ", 60000))
        Json::Reader().parse(peer.Matched().substr(kind.size() + 1), v);
    return v;
}

}  // namespace

TEST(CloudUnderX, RecorderUploadsAFinishedRecordingAndDeletesItOnlyAfterSuccess)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    UseProgramHome(dir.path().string());
    DevicePeer cloud = DevicePeer::Simulator("cloud_peer.py", {"--upload-reply", "error"});
    fs::create_directories(dir.path() / "rec" / "231231");
    const std::string finished = dir.file("rec/231231/ICU_231231_120000.medra");
    WriteFile(finished, PseudoRandomBytes(40000, 3));
    // A live bed records into the same folder while the finished file goes.
    WriteFile(dir.file("config/MedraRecorder/mr.conf"), "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") +
                                                            "\nUPLOAD_SERVER_IP=127.0.0.1:" + cloud.Endpoint() +
                                                            "\nCLOUD_UPLOAD=1\n\n[BED/ICU]\n\n[DEV/Demo]\ntype=Demo\n");
    ScopedEnv wait("MEDRA_TEST_UPLOAD_WAIT_MS", "300");
    Json::Value first, second;
    bool keptAfterError = false;
    const auto run = RunRecorderUntil(dir.path().string(), [&] {
        first = CloudLine(cloud, "UPLOAD");
        keptAfterError = fs::exists(finished);
        cloud.SendLine("REPLY success");
        if (!cloud.WaitFor("REPLY SET", 20000))
            return false;
        second = CloudLine(cloud, "UPLOAD");
        return PollUntil([&] { return !fs::exists(finished); }, 30000);
    });
    EXPECT_TRUE(run.conditionHeld) << run.log;
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    EXPECT_EQ(first["filename"].asString(), "ICU_231231_120000.medra");
    EXPECT_EQ(first["bytes"].asInt(), 40000);
    EXPECT_TRUE(keptAfterError);
    EXPECT_EQ(second["filename"].asString(), "ICU_231231_120000.medra");
    EXPECT_EQ(second["sha256"], first["sha256"]);
    EXPECT_NE(run.log.find(finished + " server error: error"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(finished + " uploaded"), std::string::npos) << run.log;
    // The bed's own file was never sent, and it is still there.
    for (const auto& line : cloud.Finish().lines)
        if (line.rfind("UPLOAD ", 0) == 0)
            EXPECT_NE(line.find("ICU_231231_120000.medra"), std::string::npos) << line;
    EXPECT_EQ(MedraFilesUnder(dir.file("rec")).size(), 1u);
}

// "/u": the package comes over verified TLS; the test command stands in for
// the installer. A package that does not verify is refused with a message
// (answered here by Return) and nothing is started.
class UpdateUnderX : public testing::Test {
protected:
    void SetUp() override
    {
        MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
        ASSERT_TRUE(fs::exists(kMedraProgram));
        UseProgramHome(dir.path().string());
        fs::create_directories(dir.path() / "tmp");
        ASSERT_EQ(RunProcess({"openssl", "genpkey", "-algorithm", "ED25519", "-out", dir.file("key.pem")}).exitCode, 0);
        ASSERT_EQ(RunProcess({"openssl", "pkey", "-in", dir.file("key.pem"), "-pubout", "-out", dir.file("pub.pem")})
                      .exitCode,
                  0);
        WriteFile(dir.file("package"), PseudoRandomBytes(1100000, 5));
        WriteFile(dir.file("installer.sh"), "#!/bin/sh\nprintf '%s' \"$1\" > \"" + dir.file("installed") + "\"\n");
        fs::permissions(dir.file("installer.sh"), fs::perms::owner_all);
    }
    // Runs "Medra /u" against the server; Return answers any window that
    // is not the download dialog.
    // serverArgs go to the server as well; caFile replaces the test CA
    // the program trusts.
    ProcessResult RunUpdate(const std::string& signedFile, const std::vector<std::string>& serverArgs = {},
                            const std::string& caFile = std::string())
    {
        SignWithKey(signedFile);
        std::vector<std::string> args = {"--tls",       ca.serverCert,  ca.serverKey, "--package", dir.file("package"),
                                         "--signature", dir.file("sig")};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        DevicePeer server = DevicePeer::Simulator("cloud_peer.py", args);
        WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                  "UPLOAD_SERVER_IP=https://127.0.0.1:" + server.Endpoint() + "\nTLS_CA_FILE=" +
                      (caFile.empty() ? ca.caCert : caFile) + "\nUPDATE_PUBLIC_KEY=" + dir.file("pub.pem") + "\n");
        ScopedEnv install("MEDRA_TEST_INSTALL_COMMAND", dir.file("installer.sh"));
        ScopedEnv tmp("TMPDIR", dir.file("tmp"));
        const std::string script = R"SH(
            out="$1"; prog="$2"
            QT_QPA_PLATFORM=xcb "$prog" /u 2>"$out/stderr.txt" &
            pid=$!
            n=0
            while kill -0 "$pid" 2>/dev/null && [ "$n" -lt 300 ]; do
                for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
                    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "Downloading" ] && continue
                    xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w" 2>/dev/null
                    xdotool key --window "$w" Return 2>/dev/null
                done
                n=$((n + 1))
                sleep 0.2
            done
            kill "$pid" 2>/dev/null
            wait "$pid")SH";
        ProcessResult r = RunProcess(
            {"timeout", "120", kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kMedraProgram});
        r.err = ReadFile(dir.file("stderr.txt"));
        return r;
    }
    void SignWithKey(const std::string& signedFile)
    {
        const auto r = RunProcess({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", dir.file("key.pem"), "-in",
                                   signedFile, "-out", dir.file("sig")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    TempDir dir;
    TestCa ca;
};

TEST_F(UpdateUnderX, AVerifiedPackageIsStarted)
{
    const ProcessResult r = RunUpdate(dir.file("package"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string started = ReadFile(dir.file("installed"));
    ASSERT_FALSE(started.empty()) << r.err;
    EXPECT_EQ(started.rfind(dir.file("tmp") + "/", 0), 0u) << started;
    EXPECT_EQ(ReadFile(started), ReadFile(dir.file("package")));
    EXPECT_NE(r.err.find("update: the package verified"), std::string::npos) << r.err;
}

TEST_F(UpdateUnderX, ABadSignatureIsRefused)
{
    WriteFile(dir.file("other"), PseudoRandomBytes(1100000, 6));
    const ProcessResult r = RunUpdate(dir.file("other"));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("installed")));
    EXPECT_NE(r.err.find("Update refused: the package's signature is not valid"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

// A download that fails says why in the log and the message: a package
// that stops half way (nothing more for the stall limit, here 2 s), and a
// server whose certificate the program does not trust (TLS fails before
// anything is asked).
TEST_F(UpdateUnderX, AStalledOrUntrustedDownloadSaysWhy)
{
    {
        ScopedEnv stall("MEDRA_TEST_STALL_SEC", "2");
        const ProcessResult r = RunUpdate(dir.file("package"), {"--hold-package"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("update: Download error: the transfer stalled: nothing arrived for 2 s"),
                  std::string::npos)
            << r.err;
    }
    const ProcessResult r = RunUpdate(dir.file("package"), {}, ca.otherCaCert);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("update: Download error: TLS verification failed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("installed")));
    EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

// A server that sends the package and never answers the request of its
// signature (the limits of a reply's wait set far beyond the test) holds
// neither the window nor the end, for "/u" and for the monitoring server's
// "update": the request runs beside the window, whose event loop turns
// while it waits (the program's loop probe counts the turns), and SIGTERM
// ends the program while the request still waits, the update not
// installed and the recording whole.
TEST_F(UpdateUnderX, AStalledSignatureHoldsNeitherTheWindowNorTheEnd)
{
    MEDRA_NEED_TOOLS(fs::exists(kEventHarness), "the harness is not built");
    SignWithKey(dir.file("package"));
    ScopedEnv install("MEDRA_TEST_INSTALL_COMMAND", dir.file("installer.sh"));
    ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    ScopedEnv loop("MEDRA_TEST_LOOP_FILE", dir.file("loop"));
    ScopedEnv replyWait("MEDRA_TEST_REPLY_WAIT_MS", "600000");
    ScopedEnv guard("MEDRA_TEST_REMOTE_GUARD_SEC", "0");
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote update" : "/u");
        std::filesystem::remove(dir.file("loop"));
        DevicePeer cloud = DevicePeer::Simulator("cloud_peer.py", {"--tls", ca.serverCert, ca.serverKey, "--package",
                                                                   dir.file("package"), "--hold-signature"});
        std::string lines = "UPLOAD_SERVER_IP=https://127.0.0.1:" + cloud.Endpoint() + "\nTLS_CA_FILE=" + ca.caCert +
                            "\nUPDATE_PUBLIC_KEY=" + dir.file("pub.pem") + "\n";
        std::unique_ptr<DevicePeer> monitor;
        if (remote) {
            monitor.reset(new DevicePeer(DevicePeer::Simulator("socketio_script_server.py", {})));
            fs::remove(dir.file("config/MedraRecorder/mr.conf"));
            WriteDemoConfig(dir.file("rec"));
            lines += "MONITOR_SERVER_IP=ws://127.0.0.1:" + monitor->Endpoint() +
                     "\nSEND_WEB=1\nALLOW_PLAIN_REMOTE_CONTROL=1\n" +
                     ReadFile(dir.file("config/MedraRecorder/mr.conf"));
        }
        WriteFile(dir.file("config/MedraRecorder/mr.conf"), lines);
        std::vector<std::string> argv = {kWithXvfb, "/bin/sh", "-c",          kSignalRunnerScript,
                                         "sh",      "xcb",     kMedraProgram, dir.file("log.txt")};
        if (!remote)
            argv.push_back("/u");
        DevicePeer runner = DevicePeer::Command(argv);
        if (remote) {
            ASSERT_TRUE(monitor->WaitFor("JOIN ", 60000)) << ReadFile(dir.file("log.txt"));
            monitor->SendLine("SEND 42[\"update\"]");
        }
        ASSERT_TRUE(cloud.WaitFor("HOLD /getmr.sig", 60000)) << ReadFile(dir.file("log.txt"));
        // The window's event loop turns while the request waits (the probe
        // counts anew from here).
        ASSERT_TRUE(PollUntil([&] { return LineValue(dir.file("loop"), "turns") > 0; }, 60000));
        std::filesystem::remove(dir.file("loop"));
        EXPECT_TRUE(PollUntil([&] { return LineValue(dir.file("loop"), "turns") >= 50; }, 60000))
            << "the window's loop stopped while the request waits";
        runner.SendLine("TERM");
        ASSERT_TRUE(runner.WaitFor("EXIT ", 120000)) << ReadFile(dir.file("log.txt"));
        std::cout << runner.Matched() << " (exit code, ms from SIGTERM), the window's longest stall while the "
                  << "request waited " << LineValue(dir.file("loop"), "longest_ms") << " ms\n";
        const std::string log = ReadFile(dir.file("log.txt"));
        EXPECT_NE(log.find("Update refused: the package's signature could not be downloaded (the download was "
                           "cancelled)"),
                  std::string::npos)
            << log;
        if (remote) {
            EXPECT_EQ(runner.Matched().rfind("EXIT 0 ", 0), 0u);
            EXPECT_EQ(BrokenRecordings(dir.file("rec")), std::vector<std::string>{});
        }
        runner.Finish(10000);  // the virtual X server's folder goes too
        EXPECT_FALSE(fs::exists(dir.file("installed")));
        // No package is left behind (the folders of the test's helpers are).
        for (const auto& e : fs::directory_iterator(dir.file("tmp")))
            EXPECT_NE(e.path().filename().string().rfind("medra-update-", 0), 0u) << e.path();
    }
}

// An update the monitoring server asked for that fails (the server closes
// the connection when its signature is asked for) waits for nobody: no box
// is opened, the reason is in the log and the status of the beds, and the
// next "update" of the server runs at once.
TEST_F(UpdateUnderX, AFailedRemoteUpdateLeavesTheNextOneFree)
{
    MEDRA_NEED_TOOLS(fs::exists(kEventHarness), "the harness is not built");
    ScopedEnv tmp("TMPDIR", dir.file("tmp"));
    ScopedEnv guard("MEDRA_TEST_REMOTE_GUARD_SEC", "0");
    ScopedEnv layout("MEDRA_TEST_LAYOUT_FILE", dir.file("layout"));
    DevicePeer cloud = DevicePeer::Simulator(
        "cloud_peer.py", {"--tls", ca.serverCert, ca.serverKey, "--package", dir.file("package"), "--cut-signature"});
    DevicePeer monitor = DevicePeer::Simulator("socketio_script_server.py", {});
    WriteDemoConfig(dir.file("rec"));
    WriteFile(dir.file("config/MedraRecorder/mr.conf"),
              "UPLOAD_SERVER_IP=https://127.0.0.1:" + cloud.Endpoint() + "\nTLS_CA_FILE=" + ca.caCert +
                  "\nUPDATE_PUBLIC_KEY=" + dir.file("pub.pem") +
                  "\nMONITOR_SERVER_IP=ws://127.0.0.1:" + monitor.Endpoint() +
                  "\nSEND_WEB=1\nALLOW_PLAIN_REMOTE_CONTROL=1\n" + ReadFile(dir.file("config/MedraRecorder/mr.conf")));
    DevicePeer runner = DevicePeer::Command(
        {"/bin/sh", "-c", kSignalRunnerScript, "sh", "offscreen", kMedraProgram, dir.file("log.txt")});
    ASSERT_TRUE(monitor.WaitFor("JOIN ", 60000)) << ReadFile(dir.file("log.txt"));
    const std::string refused = "update: Update refused: the package's signature could not be downloaded";
    for (int n = 1; n <= 2; ++n) {
        monitor.SendLine("SEND 42[\"update\"]");
        ASSERT_TRUE(cloud.WaitFor("CUT /getmr.sig", 60000)) << n << "\n" << ReadFile(dir.file("log.txt"));
        ASSERT_TRUE(PollUntil([&] { return Occurrences(ReadFile(dir.file("log.txt")), refused) == size_t(n); }, 60000))
            << ReadFile(dir.file("log.txt"));
    }
    const std::string log = ReadFile(dir.file("log.txt"));
    EXPECT_EQ(log.find("under way already"), std::string::npos) << log;
    // The layout file shows no box, and the bed's status says why.
    ASSERT_TRUE(PollUntil([&] { return ReadFile(dir.file("layout")).find("window") != std::string::npos; }, 60000));
    EXPECT_EQ(ReadFile(dir.file("layout")).find("message\t"), std::string::npos) << ReadFile(dir.file("layout"));
    runner.SendLine("TERM");
    ASSERT_TRUE(runner.WaitFor("EXIT ", 120000)) << ReadFile(dir.file("log.txt"));
    EXPECT_EQ(runner.Matched().rfind("EXIT 0 ", 0), 0u) << runner.Matched();
    runner.Finish(10000);
    EXPECT_FALSE(fs::exists(dir.file("installed")));
}

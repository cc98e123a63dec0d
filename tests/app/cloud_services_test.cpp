// The cloud upload, the admission report and the updater against a loopback
// HTTP(S) server playing the cloud service (tests/peers/cloud_peer.py).
#include "app/AdmissionReport.h"
#include "app/CloudUpload.h"
#include "app/Http.h"
#include "app/Update.h"
#include "core/Config.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"
#include "support/TestCa.h"
#include "support/medra_writer.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>

using medra::test::DevicePeer;
using medra::test::LogCapture;
using medra::test::PseudoRandomBytes;
using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::TempDir;
using medra::test::WriteFile;
namespace fs = std::filesystem;

namespace {

struct CloudPeer {
    explicit CloudPeer(const std::vector<std::string>& args = {})
        : peer(DevicePeer::Simulator("cloud_peer.py", args)), address("127.0.0.1:" + peer.Endpoint())
    {
    }
    // The JSON of the next line that starts with the kind ("UPLOAD", "ADT").
    Json::Value Next(const std::string& kind, int timeoutMs = 20000)
    {
        Json::Value v;
        if (!peer.WaitFor(kind + " ", timeoutMs))
            return v;
        Json::Reader().parse(peer.Matched().substr(kind.size() + 1), v);
        return v;
    }
    // Every line of a kind the server printed (ends the server).
    std::vector<std::string> All(const std::string& kind)
    {
        std::vector<std::string> out;
        for (const auto& l : peer.Finish().lines)
            if (l.rfind(kind + " ", 0) == 0)
                out.push_back(l);
        return out;
    }
    DevicePeer peer;
    std::string address;
};

// Sets a configuration value; an empty one removes the key.
void PutConfig(const std::string& key, const std::string& value)
{
    auto map = GetConfigMap();
    if (value.empty())
        map.erase(key);
    else
        map[key] = value;
    ReplaceConfigMap(map);
}

std::string Sha256(const std::string& path)
{
    const auto r = RunProcess({"sha256sum", path});
    return r.out.substr(0, 64);
}

CloudUploadHooks Hooks(const std::string& address, const std::string& folder, std::atomic<bool>& stop,
                       std::vector<std::string> open = {})
{
    CloudUploadHooks h;
    h.wait = [&stop](int) { return stop.load(); };  // the pauses are not waited for here
    h.stopping = [&stop] { return stop.load(); };
    h.config = [folder](const std::string& key) {
        return key == "SAVEDIR" ? folder : key == "CLOUD_UPLOAD" ? std::string("1") : std::string();
    };
    h.openFiles = [open] { return open; };
    h.random = [] { return 0u; };
    h.address = address;
    h.mrCode = "MR code 1";
    return h;
}

struct ReplyCase {
    const char* name;
    const char* reply;
    bool deleted;
    const char* logged;
};

class UploadReply : public testing::TestWithParam<ReplyCase> {};

// One file per reply: only "success" to a request that carried the whole
// file deletes it; every other outcome keeps it and says why.
TEST_P(UploadReply, DecidesWhetherTheFileGoes)
{
    const ReplyCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir.path() / "ICU" / "231231");
    const std::string file = (dir.path() / "ICU" / "231231" / "BED1_231231_120000.medra").string();
    WriteFile(file, PseudoRandomBytes(300000, 7));
    const std::string sha = Sha256(file);
    CloudPeer cloud({"--upload-reply", c.reply});
    std::atomic<bool> stop{false};
    LogCapture log;
    const UploadPassEnd end = CloudUploadPass(Hooks(cloud.address, dir.path().string(), stop));
    const Json::Value up = cloud.Next("UPLOAD");
    EXPECT_EQ(up["mrcode"].asString(), "MR code 1");
    EXPECT_EQ(up["filename"].asString(), "BED1_231231_120000.medra");
    EXPECT_EQ(up["bytes"].asInt(), 300000);
    EXPECT_EQ(up["sha256"].asString(), sha);
    EXPECT_EQ(up["content_type"].asString(), "multipart/form-data");
    EXPECT_EQ(fs::exists(file), !c.deleted);
    EXPECT_EQ(end, c.deleted ? UploadPassEnd::Complete : UploadPassEnd::Failed);
    EXPECT_TRUE(log.Contains(file + c.logged)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cloud, UploadReply,
                         testing::Values(ReplyCase{"Success", "success", true, " uploaded"},
                                         ReplyCase{"Error", "error", false, " server error: error"},
                                         ReplyCase{"SuccessAndMore", "success\n", false, " server error: success"},
                                         ReplyCase{"Refused", "status:500", false,
                                                   " upload failed: status 500, the server said \"refused\""},
                                         ReplyCase{"FailedStatusSaysSuccess", "status:503:success", false,
                                                   " upload failed: status 503, the server said \"success\""},
                                         ReplyCase{"CutConnection", "cut", false, " upload failed: "}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a pass leaves alone, sends, or deletes without asking the service:
// only a recording that holds no record at all goes unsent.
TEST(CloudUpload, PassRules)
{
    TempDir dir;
    fs::create_directories(dir.path() / "sub");
    const std::string headerOnly = (dir.path() / "sub" / "BED1_231231_120000.medra").string();
    const std::string shortRecording = (dir.path() / "sub" / "BED1_231231_130000.medra").string();
    const std::string notRecording = (dir.path() / "BED1_231231_140000.medra").string();
    const std::string open = (dir.path() / "open.medra").string();
    const std::string upper = (dir.path() / "A.MEDRA").string();
    const std::string other = (dir.path() / "notes.txt").string();
    medra::test::MedraSpec described;
    described.Device(1, "Demo", "Demo").Track(1, 2, "HR", "/min", 0, 1);
    ASSERT_TRUE(described.Write(headerOnly));
    medra::test::MedraSpec recorded = described;
    std::mt19937 draw(5);
    for (int n = 0; n < 900; ++n)
        recorded.Num(1, 1700000000.0 + n, double(draw() % 100000) / 7.0);
    ASSERT_TRUE(recorded.Write(shortRecording));
    const auto shortSize = fs::file_size(shortRecording);
    ASSERT_LT(shortSize, kUploadMinimumBytes);
    ASSERT_GT(shortSize, 3000u);
    WriteFile(notRecording, std::string(5000, 'x'));
    WriteFile(open, PseudoRandomBytes(20000, 1));
    WriteFile(upper, PseudoRandomBytes(20000, 2));
    WriteFile(other, PseudoRandomBytes(20000, 3));
    CloudPeer cloud;
    std::atomic<bool> stop{false};
    // Switched off: nothing is touched.
    CloudUploadHooks off = Hooks(cloud.address, dir.path().string(), stop, {open});
    off.config = [&](const std::string& key) { return key == "SAVEDIR" ? dir.path().string() : std::string("0"); };
    EXPECT_EQ(CloudUploadPass(off), UploadPassEnd::Complete);
    EXPECT_TRUE(fs::exists(headerOnly));
    // On: the header-only file goes without a request (and says so); the
    // short recording and the small file that is no recording are sent; the
    // bed's own file (named by another path to it), the upper-case name and
    // other files stay.
    LogCapture log;
    EXPECT_EQ(CloudUploadPass(Hooks(cloud.address, dir.path().string(), stop, {dir.file("sub/../open.medra")})),
              UploadPassEnd::Complete);
    EXPECT_FALSE(fs::exists(headerOnly));
    EXPECT_TRUE(log.Contains(headerOnly + " removed: it holds no record"));
    EXPECT_FALSE(fs::exists(shortRecording));
    EXPECT_TRUE(log.Contains(shortRecording + " uploaded"));
    EXPECT_FALSE(fs::exists(notRecording));
    EXPECT_TRUE(fs::exists(open));
    EXPECT_TRUE(fs::exists(upper));
    EXPECT_TRUE(fs::exists(other));
    // A missing recording folder ends the pass quietly.
    EXPECT_EQ(CloudUploadPass(Hooks(cloud.address, dir.file("missing"), stop)), UploadPassEnd::Complete);
    // An unreadable file is not posted at all.
    std::string reply;
    Http http(cloud.address, "", "");
    EXPECT_FALSE(http.PostFile("/upload_medra.php", {{"mrcode", "x"}}, "medrafile", dir.file("gone.medra"), reply, {}));
    std::map<std::string, int> sent;
    for (const std::string& line : cloud.All("UPLOAD")) {
        Json::Value v;
        Json::Reader().parse(line.substr(7), v);
        ++sent[v["filename"].asString()];
    }
    EXPECT_EQ(sent, (std::map<std::string, int>{{"BED1_231231_130000.medra", 1}, {"BED1_231231_140000.medra", 1}}));
}

// Recordings leave the computer only over TLS: a plain-HTTP address other
// than loopback is refused before any request, with a log line and a status
// text; a refused certificate is logged as such and the file stays.
TEST(CloudUpload, NeedsTlsAwayFromThisComputer)
{
    TempDir dir;
    const std::string file = dir.file("BED_1.medra");
    WriteFile(file, PseudoRandomBytes(50000, 4));
    std::atomic<bool> stop{false};
    LogCapture log;
    EXPECT_EQ(CloudUploadPass(Hooks("http://192.0.2.1:8080", dir.path().string(), stop)), UploadPassEnd::Failed);
    EXPECT_TRUE(log.Contains("cloud upload: Upload refused: http://192.0.2.1:8080 is reached over plain HTTP"));
    EXPECT_NE(CloudUploadStatus().find("Upload refused"), std::string::npos);
    EXPECT_TRUE(fs::exists(file));

    medra::test::TestCa ca;
    CloudPeer cloud({"--tls", ca.serverCert, ca.serverKey});
    PutConfig(kTlsCaFileKey, ca.otherCaCert);
    const UploadPassEnd end = CloudUploadPass(Hooks("https://" + cloud.address, dir.path().string(), stop));
    PutConfig(kTlsCaFileKey, "");
    EXPECT_EQ(end, UploadPassEnd::Failed);
    EXPECT_EQ(CloudUploadStatus(), "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(log.Contains(file + " upload failed: TLS verification failed"));
    EXPECT_EQ(log.Count("could not be sent whole"), 0u);
}

// At shut-down a request still waiting for its reply ends as failed, the
// file stays, and the thread ends.
TEST(CloudUpload, ShutDownWhileTheReplyIsAwaited)
{
    TempDir dir;
    const std::string file = dir.file("BED_1.medra");
    WriteFile(file, PseudoRandomBytes(50000, 4));
    CloudPeer cloud({"--upload-reply", "hold"});
    std::atomic<bool> stop{false};
    LogCapture log;
    std::thread t([&] { CloudUploadThread(Hooks(cloud.address, dir.path().string(), stop)); });
    EXPECT_FALSE(cloud.Next("UPLOAD").isNull());
    stop = true;
    t.join();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(log.Contains(file + " upload failed: "));
}

TEST(CloudUpload, TestWaitSetting)
{
    {
        medra::test::ScopedEnv env(kUploadWaitEnv, std::nullopt);
        EXPECT_EQ(UploadPassWaitMs(3000001), 1);
        EXPECT_EQ(UploadPassWaitMs(2999999), 2999999);
    }
    medra::test::ScopedEnv env(kUploadWaitEnv, "250");
    EXPECT_EQ(UploadPassWaitMs(2999999), 250);
}

TEST(AdmissionReport, BodiesAndSkippedReports)
{
    CloudPeer adt;
    const auto never = [] { return false; };
    EXPECT_EQ(SendAdmissionReport("", "P01", "/data/BED1_231231_120000.medra", never), AdmissionResult::NotSent);
    EXPECT_EQ(SendAdmissionReport(adt.address, "UNSET", "/data/BED1_231231_120000.medra", never),
              AdmissionResult::NotSent);
    EXPECT_EQ(SendAdmissionReport(adt.address, "P01", "", never), AdmissionResult::NotSent);
    EXPECT_EQ(SendAdmissionReport(adt.address, "P01", "/data/ICU/BED1_231231_120000.medra", never),
              AdmissionResult::Accepted);
    EXPECT_EQ(SendAdmissionReport(adt.address, "Ü 7&x", "BED 2.x.medra", never), AdmissionResult::Accepted);
    const auto lines = adt.All("ADT");
    ASSERT_EQ(lines.size(), 2u);
    Json::Value a, b;
    Json::Reader().parse(lines[0].substr(4), a);
    Json::Reader().parse(lines[1].substr(4), b);
    EXPECT_EQ(a["body"].asString(), "filename=BED1_231231_120000&hid=P01");
    EXPECT_EQ(a["content_type"].asString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(b["body"].asString(), "filename=BED+2.x&hid=%C3%9C+7%26x");
}

// A server refusing every report: each failure says why; the log has one
// line a minute at most while the failures last, and one when they end.
TEST(AdmissionReport, RefusedReportsAreLoggedAtMostOnceAMinute)
{
    CloudPeer adt({"--adt-status", "500"});
    std::string why;
    EXPECT_EQ(SendAdmissionReport(
                  adt.address, "P01", "/data/BED1_231231_120000.medra", [] { return false; }, &why),
              AdmissionResult::Failed);
    EXPECT_EQ(why, "the server answered with status 500");
    // A bed that closes ends a report the server never answers.
    EXPECT_EQ(SendAdmissionReport(
                  adt.address, "P01", "/data/BED1.medra", [] { return true; }, &why),
              AdmissionResult::Failed);

    // A report that gets no answer at all is not logged by the request
    // too: the failure log below says it once.
    {
        LogCapture quiet;
        EXPECT_EQ(SendAdmissionReport(
                      "127.0.0.1:" + std::to_string(medra::test::FreeTcpPort()), "P01", "/data/BED1.medra",
                      [] { return false; }, &why),
                  AdmissionResult::Failed);
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(quiet.Lines().empty()) << quiet.Lines().front();
    }

    LogCapture log;
    AdmissionFailureLog failures;
    const struct Step {
        double now;
        bool failed;
        const char* logged;  // the new line, or null for none
    } steps[] = {
        {1000, true, "admission report to A failed: status 500"},
        {1030, true, nullptr},
        {1059, true, nullptr},
        {1061, true, "admission report to A failed: status 500 (2 more failed since the last line)"},
        {1065, true, nullptr},
        {1070, false, "admission report to A accepted again (1 more failed since the last line)"},
        {1071, false, nullptr},
        {1075, true, "admission report to A failed: status 500"},
    };
    size_t lines = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        if (step.failed)
            failures.Failed(step.now, "A", "status 500");
        else
            failures.Succeeded("A");
        ASSERT_EQ(log.Lines().size(), lines + (step.logged ? 1 : 0));
        if (step.logged) {
            const std::string& line = log.Lines().back();  // after the time stamp
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), std::strlen(step.logged))), step.logged);
        }
        lines = log.Lines().size();
    }
}

// The updater over TLS with a test authority and keys made by openssl.
class Updater : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RunProcess({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                              keys.file("rsa.key")})
                      .exitCode,
                  0);
        ASSERT_EQ(RunProcess({"openssl", "pkey", "-in", keys.file("rsa.key"), "-pubout", "-out", keys.file("rsa.pub")})
                      .exitCode,
                  0);
        ASSERT_EQ(RunProcess({"openssl", "genpkey", "-algorithm", "ED25519", "-out", keys.file("ed.key")}).exitCode, 0);
        ASSERT_EQ(RunProcess({"openssl", "pkey", "-in", keys.file("ed.key"), "-pubout", "-out", keys.file("ed.pub")})
                      .exitCode,
                  0);
        WriteFile(keys.file("package"), PseudoRandomBytes(1200000, 9));
        WriteFile(keys.file("other"), PseudoRandomBytes(1200000, 10));
        PutConfig(kTlsCaFileKey, ca.caCert);
    }
    void TearDown() override
    {
        for (const char* k : {"UPLOAD_SERVER_IP", kUpdateKeyKey, kTlsCaFileKey})
            PutConfig(k, "");
    }
    std::string Sign(const std::string& key, const std::string& file, bool ed)
    {
        const std::string sig = file + (ed ? ".ed.sig" : ".rsa.sig");
        const auto r =
            ed ? RunProcess({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", file, "-out", sig})
               : RunProcess({"openssl", "dgst", "-sha256", "-sign", key, "-out", sig, file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return sig;
    }
    // Runs the update against a server with these arguments; the started
    // package's path goes to `started`.
    bool Run(const std::vector<std::string>& serverArgs, const std::string& pub, std::string& message,
             std::string& started, bool tls = true)
    {
        std::vector<std::string> args = serverArgs;
        if (tls)
            args.insert(args.end(), {"--tls", ca.serverCert, ca.serverKey});
        CloudPeer server(args);
        PutConfig("UPLOAD_SERVER_IP", (tls ? "https://" : "") + server.address);
        PutConfig(kUpdateKeyKey, pub);
        UpdateHooks hooks;
        hooks.message = [&](const std::string& text) { message = text; };
        hooks.start = [&](const std::string& package) {
            started = package;
            return true;
        };
        medra::test::ScopedEnv tmp("TMPDIR", downloads.path().string());
        return RunUpdate(hooks);
    }
    bool DownloadsEmpty() const { return fs::is_empty(downloads.path()); }
    medra::test::TestCa ca;
    TempDir keys, downloads;
};

TEST_F(Updater, VerifiedPackagesStart)
{
    for (bool ed : {false, true}) {
        const std::string sig = Sign(keys.file(ed ? "ed.key" : "rsa.key"), keys.file("package"), ed);
        std::string message, started;
        LogCapture log;
        EXPECT_TRUE(Run({"--package", keys.file("package"), "--signature", sig}, keys.file(ed ? "ed.pub" : "rsa.pub"),
                        message, started));
        EXPECT_EQ(message, "");
        EXPECT_EQ(ReadFile(started), ReadFile(keys.file("package")));
        EXPECT_TRUE(log.Contains("update: the package verified"));
    }
}

// Every request of the update runs in the job that the download hook runs
// (the window's dialog runs it beside the window, so no wait for the server
// holds the window): once the hook returned, the update asks the server
// nothing more.
TEST_F(Updater, EveryRequestRunsInTheHooksJob)
{
    const std::string sig = Sign(keys.file("rsa.key"), keys.file("package"), false);
    auto server = std::make_unique<CloudPeer>(std::vector<std::string>{"--package", keys.file("package"), "--signature",
                                                                       sig, "--tls", ca.serverCert, ca.serverKey});
    PutConfig("UPLOAD_SERVER_IP", "https://" + server->address);
    PutConfig(kUpdateKeyKey, keys.file("rsa.pub"));
    UpdateHooks hooks;
    std::string message, started;
    hooks.message = [&](const std::string& text) { message = text; };
    hooks.start = [&](const std::string& package) {
        started = package;
        return true;
    };
    int jobs = 0;
    hooks.download = [&](Http&, const std::string& path, const UpdateJob& job) {
        ++jobs;
        EXPECT_EQ(path, kUpdatePackagePath);
        const bool done = job(nullptr);
        server.reset();  // gone once the job is done
        return done;
    };
    medra::test::ScopedEnv tmp("TMPDIR", downloads.path().string());
    EXPECT_TRUE(RunUpdate(hooks)) << message;
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(ReadFile(started), ReadFile(keys.file("package")));
}

struct RefusedCase {
    const char* name;
    bool cut, badSignature, noKey, plain, small, untrusted;
    const char* message;
};

class UpdateRefused : public Updater, public testing::WithParamInterface<RefusedCase> {};

// Every refusal says why, starts nothing and leaves no package behind.
TEST_P(UpdateRefused, StartsNothing)
{
    const RefusedCase& c = GetParam();
    if (c.small)
        WriteFile(keys.file("package"), PseudoRandomBytes(999999, 9));
    const std::string sig = Sign(keys.file("rsa.key"), keys.file(c.badSignature ? "other" : "package"), false);
    std::vector<std::string> args = {"--package", keys.file("package"), "--signature", sig};
    if (c.cut)
        args.push_back("--cut-package");
    if (c.untrusted)
        PutConfig(kTlsCaFileKey, ca.otherCaCert);
    std::string message, started;
    LogCapture log;
    EXPECT_FALSE(Run(args, c.noKey ? "" : keys.file("rsa.pub"), message, started, !c.plain));
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_TRUE(log.Contains("update: " + std::string(c.message)));
    EXPECT_EQ(started, "");
    EXPECT_TRUE(DownloadsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cloud, UpdateRefused,
    testing::Values(RefusedCase{"CutDownload", true, false, false, false, false, false, "Download error"},
                    RefusedCase{"UntrustedServer", false, false, false, false, false, true, "Download error"},
                    RefusedCase{"BadSignature", false, true, false, false, false, false,
                                "Update refused: the package's signature is not valid"},
                    RefusedCase{"NoKey", false, false, true, false, false, false, "Update refused: no public key"},
                    RefusedCase{"PlainHttp", false, false, false, true, false, false,
                                "Update refused: the update server"},
                    RefusedCase{"SmallPackage", false, false, false, false, true, false,
                                "Update refused: the package holds only 999999 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Filters: the filter list, the Python environment and the local filter
// server (the program's own pymedra package), the filter worker's requests
// to a loopback filter host (tests/peers/filter_peer.py) and the replies
// turned into tracks of the bed and of its recording file.
#include "app/Filter.h"
#include "app/FilterServer.h"
#include "core/Clock.h"
#include "core/Compression.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "drivers/demo/DemoTemplates.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"
#include "support/Tools.h"
#include "support/bed_support.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>

using namespace medra::test;
namespace fs = std::filesystem;

namespace {

const std::string kFiltersDir = std::string(MEDRA_SOURCE_DIR) + "/filters";

// The demo ECG at 100 Hz from t0 on for seconds, in 0.5 s blocks whose
// starts drift by a fraction of a sample, as a device's do.
void FeedEcg(DISPLAY& bed, DEVICE* dev, TRACK* ecg, double t0, double seconds)
{
    const std::vector<float>& tmpl = GetDemoTemplates().ecg;  // 1000 Hz
    size_t pos = 0;
    for (int block = 0; block < int(seconds * 2); ++block) {
        std::vector<float> samples(50);
        for (float& v : samples) {
            v = tmpl[pos % tmpl.size()];
            pos += 10;
        }
        const double drift = (block % 3 - 1) * 0.002;
        bed.AddRec(dev, ecg, new WAV(t0 + block * 0.5 + drift, std::move(samples), 100), true);
    }
}

// Times of the R waves of the demo ECG fed from t0 on (the template's beats).
std::vector<double> EcgBeats(double t0, double seconds)
{
    const std::vector<float>& tmpl = GetDemoTemplates().ecg;
    std::vector<double> beats;
    for (double loop = 0; loop < seconds; loop += tmpl.size() / 1000.0)
        for (size_t i = 1; i + 1 < tmpl.size(); ++i)
            if (tmpl[i] > 0.4f && tmpl[i] >= tmpl[i - 1] && tmpl[i] > tmpl[i + 1])
                beats.push_back(t0 + loop + i / 1000.0);
    return beats;
}

double Nearest(const std::vector<double>& beats, double t)
{
    double best = 1e9;
    for (double b : beats)
        best = std::min(best, std::abs(b - t));
    return best;
}

struct BedWithSignals {
    DISPLAY bed;
    FakeDevice* dev = new FakeDevice("Mon");
    TRACK* ecg = nullptr;
    TRACK* hr = nullptr;
    BedWithSignals()
    {
        dev->bed = &bed;
        bed.AddDevice(dev);
        ecg = new TRACK(&bed, dev, REC_WAV, "ECG_II", "mV", -1, 2.5f, 0xFF00FF00, 1);
        ecg->srate = 100;
        bed.AddTrack(ecg);
        hr = new TRACK(&bed, dev, REC_NUM, "HR", "/min", 30, 150, 0xFF00FF00, 2);
        bed.AddTrack(hr);
    }
};

FILTER_INFO Info(const std::string& text)
{
    std::vector<FILTER_INFO> list;
    EXPECT_TRUE(ParseFilterList(text, list));
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? FILTER_INFO() : list[0];
}

// A filter host on 127.0.0.2: a loopback address that is not the local
// server's, so no interpreter is asked for.
constexpr const char* kRemoteLoopback = "127.0.0.2";
struct FilterPeer {
    DevicePeer peer{DevicePeer::Simulator("filter_peer.py", {kFiltersDir, kRemoteLoopback})};
    std::string address = std::string(kRemoteLoopback) + ":" + peer.Endpoint();
};

// A bed recording into a folder of its own beside a filter host; t0 is a
// minute ago, on a whole second.
struct RecordingBed {
    FilterPeer host;
    TempDir dir;
    BedWithSignals s;
    const double t0 = std::floor(ClockNow()) - 60;
    RecordingBed()
    {
        SetConfig("SAVEDIR", dir.path().string());
        s.bed.StartRecording();
        EXPECT_TRUE(s.bed.IsRecordingFileOpen());
    }
    ~RecordingBed()
    {
        SetConfig("FILTER_SERVER_IP", "");
        SetConfig("SAVEDIR", "");
    }
};

std::string Gzip(const std::string& text)
{
    std::vector<uint8_t> out;
    GzipCompress(text.data(), text.size(), out);
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST(FilterList, ReadsMembersByTheListsRules)
{
    struct Case {
        const char* element;
        double interval, overlap;
        const char* desc;
        const char* group;
        size_t inputs;
    } cases[] = {
        {R"({"modname":"a","name":"A","interval":"5","overlap":2})", 5, 2, "A", "ETC", 0},
        {R"({"modname":"a","name":"A","interval":"five","desc":"d","group":"G"})", 10, 0, "d", "G", 0},
        {R"({"modname":"a","name":"A","interval":"","desc":3})", 0, 0, "3.000000", "ETC", 0},
        {R"({"modname":"a","name":"A","inputs":[{"type":"WAV","name":"x"},{"type":"num","name":7},{"name":"y"}]})", 10,
         0, "A", "ETC", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const FILTER_INFO f = Info(std::string("[") + c.element + "]");
        EXPECT_EQ(f.interval, c.interval);
        EXPECT_EQ(f.overlap, c.overlap);
        EXPECT_EQ(f.desc, c.desc);
        EXPECT_EQ(f.group, c.group);
        EXPECT_EQ(f.inputs.size(), c.inputs);
    }
    EXPECT_EQ(Info(R"([{"inputs":[{"type":"num","name":7}]}])").inputs[0].name, "7.000000");

    std::vector<FILTER_INFO> list;
    EXPECT_TRUE(ParseFilterList(R"([{"modname":"a","interval":2,"overlap":3},7,{"modname":"b"}])", list));
    ASSERT_EQ(list.size(), 1u);  // interval below overlap: left out; a number is no filter
    EXPECT_EQ(list[0].modname, "b");
    list.clear();
    EXPECT_TRUE(ParseFilterList("[]", list));
    EXPECT_TRUE(list.empty());

    LogCapture log;
    for (const char* bad : {"{}", "not json", "\"[]\""})
        EXPECT_FALSE(ParseFilterList(bad, list)) << bad;
    EXPECT_EQ(log.Count("Filter parsing err"), 3u);

    // Outputs: the display range by the number rule; text outputs have none.
    const FILTER_INFO o = Info(R"([{"outputs":[{"type":"num","name":"N","unit":"u","min":"-2.5","max":"x"},
        {"type":"str","name":"S","min":1,"max":2}]}])");
    ASSERT_EQ(o.outputs.size(), 2u);
    EXPECT_EQ(o.outputs[0].min, -2.5f);
    EXPECT_EQ(o.outputs[0].max, 0.0f);
    EXPECT_EQ(o.outputs[1].max, 0.0f);

    // A hostile list cannot declare thousands of outputs.
    std::string many = R"([{"modname":"m","outputs":[)";
    for (int i = 0; i < 5000; ++i)
        many += std::string(i ? "," : "") + R"({"type":"num","name":"x"})";
    EXPECT_EQ(Info(many + "]}]").outputs.size(), 256u);
    EXPECT_TRUE(log.Contains("# of outputs > 16 at m"));
}

// Each bound of the list at the bound and one past it: what stays within is
// kept whole; past it one log line says what was left out, or the list is
// refused with its reason and size.
TEST(FilterList, BoundsHoldAtTheBoundAndOnePast)
{
    auto repeat = [](size_t n, const std::string& item) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += (i ? "," : "") + item;
        return out;
    };
    auto ports = [&](size_t n) {
        return R"([{"modname":"m","inputs":[)" + repeat(n, R"({"type":"num","name":"x"})") + "]}]";
    };
    auto named = [](size_t n) { return R"([{"modname":"m","name":")" + std::string(n, 'n') + R"("}])"; };
    auto described = [](size_t n) { return R"([{"modname":"m","desc":")" + std::string(n, 'd') + R"("}])"; };
    auto nested = [](int depth) {
        return "[" + std::string(size_t(depth - 1), '[') + std::string(size_t(depth - 1), ']') + R"(,{"modname":"m"}])";
    };
    struct Case {
        std::string name;
        std::string text;
        bool parsed;
        size_t filters;
        size_t inputs;     // of the first filter
        const char* line;  // the one log line past the bound
    };
    const size_t kMax = FilterServer::kMaxFilters;
    const Case cases[] = {
        {"filters at", "[" + repeat(kMax, R"({"modname":"m"})") + "]", true, kMax, 0, nullptr},
        {"filters past", "[" + repeat(kMax + 1, R"({"modname":"m"})") + "]", true, kMax, 0,
         "the filter list holds 1001 entries; only the first 1000 are read"},
        {"ports at", ports(FilterServer::kMaxPorts), true, 1, 256, nullptr},
        {"ports past", ports(FilterServer::kMaxPorts + 1), true, 1, 256,
         "1 filter(s) declare more than 256 inputs or outputs"},
        {"name at", named(FilterServer::kMaxListNameBytes), true, 1, 0, nullptr},
        {"name past", named(FilterServer::kMaxListNameBytes + 1), true, 0, 0,
         "1 filter(s) left out for a name longer than 256 bytes or a text longer than 16384"},
        {"text at", described(FilterServer::kMaxListTextBytes), true, 1, 0, nullptr},
        {"text past", described(FilterServer::kMaxListTextBytes + 1), true, 0, 0, "1 filter(s) left out"},
        {"depth at", nested(FilterServer::kMaxListDepth), true, 1, 0, nullptr},
        {"depth past", nested(FilterServer::kMaxListDepth + 1), false, 0, 0,
         "Filter parsing err: JSON nested 17 deep (at most 16)"},
        {"1,200 deep", std::string(1200, '[') + std::string(1200, ']'), false, 0, 0,
         "Filter parsing err: JSON nested 1200 deep (at most 16) (2400 bytes)"},
        {"bytes past", "[" + std::string(FilterServer::kMaxListBytes, ' ') + "]", false, 0, 0,
         "Filter parsing err: a JSON text of 1048578 bytes (at most 1048576)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::vector<FILTER_INFO> list;
        EXPECT_EQ(ParseFilterList(c.text, list), c.parsed);
        EXPECT_EQ(list.size(), c.filters);
        if (!list.empty())
            EXPECT_EQ(list[0].inputs.size(), c.inputs);
        if (c.line)
            EXPECT_EQ(log.Count(c.line), 1u);
        else
            EXPECT_EQ(log.Count("the filter list"), 0u);
    }
}

TEST(FilterList, ModuleNamesAreRequestPaths)
{
    for (const char* good : {"ecg_hr", "a.b-c_D9"})
        EXPECT_TRUE(IsValidModuleName(good)) << good;
    for (const char* bad : {"", "..", "a/b", "a b", "a?x=1", "%2e", "\xC3\xA9"})
        EXPECT_FALSE(IsValidModuleName(bad)) << bad;
}

TEST(FilterList, ServerOutputIsLoggedWithoutItsBlankLines)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\n", ""},
        {" \r\n\t\n", ""},
        {"serving on 3000\n\n", "serving on 3000\n"},
        {"\na\n  \nb", "a\nb"},
        {"a\r\n\r\nb\r\n", "a\r\nb\r\n"},
    };
    for (const auto& [output, logged] : cases)
        EXPECT_EQ(WithoutBlankLines(output), logged) << output;
}

// The list from a remote host: no local interpreter is needed or started.
TEST(FilterList, LoadsFromARemoteHostOnceAndRetriesAfterAMinute)
{
    FilterPeer host;
    TempDir config;
    SetConfig("FILTER_SERVER_IP", host.address);
    WaitFlag stop;
    FilterServer server(stop);
    server.configFolder = config.path().string();
    LogCapture log;
    ASSERT_TRUE(server.LoadFilterList());
    EXPECT_TRUE(log.Contains("python not exists"));
    FILTER_INFO info;
    ASSERT_TRUE(server.FindFilter("ecg_hr", info));
    EXPECT_EQ(info.name, "ECG Heart Rate");
    EXPECT_EQ(info.interval, 10);
    EXPECT_EQ(info.overlap, 2);
    ASSERT_EQ(info.outputs.size(), 2u);
    EXPECT_EQ(info.outputs[1].type, REC_WAV);
    EXPECT_TRUE(server.LoadFilterList());  // kept: no second request
    EXPECT_FALSE(server.IsServerRunning());

    // A host that does not answer: false, and no new attempt within a minute.
    SetConfig("FILTER_SERVER_IP", std::string(kRemoteLoopback) + ":" + std::to_string(FreeTcpPort()));
    FilterServer none(stop);
    none.configFolder = config.path().string();
    stop.Set();  // the retries end at the stop flag
    EXPECT_FALSE(none.LoadFilterList());
    EXPECT_FALSE(none.LoadFilterList());
    SetConfig("FILTER_SERVER_IP", "");
}

// A listing that waits on a silent host leaves the list readable and a new
// listing can be asked for at once: a window asking either (the Add Filter
// dialog) never waits for the host.
TEST(FilterList, StaysReadableWhileAListingWaits)
{
    // A loopback listener that never answers: the kernel takes the
    // connection, nobody reads the request.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, kRemoteLoopback, &address.sin_addr);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    SetConfig("FILTER_SERVER_IP", std::string(kRemoteLoopback) + ":" + std::to_string(ntohs(address.sin_port)));
    TempDir config;
    WaitFlag stop;
    {
        FilterServer server(stop);
        server.configFolder = config.path().string();
        std::atomic<int> ended{0};
        server.LoadFilterListInBackground(false, [&](bool) { ++ended; });
        // The listing is inside its request once its connection is taken.
        int taken = -1;
        ASSERT_TRUE(PollUntil([&] { return (taken = accept(fd, nullptr, nullptr)) >= 0; }, 60000));
        auto read = std::async(std::launch::async, [&] { return server.FilterList().size(); });
        auto again =
            std::async(std::launch::async, [&] { server.LoadFilterListInBackground(false, [&](bool) { ++ended; }); });
        // A request's time-out alone is 15 s; waiting for the listing would show.
        EXPECT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        stop.Set();  // ends the attempts
        EXPECT_EQ(read.get(), 0u);
        again.get();
        server.Shutdown();
        EXPECT_EQ(ended.load(), 2);
        close(taken);
    }
    close(fd);
    SetConfig("FILTER_SERVER_IP", "");
}

// The environment made from the system's python3, the local server started
// with the filters folder, its output in the log, and its end.
TEST(FilterServerProcess, InstallsTheEnvironmentAndStartsTheLocalServer)
{
    TempDir config;
    fs::create_directories(config.file("filters"));
    WriteFile(config.file("filters/doubler.py"), R"(FILTER = {"modname": "doubler", "name": "Doubler",
    "inputs": [{"type": "num", "name": "HR"}], "outputs": [{"type": "num", "name": "HR2"}]}
def run(inputs, options, interval, overlap):
    return [[{"dt": p["dt"], "val": 2 * p["val"]} for p in inputs["HR"]]]
)");
    const uint16_t port = FreeTcpPort();
    SetConfig("FILTER_SERVER_IP", "127.0.0.1:" + std::to_string(port));
    WaitFlag stop;
    FilterServer server(stop);
    server.configFolder = config.path().string();
    server.packageFolder = kFiltersDir;
    EXPECT_EQ(server.GetPythonPath(), "");
    EXPECT_FALSE(server.StartFilterServer());

    LogCapture log;
    ASSERT_TRUE(server.InstallPython());
    EXPECT_EQ(server.GetPythonPath(), config.file("python/bin/python3"));
    bool distInfo = false;
    for (const auto& e : fs::recursive_directory_iterator(config.file("python/lib")))
        distInfo |= e.path().filename() == "pymedra-1.0.0.dist-info";
    EXPECT_TRUE(distInfo);

    ASSERT_TRUE(server.LoadFilterList());
    EXPECT_TRUE(server.IsServerRunning());
    EXPECT_TRUE(log.Contains("starting filter server : \"" + server.GetPythonPath() + "\" -m pymedra --port " +
                             std::to_string(port) + " \"" + config.file("filters") + "\""));
    EXPECT_TRUE(log.Contains("filter server started"));
    EXPECT_TRUE(log.Contains("pymedra: serving 4 filters", 10000));  // its output reaches the log
    FILTER_INFO info;
    EXPECT_TRUE(server.FindFilter("doubler", info));
    EXPECT_TRUE(server.FindFilter("moving_average", info));
    EXPECT_TRUE(server.StartFilterServer());  // running: nothing started
    EXPECT_EQ(log.Count("starting filter server"), 1u);

    // The server's own filters through it: a user filter and a numeric one.
    BedWithSignals s;
    const double t0 = ClockNow() - 100;
    for (int i = 0; i < 10; ++i)
        s.bed.AddRec(s.dev, s.hr, new NUM(t0 + i, 60.0f + i), true);
    ASSERT_TRUE(server.FindFilter("doubler", info));
    FILTER doubler(&s.bed, info);
    doubler.RunWindow(1, "127.0.0.1:" + std::to_string(port), t0, t0 + 10);
    const auto values = TrackValues(s.bed, "HR2");
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values[3].time, t0 + 3);
    EXPECT_EQ(values[3].samples[0], 126.0f);

    server.Shutdown();
    EXPECT_FALSE(server.IsServerRunning());
    EXPECT_TRUE(log.Contains("filter server ended"));

    // Without a configured address the server takes a free port of its own
    // and the list and the requests go there, not to a server another user
    // or recorder started on the usual port.
    {
        auto map = GetConfigMap();
        map.erase("FILTER_SERVER_IP");
        ReplaceConfigMap(map);
    }
    WaitFlag stop2;
    FilterServer own(stop2);
    own.configFolder = config.path().string();
    own.packageFolder = kFiltersDir;
    ASSERT_TRUE(own.LoadFilterList());
    EXPECT_TRUE(log.Contains("\" -m pymedra --port 0 \""));
    EXPECT_NE(own.Address(), kLocalFilterServer);
    EXPECT_TRUE(own.FindFilter("doubler", info));
    own.Shutdown();
    EXPECT_EQ(own.Address(), kLocalFilterServer);
}

// The local server takes connections of its own user only: another user's
// recorder on the machine gets no answer (the check needs a second user,
// which only a test run as root can be).
TEST(FilterServerProcess, LocalServerRefusesAnotherUser)
{
    // The test command runs as root (it installs its tools): there the
    // test fails rather than skip unseen.
    MEDRA_NEED_TOOLS(geteuid() == 0, "playing a second user needs root");
    const auto r = RunPython(R"(
import os, sys, threading, urllib.request
sys.path.insert(0, sys.argv[1])
from pymedra.server import Filters, make_server
server = make_server(Filters(), 0)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/" % server.server_address[1]
def get():
    try:
        return "answered %d" % urllib.request.urlopen(url, timeout=30).status
    except Exception:
        return "no answer"
pid = os.fork()
if pid == 0:
    os.setgid(65534)
    os.setuid(65534)
    print("other:", get(), flush=True)
    os._exit(0)
os.waitpid(pid, 0)
print("own:", get(), flush=True)
)",
                             {kFiltersDir});
    EXPECT_NE(r.out.find("other: no answer"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("own: answered 200"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("pymedra: refused a connection of user 65534"), std::string::npos) << r.out;
}

TEST(FilterServerProcess, AnnouncedPortIsReadFromAWholeLine)
{
    const struct {
        const char* output;
        int port;
    } cases[] = {
        {"pymedra: serving 3 filters on 127.0.0.1:41234\n", 41234},
        {"loading\npymedra: serving 0 filters on 127.0.0.1:1\nmore", 1},
        {"pymedra: serving 3 filters on 127.0.0.1:4123", 0},  // the line goes on
        {"pymedra: serving 3 filters on 127.0.0.1:70000\n", 0},
        {"pymedra: serving 3 filters on 127.0.0.1:\n", 0},
        {"someone: on 127.0.0.1:5000\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnnouncedServerPort(c.output), c.port) << c.output;
}

// Declining the installation leaves the list empty: nothing is installed.
TEST(FilterServerProcess, LocalServerWithoutInterpreterAsksFirst)
{
    struct Asked : Prompts {
        std::vector<std::string> texts;
        int MessageBox(const std::string& text, const std::string&, unsigned style) override
        {
            texts.push_back(text);
            return (style & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
        }
        FileDialogAnswer FileDialog(const FileDialogRequest&) override { return {}; }
    };
    auto asked = std::make_shared<Asked>();
    auto previous = SetPrompts(asked);
    TempDir config;
    SetConfig("FILTER_SERVER_IP", "");
    WaitFlag stop;
    FilterServer server(stop);
    server.configFolder = config.path().string();
    EXPECT_FALSE(server.LoadFilterList());
    SetPrompts(previous);
    ASSERT_EQ(asked->texts.size(), 1u);
    EXPECT_EQ(asked->texts[0], server.PythonQuestion());
    // The question says what a yes does, where, and that nothing is fetched.
    for (const std::string& part : {std::string("Python environment"), config.file("python"),
                                    std::string("/usr/bin/python3"), std::string("nothing is downloaded")})
        EXPECT_NE(asked->texts[0].find(part), std::string::npos) << part;
    EXPECT_FALSE(fs::exists(config.file("python")));
}

// The heart-rate filter on the demo ECG: its values follow the ECG's beat
// rate and stand at the beats; its wave lines up with the ECG; both are in
// the recording file with their monitor types, right after the ECG.
TEST(FilterWorker, HeartRateFromTheDemoEcgIsRecordedInLine)
{
    RecordingBed r;
    FilterPeer& host = r.host;
    BedWithSignals& s = r.s;
    const double t0 = r.t0;
    ASSERT_TRUE(s.bed.IsRecordingFileOpen());
    FeedEcg(s.bed, s.dev, s.ecg, t0, 30);
    const std::string path = s.bed.GetFilePath();

    WaitFlag stop;
    SetConfig("FILTER_SERVER_IP", host.address);
    FilterServer list(stop);
    list.configFolder = r.dir.path().string();
    ASSERT_TRUE(list.LoadFilterList());
    FILTER_INFO info;
    ASSERT_TRUE(list.FindFilter("ecg_hr", info));
    auto* filter = new FILTER(&s.bed, info);
    s.bed.AddFilter(filter);
    LogCapture log;
    filter->Start();  // past windows go at once; the worker then waits for now
    ASSERT_TRUE(log.Contains("waiting for next data for", 20000));
    filter->Stop();
    EXPECT_TRUE(log.Contains("ECG Heart Rate filter stopped"));

    // Windows [t0, t0+10), [t0+8, t0+18), ...: every beat once.
    const std::vector<double> beats = EcgBeats(t0, 30);
    const auto hr = TrackValues(s.bed, "HR_ECG");
    ASSERT_GT(hr.size(), 20u);
    for (size_t i = 0; i < hr.size(); ++i) {
        EXPECT_NEAR(hr[i].samples[0], 67.4, 3.0) << i;
        EXPECT_LT(Nearest(beats, hr[i].time), 0.06) << "value " << i << " at " << hr[i].time - t0;
        if (i)
            EXPECT_GT(hr[i].time, hr[i - 1].time + 0.5);
    }
    // The filtered wave: one record per window from the window start plus
    // the overlap, its peaks at the ECG's beats. Windows without data give
    // no reply.
    const auto wave = TrackValues(s.bed, "ECG_FILT");
    ASSERT_EQ(wave.size(), 4u);  // [t0, t0+10) ... [t0+24, t0+34)
    EXPECT_NEAR(wave[0].time, t0 + 2, 0.011);
    EXPECT_NEAR(wave[1].time, t0 + 10, 0.011);
    for (const RecValue& w : wave) {
        ASSERT_EQ(w.samples.size(), 800u);
        size_t peak = 0;
        for (size_t i = 0; i < w.samples.size(); ++i)
            if (std::abs(w.samples[i]) > std::abs(w.samples[peak]))
                peak = i;
        EXPECT_LT(Nearest(beats, w.time + peak / 100.0), 0.05) << w.time - t0 << " " << peak;
    }
    {
        auto lock = s.bed.LockTrackList();
        const auto& order = s.bed.TrackOrderLocked();
        ASSERT_GE(order.size(), 3u);
        const auto at = std::find(order.begin(), order.end(), s.ecg);
        ASSERT_LT(at + 2, order.end());
        EXPECT_EQ((*(at + 1))->name, "HR_ECG");
        EXPECT_EQ((*(at + 2))->name, "ECG_FILT");
    }
    s.bed.StopRecording();

    DISPLAY read;
    ASSERT_TRUE(ReadIntoBed(read, path));
    const auto hrInFile = TrackValues(read, "HR_ECG");
    ASSERT_EQ(hrInFile.size(), hr.size());
    EXPECT_EQ(hrInFile[0].time, hr[0].time);
    EXPECT_EQ(TrackValues(read, "ECG_FILT").size(), wave.size());
    for (TRACK* t : read.GetTracks()) {
        if (t->name == "HR_ECG")
            EXPECT_EQ(t->montype, 52);  // FILT1_1
        if (t->name == "ECG_FILT") {
            EXPECT_EQ(t->montype, 53);  // FILT1_2
            EXPECT_EQ(t->srate, 100.0f);
        }
    }
    {
        auto lock = read.LockTrackList();
        const auto& order = read.TrackOrderLocked();
        const auto at = std::find_if(order.begin(), order.end(), [](TRACK* t) { return t->name == "ECG_II"; });
        ASSERT_LT(at + 2, order.end());
        EXPECT_EQ((*(at + 1))->name, "HR_ECG");
        EXPECT_EQ((*(at + 2))->name, "ECG_FILT");
    }
}

// The request as the host receives it: members in order, waves at most
// 100 Hz unless ECG, numbers and texts of the window only.
TEST(FilterWorker, RequestCarriesTheWindowOfEachInput)
{
    FilterPeer host;
    BedWithSignals s;
    auto* pleth = new TRACK(&s.bed, s.dev, REC_WAV, "PLETH", "", 0, 100, 0xFFFFFFFF, 8);
    pleth->srate = 500;
    s.bed.AddTrack(pleth);
    auto* note = new TRACK(&s.bed, s.dev, REC_STR, "NOTE", "", 0, 0, 0xFFFFFFFF, 0);
    s.bed.AddTrack(note);
    const double t0 = 1700000000;
    s.bed.AddRec(s.dev, pleth, new WAV(t0, std::vector<float>(1000, 1.5f), 500), true);
    s.bed.AddRec(s.dev, s.hr, new NUM(t0 + 0.5, 61), true);
    s.bed.AddRec(s.dev, s.hr, new NUM(t0 + 1.5, NAN), true);
    s.bed.AddRec(s.dev, s.hr, new NUM(t0 + 2.5, 99), true);  // after the window
    s.bed.AddRec(s.dev, note, new STR(t0 + 1, "A \"q\""), true);
    s.bed.AddRec(s.dev, note, new STR(t0 + 1.2, ""), true);
    FILTER f(&s.bed, Info(R"([{"modname":"reply_null","inputs":[{"type":"wav","name":"pleth"},
        {"type":"num","name":"hr"},{"type":"str","name":"NOTE"}],"outputs":[]}])"));
    LogCapture log;
    f.RunWindow(7, host.address, t0, t0 + 2);
    EXPECT_TRUE(log.Contains("reply_null from "));
    EXPECT_TRUE(log.Contains(" ( 2.0 s) = >  No return value"));
    ASSERT_TRUE(host.peer.WaitFor("REQUEST POST /reply_null ", 10000));
    const std::string body = host.peer.Matched().substr(std::string("REQUEST POST /reply_null ").size());
    EXPECT_EQ(
        body.rfind("{\"interval\":10.000000,\"overlap\":0.000000,\"invokeid\":7,\"inputs\": {\"pleth\":{\"srate\":"
                   "100.000000,\"vals\":[1.5,",
                   0),
        0u)
        << body;
    EXPECT_NE(body.find("\"hr\":[{\"dt\":0.500000,\"val\":61}],\"NOTE\":[{\"dt\":1.000000,\"val\":\"A \\\"q\\\"\"}]}"
                        ",\"options\": {}}"),
              std::string::npos)
        << body;
    Json::Value root;
    std::istringstream in(body);
    in >> root;
    EXPECT_EQ(root["inputs"]["pleth"]["vals"].size(), 200u);
    EXPECT_EQ(f.inputTracks[0], pleth);

    // An input without a track: no request, the window is skipped.
    FILTER none(&s.bed, Info(R"([{"modname":"reply_null","inputs":[{"type":"wav","name":"EEG"}]}])"));
    none.RunWindow(8, host.address, t0, t0 + 2);
    EXPECT_TRUE(log.Contains(" No input tracks"));
    // A module name that is no plain path goes nowhere.
    FILTER bad(&s.bed, Info(R"([{"modname":"../x","inputs":[{"type":"num","name":"HR"}]}])"));
    bad.RunWindow(9, host.address, t0, t0 + 2);
    EXPECT_TRUE(log.Contains("the module name ../x is not valid"));
    host.peer.Finish();
}

// On an opened file the worker goes over the time selection it was given
// at the start, else over the whole file, and stops at the end.
TEST(FilterWorker, OnAnOpenedFileRunsOverTheSelection)
{
    FilterPeer host;
    const double t0 = 1700000000;
    struct Case {
        double from, to;
        size_t windows;
    } cases[] = {{t0 + 20, t0 + 30, 1}, {t0 + 30, t0 + 20, 1}, {0, 0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        BedWithSignals s;
        for (int k = 0; k < 60; ++k)
            s.bed.AddRec(s.dev, s.hr, new NUM(t0 + k, 60), true);
        s.bed.MarkShowsFile();
        FILTER f(&s.bed, Info(R"([{"modname":"reply_null","interval":10,"inputs":[{"type":"num","name":"hr"}],
            "outputs":[]}])"));
        f.server = host.address;
        f.rangeStart = c.from;
        f.rangeEnd = c.to;
        LogCapture log;
        f.Start();
        ASSERT_TRUE(medra::test::PollUntil([&] { return !f.IsRunning(); }, 60000));
        f.Stop();
        EXPECT_EQ(log.Count("reply_null from "), c.windows);
    }
    host.peer.Finish();
}

// Malformed and oversized replies are logged and change nothing.
TEST(FilterWorker, BrokenRepliesAreLoggedAndIgnored)
{
    FilterPeer host;
    BedWithSignals s;
    const double t0 = 1700000000;
    s.bed.AddRec(s.dev, s.hr, new NUM(t0 + 1, 60), true);
    struct Case {
        const char* modname;
        const char* logged;
    } cases[] = {
        {"reply_500", "= > the server answered with status 500: Internal Server Error"},
        {"reply_oversize", "= > \\x1F\\x8B\\x08"},
        {"reply_broken", "= > \\x1F\\x8B\\x08"},
        {"reply_object", "= > {}"},
        {"reply_missing_filter", "= > the server answered with status 404: Not Found"},
        {"reply_redirect", "= > the server answered with status 302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modname);
        FILTER f(&s.bed, Info(std::string(R"([{"modname":")") + c.modname +
                              R"(","inputs":[{"type":"num","name":"HR"}],"outputs":[{"type":"num","name":"OUT"}]}])"));
        LogCapture log;
        f.RunWindow(1, host.address, t0, t0 + 10);
        EXPECT_TRUE(log.Contains(c.logged)) << (log.Lines().empty() ? "" : log.Lines().back());
        // Logged reply text is printable and short, whatever the reply holds.
        for (const std::string& line : log.Lines()) {
            EXPECT_LT(line.size(), 400u) << line;
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) << line;
        }
        auto lock = f.outputTracks[0]->LockShared();
        EXPECT_TRUE(f.outputTracks[0]->recs.empty());
    }
    std::string text;
    std::string oversize = Gzip("[[]]");
    oversize.replace(oversize.size() - 4, 4, std::string("\x00\x00\x00\x05", 4));  // 80 MiB announced
    EXPECT_FALSE(FilterReplyText(std::vector<uint8_t>(oversize.begin(), oversize.end()), text));
    const std::string fine = Gzip("[1]");
    EXPECT_TRUE(FilterReplyText(std::vector<uint8_t>(fine.begin(), fine.end()), text));
    EXPECT_EQ(text, "[1]");
}

// Replies into records: one element per output, times within the window,
// waves after the overlap, monitor types by the filter's place on the bed.
TEST(FilterReply, ElementsBecomeRecordsOfTheOutputs)
{
    BedWithSignals s;
    const double from = 1700000000, to = from + 10;
    s.bed.AddRec(s.dev, s.hr, new NUM(from, 60), true);
    const std::string desc = R"([{"modname":"m","name":"M","overlap":OVERLAP,"inputs":[{"type":"num","name":"HR"}],
        "outputs":[{"type":"num","name":"HRX"},{"type":"wav","name":"WAVE"},{"type":"str","name":"TXT"}]}])";
    std::string vals;
    for (int i = 0; i < 1000; ++i)
        vals += (i ? "," : "") + std::to_string(i);
    const std::string reply = R"([[{"dt":1,"val":70},{"dt":"2.5","val":"71"},{"dt":12,"val":1},{"dt":10.0005,"val":"x"},
        {"dt":"abc","val":5},{"dt":3,"val":1e300},5],{"srate":100,"vals":[)" +
                              vals + R"(]},[{"dt":4,"val":"tachy"},{"dt":5,"val":2.5},{"dt":6,"val":""}]])";
    for (const int overlap : {0, 2}) {
        SCOPED_TRACE(overlap);
        std::string d = desc;
        d.replace(d.find("OVERLAP"), 7, std::to_string(overlap));
        auto* first = new FILTER(&s.bed, Info(d));
        auto* f = new FILTER(&s.bed, Info(d));
        s.bed.AddFilter(first);
        s.bed.AddFilter(f);
        f->inputTracks[0] = s.hr;
        ASSERT_TRUE(ApplyFilterOutput(s.bed, *f, reply, from, to));
        const auto num = TrackValues(f->outputTracks[0]);
        ASSERT_EQ(num.size(), 3u);  // 12 is outside, 1e300 is not a float, "abc" has no time
        EXPECT_EQ(num[0].time, from + 1);
        EXPECT_EQ(num[1].samples[0], 71.0f);
        EXPECT_EQ(num[2].time, from + 10.0005);
        EXPECT_EQ(num[2].samples[0], 0.0f);  // a value that is no number counts as 0
        const auto wave = TrackValues(f->outputTracks[1]);
        ASSERT_EQ(wave.size(), 1u);
        EXPECT_EQ(wave[0].time, from + overlap);
        ASSERT_EQ(wave[0].samples.size(), size_t(1000 - 100 * overlap));
        EXPECT_EQ(wave[0].samples[0], float(100 * overlap));
        const auto txt = TrackValues(f->outputTracks[2]);
        ASSERT_EQ(txt.size(), 2u);
        EXPECT_EQ(txt[0].text, "tachy");
        EXPECT_EQ(txt[1].text, "2.500000");
        EXPECT_EQ(f->outputTracks[0]->montype, 54);  // FILT2_1: the bed's second filter
        EXPECT_EQ(f->outputTracks[1]->montype, 55);
        EXPECT_EQ(f->outputTracks[2]->montype, 0);
        EXPECT_EQ(f->outputTracks[0]->colour, 0xFF99D9EAu);
        {
            auto lock = s.bed.LockTrackList();
            const auto& order = s.bed.TrackOrderLocked();
            const auto at = std::find(order.begin(), order.end(), s.hr);
            ASSERT_LT(at + 3, order.end());
            EXPECT_EQ(*(at + 1), f->outputTracks[0]);
            EXPECT_EQ(*(at + 2), f->outputTracks[1]);
            EXPECT_EQ(*(at + 3), f->outputTracks[2]);
        }
        for (FILTER* x : {first, f}) {
            const std::vector<TRACK*> outputs = x->outputTracks;
            s.bed.RemoveFilter(x).reset();
            for (TRACK* t : outputs)
                s.bed.DeleteTrack(t);
        }
    }

    // Wrong kinds: logged per output, the others still applied.
    auto* f = new FILTER(&s.bed, Info(R"([{"modname":"m","name":"M","outputs":[{"type":"wav","name":"W2"},
        {"type":"num","name":"N2"}]}])"));
    s.bed.AddFilter(f);
    LogCapture log;
    EXPECT_TRUE(ApplyFilterOutput(s.bed, *f, R"([[1],{"a":1}])", from, to));
    EXPECT_TRUE(log.Contains("Parameter 1 of filter M is wav, but does not return object"));
    EXPECT_TRUE(log.Contains("Parameter 1 of filter M is num, but does not return array"));
    EXPECT_FALSE(ApplyFilterOutput(s.bed, *f, "{}", from, to));
    EXPECT_TRUE(log.Contains("Error: Return value of the filter function should be the array of output parameters."));
    // A hostile rate or a window of billions of samples allocates nothing large.
    EXPECT_TRUE(ApplyFilterOutput(s.bed, *f, R"([{"srate":1e12,"vals":[1,2]},[]])", from, to));
    EXPECT_TRUE(ApplyFilterOutput(s.bed, *f, R"([{"srate":100,"vals":[1,2]},[]])", from, from + 1e9));
    const auto w2 = TrackValues(s.bed, "W2");
    ASSERT_EQ(w2.size(), 1u);
    EXPECT_EQ(w2[0].samples.size(), 2u);
}

// NaN, 1e999 and infinities in a reply are gaps of their own output; the
// other outputs and the other values of the window are kept.
TEST(FilterReply, NonFiniteValuesAreGapsOfTheirOutputOnly)
{
    BedWithSignals s;
    auto* f = new FILTER(&s.bed, Info(R"([{"modname":"m","name":"M","interval":2,"outputs":[
        {"type":"num","name":"N"},{"type":"wav","name":"W"},{"type":"str","name":"S"}]}])"));
    s.bed.AddFilter(f);
    const double t0 = 1700000000;
    const char* bad[] = {"NaN", "1e999", "-1e999", "Infinity", "-Infinity"};
    for (size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(bad[i]);
        const double from = t0 + 10.0 * double(i);
        const std::string b = bad[i];
        const std::string reply = "[[{\"dt\":0.5,\"val\":" + b + "},{\"dt\":1,\"val\":60}],{\"srate\":2,\"vals\":[1," +
                                  b + ",3,4]},[{\"dt\":1,\"val\":" + b + "},{\"dt\":1.5,\"val\":\"ok\"}]]";
        ASSERT_TRUE(ApplyFilterOutput(s.bed, *f, reply, from, from + 2));
        const auto num = TrackValues(f->outputTracks[0]);
        ASSERT_EQ(num.size(), i + 1);
        EXPECT_EQ(num.back().time, from + 1);
        EXPECT_EQ(num.back().samples[0], 60.0f);
        const auto wave = TrackValues(f->outputTracks[1]);
        ASSERT_EQ(wave.size(), i + 1);
        ASSERT_EQ(wave.back().samples.size(), 4u);
        EXPECT_EQ(wave.back().samples[0], 1.0f);
        EXPECT_TRUE(std::isnan(wave.back().samples[1]));
        EXPECT_EQ(wave.back().samples[3], 4.0f);
        const auto txt = TrackValues(f->outputTracks[2]);
        ASSERT_EQ(txt.size(), i + 1);
        EXPECT_EQ(txt.back().text, "ok");
    }
}

// A reply at a rate far below the track's is resampled over the window it
// answers only: one value at 0.01 Hz from a 2-s window is 2 s of the 100-Hz
// track, not the 100 s that value would stand for.
TEST(FilterReply, ASlowReplyResampledStaysInsideItsWindow)
{
    BedWithSignals s;
    auto* f = new FILTER(&s.bed, Info(R"([{"modname":"m","name":"M","interval":2,"outputs":[
        {"type":"wav","name":"W"}]}])"));
    s.bed.AddFilter(f);
    const double t0 = 1700000000, from = t0 + 10;
    ASSERT_TRUE(ApplyFilterOutput(s.bed, *f, R"([{"srate":100,"vals":[1,2]}])", t0, t0 + 2));
    ASSERT_TRUE(ApplyFilterOutput(s.bed, *f, R"([{"srate":0.01,"vals":[7]}])", from, from + 2));
    const auto wave = TrackValues(f->outputTracks[0]);
    ASSERT_EQ(wave.size(), 2u);
    EXPECT_EQ(wave[1].time, from);
    EXPECT_EQ(wave[1].samples.size(), 200u);
    EXPECT_EQ(wave[1].samples[0], 7.0f);
    EXPECT_LE(s.bed.GetEndTime(), from + 2 + 1e-6);
}

// A waveform output keeps the rate of its first reply: replies at 99,999 Hz
// and at 50 Hz are resampled to it, and the recording reads back in time.
TEST(FilterWorker, AReplyAtAnotherRateIsResampledToTheTracksRate)
{
    RecordingBed r;
    FilterPeer& host = r.host;
    BedWithSignals& s = r.s;
    const double t0 = r.t0;
    ASSERT_TRUE(s.bed.IsRecordingFileOpen());
    for (int i = 0; i < 6; ++i)
        s.bed.AddRec(s.dev, s.hr, new NUM(t0 + i, 60), true);
    auto* f = new FILTER(&s.bed, Info(R"([{"modname":"reply_rates","name":"R","interval":2,
        "inputs":[{"type":"num","name":"HR"}],"outputs":[{"type":"wav","name":"RW"}]}])"));
    s.bed.AddFilter(f);
    LogCapture log;
    for (int w = 0; w < 3; ++w)
        f->RunWindow(1, host.address, t0 + 2 * w, t0 + 2 * w + 2);
    EXPECT_TRUE(log.Contains("Parameter 1 of filter R answered at 99999 Hz; resampled to the track's 100 Hz"));
    EXPECT_TRUE(log.Contains("Parameter 1 of filter R answered at 50 Hz; resampled to the track's 100 Hz"));
    const std::string path = s.bed.GetFilePath();
    s.bed.StopRecording();

    DISPLAY read;
    ASSERT_TRUE(ReadIntoBed(read, path));
    for (TRACK* t : read.GetTracks())
        if (t->name == "RW")
            EXPECT_EQ(t->srate, 100.0f);
    // Each value is its time from the window start: every window holds 2 s
    // at 100 Hz whatever rate its reply had.
    const auto wave = TrackValues(read, "RW");
    ASSERT_EQ(wave.size(), 3u);
    for (size_t w = 0; w < wave.size(); ++w) {
        SCOPED_TRACE(w);
        EXPECT_NEAR(wave[w].time, t0 + 2.0 * double(w), 1e-6);
        ASSERT_EQ(wave[w].samples.size(), 200u);
        for (size_t j = 0; j < 200; ++j)
            EXPECT_NEAR(wave[w].samples[j], double(j) / 100, 0.011) << j;
    }
    EXPECT_LT(read.GetEndTime(), t0 + 7);
}

// A reply larger than an output may take: the waveform of 1,500,000 values
// is left out unparsed, the numeric output cut at its bound, the element of
// no output not read; each said in the log.
TEST(FilterWorker, LargeRepliesAreBoundedPerOutput)
{
    FilterPeer host;
    BedWithSignals s;
    const double t0 = 1700000000;
    s.bed.AddRec(s.dev, s.hr, new NUM(t0 + 1, 60), true);
    FILTER f(&s.bed, Info(R"([{"modname":"reply_large","name":"L","interval":10,
        "inputs":[{"type":"num","name":"HR"}],"outputs":[{"type":"wav","name":"LW"},{"type":"num","name":"LN"}]}])"));
    LogCapture log;
    f.RunWindow(1, host.address, t0, t0 + 10);
    EXPECT_TRUE(log.Contains("Parameter 1 of filter L holds 1500003 values, more than 1000000 samples and 8 more: "
                             "left out"));
    EXPECT_TRUE(log.Contains("Parameter 2 of filter L holds more than 100000 records for one window: the rest is cut"));
    EXPECT_TRUE(log.Contains("filter L: the reply holds 3 outputs; only the first 2 are read"));
    EXPECT_TRUE(TrackValues(f.outputTracks[0]).empty());
    EXPECT_EQ(TrackValues(f.outputTracks[1]).size(), FILTER::kMaxRecordsPerWindow);

    // Empty arrays cost as much to build as numbers: one past the bound is
    // left out the same way.
    std::string empties = "[{},[";
    for (size_t i = 0; i < FILTER::kMaxOutputValues + FILTER::kOutputFrameValues; ++i)
        empties += i ? ",[]" : "[]";
    EXPECT_TRUE(ApplyFilterOutput(s.bed, f, empties + "]]", t0 + 10, t0 + 20));
    EXPECT_TRUE(log.Contains("Parameter 2 of filter L holds 1000009 values, more than 1000000 samples and 8 more: "
                             "left out"));
    EXPECT_EQ(TrackValues(f.outputTracks[1]).size(), FILTER::kMaxRecordsPerWindow);
}

// The bound counts samples: a waveform of exactly the bound's samples (10 s
// at 100 kHz) is recorded whole; one sample more is left out, said once.
TEST(FilterWorker, AWaveformOfExactlyTheBoundIsKept)
{
    BedWithSignals s;
    const double t0 = 1700000000;
    FILTER f(&s.bed, Info(R"([{"modname":"m","name":"B","interval":10,
        "inputs":[{"type":"num","name":"HR"}],"outputs":[{"type":"wav","name":"BW"}]}])"));
    auto recorded = [&f] {
        size_t n = 0;
        for (const auto& r : TrackValues(f.outputTracks[0]))
            n += r.samples.size();
        return n;
    };
    for (const size_t samples : {FILTER::kMaxOutputValues, FILTER::kMaxOutputValues + 1}) {
        std::string reply = R"([{"srate":100000,"vals":[)";
        reply.reserve(samples * 2 + 64);
        for (size_t i = 0; i < samples; ++i)
            reply += i ? ",1" : "1";
        reply += "]}]";
        LogCapture log;
        const size_t before = recorded();
        EXPECT_TRUE(ApplyFilterOutput(s.bed, f, reply, t0, t0 + 10));
        const size_t added = recorded() - before;
        if (samples == FILTER::kMaxOutputValues) {
            EXPECT_EQ(added, samples);
            EXPECT_EQ(log.Lines().size(), 0u);
        } else {
            EXPECT_EQ(added, 0u);
            EXPECT_TRUE(log.Contains("Parameter 1 of filter B holds 1000001 samples, more than 1000000: left out"));
            EXPECT_EQ(log.Lines().size(), 1u);
        }
    }
}

// A reply of ordinary size for the filter and too large for one record of
// the file: a 30 kHz waveform over a 10-s window (300,000 values) and a text
// of 3,000,000 bytes. The recording file reads back whole: the waveform
// sample for sample, the text cut at a character boundary within the bound,
// said in the log.
TEST(FilterWorker, AHugeReplyIsRecordedInRecordsTheReaderTakes)
{
    RecordingBed r;
    BedWithSignals& s = r.s;
    const double t0 = r.t0;
    s.bed.AddRec(s.dev, s.hr, new NUM(t0, 60), true);
    auto* f = new FILTER(&s.bed, Info(R"([{"modname":"reply_huge","name":"H","interval":10,
        "inputs":[{"type":"num","name":"HR"}],"outputs":[{"type":"wav","name":"HW"},{"type":"str","name":"HT"}]}])"));
    s.bed.AddFilter(f);
    LogCapture log;
    f->RunWindow(1, r.host.address, t0, t0 + 10);
    ASSERT_EQ(TrackValues(s.bed, "HT").size(), 1u);
    const std::string path = s.bed.GetFilePath();
    s.bed.StopRecording();
    EXPECT_TRUE(log.Contains("A text of 3000001 bytes in HT is written cut to its first " +
                             std::to_string(kMaxTextBytes - 1) + " bytes"));

    DISPLAY read;
    ASSERT_TRUE(ReadIntoBed(read, path));
    EXPECT_FALSE(read.ReadIncomplete());
    size_t n = 0;
    for (const RecValue& v : TrackValues(read, "HW"))
        for (float x : v.samples)
            ASSERT_EQ(x, float(n++ % 1000)) << n;
    EXPECT_EQ(n, 300000u);
    const auto text = TrackValues(read, "HT");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].text.size(), kMaxTextBytes - 1);
    EXPECT_TRUE(text[0].text.ends_with("\xE2\x82\xAC"));
    EXPECT_EQ(TrackValues(read, "HR").size(), 1u);
}

// A server sending 2 bytes a second: Stop (as when the bed closes at a
// signal) and the pane's Stop end the request at once, and the recording
// goes on whole.
TEST(FilterWorker, StopEndsARequestToASlowServerAtOnce)
{
    RecordingBed r;
    FilterPeer& host = r.host;
    BedWithSignals& s = r.s;
    const double t0 = r.t0;
    ASSERT_TRUE(s.bed.IsRecordingFileOpen());
    FeedEcg(s.bed, s.dev, s.ecg, t0, 10);
    for (int i = 0; i < 10; ++i)
        s.bed.AddRec(s.dev, s.hr, new NUM(t0 + i, 60), true);
    auto* f = new FILTER(&s.bed, Info(R"([{"modname":"reply_slow","name":"Slow","interval":10,
        "inputs":[{"type":"num","name":"HR"}],"outputs":[{"type":"num","name":"SLOW"}]}])"));
    f->server = host.address;
    s.bed.AddFilter(f);
    for (const bool fromPane : {false, true}) {
        SCOPED_TRACE(fromPane ? "the pane's Stop" : "Stop");
        LogCapture log;
        f->Start();
        ASSERT_TRUE(host.peer.WaitFor("REQUEST POST /reply_slow", 30000));
        const auto asked = std::chrono::steady_clock::now();
        if (fromPane)
            f->RequestStop();  // returns at once; the worker ends by itself
        else
            f->Stop();
        // The reply would take minutes: a stop that waited for it would show
        // even on a busy machine.
        ASSERT_TRUE(PollUntil([&] { return !f->IsRunning(); }, 10000));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
        EXPECT_TRUE(log.Contains("Slow filter stopped", 10000));
    }
    FeedEcg(s.bed, s.dev, s.ecg, t0 + 10, 10);
    const size_t ecgRecords = TrackValues(s.bed, "ECG_II").size();
    const std::string path = s.bed.GetFilePath();
    s.bed.StopRecording();
    DISPLAY read;
    ASSERT_TRUE(ReadIntoBed(read, path));
    EXPECT_EQ(TrackValues(read, "ECG_II").size(), ecgRecords);
    EXPECT_EQ(TrackValues(read, "HR").size(), 10u);
}

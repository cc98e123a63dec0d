// The real recorder and the web-monitoring service: started under a virtual
// X server on the demonstration configuration naming a loopback socket.io 4
// server (tests/peers/monitor_server.js), it joins, sends the status of its
// recording demonstration bed and survives the server going away and coming
// back. Who may command it: over a plain link it drops a 15 MB message
// unread and takes event markers (a 1 MB one cut to 4 KB, the window
// painting on) and refuses every command
// that changes it, unless the closed-network opt-in is set; over TLS with the
// test CA it carries out bed definitions and a new configuration. A file
// holding a huge event text does not stop the window from painting either.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QImage>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "monitor_status.h"
#include "support/DevicePeer.h"
#include "support/TestCa.h"
#include "support/medra_writer.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace {

DevicePeer StartMonitorServer(const std::string& port, const TestCa* tls = nullptr)
{
    std::vector<std::string> argv = {NodeProgram(), std::string(MEDRA_TEST_DIR) + "/peers/monitor_server.js", "--port",
                                     port};
    if (tls)
        argv.insert(argv.end(), {"--tls", tls->serverKey, tls->serverCert});
    return DevicePeer::Command(argv);
}

// The configuration lines of web monitoring over TLS with the test CA on
// the loopback port.
std::string VerifiedMonitorLines(const std::string& port, const TestCa& ca)
{
    return "MONITOR_SERVER_IP=wss://127.0.0.1:" + port + "\nSEND_WEB=1\nTLS_CA_FILE=" + ca.caCert + "\n";
}

// The program under Xvfb (with the file "$4" when given), run by a shell
// that takes lines: "SHOT name" writes a screenshot (answering "SHOT name"),
// "MOVE x y" moves the pointer, "TERM" sends SIGTERM, "KILL" SIGKILL and
// "WAIT" waits for the program to end by itself (all answer "EXIT code").
const std::string kRunnerScript = R"(
    QT_QPA_PLATFORM=xcb "$1" ${4:+"$4"} >"$2" 2>&1 &
    pid=$!
    echo "READY $pid"
    while read -r line; do
        case "$line" in
            SHOT*) n="${line#SHOT }"; import -window root "$3/$n.png" 2>/dev/null; echo "SHOT $n" ;;
            MOVE*) xdotool mousemove ${line#MOVE } ;;
            TERM) kill "$pid"; wait "$pid"; echo "EXIT $?"; exit 0 ;;
            WAIT) wait "$pid"; echo "EXIT $?"; exit 0 ;;
            KILL) kill -KILL "$pid"; wait "$pid"; echo "EXIT $?"; exit 0 ;;
        esac
    done
    kill "$pid"; wait "$pid"; echo "EXIT $?")";

struct Recorder {
    TempDir dir;
    std::string conf, log;
    DevicePeer* runner = nullptr;
    std::unique_ptr<DevicePeer> owned;

    // The demonstration configuration with the monitoring lines before it.
    explicit Recorder(const std::string& globalLines)
    {
        UseProgramHome(dir.path().string());
        WriteDemoConfig(dir.file("rec"));
        conf = dir.file("config/MedraRecorder/mr.conf");
        WriteFile(conf, globalLines + ReadFile(conf));
        log = dir.file("medra.log");
    }
    void Start(const std::string& file = std::string())
    {
        owned.reset(new DevicePeer(DevicePeer::Command(
            {kWithXvfb, "/bin/sh", "-c", kRunnerScript, "sh", kMedraProgram, log, dir.path().string(), file})));
        runner = owned.get();
    }
    QImage Shot(const std::string& name)
    {
        runner->SendLine("SHOT " + name);
        if (!runner->WaitFor("SHOT " + name, 30000))
            return {};
        return QImage(QString::fromStdString(dir.file(name + ".png")));
    }
    // True when the window paints something new within the bound (the
    // pointer moving over it between the pictures when `move` is set).
    bool KeepsPainting(const std::string& name, bool move = false)
    {
        const QImage first = Shot(name + "_0");
        int n = 1;
        return !first.isNull() && PollUntil(
                                      [&] {
                                          if (move)
                                              runner->SendLine("MOVE " + std::to_string(200 + 37 * n) + " " +
                                                               std::to_string(150 + 23 * (n % 9)));
                                          const QImage next = Shot(name + "_" + std::to_string(n++));
                                          return !next.isNull() && next != first;
                                      },
                                      30000);
    }
    std::string Log() const { return ReadFile(log); }
    bool Logged(const std::string& text, int timeoutMs = 20000)
    {
        return PollUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
    }
    std::string End(const char* how = "TERM")
    {
        runner->SendLine(how);
        const std::string line = runner->WaitFor("EXIT ", 60000) ? runner->Matched() : "no EXIT line within 60 s";
        runner->Finish(10000);
        return line;
    }
};

bool Prerequisites()
{
    return HaveTool("Xvfb") && HaveTool("import") && !NodeProgram().empty() && fs::exists(kMedraProgram);
}

}  // namespace

TEST(WebMonitorUnderX, PlainLinkReportsTakesEventsRefusesChangesAndReconnects)
{
    MEDRA_NEED_TOOLS(Prerequisites(),
                     "Xvfb, ImageMagick import, node or tests/peers/node_modules missing (tools/install-deps.sh test)");
    const std::string port = std::to_string(FreeTcpPort());
    Recorder medra("MONITOR_SERVER_IP=ws://127.0.0.1:" + port + "\nSEND_WEB=1\n");
    DevicePeer server = StartMonitorServer(port);
    medra.Start();

    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    EXPECT_GE(server.Matched().size(), 5u + 8);  // the recorder's code
    ASSERT_TRUE(WaitForStatus(server, [](const Json::Value& s) {
        const Json::Value* demo = Room(s, "Demo");
        return DemoRecords(s) && (*demo)["devs"][0]["type"].asString() == "Demo" && (*demo)["trks"].size() > 2;
    })) << medra.Log();

    // A 15 MB event (an array of 7.5 million zeros) is longer than any
    // command needs: it is dropped by its length, never held or parsed, and
    // the link goes on. A 1 MB event marker after it is taken, cut to 4 KB,
    // and the window paints on.
    const std::string pid = medra.runner->Endpoint();  // the runner's "READY pid"
    ASSERT_FALSE(pid.empty());
    std::string zeros;
    zeros.reserve(15000002);
    zeros += '[';
    for (int n = 0; n < 7500000; ++n)
        zeros += n ? ",0" : "0";
    zeros += ']';
    server.SendLine("EMIT flood " + zeros);
    std::string().swap(zeros);
    ASSERT_TRUE(medra.Logged("web monitoring: a server message of ", 60000)) << medra.Log();
    EXPECT_TRUE(medra.Logged("bytes (more than 1310720) was dropped unread"));
    server.SendLine("EMIT add_event \"" + std::string(1 << 20, 'e') + "\"");
    ASSERT_TRUE(WaitForStatus(server, [](const Json::Value& s) {
        const Json::Value* demo = Room(s, "Demo");
        return demo && !(*demo)["evts"].empty() && (*demo)["evts"][0]["val"].asString() == std::string(4096, 'e');
    })) << medra.Log();
    EXPECT_TRUE(medra.Logged("remote add_event: a text of 1048576 bytes was cut to 4096"));
    const long peakKb = PeakKb(pid);
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 300L * 1024) << "peak resident size in kB";
    EXPECT_EQ(medra.Log().find("reconnecting"), std::string::npos) << medra.Log();
    EXPECT_EQ(medra.Log().find("the server closed the connection"), std::string::npos) << medra.Log();
    EXPECT_TRUE(medra.KeepsPainting("after_event")) << "the window paints after the long event";

    // Every command that changes the recorder is refused, each with a line.
    server.SendLine(
        R"(EMIT edit_bed {"bedname":"Remote","devs":[{"type":"Demo","name":"D2","port":"","ycable":1}],"filts":[]})");
    server.SendLine(R"(EMIT edit_conf "CLOUD_UPLOAD=1\nUPLOAD_SERVER_IP=http://127.0.0.1:9\n")");
    server.SendLine(R"(EMIT new_bed "Other")");
    server.SendLine(R"(EMIT del_bed "Demo")");
    server.SendLine("EMIT restart");
    server.SendLine("EMIT reboot");
    for (const char* name : {"edit_bed", "edit_conf", "new_bed", "del_bed", "restart", "reboot"})
        EXPECT_TRUE(medra.Logged("remote " + std::string(name) + ": refused: the connection is not TLS")) << name;
    ASSERT_TRUE(WaitForStatus(server, [](const Json::Value& s) { return DemoRecords(s) && !Room(s, "Remote"); }));
    EXPECT_EQ(ReadFile(medra.conf).find("UPLOAD_SERVER_IP"), std::string::npos);
    EXPECT_EQ(ReadFile(medra.conf).find("[BED/Remote]"), std::string::npos);

    // The server goes away; the recording goes on; the server comes back.
    server.Finish(5000);
    const size_t before = RecordedBytes(medra.dir.file("rec"));
    ASSERT_TRUE(PollUntil([&] { return RecordedBytes(medra.dir.file("rec")) > before; }, 30000));
    DevicePeer again = StartMonitorServer(port);
    ASSERT_TRUE(again.WaitFor("JOIN ", 30000)) << medra.Log();
    ASSERT_TRUE(WaitForStatus(again, DemoRecords)) << medra.Log();

    EXPECT_EQ(medra.End(), "EXIT 0") << medra.Log();
    EXPECT_NE(medra.Log().find("web monitoring: joined 127.0.0.1:" + port), std::string::npos);
}

// On a closed network the opt-in lets the plain link define beds; a reboot
// still needs its own opt-in.
TEST(WebMonitorUnderX, ClosedNetworkOptIn)
{
    MEDRA_NEED_TOOLS(Prerequisites(),
                     "Xvfb, ImageMagick import, node or tests/peers/node_modules missing (tools/install-deps.sh test)");
    const std::string port = std::to_string(FreeTcpPort());
    Recorder medra("MONITOR_SERVER_IP=ws://127.0.0.1:" + port + "\nSEND_WEB=1\nALLOW_PLAIN_REMOTE_CONTROL=1\n");
    DevicePeer server = StartMonitorServer(port);
    medra.Start();
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    server.SendLine(
        R"(EMIT edit_bed {"bedname":"Remote","devs":[{"type":"Demo","name":"D2","port":"","ycable":1}],"filts":[]})");
    server.SendLine("EMIT reboot");
    ASSERT_TRUE(WaitForStatus(server, [](const Json::Value& s) {
        const Json::Value* remote = Room(s, "Remote");
        return DemoRecords(s) && remote && (*remote)["devs"][0]["ycable"].asString() == "1";
    })) << medra.Log();
    EXPECT_NE(ReadFile(medra.conf).find("[BED/Remote]"), std::string::npos);
    EXPECT_TRUE(medra.Logged("remote reboot: refused: ALLOW_REMOTE_REBOOT is not 1"));
    EXPECT_EQ(medra.End(), "EXIT 0") << medra.Log();
}

// Over TLS with the test CA the server is known: a bed definition and a new
// configuration are carried out (the configuration is saved and the
// program restarts).
TEST(WebMonitorUnderX, VerifiedTlsServerCommands)
{
    MEDRA_NEED_TOOLS(Prerequisites(),
                     "Xvfb, ImageMagick import, node or tests/peers/node_modules missing (tools/install-deps.sh test)");
    TestCa ca;
    const std::string port = std::to_string(FreeTcpPort());
    Recorder medra(VerifiedMonitorLines(port, ca));
    // The restart starts a stand-in that does nothing.
    ScopedEnv restart("MEDRA_TEST_RESTART_COMMAND", "/bin/true");
    DevicePeer server = StartMonitorServer(port, &ca);
    medra.Start();
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    server.SendLine(
        R"(EMIT edit_bed {"bedname":"Remote","devs":[{"type":"Demo","name":"D2","port":"","ycable":1}],"filts":[]})");
    ASSERT_TRUE(WaitForStatus(server, [](const Json::Value& s) { return DemoRecords(s) && Room(s, "Remote"); }))
        << medra.Log();
    ASSERT_TRUE(PollUntil([&] { return ReadFile(medra.conf).find("[BED/Remote]") != std::string::npos; }));

    Json::Value text("PLAY_SOUND=0\n" + ReadFile(medra.conf));
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    server.SendLine("EMIT edit_conf " + Json::writeString(w, text));
    EXPECT_TRUE(medra.Logged("remote configuration: saved, restarting")) << medra.Log();
    EXPECT_TRUE(PollUntil([&] { return ReadFile(medra.conf).rfind("PLAY_SOUND=0\n", 0) == 0; }));
    // How the restart ends the program is not looked at here.
    medra.End("KILL");
}

// What the recorder sends comes back whole. Its configuration holds an
// unnamed bed header and an unnamed device section (as the recorder reads
// and writes them) and devices on every form of port the transport opens
// (a bridge name, COM3, a /dev/serial/by-path name, a /dev/serial/by-id
// name past 64 bytes). Before that: a bad port is refused naming its
// section, key and why, a 3,012-byte name= holding "../", ":" and "[]" is
// refused and never reaches the status or the file, and a bed definition
// takes the same ports.
TEST(WebMonitorUnderX, TheConfigurationItSendsComesBackWhole)
{
    MEDRA_NEED_TOOLS(Prerequisites(),
                     "Xvfb, ImageMagick import, node or tests/peers/node_modules missing (tools/install-deps.sh test)");
    TestCa ca;
    const std::string port = std::to_string(FreeTcpPort());
    // With its MR code in the file the recorder starts without saving, so
    // it sends the file as it stands.
    Recorder medra("MRCODE=k7m2p9q4r\nMONITOR_SERVER_IP=wss://127.0.0.1:" + port +
                   "\nSEND_WEB=1\nTLS_CA_FILE=" + ca.caCert + "\n");
    const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0";
    const std::string byId =
        "/dev/serial/by-id/"
        "usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_3c2b7f0e1c6aec11b6a1e3c0e0a5b2c1-if00-"
        "port0";
    ASSERT_GT(byId.size(), 64u);
    WriteFile(medra.conf, ReadFile(medra.conf) + "\n[BED/]\n\n[DEV/]\ntype=Radical7\nport=COM3\n\n[BED/Ports]\n\n" +
                              "[DEV/Bridge]\ntype=Radical7\nport=MC-4F2A\n\n[DEV/Path]\ntype=Radical7\nport=" + byPath +
                              "\n\n[DEV/Id]\ntype=Radical7\nport=" + byId + "\n");
    // Announcements of bridges are listened for on loopback only.
    ScopedEnv lanPort("MEDRA_TEST_LAN_PORT", std::to_string(FreeTcpPort()));
    ScopedEnv lanPrefix("MEDRA_TEST_LAN_PREFIX", "127.0");
    ScopedEnv restart("MEDRA_TEST_RESTART_COMMAND", "/bin/true");
    DevicePeer server = StartMonitorServer(port, &ca);
    medra.Start();
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    std::string sent;
    ASSERT_TRUE(WaitForStatus(server, [&](const Json::Value& s) {
        sent = s["conf"].asString();
        const Json::Value* ports = Room(s, "Ports");
        return !sent.empty() && ports && (*ports)["devs"].size() == 4;
    })) << medra.Log();
    EXPECT_NE(sent.find("[BED/]"), std::string::npos) << sent;
    EXPECT_NE(sent.find("[DEV/]"), std::string::npos) << sent;
    for (const std::string& p : {std::string("COM3"), std::string("MC-4F2A"), byPath, byId})
        EXPECT_NE(sent.find("port=" + p + "\n"), std::string::npos) << p << "\n" << sent;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    const auto emitConf = [&](const std::string& text) {
        server.SendLine("EMIT edit_conf " + Json::writeString(w, Json::Value(text)));
    };

    // A bad port names its section, its key and why.
    emitConf(sent + "\n[DEV/Bad]\ntype=Radical7\nport=COM0\n");
    EXPECT_TRUE(medra.Logged("remote edit_conf: refused: the section [DEV/Bad]: port=COM0 is not valid (COM must "
                             "be followed by a port number from 1)"))
        << medra.Log();
    // A 3,012-byte name holding "../", ":" and "[]" is refused by the name rule.
    std::string longName = "../x:[y]";
    while (longName.size() < 3012)
        longName += "../:[]a";
    longName.resize(3012);
    emitConf(sent + "\n[DEV/Long]\ntype=Demo\nname=" + longName + "\n");
    EXPECT_TRUE(medra.Logged("remote edit_conf: refused: the section [DEV/Long]: name=../x:[y]")) << medra.Log();
    EXPECT_TRUE(medra.Logged("is not valid (it holds 3012 bytes (at most 128))")) << medra.Log();
    // A bed definition takes the same ports.
    server.SendLine(R"(EMIT edit_bed {"bedname":"Remote","devs":[{"type":"Radical7","name":"A","port":"COM3"},)"
                    R"({"type":"Radical7","name":"B","port":"MC-4F2A"},{"type":"Radical7","name":"C","port":")" +
                    byPath + R"("},{"type":"Radical7","name":"D","port":")" + byId + R"("}],"filts":[]})");
    ASSERT_TRUE(WaitForStatus(server, [&](const Json::Value& s) {
        const Json::Value* remote = Room(s, "Remote");
        for (const Json::Value& room : s["rooms"])
            for (const Json::Value& d : room["devs"])
                if (d.toStyledString().find("../") != std::string::npos)
                    return false;
        return remote && (*remote)["devs"].size() == 4;
    })) << medra.Log();
    EXPECT_EQ(ReadFile(medra.conf).find(longName), std::string::npos);

    // The text the recorder sent, sent back, is saved as it came.
    emitConf(sent);
    EXPECT_TRUE(medra.Logged("remote configuration: saved, restarting")) << medra.Log();
    EXPECT_TRUE(PollUntil([&] { return ReadFile(medra.conf) == sent; })) << ReadFile(medra.conf) << "\n--\n" << sent;
    medra.End("KILL");
}

namespace {

// The devices whose tracks a recording file holds (the last field of each
// TRACK line of the harness's dump; the event track has none).
std::set<std::string> DevicesInFile(const std::string& path)
{
    const auto r = RunProcess({std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness", "dump", path});
    EXPECT_EQ(r.exitCode, 0) << path << "\n" << r.err;
    std::set<std::string> devices;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("TRACK\t", 0) != 0)
            continue;
        const std::string device = line.substr(line.rfind('\t') + 1);
        if (device != "-")
            devices.insert(device);
    }
    return devices;
}

// Each bed's devices, as a status shows them.
std::map<std::string, std::vector<std::string>> DevicesOfRooms(const Json::Value& s)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const Json::Value& room : s["rooms"]) {
        auto& devices = out[room["roomname"].asString()];
        for (const Json::Value& d : room["devs"])
            devices.push_back(d["name"].asString());
    }
    return out;
}

}  // namespace

// Beds named with blanks at their end ("ICU 1 ") and on both sides ("  W4  ")
// by the server's bed definitions are taken as the configuration reads the
// names back: after the program is started again from what it saved, every
// bed is there with its own device, and every recording file (named after
// its bed) holds the tracks of its own bed's device only.
TEST(WebMonitorUnderX, BlankNamedBedsRecordIntoTheirOwnFilesAfterARestart)
{
    MEDRA_NEED_TOOLS(Prerequisites(),
                     "Xvfb, ImageMagick import, node or tests/peers/node_modules missing (tools/install-deps.sh test)");
    TestCa ca;
    const std::string port = std::to_string(FreeTcpPort());
    Recorder medra(VerifiedMonitorLines(port, ca));
    DevicePeer server = StartMonitorServer(port, &ca);
    const std::map<std::string, std::vector<std::string>> wanted = {
        {"Demo", {"Demo"}}, {"ICU 1", {"Mon1"}}, {"  W4", {"Mon2"}}};
    const auto allRecord = [&](const Json::Value& s) {
        // Recording, with the devices on and their tracks made.
        for (const Json::Value& room : s["rooms"]) {
            if (room["recording"].asInt() != 1 || room["trks"].empty())
                return false;
            for (const Json::Value& d : room["devs"])
                if (d["status"].asString() != "on")
                    return false;
        }
        return DevicesOfRooms(s) == wanted;
    };

    medra.Start();
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    server.SendLine(R"(EMIT edit_bed {"bedname":"ICU 1 ","devs":[{"type":"Demo","name":"Mon1","port":""}]})");
    server.SendLine(R"(EMIT edit_bed {"bedname":"  W4  ","devs":[{"type":"Demo","name":"Mon2","port":""}]})");
    ASSERT_TRUE(WaitForStatus(server, allRecord, 60000)) << medra.Log();
    ASSERT_TRUE(PollUntil([&] {
        const std::string text = ReadFile(medra.conf);
        return text.find("\n[BED/ICU 1]\n") != std::string::npos && text.find("\n[BED/  W4]\n") != std::string::npos;
    })) << ReadFile(medra.conf);
    const std::string saved = ReadFile(medra.conf);
    EXPECT_EQ(medra.End(), "EXIT 0") << medra.Log();
    EXPECT_EQ(medra.Log().find("not written"), std::string::npos) << medra.Log();

    // Started again from the file it saved: the same beds, each with its
    // own device, recording.
    medra.Start();
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    ASSERT_TRUE(WaitForStatus(server, allRecord, 60000)) << medra.Log() << ReadFile(medra.conf);
    EXPECT_EQ(medra.End(), "EXIT 0") << medra.Log();
    EXPECT_EQ(ReadFile(medra.conf), saved) << "nothing saved that does not read back the same";

    // Every file holds its own bed's device only; each bed has files of both runs.
    std::map<std::string, size_t> filesOfBed;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(medra.dir.file("rec"), ec)) {
        if (e.path().extension() != ".medra")
            continue;
        const std::string file = e.path().filename().string();
        std::string bed;
        for (const auto& [name, devices] : wanted)
            if (file.rfind(name + "_", 0) == 0)
                bed = name;
        ASSERT_FALSE(bed.empty()) << file;
        ++filesOfBed[bed];
        const std::vector<std::string>& own = wanted.at(bed);
        EXPECT_EQ(DevicesInFile(e.path().string()), std::set<std::string>(own.begin(), own.end())) << file;
    }
    for (const auto& [name, devices] : wanted)
        EXPECT_GE(filesOfBed[name], 2u) << name;
    server.Finish(10000);
}

// A file of an earlier start whose bed, device and other section names hold
// brackets inside (they read back as they stand): the program starts from
// it, and its next save, after a server's bed definition, keeps them as
// they were read.
TEST(WebMonitorUnderX, NamesWithBracketsInsideFromAnEarlierFileAreSavedAsRead)
{
    MEDRA_NEED_TOOLS(Prerequisites(),
                     "Xvfb, ImageMagick import, node or tests/peers/node_modules missing (tools/install-deps.sh test)");
    TestCa ca;
    const std::string port = std::to_string(FreeTcpPort());
    Recorder medra("MRCODE=k7m2p9q4r\n" + VerifiedMonitorLines(port, ca));
    const std::string beds = "\n[BED/ICU [2]\n\n[DEV/Mon]2]\ntype=Demo\n\n[[Notes]\nk=v\n";
    WriteFile(medra.conf, ReadFile(medra.conf) + beds);
    DevicePeer server = StartMonitorServer(port, &ca);
    medra.Start();
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    server.SendLine(R"(EMIT edit_bed {"bedname":"Other","devs":[{"type":"Demo","name":"Mon9","port":""}]})");
    ASSERT_TRUE(PollUntil([&] { return ReadFile(medra.conf).find("\n[BED/Other]\n") != std::string::npos; }))
        << ReadFile(medra.conf) << medra.Log();
    const std::string saved = ReadFile(medra.conf);
    EXPECT_EQ(medra.End(), "EXIT 0") << medra.Log();
    EXPECT_NE(saved.find(beds), std::string::npos) << saved;
    EXPECT_EQ(medra.Log().find("not written"), std::string::npos) << medra.Log();
    server.Finish(10000);
}

// A file whose event holds a text of a megabyte (as long as a file's packet
// may be): the viewer opens it, keeps painting as the pointer moves over
// the track view, and ends in order at SIGTERM.
TEST(LongEventTextUnderX, FileWithAHugeEventKeepsTheWindowPainting)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool") && fs::exists(kMedraProgram),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    Recorder medra("");
    const std::string file = medra.dir.file("long_event.medra");
    MedraSpec spec;
    spec.Device(1, "Demo", "Demo").Track(1, 2, "HR", "/min", 0, 1, 0, 200).Track(2, 5, "EVENT", "", 0, 0).Order({1});
    for (int n = 0; n < 600; ++n)
        spec.Num(1, 1700000000.0 + n, 60 + n % 40);
    spec.Text(2, 1700000100.0, std::string(1000000 - 64, 'E'));
    spec.Text(2, 1700000300.0, "Short");
    ASSERT_TRUE(spec.Write(file));
    medra.Start(file);
    ASSERT_TRUE(medra.KeepsPainting("long_event", true)) << medra.Log();
    const QImage shot = medra.Shot("long_event_last");
    EXPECT_GT(WindowRect(shot).width(), 300) << "the window is on the screen";
    EXPECT_EQ(medra.End(), "EXIT 0") << medra.Log();
}

// The steps of tests/peers/monitor_sim.py (a simulated haemodynamic or
// oximetry monitor) as a peer script for DevicePeer. Header only: the suites
// that use it link jsoncpp, the support library does not.
#pragma once
#include <json/json.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/DevicePeer.h"
#include "support/support.h"

namespace medra::test {

// args: the simulator's protocol and options. The script first waits for the
// line "go" (DevicePeer::SendLine), since bytes sent before the driver opens
// its port are lost, as on a real port.
inline PeerScript MonitorSimScript(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/monitor_sim.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = RunProcess(argv);
    if (run.exitCode != 0)
        throw std::runtime_error("monitor_sim.py: " + run.err);
    Json::Value steps;
    std::istringstream in(run.out);
    std::string errs;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &steps, &errs))
        throw std::runtime_error("monitor_sim.py output: " + errs);
    auto unhex = [](const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    };
    PeerScript script;
    script.WaitLine("go");
    for (const auto& s : steps) {
        if (s.isMember("send") && s.isMember("baud"))
            script.SendAtBaud(unhex(s["send"].asString()), s["baud"].asUInt());
        else if (s.isMember("send") && s.isMember("chunk"))
            script.SendChunked(unhex(s["send"].asString()), s["chunk"].asUInt(), s["interval"].asDouble());
        else if (s.isMember("send"))
            script.Send(unhex(s["send"].asString()));
        else if (s.isMember("sleep"))
            script.Sleep(s["sleep"].asDouble());
        else if (s.isMember("mark"))
            script.Mark(s["mark"].asString());
        else if (s.isMember("wait_line"))
            script.WaitLine(s["wait_line"].asString());
    }
    return script;
}

}  // namespace medra::test

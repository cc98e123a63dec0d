// The commands of the web-monitoring service (MRApp::OnRemoteCommand).
#include "app/AppPlatform.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"

#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

constexpr double kRemoteRestartGuardSec = 60.0;
constexpr double kEventTimeToleranceSec = 600.0;
constexpr double kPlausibleServerTimeMin = 1577808061;
constexpr double kPlausibleServerTimeMax = 1893427261;

// A value's text: a string as it came, a number ("%f", a whole 1 as "1"),
// anything else empty.
std::string RemoteText(const Json::Value& v)
{
    if (v.isString())
        return v.asString();
    if (v.isNumeric()) {
        const double d = v.asDouble();
        if (d == 1.0)
            return "1";  // the read-only flag sent as a number
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, "%f", d);
        return n > 0 && size_t(n) < sizeof buf ? std::string(buf) : std::string();
    }
    return {};
}

bool HasControl(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A configuration value from the network: no control character (a line end
// would add lines to the configuration) and no "]" (a section header).
bool IsSafeRemoteValue(const std::string& text)
{
    return !HasControl(text) && text.find(']') == std::string::npos && text.find('[') == std::string::npos;
}

// A device port from the network: empty (the driver's default), a serial
// device under /dev, a number, or a dotted IPv4 address with an optional port.
bool IsValidRemotePort(const std::string& port)
{
    if (port.empty())
        return true;
    if (port.rfind("/dev/", 0) == 0) {
        if (port.find("..") != std::string::npos || port.size() > 64)
            return false;
        for (unsigned char c : port.substr(5))
            if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '/'))
                return false;
        return port.size() > 5;
    }
    std::string addr = port, number;
    const size_t colon = port.find(':');
    if (colon != std::string::npos) {
        addr = port.substr(0, colon);
        number = port.substr(colon + 1);
        if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
    }
    if (addr.empty() || addr.size() > 15 || addr.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    if (addr.find('.') == std::string::npos)
        return colon == std::string::npos;  // a plain number (TCP server port)
    int dots = 0;
    for (char c : addr)
        dots += c == '.';
    return dots == 3 && addr.find("..") == std::string::npos && addr.front() != '.' && addr.back() != '.';
}

}  // namespace

bool MRApp::TakeConfigToSend(std::string& text)
{
    if (confSent_.exchange(true))
        return false;
    text = GetConfigText();
    return true;
}

void MRApp::OnRemoteCommand(const std::string& event, const Json::Value& arg)
{
    const double now = NowUtc();
    const bool settled = now - startTime_ > kRemoteRestartGuardSec;
    if (event == "update") {
        if (settled) {
            AddLog("remote update\n");
            // The progress dialog and the messages belong to the
            // user-interface thread.
            if (runOnUiThread)
                runOnUiThread([this] { RunUpdateAndQuit(); });
            else
                RunUpdateAndQuit();
        }
    } else if (event == "restart") {
        if (settled) {
            AddLog("remote restart\n");
            Restart();
        }
    } else if (event == "reboot") {
        Reboot();
    } else if (event == "edit_conf") {
        if (!arg.isString() || arg.asString().empty())
            return;
        AddLog("remote configuration: saved, restarting\n");
        SaveConfigText(Utf8ToAnsi(arg.asString()));
        Restart();
    } else if (event == "dt") {
        double server = arg.isString() ? std::atof(arg.asString().c_str()) : arg.isNumeric() ? arg.asDouble() : 0;
        if (!(server > kPlausibleServerTimeMin && server < kPlausibleServerTimeMax))
            server = 0;
        char line[128];
        std::snprintf(line, sizeof line, "client %f, server %f\n", now, server);
        AddLog(line);
    } else if (event == "new_bed" || event == "del_bed") {
        if (!arg.isString())
            return;
        const std::string name = Utf8ToAnsi(arg.asString());
        if (!IsValidName(name)) {
            AddLog("remote " + event + ": the bed name is not valid; ignored\n");
            return;
        }
        DISPLAY* found = nullptr;
        {
            auto holder = beds_.LockDisplaysShared();
            for (DISPLAY* bed : holder.Beds())
                if (bed->GetName() == name)
                    found = bed;
        }
        if (event == "new_bed" && found)
            return;
        auto change = [this, event, name] {
            if (event == "new_bed") {
                if (bedOps_.create)
                    if (DISPLAY* bed = bedOps_.create(name, SectionMap()))
                        AddDisplay(bed);
            } else {
                DISPLAY* again = nullptr;
                {
                    auto holder = beds_.LockDisplaysShared();
                    for (DISPLAY* bed : holder.Beds())
                        if (bed->GetName() == name)
                            again = bed;
                }
                RemoveDisplay(again);
            }
            SaveConfigText();
        };
        AddLog("remote " + event + " " + name + "\n");
        if (runOnUiThread)
            runOnUiThread(change);
        else
            change();
    } else if (event == "add_event") {
        if (!arg.isString())
            return;
        std::string text = Utf8ToAnsi(arg.asString());
        const double clock = ClockNow();
        double t = clock;
        const size_t comma = text.find(',');
        if (comma != std::string::npos) {
            const double given = std::atof(text.substr(0, comma).c_str());
            text = text.substr(comma + 1);
            if (std::isfinite(given) && std::fabs(given - clock) < kEventTimeToleranceSec)
                t = given;
        }
        DISPLAY* bed = CurrentBed();
        if (!bed || !bed->GetEventTrack())
            return;
        if (!bed->AddRec(nullptr, bed->GetEventTrack(), new STR(t, text), true))
            AddLog("remote event \"" + text + "\" could not be recorded\n");
    } else if (event == "edit_bed") {
        RemoteBedDefinition(arg);
    }
}

void MRApp::RemoteBedDefinition(const Json::Value& given)
{
    Json::Value arg = given;
    if (arg.isString()) {
        Json::CharReaderBuilder b;
        b["stackLimit"] = 100;
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        const std::string text = given.asString();
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &arg, &errors))
            arg = Json::Value();
    }
    if (!arg.isObject()) {
        AddLog("remote edit_bed: no bed definition; ignored\n");
        return;
    }
    const std::string name = Utf8ToAnsi(RemoteText(arg["bedname"]));
    if (!IsValidName(name)) {
        AddLog("remote edit_bed: the bed name is not valid; ignored\n");
        return;
    }
    SectionMap sections;
    const Json::Value& devs = arg["devs"];
    if (devs.isArray()) {
        for (const Json::Value& d : devs) {
            if (!d.isObject())
                continue;
            const std::string type = Utf8ToAnsi(RemoteText(d["type"]));
            const std::string devName = Utf8ToAnsi(RemoteText(d["name"]));
            const std::string port = Utf8ToAnsi(RemoteText(d["port"]));
            const std::string ycable = RemoteText(d["ycable"]);
            if (!IsValidName(devName) || !IsSafeRemoteValue(type) || !IsValidRemotePort(port) ||
                !IsSafeRemoteValue(ycable)) {
                AddLog("remote edit_bed: a device of " + name + " has an invalid name, type or port; ignored\n");
                return;
            }
            auto& sec = sections["DEV/" + devName];
            sec["type"] = type;
            sec["port"] = port;
            sec["readonly"] = ycable;
            if (type == "OXUADC") {
                for (auto [k, v] : {std::pair{"gain4", "1"},
                                    {"gain5", "1"},
                                    {"gain7", "40"},
                                    {"parname4", "ECG_II"},
                                    {"parname5", "ECG_V5"},
                                    {"parname7", "PLETH"},
                                    {"srate", "500"}})
                    sec[k] = v;
            } else if (type == "OXUADCM" || type == "OXUADCW") {
                for (auto [k, v] : {std::pair{"gain3", "1"},
                                    {"gain4", "40"},
                                    {"parname3", "ECG_II"},
                                    {"parname4", "PLETH"},
                                    {"srate", "500"}})
                    sec[k] = v;
            } else if (type == "Demo") {
                sec["event"] = "0";
                sec["skip"] = "0";
            }
        }
    }
    const Json::Value& filts = arg["filts"];
    if (filts.isArray()) {
        for (const Json::Value& f : filts) {
            if (!f.isString())
                continue;  // no text form
            const std::string mod = Utf8ToAnsi(f.asString());
            if (!IsValidName(mod)) {
                AddLog("remote edit_bed: a filter name of " + name + " is not valid; ignored\n");
                return;
            }
            sections["FILT/" + mod];
        }
    }
    AddLog("remote edit_bed " + name + "\n");
    auto change = [this, name, sections]() mutable {
        DISPLAY* old = nullptr;
        {
            auto holder = beds_.LockDisplaysShared();
            for (DISPLAY* bed : holder.Beds())
                if (bed->GetName() == name)
                    old = bed;
        }
        // The new bed comes in before the old one goes.
        if (bedOps_.create)
            if (DISPLAY* bed = bedOps_.create(name, std::move(sections)))
                AddDisplay(bed);
        if (old)
            RemoveDisplay(old);
        SaveConfigText();
    };
    if (runOnUiThread)
        runOnUiThread(change);
    else
        change();
}

void MRApp::Reboot()
{
    if (rebootCommand.empty())
        return;
    AddLog("remote reboot\n");
    std::vector<char*> args;
    for (auto& a : rebootCommand)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    const bool done = rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done) {
        AddLog("reboot: the system refused to reboot (" + rebootCommand.front() + ")\n");
        return;
    }
    // The system goes down: end in order, closing every recording.
    Quit("reboot");
}

#include "app/WebMonitor.h"

#include "app/AppPlatform.h"
#include "app/BoundedJson.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Compression.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/WaitFlag.h"

#include <json/json.h>

#include <cstdio>
#include <map>
#include <unordered_map>

namespace {

bool ParseJsonText(const std::string& text, Json::Value& out)
{
    return ParseBoundedJson(text, out);
}

std::string JsonText(const Json::Value& v)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

}  // namespace

std::string SocketIoEvent(const std::string& name, const std::string& jsonArg)
{
    return "42[\"" + JsonEscape(name) + "\"," + jsonArg + "]";
}

WebMonitor::WebMonitor(const std::string& address, WebMonitorHooks hooks)
    : socket_(address, kPath), hooks_(std::move(hooks))
{
    socket_.keptMessageBytes = kMaxServerMessageBytes;
    lastStatus_ = hooks_.now();
}

WebMonitor::~WebMonitor()
{
    socket_.Close();
}

void WebMonitor::Run(WaitFlag& stop)
{
    int wait = 0;
    while (!stop.Wait(wait > 0 ? wait : kPassMs))
        wait = Pass();
    socket_.Close();
    joined_ = false;
}

void WebMonitor::Drop(double now)
{
    socket_.Close();
    joined_ = false;
    lastStatus_ = now;
}

bool WebMonitor::Join()
{
    // The server opens with its engine packet "0{...}" naming the ping
    // interval; a socket.io 2 server, and a socket.io 4 server for engine-3
    // clients, then opens the default namespace by itself ("40"). Sending
    // "40" a second time makes a socket.io 4 server close the connection, so
    // it is sent only when the server did not open the namespace.
    const double start = hooks_.steady();
    bool open = false;
    bool nsOpen = false;
    while (hooks_.steady() - start < 3.0 && !nsOpen) {
        std::string msg;
        if (!socket_.ReadFrame(msg) || !socket_.IsConnected())
            return false;
        if (msg.empty()) {
            if (open && hooks_.steady() - start > 1.0)
                break;  // the server waits for our "40"
            continue;
        }
        if (msg[0] == '0') {
            open = true;
            Json::Value v;
            if (ParseJsonText(msg.substr(1), v) && v.isObject() && v["pingInterval"].isNumeric()) {
                const double ms = v["pingInterval"].asDouble();
                if (ms >= 100 && ms <= 3600000)
                    pingIntervalMs_ = int(ms);
            }
        } else if (msg.rfind("40", 0) == 0) {
            nsOpen = true;
        } else if (msg.rfind("44", 0) == 0 || msg[0] == '1') {
            return false;  // refused
        }
    }
    if (!open)
        return false;
    if (!nsOpen && !socket_.Send("40"))
        return false;
    lastPingSteady_ = hooks_.steady();
    const std::string code = hooks_.mrCode ? hooks_.mrCode() : std::string();
    return socket_.Send(SocketIoEvent("join_mr", "\"" + JsonEscape(code) + "\""));
}

void WebMonitor::Dispatch(const std::string& message)
{
    if (message.rfind("42", 0) != 0)
        return;
    Json::Value v;
    if (!ParseJsonText(message.substr(2), v) || !v.isArray()) {
        LogIgnoredEvent("a server event that is no JSON array");
        return;
    }
    std::string name;
    if (v.size() > 0) {
        const Json::Value& n = v[0];
        if (n.isString())
            name = n.asString();
        else if (n.isNumeric() || n.isBool())
            name = Trim(JsonText(n));
        else {
            LogIgnoredEvent("a server event whose name is no text");  // an array or object has no text form
            return;
        }
    }
    Json::Value arg = v.size() > 1 ? v[1] : Json::Value();
    if (arg.isString() && !arg.asString().empty() && arg.asString()[0] == '{') {
        Json::Value inner;
        if (ParseJsonText(arg.asString(), inner))
            arg = inner;
    }
    if (hooks_.onCommand)
        hooks_.onCommand(name, arg, socket_.Tls() ? RemoteLink::VerifiedTls : RemoteLink::Plain);
}

void WebMonitor::LogIgnoredEvent(const std::string& what)
{
    if (ignoredLogged_)
        return;
    ignoredLogged_ = true;  // once per connection: a server that repeats it does not fill the log
    AddLog("web monitoring: " + what + " was ignored\n");
}

std::string WebMonitor::BuildStatus(const std::string& conf, bool withConf, const std::vector<std::string>& rooms) const
{
    std::string s = "{\"ver\":\"" + JsonEscape(hooks_.version ? hooks_.version() : std::string()) + "\",\"mrcode\":\"" +
                    JsonEscape(hooks_.mrCode ? hooks_.mrCode() : std::string()) +
                    "\",\"info\":\"\",\"cpu_usage\":-1.000000,\"ram_usage\":-1.000000";
    if (withConf)
        s += ",\"conf\":\"" + JsonEscape(conf) + "\"";
    s += ",\"rooms\":[";
    for (size_t i = 0; i < rooms.size(); ++i) {
        if (i)
            s += ',';
        s += rooms[i];
    }
    s += "]}";
    return s;
}

bool WebMonitor::SendStatus(double now)
{
    std::optional<std::string> conf = hooks_.takeConf ? hooks_.takeConf() : std::nullopt;
    std::vector<std::string> rooms = hooks_.rooms ? hooks_.rooms(lastStatus_, now) : std::vector<std::string>();
    lastStatus_ = now;
    if (rooms.empty())
        return true;  // nothing to say (a pending configuration is dropped)
    const std::string text = BuildStatus(conf.value_or(std::string()), conf.has_value(), rooms);
    const std::vector<uint8_t> z = ZlibCompressString(text);
    if (z.size() < 10)
        return true;
    if (!socket_.Send("451-[\"send_data\",{\"_placeholder\":true,\"num\":0}]"))
        return false;
    std::vector<uint8_t> attachment;
    attachment.reserve(z.size() + 1);
    attachment.push_back(0x04);  // engine-3 message packet, binary
    attachment.insert(attachment.end(), z.begin(), z.end());
    return socket_.SendFrame(attachment.data(), attachment.size(), 0x82);
}

int WebMonitor::Pass()
{
    if (hooks_.enabled && !hooks_.enabled())
        return 0;
    double now = hooks_.now();
    if (!socket_.IsConnected() || !joined_) {
        if (!socket_.Connect()) {
            if (!failureLogged_)
                AddLog("web monitoring: " + socket_.LastError() + "; trying again every few seconds\n");
            failureLogged_ = true;
            lastStatus_ = now;
            return kConnectFailWaitMs;
        }
        if (!Join()) {
            if (!failureLogged_)
                AddLog("web monitoring: " + socket_.Host() + ":" + std::to_string(socket_.Port()) +
                       " did not let the recorder join; trying again every few seconds\n");
            failureLogged_ = true;
            Drop(now);
            return kJoinFailWaitMs;
        }
        joined_ = true;
        failureLogged_ = false;
        ignoredLogged_ = false;
        AddLog("web monitoring: joined " + socket_.Host() + ":" + std::to_string(socket_.Port()) + "\n");
    }
    std::string msg;
    if (!socket_.ReadFrame(msg)) {
        AddLog("web monitoring: the server sent a frame that breaks the protocol; reconnecting\n");
        Drop(now);
        return kConnectFailWaitMs;
    }
    if (const uint64_t dropped = socket_.TakeDroppedMessageBytes())
        AddLog("web monitoring: a server message of " + std::to_string(dropped) + " bytes (more than " +
               std::to_string(kMaxServerMessageBytes) + ") was dropped unread\n");
    if (!socket_.IsConnected()) {
        AddLog("web monitoring: the server closed the connection\n");
        Drop(now);
        return 0;
    }
    if (!msg.empty()) {
        if (msg[0] == '2') {
            msg[0] = '3';
            socket_.Send(msg);
            return 0;
        }
        if (msg[0] == '1' || msg.rfind("41", 0) == 0) {
            Drop(now);  // the server ended the session or the namespace
            return 0;
        }
        if (msg.rfind("42", 0) != 0)
            return 0;
        Dispatch(msg);
    }
    // Engine 3: the client pings at the server's interval.
    if (hooks_.steady() - lastPingSteady_ >= pingIntervalMs_ / 1000.0) {
        lastPingSteady_ = hooks_.steady();
        if (!socket_.Send("2")) {
            Drop(now);
            return kSendFailWaitMs;
        }
    }
    now = hooks_.now();
    if (now - lastStatus_ < kStatusIntervalSec)
        return 0;
    if (!SendStatus(now)) {
        AddLog("web monitoring: the status could not be sent; reconnecting\n");
        Drop(now);
        return kSendFailWaitMs;
    }
    return 0;
}

void StartWebMonitor(MRApp& app)
{
    const std::string address = GetConfig("MONITOR_SERVER_IP");
    if (address.empty())
        return;  // no service configured
    app.StartServiceThread(MRApp::ServiceThread::Web, [&app, address] {
        // The sent-until tables of the beds; entries of removed beds go.
        std::unordered_map<const DISPLAY*, DISPLAY::StatusSentTable> sent;
        WebMonitorHooks hooks;
        hooks.enabled = [] { return GetConfig("SEND_WEB") == "1"; };
        hooks.version = [] { return MRApp::GetVersionString(); };
        hooks.mrCode = [&app] { return app.GetMrCode(); };
        hooks.takeConf = [&app]() -> std::optional<std::string> {
            std::string text;
            if (!app.TakeConfigToSend(text))
                return std::nullopt;
            return AnsiToUtf8(text);
        };
        hooks.rooms = [&app, &sent](double since, double now) {
            std::vector<std::string> rooms;
            std::unordered_map<const DISPLAY*, DISPLAY::StatusSentTable> kept;
            auto holder = app.Beds().LockDisplaysShared();
            for (DISPLAY* bed : holder.Beds()) {
                if (!bed || bed->GetDevices().empty())
                    continue;
                auto& table = kept[bed];
                if (auto it = sent.find(bed); it != sent.end())
                    table = std::move(it->second);
                rooms.push_back(bed->StatusJson(since, now, table, app.IsOnline(), app.StartTime()));
            }
            sent.swap(kept);
            return rooms;
        };
        hooks.onCommand = [&app](const std::string& event, const Json::Value& arg, RemoteLink link) {
            app.OnRemoteCommand(event, arg, link);
        };
        hooks.now = [] { return ClockNow(); };
        hooks.steady = [] { return SteadyNow(); };
        WebMonitor monitor(address, std::move(hooks));
        monitor.Run(app.StopSignal());
    });
}

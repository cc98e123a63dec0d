/*
 * Keeps one socket.io session with the monitoring server alive and exchanges commands and bed
 * status over it. Run repeats Pass until the stop flag is set; a pass connects and joins when
 * needed, handles the frames that arrived, pings, and sends a status when one is due. Incoming
 * text goes through HandleMessage to Dispatch and on to the onCommand hook, while outgoing status
 * is collected from the hooks, built as JSON, compressed and sent as a binary attachment. A
 * failing step ends in Fail, which drops the connection and returns the pause Run takes before the
 * next attempt. The members are used without a lock, so Run, Pass and HandleMessage belong on one
 * thread.
 */
#include "app/WebMonitor.h"

#include "app/AppPlatform.h"
#include "app/BoundedJson.h"
#include "app/Http.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Compression.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/WaitFlag.h"
#include "platform/Allocator.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <unordered_map>

namespace {

bool ParseJsonText(std::string_view text, Json::Value& out, std::string* why = nullptr)
{
    // The cap on values applies to each parse, so a bed definition unpacked from a text in
    // Dispatch is measured afresh by the same limit.
    JsonBounds bounds;
    bounds.maxElements = WebMonitor::kMaxServerMessageValues;
    return ParseBoundedJson(text, out, why, bounds);
}

std::string JsonText(const Json::Value& v)
{
    // An empty indentation makes the writer put the value on one line.
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

}  // namespace

std::string SocketIoEvent(const std::string& name, const std::string& jsonArg)
{
    // The name is escaped here, but jsonArg goes in as it stands and must already be valid JSON:
    // the name join_mr with the argument "A1", quotes included, gives 42["join_mr","A1"].
    return "42[\"" + JsonEscape(name) + "\"," + jsonArg + "]";
}

WebMonitor::WebMonitor(const std::string& address, WebMonitorHooks hooks)
    : socket_(address, kPath), hooks_(std::move(hooks))
{
    socket_.keptMessageBytes = kMaxServerMessageBytes;
    // The first status covers the time from here on, since lastStatus_ is the start of the span
    // the rooms hook is asked for.
    lastStatus_ = hooks_.now();
    // The lowest bit is set because the xorshift in Fail would stay at zero forever if it started
    // there; from a nonzero state it never reaches zero.
    jitterState_ = uint32_t(std::random_device()()) | 1u;
}

int WebMonitor::RetryWaitMs(int failures, double jitter)
{
    double ms = kRetryFirstMs;
    // Failure 1 gives 1000 ms and failure 3 gives 4000 ms. Failure 7 doubles to 64000, which the
    // next step cuts to 60000. Stopping at the cap also keeps a long run of failures from growing
    // the number further.
    for (int n = 1; n < failures && ms < kRetryCapMs; ++n)
        ms *= 2;
    ms = std::min<double>(ms, kRetryCapMs);
    // Jitter only shortens the wait: 4000 ms with jitter 0.4 becomes 3600 ms, and a capped wait
    // stays above 45000 ms for jitter below 1.
    return int(ms * (1.0 - 0.25 * std::clamp(jitter, 0.0, 1.0)));
}

int WebMonitor::Fail(double now, const std::string& why)
{
    Drop(now);
    // Only the first failure of a run is logged with its reason. The reason is kept, so that the
    // later summary lines can name what started the run.
    if (failures_ == 0) {
        firstFailure_ = why;
        AddLog("web monitoring: " + why + "; trying again after growing pauses (up to a minute)\n");
    }
    ++failures_;
    // One xorshift step; its remainder by 1000 gives a jitter from 0 to 0.999.
    jitterState_ ^= jitterState_ << 13;
    jitterState_ ^= jitterState_ >> 17;
    jitterState_ ^= jitterState_ << 5;
    const int wait = RetryWaitMs(failures_, (jitterState_ % 1000) / 1000.0);
    // Jitter 0 is used for the test so that the random shortening cannot hide that the cap is
    // reached. With the present constants this happens at the seventh failure in a row.
    if (!capLogged_ && RetryWaitMs(failures_, 0) >= kRetryCapMs) {
        capLogged_ = true;
        AddLog("web monitoring: " + std::to_string(failures_) + " attempts failed in a row (first: " + firstFailure_ +
               "); trying again about once a minute\n");
    }
    return wait;
}

WebMonitor::~WebMonitor()
{
    socket_.Close();
}

void WebMonitor::Run(WaitFlag& stop)
{
    stop_ = &stop;
    int wait = 0;
    // A result of 0 from Pass means the usual 100 ms. Waiting on the stop flag rather than
    // sleeping lets a stop cut short even a pause of a minute.
    while (!stop.Wait(wait > 0 ? wait : kPassMs)) {
        try {
            wait = Pass();
        } catch (const std::exception& e) {
            // An exception leaves the session in an unknown state, so Fail closes it and the next
            // pass starts with a new connection.
            wait = Fail(hooks_.now(), std::string("a pass failed (") + e.what() + ")");
        } catch (...) {
            wait = Fail(hooks_.now(), "a pass failed");
        }
    }
    try {
        // This must come before the socket is closed, and it has its own handlers so that an
        // exception here still lets the closing below run.
        ReadWhatCameAtTheEnd();
    } catch (const std::exception& e) {
        AddLog(std::string("web monitoring: reading at the end failed (") + e.what() + ")\n");
    } catch (...) {
        AddLog("web monitoring: reading at the end failed\n");
    }
    socket_.Close();
    joined_ = false;
    // A single failure was already logged in full by Fail, so the total is worth a line from the
    // second on.
    if (failures_ > 1)
        AddLog("web monitoring: " + std::to_string(failures_) + " attempts failed in a row (first: " + firstFailure_ +
               ")\n");
}

void WebMonitor::ReadWhatCameAtTheEnd()
{
    if (!socket_.IsConnected() || !joined_)
        return;
    // From here on Dispatch carries out add_event and merely counts other commands.
    ending_ = true;
    const double start = hooks_.steady();
    bool unread = false;
    for (;;) {
        std::string msg;
        bool progress = false;
        // The time is taken before the read, so one more read is made after the limit. If it
        // brings a frame, that frame is not handled but proves that something was left unread; if
        // it brings nothing, the end is complete.
        const bool late = hooks_.steady() - start >= kEndReadSec;
        if (!socket_.ReadFrame(msg, 0, progress) || !progress || !socket_.IsConnected())
            break;
        if (late) {
            unread = true;  // more had come than the end may wait for
            break;
        }
        // Pings and other engine packets are passed over, as the connection is about to be closed.
        if (msg.rfind("42", 0) == 0)
            Dispatch(msg);
    }
    if (endMarkers_ == 0 && endUndone_ == 0 && !unread)
        return;
    std::string line = "web monitoring: the program is ending: " + std::to_string(endMarkers_) +
                       " event marker(s) that had come were taken";
    if (endUndone_ != 0)
        line += ", " + std::to_string(endUndone_) + " other command(s) that had come were not carried out";
    if (unread)
        line += "; the rest of what the server had sent was not read";
    AddLog(line + "\n");
}

void WebMonitor::Drop(double now)
{
    socket_.Close();
    joined_ = false;
    // The next status starts its span here, so the time before the drop is not asked for again
    // after a reconnect.
    lastStatus_ = now;
    // The first ignored event was logged when it came, so the count leaves it out: 5 ignored
    // events are reported here as 4 more.
    if (ignored_ > 1)
        AddLog("web monitoring: " + std::to_string(ignored_ - 1) +
               " more server events were ignored on that connection\n");
    ignored_ = 0;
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
    joinFailure_.clear();
    while (hooks_.steady() - start < kOpenWaitSec && !nsOpen) {
        std::string msg;
        if (!socket_.ReadFrame(msg)) {
            joinFailure_ = "sent a frame that breaks the protocol";
            return false;
        }
        if (!socket_.IsConnected()) {
            joinFailure_ = "closed the connection";
            return false;
        }
        // An empty message means that no whole message has come yet. The namespace wait is
        // measured from the start of the join: with the opening packet at 0.2 s, the loop ends at
        // the first empty read after 1 s.
        if (msg.empty()) {
            if (open && hooks_.steady() - start > kNamespaceWaitSec)
                break;  // the server waits for our "40"
            continue;
        }
        if (msg[0] == '0') {
            open = true;
            HandleOpenPacket(msg);
        } else if (msg.rfind("40", 0) == 0) {
            nsOpen = true;
        } else if (msg.rfind("44", 0) == 0 || msg[0] == '1') {
            // In engine and socket.io framing, "1" closes the session and "44" reports a
            // connection error.
            joinFailure_ = "refused the recorder (" + LoggableRemoteText(msg) + ")";
            return false;
        }
    }
    if (!open) {
        joinFailure_ = nsOpen ? "opened the namespace without its opening packet"
                              : "sent no opening packet within " + LimitSecondsText(long(kOpenWaitSec * 1000)) + " s";
        return false;
    }
    if (!nsOpen && !socket_.Send("40")) {
        joinFailure_ = "did not take the recorder's namespace request";
        return false;
    }
    // The ping clock starts anew with each join, so the first ping is due one full interval later.
    lastPingSteady_ = hooks_.steady();
    const std::string code = hooks_.mrCode ? hooks_.mrCode() : std::string();
    if (!socket_.Send(SocketIoEvent("join_mr", "\"" + JsonEscape(code) + "\""))) {
        joinFailure_ = "did not take the recorder's join";
        return false;
    }
    return true;
}

void WebMonitor::Dispatch(const std::string& message)
{
    if (message.rfind("42", 0) != 0)
        return;
    Json::Value v;
    std::string why;
    // The two digits of the framing are cut off, leaving the array: 42["add_event","x"] is parsed
    // as ["add_event","x"].
    if (!ParseJsonText(std::string_view(message).substr(2), v, &why)) {
        LogIgnoredEvent("was no JSON (" + why + ")", message.size());
        return;
    }
    if (!v.isArray()) {
        LogIgnoredEvent("was no JSON array", message.size());
        return;
    }
    std::string name;
    if (v.size() > 0) {
        const Json::Value& n = v[0];
        // A name sent as a number or boolean is turned into its JSON text, so 7 becomes "7". An
        // empty array leaves the name empty and is still handed on.
        if (n.isString())
            name = n.asString();
        else if (n.isNumeric() || n.isBool())
            name = Trim(JsonText(n));
        else {
            LogIgnoredEvent("had a name that is no text", message.size());  // an array or object has no text form
            return;
        }
    }
    if (ending_) {
        if (name != "add_event") {
            ++endUndone_;
            return;
        }
        ++endMarkers_;
    }
    Json::Value arg;
    if (v.size() > 1)
        arg.swap(v[1]);  // taken, not copied
    // A bed definition may come as a text holding its JSON object. Every
    // other text stays text: an event marker that begins with '{' is a marker.
    if (name == "edit_bed" && arg.isString() && !arg.asString().empty() && arg.asString()[0] == '{') {
        // Parsed into a value of its own, so arg is replaced only once the whole definition has
        // been read.
        Json::Value inner;
        if (!ParseJsonText(arg.asString(), inner, &why)) {
            LogIgnoredEvent("whose bed definition is no JSON (" + why + ")", message.size());
            return;
        }
        arg = std::move(inner);
    }
    if (!hooks_.onCommand)
        return;
    // A failing command costs only itself. Without these handlers the exception would reach Run,
    // which would drop the connection and count a failure.
    try {
        hooks_.onCommand(name, arg, socket_.Tls() ? RemoteLink::VerifiedTls : RemoteLink::Plain);
    } catch (const std::exception& e) {
        AddLog("web monitoring: the command " + LoggableRemoteText(name) + " failed: " + e.what() + "\n");
    } catch (...) {
        AddLog("web monitoring: the command " + LoggableRemoteText(name) + " failed\n");
    }
}

void WebMonitor::LogIgnoredEvent(const std::string& what, size_t bytes)
{
    // The first per connection: a server that repeats it does not fill the
    // log (the count of the others is logged when the connection ends).
    if (ignored_++ == 0)
        AddLog("web monitoring: a server event of " + std::to_string(bytes) + " bytes " + what + "; ignored\n");
}

std::string WebMonitor::BuildStatus(const std::string& conf, bool withConf, const std::vector<std::string>& rooms) const
{
    // The rooms are inserted unescaped because they are JSON documents already; version, code and
    // configuration are plain text and are escaped. The conf key depends on withConf, not on the
    // text, so an empty configuration can still be sent.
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
    // Moved on before anything is sent, but after the rooms hook has used the old value as the
    // start of its span.
    lastStatus_ = now;
    if (rooms.empty())
        return true;  // nothing to say (a pending configuration is dropped)
    const std::string text = BuildStatus(conf.value_or(std::string()), conf.has_value(), rooms);
    const std::vector<uint8_t> z = ZlibCompressString(text);
    if (z.size() < 10)
        return true;
    // "4" is a message, "5" a binary event and "1-" its one attachment. The placeholder stands for
    // the binary frame that follows, so no other frame may be sent between the two.
    if (!socket_.Send("451-[\"send_data\",{\"_placeholder\":true,\"num\":0}]"))
        return false;
    std::vector<uint8_t> attachment;
    attachment.reserve(z.size() + 1);
    attachment.push_back(0x04);  // engine-3 message packet, binary
    attachment.insert(attachment.end(), z.begin(), z.end());
    // 0x82 marks a final websocket frame with binary content.
    return socket_.SendFrame(attachment.data(), attachment.size(), 0x82);
}

void WebMonitor::HandleOpenPacket(const std::string& message)
{
    Json::Value v;
    std::string why;
    if (!ParseJsonText(std::string_view(message).substr(1), v, &why)) {
        // Logged only until a join has been logged, so that reconnects do not repeat the line.
        if (!joinLogged_)
            AddLog("web monitoring: the server's opening packet of " + std::to_string(message.size()) +
                   " bytes was ignored (" + why + "); pinging at the usual interval\n");
    } else if (v.isObject() && v["pingInterval"].isNumeric()) {
        // The object test comes first because looking up a key in an array or a text makes the
        // JSON library throw. A value outside 100 ms to one hour leaves the interval as it was.
        const double ms = v["pingInterval"].asDouble();
        if (ms >= 100 && ms <= 3600000)
            pingIntervalMs_ = int(ms);
    }
}

bool WebMonitor::HandleMessage(const std::string& message)
{
    if (message.empty())
        return true;
    if (message[0] == '0') {
        HandleOpenPacket(message);
        return true;
    }
    if (message[0] == '2') {
        // The pong repeats whatever followed the ping's digit: "2probe" is answered with "3probe".
        std::string pong = message;
        pong[0] = '3';
        socket_.Send(pong);
        return true;
    }
    if (message[0] == '1' || message.rfind("41", 0) == 0)
        return false;  // the server ended the session or the namespace
    if (message.rfind("42", 0) == 0)
        Dispatch(message);
    return true;
}

int WebMonitor::Pass()
{
    if (hooks_.enabled && !hooks_.enabled())
        return 0;
    double now = hooks_.now();
    if (!socket_.IsConnected() || !joined_) {
        if (!socket_.Connect())
            return Fail(now, socket_.LastError());
        if (!Join())
            return Fail(now, socket_.Host() + ":" + std::to_string(socket_.Port()) +
                                 " did not let the recorder join (" + joinFailure_ + ")");
        joined_ = true;
        // The failure count is not cleared by joining, only after the connection has held for 30 s
        // from here. A server that accepts and soon closes therefore still meets growing pauses.
        joinedSteady_ = hooks_.steady();
        ignored_ = 0;
        if (!joinLogged_)
            AddLog("web monitoring: joined " + socket_.Host() + ":" + std::to_string(socket_.Port()) + "\n");
        joinLogged_ = true;
    }
    if (failures_ > 0 && hooks_.steady() - joinedSteady_ >= kStableSec) {
        if (failures_ > 1)
            AddLog("web monitoring: the connection holds again after " + std::to_string(failures_) +
                   " failed attempts in a row (first: " + firstFailure_ + ")\n");
        failures_ = 0;
        joinLogged_ = capLogged_ = false;
    }
    // Every frame that arrived is handled now: a burst of small frames does
    // not delay the commands behind it.
    const double readStart = hooks_.steady();
    // Only the first read waits for data; the following ones take what is already there, so a
    // quiet connection costs one read timeout per pass.
    for (int n = 0; n < kMaxFramesPerPass; ++n) {
        std::string msg;
        bool progress = false;
        if (!socket_.ReadFrame(msg, n == 0 ? WebSocket::kReadTimeoutMs : 0, progress))
            return Fail(now, "the server sent a frame that breaks the protocol");
        if (const uint64_t dropped = socket_.TakeDroppedMessageBytes())
            AddLog("web monitoring: a server message of " + std::to_string(dropped) + " bytes (more than " +
                   std::to_string(kMaxServerMessageBytes) + ") was dropped unread\n");
        // A closed connection is no read error, so it is tested separately after the read.
        if (!socket_.IsConnected())
            return Fail(now, "the server closed the connection");
        const bool large = msg.size() >= kGiveBackAfterBytes;
        if (!HandleMessage(msg))
            return Fail(now, "the server ended the session");
        if (large) {
            // The swap releases the buffer itself, where clear() would keep its capacity; it has
            // to happen before the heap's free pages are given back.
            std::string().swap(msg);
            GiveBackFreeHeap();
        }
        // Once the program is ending the rest of a burst is left unread: no
        // command after the one that ended it starts anything.
        if (!progress || hooks_.steady() - readStart >= kMaxReadSecPerPass || (stop_ && stop_->IsSet()))
            break;
    }
    // Engine 3: the client pings at the server's interval.
    if (hooks_.steady() - lastPingSteady_ >= pingIntervalMs_ / 1000.0) {
        lastPingSteady_ = hooks_.steady();
        if (!socket_.Send("2"))
            return Fail(now, "a ping could not be sent");
    }
    // Read again because joining and reading may have taken seconds since the pass began.
    now = hooks_.now();
    if (now - lastStatus_ < kStatusIntervalSec)
        return 0;
    if (!SendStatus(now))
        return Fail(now, "the status could not be sent");
    return 0;
}

void StartWebMonitor(MRApp& app)
{
    const std::string address = GetConfig("MONITOR_SERVER_IP");
    if (address.empty())
        return;  // no service configured
    // The address is captured by value because the thread outlives this function; app is captured
    // by reference and must outlive the thread.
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
            // JSON text has to be UTF-8, so the configuration is converted before it is escaped
            // into the status.
            return AnsiToUtf8(text);
        };
        hooks.rooms = [&app, &sent](double since, double now) {
            std::vector<std::string> rooms;
            std::unordered_map<const DISPLAY*, DISPLAY::StatusSentTable> kept;
            // The shared lock is held until the documents are built, so the bed pointers stay
            // valid throughout the loop.
            auto holder = app.Beds().LockDisplaysShared();
            for (DISPLAY* bed : holder.Beds()) {
                if (!bed || bed->GetDevices().empty())
                    continue;
                auto& table = kept[bed];
                if (auto it = sent.find(bed); it != sent.end())
                    table = std::move(it->second);
                rooms.push_back(bed->StatusJson(since, now, table, app.IsOnline(), app.StartTime()));
            }
            // Only beds visited in this round were moved into kept, so the swap drops the tables
            // of removed beds and of beds without devices. The old keys are only compared, never
            // dereferenced.
            sent.swap(kept);
            return rooms;
        };
        hooks.onCommand = [&app](const std::string& event, const Json::Value& arg, RemoteLink link) {
            app.OnRemoteCommand(event, arg, link);
        };
        hooks.now = [] { return ClockNow(); };
        hooks.steady = [] { return SteadyNow(); };
        // Declared after sent, which its rooms hook refers to, and so destroyed before it.
        WebMonitor monitor(address, std::move(hooks));
        monitor.Run(app.StopSignal());
    });
}

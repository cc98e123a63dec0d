// The web-monitoring connection: socket.io (engine version 3) over a
// websocket. It joins with the recorder's code, keeps the connection alive
// with engine pings, hands every server event to the command handler and
// about once a second sends the compressed status of the beds.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/RemoteCommands.h"
#include "app/WebSocket.h"

class WaitFlag;
class MRApp;
namespace Json {
class Value;
}

// What the connection needs of the application (tests give their own).
struct WebMonitorHooks {
    // SEND_WEB is "1".
    std::function<bool()> enabled;
    std::function<std::string()> version;
    std::function<std::string()> mrCode;
    // The configuration text when it has not been sent since the last save
    // (it counts as sent from then on); nothing otherwise.
    std::function<std::optional<std::string>()> takeConf;
    // The bed documents of every bed with an active device (since = time of
    // the previous status, now = this one).
    std::function<std::vector<std::string>(double since, double now)> rooms;
    // A server event; the link says whether the server's certificate was
    // verified (TLS) or its identity is unknown (plain TCP).
    std::function<void(const std::string& event, const Json::Value& arg, RemoteLink link)> onCommand;
    // Seconds since 1970 (wall clock) and a steady clock in seconds.
    std::function<double()> now;
    std::function<double()> steady;
};

class WebMonitor {
public:
    static constexpr const char* kPath = "/socket.io/?EIO=3&transport=websocket";
    static constexpr int kPassMs = 100;
    static constexpr int kConnectFailWaitMs = 4000;
    static constexpr int kJoinFailWaitMs = 3000;
    static constexpr int kSendFailWaitMs = 5000;
    static constexpr double kStatusIntervalSec = 1.0;
    // The longest server message read: the largest command, edit_conf with
    // its configuration text (JSON escapes of its line ends included), and
    // the socket.io framing. A longer one is read past without being held
    // or parsed, and logged with its length.
    static constexpr size_t kMaxServerMessageBytes = kMaxRemoteConfigBytes + kMaxRemoteConfigBytes / 4;
    // The ping interval used when the server's open packet names none.
    static constexpr int kDefaultPingIntervalMs = 25000;

    WebMonitor(const std::string& address, WebMonitorHooks hooks);
    ~WebMonitor();

    // The thread body: passes until the stop flag is set; closes at the end.
    void Run(WaitFlag& stop);
    // One pass (without the 100 ms wait before it); returns how long to wait
    // before the next one (0: the usual pass wait).
    int Pass();

    // The status message text (before compression).
    std::string BuildStatus(const std::string& conf, bool withConf, const std::vector<std::string>& rooms) const;

    WebSocket& Socket() { return socket_; }
    bool Joined() const { return joined_; }

private:
    bool Join();
    void Dispatch(const std::string& message);
    void LogIgnoredEvent(const std::string& what);
    void Drop(double now);
    bool SendStatus(double now);

    WebSocket socket_;
    WebMonitorHooks hooks_;
    bool joined_ = false;
    bool failureLogged_ = false;  // one log line per run of failed attempts
    bool ignoredLogged_ = false;  // one log line per connection for events without a command
    double lastStatus_ = 0;
    double lastPingSteady_ = 0;
    int pingIntervalMs_ = kDefaultPingIntervalMs;
};

// The JSON array of the two texts "42[...]" carries: an event text for
// socket.io ("42" + ["name",arg...]).
std::string SocketIoEvent(const std::string& name, const std::string& jsonArg);

// Starts the web-monitoring thread of the application (recorder mode).
void StartWebMonitor(MRApp& app);

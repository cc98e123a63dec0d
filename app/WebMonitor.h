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
    // After a failed attempt (no connection, no join, a connection the
    // server closed or broke) the next one waits 1 s, doubling with each
    // failure in a row up to a minute, each wait shortened by up to a
    // quarter at random so that recorders do not come back in step. A
    // connection that holds kStableSec ends the run of failures.
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryCapMs = 60000;
    static constexpr double kStableSec = 30.0;
    // Every frame that arrived is read in one pass, up to this many or this
    // long (the status still goes out about once a second under a flood).
    static constexpr int kMaxFramesPerPass = 10000;
    static constexpr double kMaxReadSecPerPass = 0.5;
    static constexpr double kStatusIntervalSec = 1.0;
    // Once the program is ending, the frames that had come already are read
    // for at most this long: their event markers are recorded (data is not
    // lost for a signal's sake), every other command is left undone, and the
    // end goes on whatever is left.
    static constexpr double kEndReadSec = 1.0;
    // The join waits this long for the server's opening packet, and after it
    // this long for the server to open the namespace by itself.
    static constexpr double kOpenWaitSec = 3.0;
    static constexpr double kNamespaceWaitSec = 1.0;
    // The longest server message read: the largest command, edit_conf with
    // its configuration text (JSON escapes of its line ends included), and
    // the socket.io framing. A longer one is read past without being held
    // or parsed, and logged with its length.
    static constexpr size_t kMaxServerMessageBytes = kMaxRemoteConfigBytes + kMaxRemoteConfigBytes / 4;
    // The most JSON values a server message may hold (see RemoteCommands.h);
    // a message with more is dropped before it is parsed.
    static constexpr size_t kMaxServerMessageValues = kMaxRemoteDefinitionValues;
    // After a message at least this long is handled, the heap's free pages go
    // back to the system.
    static constexpr size_t kGiveBackAfterBytes = 256 * 1024;
    // The ping interval used when the server's open packet names none.
    static constexpr int kDefaultPingIntervalMs = 25000;

    WebMonitor(const std::string& address, WebMonitorHooks hooks);
    ~WebMonitor();

    // The thread body: passes until the stop flag is set; then records the
    // event markers that had come (ReadWhatCameAtTheEnd) and closes. What a
    // pass throws is logged and counts as a failed connection.
    void Run(WaitFlag& stop);
    // One pass (without the 100 ms wait before it); returns how long to wait
    // before the next one (0: the usual pass wait).
    int Pass();
    // One whole server message (an engine packet), as a pass handles it:
    // a ping is answered, an event goes to the command hook, an opening
    // packet sets the ping interval, a bad one is logged and dropped. False
    // when the server ended the session.
    bool HandleMessage(const std::string& message);
    // The wait after `failures` failed attempts in a row; jitter in [0, 1).
    static int RetryWaitMs(int failures, double jitter);

    // The status message text (before compression).
    std::string BuildStatus(const std::string& conf, bool withConf, const std::vector<std::string>& rooms) const;

    WebSocket& Socket() { return socket_; }
    bool Joined() const { return joined_; }

private:
    bool Join();
    void HandleOpenPacket(const std::string& message);
    void Dispatch(const std::string& message);
    void LogIgnoredEvent(const std::string& what, size_t bytes);
    // The end: the frames that had come, without waiting, within kEndReadSec;
    // one log line says what was recorded, left undone or left unread.
    void ReadWhatCameAtTheEnd();
    void Drop(double now);
    // Closes, logs the first failure of a run, returns the wait before the next attempt.
    int Fail(double now, const std::string& why);
    bool SendStatus(double now);

    WebSocket socket_;
    WebMonitorHooks hooks_;
    bool joined_ = false;
    WaitFlag* stop_ = nullptr;  // Run's stop flag: a pass reads no more frames once it is set
    std::string joinFailure_;   // why the last join failed
    int failures_ = 0;          // failed attempts in a row
    bool joinLogged_ = false;   // "joined" once per run of failures
    bool capLogged_ = false;    // the count once the waits reached their cap
    std::string firstFailure_;  // why the run of failures began
    double joinedSteady_ = 0;
    size_t ignored_ = 0;  // events ignored on this connection (the first is logged)
    // Once the program is ending only event markers are carried out; the
    // counts of those recorded and of the other commands left undone.
    bool ending_ = false;
    size_t endMarkers_ = 0;
    size_t endUndone_ = 0;
    uint32_t jitterState_ = 0;
    double lastStatus_ = 0;
    double lastPingSteady_ = 0;
    int pingIntervalMs_ = kDefaultPingIntervalMs;
};

// The JSON array of the two texts "42[...]" carries: an event text for
// socket.io ("42" + ["name",arg...]).
std::string SocketIoEvent(const std::string& name, const std::string& jsonArg);

// Starts the web-monitoring thread of the application (recorder mode).
void StartWebMonitor(MRApp& app);

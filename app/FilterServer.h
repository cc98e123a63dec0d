// Filters offered by a filter server: their descriptions (FILTER_INFO), the
// list of them loaded from the server's answer to GET "/", the Python
// environment in the configuration folder (a virtual environment of the
// system's python3 that sees the system's packages, with the program's own
// pymedra package copied in) and the local filter server it runs, whose
// output goes to the log.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "core/WaitFlag.h"
#include "platform/Thread.h"

namespace Json {
class Value;
}

// Kinds of inputs and outputs: the record types of their tracks.
struct FILTER_INPUT {
    uint8_t type = 0;  // 1 "wav", 2 "num", 5 "str"
    std::string name;  // the track name the filter wants
};

struct FILTER_OUTPUT {
    uint8_t type = 0;
    std::string name;
    std::string unit;
    float min = 0;  // display range of the output track
    float max = 0;
};

// One offered filter as the filter list describes it.
struct FILTER_INFO {
    std::string modname;
    std::string name;
    std::string desc;
    std::string group;
    std::string reference;
    std::string license;
    double overlap = 0;    // seconds shared by consecutive requests
    double interval = 10;  // seconds of data per request
    std::vector<FILTER_INPUT> inputs;
    std::vector<FILTER_OUTPUT> outputs;
};

// The local server's usual address.
inline constexpr const char* kLocalFilterServer = "127.0.0.1:3000";
// The application's filter server's address (FilterServer::Address of
// Filters()): where the filter list and every filter request go.
std::string FilterServerAddress();
// The port in the local server's line "pymedra: serving N filters on
// 127.0.0.1:PORT" of its output; 0 when the text holds no such whole line.
int AnnouncedServerPort(const std::string& output);
// Whether an address names the local machine ("127.0.0.1:..." or "localhost:...").
bool IsLocalFilterServer(const std::string& address);
// Module names are request paths: only [A-Za-z0-9._-], 1 to 128 characters.
bool IsValidModuleName(const std::string& modname);

// The server's output as logged: its blank lines (empty or white space
// only) left out; empty when nothing else is there.
std::string WithoutBlankLines(std::string_view output);

// Parses the JSON text of a filter list into root within the list's bounds
// (FilterServer::kMaxList...); false, with the reason in why, when refused.
bool ReadFilterJson(const std::string& text, Json::Value& root, std::string* why = nullptr);

// Parses a filter list document into records (filters whose interval is
// below their overlap are left out). False, with "Filter parsing err"
// logged, when the text is not a JSON array.
bool ParseFilterList(const std::string& text, std::vector<FILTER_INFO>& list);

class FilterServer {
public:
    // Attempts at the list are at least this far apart.
    static constexpr double kListRetrySec = 60;
    static constexpr int kListRequests = 10;
    // How long the program's own server, while alive, may take to listen.
    static constexpr int kServerListenWaitSec = 120;
    static constexpr int kListRequestPauseMs = 1000;
    // One attempt at the list that has not ended after this fails.
    static constexpr long kListRequestTimeoutMs = 15000;
    // Most filters a list may hold; the rest are left out (one log line).
    static constexpr size_t kMaxFilters = 1000;
    // The list's reply and its JSON: bytes, nesting, values in all.
    static constexpr size_t kMaxListBytes = 1u << 20;
    static constexpr int kMaxListDepth = 16;
    static constexpr size_t kMaxListValues = 200000;
    // Inputs and outputs read per filter (the rest are left out, one log
    // line per list).
    static constexpr size_t kMaxPorts = 256;
    // A filter with a longer name (module, name, group, port name, unit) or
    // text (description, license, reference) is left out (one log line per list).
    static constexpr size_t kMaxListNameBytes = 256;
    static constexpr size_t kMaxListTextBytes = 16384;

    // stop ends the retries and the output reader (the application's stop flag).
    explicit FilterServer(WaitFlag& stop);
    ~FilterServer();
    FilterServer(const FilterServer&) = delete;
    FilterServer& operator=(const FilterServer&) = delete;

    // The folder of mr.conf (tests point it elsewhere).
    std::string configFolder;
    // Where the program's own pymedra package lives (the folder holding the
    // "pymedra" folder); found beside the program when empty.
    std::string packageFolder;
    // The system interpreter the environment is made from.
    std::string systemPython = "/usr/bin/python3";

    // configFolder + "/python/bin/python3" when that file exists, else empty.
    std::string GetPythonPath() const;
    // Whether the filter list needs the Python environment made first (a
    // local server without it), and the question that says what that does.
    bool NeedsPython() const;
    std::string PythonQuestion() const;
    // Makes the virtual environment and copies the pymedra package into it.
    // True when installed; says how it went in a message box.
    bool InstallPython();
    // Copies the program's pymedra package into the environment again.
    bool UpgradePymedra();
    // Fills the list when it is empty (at most one attempt a minute).
    bool LoadFilterList();
    // The same on a thread of this server's (first making the Python
    // environment when `install`), calling `done` on that thread with the
    // result. A list still being fetched is waited for first; Shutdown (or
    // the program's stop flag) ends the fetch and joins the thread.
    void LoadFilterListInBackground(bool install, std::function<void(bool)> done);
    // Starts the local filter server once; true while it runs.
    bool StartFilterServer();
    // Ends the server and joins its output reader.
    void Shutdown();

    std::vector<FILTER_INFO> FilterList() const;
    // The first listed filter of that module name.
    bool FindFilter(const std::string& modname, FILTER_INFO& info) const;
    bool IsServerRunning() const;
    // FILTER_SERVER_IP, or, when it is empty, this server's own process on
    // the free port it announced (kLocalFilterServer before).
    std::string Address() const;

private:
    void FilterServerLogThread(int fd);
    std::string PythonFolder() const;
    std::string FiltersFolder() const;
    std::string PackageSource() const;
    bool CopyPackage(std::string& error);

    WaitFlag& stop_;
    // The port this server's own process announced (0: none running or not
    // yet listening).
    std::atomic<int> ownPort_{0};
    std::mutex loadMutex_;          // serialises LoadFilterList
    mutable std::mutex listMutex_;  // the list and its time, never held over a request
    std::vector<FILTER_INFO> filterList_;
    double filterListTime_ = 0;
    mutable std::mutex processMutex_;
    pid_t filterProcess_ = 0;
    GuardedThread filterLogThread_;
    std::mutex listThreadMutex_;
    GuardedThread listThread_;  // LoadFilterListInBackground
};

// The application's filter server (its stop flag is the application's).
FilterServer& Filters();

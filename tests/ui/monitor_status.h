#pragma once
// What the tests of the real recorder read from a web-monitoring server peer
// that prints each status it receives as a line "STATUS <json>".
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/DevicePeer.h"

namespace medra::test {

// Waits for a status message that `accept` takes.
inline bool WaitForStatus(DevicePeer& server, const std::function<bool(const Json::Value&)>& accept,
                          int timeoutMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (!server.WaitFor("STATUS ", 2000))
            continue;
        Json::Value v;
        std::istringstream in(server.Matched().substr(7));
        in >> v;
        if (accept(v))
            return true;
    }
    return false;
}

// The bed document of the named bed in a status (null: none).
inline const Json::Value* Room(const Json::Value& status, const std::string& name)
{
    for (const auto& r : status["rooms"])
        if (r["roomname"].asString() == name)
            return &r;
    return nullptr;
}

// The demonstration bed records with its device on.
inline bool DemoRecords(const Json::Value& s)
{
    const Json::Value* demo = Room(s, "Demo");
    return demo && (*demo)["recording"].asInt() == 1 && (*demo)["devs"][0]["status"].asString() == "on";
}

// The bytes of the recording files under a folder.
inline size_t RecordedBytes(const std::string& folder)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".medra") {
            std::error_code sizeError;
            const auto size = std::filesystem::file_size(e.path(), sizeError);
            n += sizeError ? 0 : size_t(size);
        }
    return n;
}

// A size line of a process's status in kB ("VmHWM": the peak resident
// size, "VmRSS": the resident size now; 0: unknown).
inline long StatusKb(const std::string& pid, const std::string& field)
{
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return 0;
}
inline long PeakKb(const std::string& pid)
{
    return StatusKb(pid, "VmHWM");
}

}  // namespace medra::test

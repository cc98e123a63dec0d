#include "platform/Wifi.h"

#include "platform/Fd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// nmcli answers at once from NetworkManager's cache; a hung one must not
// freeze the dialog.
constexpr int kNmcliTimeoutMs = 5000;
// More than any list of networks; a runaway output is cut.
constexpr size_t kMaxOutputBytes = 1 << 20;

// Runs a program (no shell) in the "C" locale and collects its standard
// output. False when it cannot start, runs too long (then it is killed) or
// does not end with status 0.
bool RunCapture(const std::vector<std::string>& argv, std::string& out, int timeoutMs)
{
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0)
        return false;
    UniqueFd readEnd(pipeFd[0]);
    UniqueFd writeEnd(pipeFd[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Untranslated output: the parser looks for "yes".
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0)
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (rc != 0)
        return false;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const int n = WaitReadable(readEnd.Get(), static_cast<int>(left));
        if (n <= 0) {
            timedOut = n == 0;
            break;
        }
        const ssize_t got = read(readEnd.Get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (out.size() < kMaxOutputBytes)
            out.append(buf, static_cast<size_t>(got));
    }
    readEnd.Reset();
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Splits one terse line at the unescaped ':' and removes the escapes.
std::vector<std::string> TerseFields(std::string_view line)
{
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

bool ParseNmcliWifiList(std::string_view text, std::string& interfaceId, std::string& ssid)
{
    std::string foundIf, foundSsid;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto f = TerseFields(line);
        if (f.size() == 3 && f[0] == "yes" && !f[1].empty()) {
            foundSsid = f[1];
            foundIf = f[2];
        }
    }
    if (foundSsid.empty())
        return false;
    interfaceId = foundIf;
    ssid = foundSsid;
    return true;
}

bool GetWifiSsid(std::string& interfaceId, std::string& ssid)
{
    std::string out;
    if (!RunCapture({"nmcli", "-t", "-f", "ACTIVE,SSID,DEVICE", "device", "wifi", "list", "--rescan", "no"}, out,
                    kNmcliTimeoutMs))
        return false;
    return ParseNmcliWifiList(out, interfaceId, ssid);
}

/*
 * Runs a helper process that plays a device for a test, and talks to it in text lines over two
 * pipes. PeerScript collects steps as JSON text, which a scripted peer gets as a file in the
 * object's temporary directory. The constructors build an argument list and hand it to Start,
 * which spawns the process and blocks until its READY line gives the endpoint. ReadLine alone
 * takes output from the pipe, and WaitFor and Finish both work on the lines it gathers. Finish
 * ends the process and fills the result, at the latest from the destructor.
 */
#include "support/DevicePeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace medra::test {

namespace {

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string h;
    h.reserve(bytes.size() * 2);
    // The unsigned loop variable matters: a plain char of 0xA5 may be negative, and its shift
    // would index before the digits. Here it gives "a5".
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

std::string Unhex(const std::string& h)
{
    std::string b;
    // Takes whole pairs only, so "a1f" yields the single byte 0xa1 and the odd digit is dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
}

std::string JsonText(const std::string& s)
{
    std::string j = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            j += '\\';
        // JSON allows no raw control characters inside a string, so they are dropped: a, tab, b
        // becomes "ab". Bytes from 0x80 up pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        j += c;
    }
    return j + "\"";
}

std::string Number(double v)
{
    // Fixed notation with six decimals: 0.2 becomes "0.200000", and anything under half a
    // microsecond becomes zero.
    char b[64];
    snprintf(b, sizeof b, "%.6f", v);
    return b;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Each value is cut to its low eight bits, so -1 gives 0xFF. Zero bytes are kept, since the string
// carries its own length.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v & 0xFF);
    return s;
}

// Like the other step builders, appends one JSON object and returns the script itself, so chained
// calls play in the order written. Hex lets any byte value travel inside JSON text.
PeerScript& PeerScript::Send(const std::string& bytes)
{
    steps_.push_back("{\"send\":\"" + Hex(bytes) + "\"}");
    return *this;
}

PeerScript& PeerScript::SendAtBaud(const std::string& bytes, unsigned baud)
{
    steps_.push_back("{\"send\":\"" + Hex(bytes) + "\",\"baud\":" + std::to_string(baud) + "}");
    return *this;
}

PeerScript& PeerScript::SendChunked(const std::string& bytes, size_t chunk, double intervalSec)
{
    steps_.push_back("{\"send\":\"" + Hex(bytes) + "\",\"chunk\":" + std::to_string(chunk) +
                     ",\"interval\":" + Number(intervalSec) + "}");
    return *this;
}

PeerScript& PeerScript::SendAtRate(const std::string& bytes, double bytesPerSec)
{
    steps_.push_back("{\"send\":\"" + Hex(bytes) + "\",\"rate\":" + Number(bytesPerSec) + "}");
    return *this;
}

PeerScript& PeerScript::Sleep(double seconds)
{
    steps_.push_back("{\"sleep\":" + Number(seconds) + "}");
    return *this;
}

PeerScript& PeerScript::Expect(const std::string& bytes, double timeoutSec)
{
    steps_.push_back("{\"expect\":\"" + Hex(bytes) + "\",\"timeout\":" + Number(timeoutSec) + "}");
    return *this;
}

PeerScript& PeerScript::WaitLine(const std::string& line, double timeoutSec)
{
    steps_.push_back("{\"wait_line\":" + JsonText(line) + ",\"timeout\":" + Number(timeoutSec) + "}");
    return *this;
}

PeerScript& PeerScript::Mark(const std::string& text)
{
    steps_.push_back("{\"mark\":" + JsonText(text) + "}");
    return *this;
}

PeerScript& PeerScript::Hangup()
{
    steps_.push_back("{\"hangup\":true}");
    return *this;
}

// The nested steps are serialised now, so later additions to the script passed in do not reach
// this step.
PeerScript& PeerScript::Repeat(int times, const PeerScript& steps)
{
    steps_.push_back("{\"repeat\":" + std::to_string(times) + ",\"steps\":" + steps.Json() + "}");
    return *this;
}

// Commas go before every step but the first; a script without steps gives "[]", still a valid
// list.
std::string PeerScript::Json() const
{
    std::string j = "[";
    for (size_t i = 0; i < steps_.size(); ++i)
        j += (i ? "," : "") + steps_[i];
    return j + "]";
}

DevicePeer::DevicePeer(PeerMode mode, const PeerScript& script, uint16_t port) : DevicePeer(mode, script, port, {}) {}

// Returning by value works although copy and move are deleted: the returned temporary is
// constructed directly in the caller's object. Keep the return a plain constructor call; a named
// local would not compile.
DevicePeer DevicePeer::Bridge(const std::string& name, uint16_t udpPort, const PeerScript& script)
{
    return DevicePeer(PeerMode::TcpServer, script, 0, {"--announce", name, "--announce-port", std::to_string(udpPort)});
}

DevicePeer::DevicePeer(PeerMode mode, const PeerScript& script, uint16_t port, std::vector<std::string> extraArgs)
{
    std::string scriptPath = dir_.file("script.json");
    WriteFile(scriptPath, script.Json());
    std::string modeText = mode == PeerMode::Pty ? "pty" : mode == PeerMode::TcpServer ? "tcp-server" : "tcp-client";
    // The -u switch stops Python from buffering its output, which it would otherwise do in blocks
    // on a pipe, leaving READY and later lines stuck in the peer.
    std::vector<std::string> argv = {MEDRA_PYTHON,
                                     "-u",
                                     std::string(MEDRA_TEST_DIR) + "/peers/device_peer.py",
                                     modeText,
                                     scriptPath,
                                     "--port",
                                     std::to_string(port)};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    Start(argv);
}

DevicePeer DevicePeer::Simulator(const std::string& program, const std::vector<std::string>& args)
{
    return DevicePeer(program, args);
}

DevicePeer::DevicePeer(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {MEDRA_PYTHON, "-u", std::string(MEDRA_TEST_DIR) + "/peers/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    Start(argv);
}

DevicePeer DevicePeer::Command(const std::vector<std::string>& argv)
{
    return DevicePeer(argv);
}

DevicePeer::DevicePeer(const std::vector<std::string>& argv)
{
    Start(argv);
}

void DevicePeer::Start(const std::vector<std::string>& argv)
{
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps the test's pipe ends out of the child. A child holding a copy of the
    // write end of its own input would never see that input close. The copies made by dup2 below
    // lose the flag and survive as descriptors 0 and 1.
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The child's ends are closed here so that its exit shows as end of file on out_; a write end
    // left open in this process would hold that back.
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start the device peer: ") + std::strerror(rc));
    }
    // A bound for a peer that cannot start, far above a slow start on a busy
    // machine (an interpreter and its modules loading beside many tests).
    if (!WaitFor("READY ", 90000)) {
        // No destructor runs for an object whose constructor throws, so the child has to be ended
        // and reaped here. It also collects the output quoted in the message.
        Finish(5000);
        std::string said;
        for (auto& l : result_.lines)
            said += l + "\n";
        throw std::runtime_error("the device peer did not get ready:\n" + said);
    }
    for (auto& l : lines_)
        if (l.rfind("READY ", 0) == 0)
            endpoint_ = l.substr(6);
}

DevicePeer::~DevicePeer()
{
    Finish(10000);
}

// Moves one line from the pipe to lines_. A line already buffered is returned before the time is
// looked at; false means time-out or end of output.
bool DevicePeer::ReadLine(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            lines_.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the remaining time decides.
        if (poll(&p, 1, int(left)) <= 0)
            continue;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            close(out_);
            out_ = -1;
            // A last line without a newline gets one, so the next round still delivers it.
            if (!pending_.empty())
                pending_ += '\n';
            continue;
        }
        pending_.append(buf, size_t(n));
    }
}

// Every line passed over counts as seen, matching or not. After READY, MARK a, DONE, a wait for
// "DONE" leaves seen_ at 3, and a later wait for "MARK a" no longer finds it.
bool DevicePeer::WaitFor(const std::string& prefix, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (; seen_ < lines_.size(); ++seen_) {
            if (lines_[seen_].rfind(prefix, 0) == 0) {
                ++seen_;
                return true;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !ReadLine(int(left)))
            return false;
    }
}

void DevicePeer::SendLine(const std::string& line)
{
    if (in_ < 0)
        return;
    std::string l = line + "\n";
    ssize_t n = write(in_, l.data(), l.size());
    (void)n;
}

PeerResult DevicePeer::Finish(int timeoutMs)
{
    // Later calls return the stored result, so the destructor does nothing more after a test's own
    // Finish.
    if (finished_)
        return result_;
    finished_ = true;
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Output is drained before the process is reaped, because a peer blocked on a full pipe could
    // not exit. Lines read here stay unseen, so a later WaitFor can still match them.
    while (out_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !ReadLine(int(left)))
            break;
    }
    if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);  // our own peer, hung past its time
            waitpid(pid_, &status, 0);
        }
        // Death by a signal is reported as a shell does: SIGKILL, signal 9, gives 137.
        result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    result_.lines = lines_;
    // "RECEIVED 0241" yields the bytes 02 and 41 hex; with several such lines the last one counts.
    for (auto& l : lines_)
        if (l.rfind("RECEIVED ", 0) == 0)
            result_.received = Unhex(l.substr(9));
    return result_;
}

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The port is
// released on return, so use it soon; 0 means that no port was found.
uint16_t FreeTcpPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

}  // namespace medra::test

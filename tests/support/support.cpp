#include "support/support.h"
#include "support/Tools.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEDRA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MEDRA_TEST_ASAN 1
#endif
#ifdef MEDRA_TEST_ASAN
// From the sanitizer runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

extern char** environ;

namespace {
// A test program started by hand (not through ctest's isolated-home.sh)
// still gets a HOME and XDG folders of its own, so no test writes into the
// user's desktop or configuration.
struct OwnHome {
    std::string dir;
    pid_t owner = getpid();
    OwnHome()
    {
        if (std::getenv("MEDRA_TEST_OWN_HOME"))
            return;
        char tmpl[] = "/tmp/medra-test-home.XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        for (const char* sub : {"/config", "/data", "/cache", "/runtime", "/Desktop"})
            mkdir((dir + sub).c_str(), 0700);
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
        setenv("MEDRA_TEST_OWN_HOME", dir.c_str(), 1);
    }
    ~OwnHome()
    {
        if (!dir.empty() && getpid() == owner) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    }
} ownHome;
}  // namespace

namespace medra::test {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "medra-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input)
{
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult r;
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        r.err = std::string("spawn failed: ") + std::strerror(rc);
        return r;
    }
    size_t written = 0;
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        int n = poll(fds, inPipe[1] >= 0 ? 3 : 2, -1);
        if (n < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                ssize_t k = read(fds[i].fd, buf, sizeof buf);
                if (k <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, size_t(k));
                }
            }
        }
        if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write(inPipe[1], input.data() + written, input.size() - written);
            if (k > 0)
                written += size_t(k);
            if (k <= 0 || written == input.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
    }
    if (inPipe[1] >= 0)
        close(inPipe[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

ProcessResult RunPython(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {MEDRA_PYTHON, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
}

bool PollUntil(const std::function<bool()>& condition, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
{
    if (const char* v = std::getenv(name))
        old_ = v;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

size_t HeapBytesInUse()
{
#ifdef MEDRA_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

std::string PseudoRandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(gen());
    return s;
}

bool HaveTool(const char* name)
{
    return RunProcess({"/bin/sh", "-c", std::string("command -v ") + name}).exitCode == 0;
}

bool ToolsRequired()
{
    const char* v = std::getenv("MEDRA_REQUIRE_TEST_TOOLS");
    return v && std::string(v) == "1";
}

}  // namespace medra::test

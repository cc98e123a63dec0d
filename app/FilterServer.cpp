/*
 * Fetches the filter list over HTTP and runs a local Python filter server as a child process.
 * LoadFilterList leads: it may have the Python environment made, starts the server, requests "/"
 * and lets ParseFilterList build the list that replaces filterList_. The child's output runs
 * through a pipe to a log thread, which stores the announced port in ownPort_; Address reads it,
 * so without a configured address requests wait for that announcement. loadMutex_ covers a whole
 * load, listMutex_ just the list, processMutex_ the child and its reader thread. Shutdown sets the
 * stop flag, then joins the list thread before the reader.
 */
#include "app/FilterServer.h"

#include "app/BoundedJson.h"
#include "app/ConfigFile.h"
#include "app/Http.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/ThreadGuard.h"
#include "platform/Fd.h"

#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// More inputs or outputs than this are logged (the filter stays).
constexpr size_t kPortsLogged = 16;
// More than this are not read: a hostile list cannot make thousands of tracks.
constexpr size_t kMaxPorts = FilterServer::kMaxPorts;
// After SIGTERM the server has this long to end before EndChild kills it.
constexpr int kServerEndWaitMs = 3000;
// Bounds how long the log thread can sit in one wait before it looks at the stop flag again.
constexpr int kServerReadWaitMs = 100;
constexpr size_t kServerReadBytes = 4095;
constexpr int kVenvTimeoutMs = 120000;

// Fixed notation with six decimals, so 3 becomes "3.000000"; snprintf cuts a longer text to the 63
// characters that fit.
std::string NumberText(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// A member's text: a string as it is, a number in "%f" notation, else empty.
std::string MemberText(const Json::Value& v)
{
    if (v.isString())
        return v.asString();
    if (v.isNumeric())
        return NumberText(v.asDouble());
    return {};
}

// The number rule of the list: a number, or a string made only of digits,
// '-' and '.', gives its value; anything else gives `otherwise`.
double NumberOr(const Json::Value& v, double otherwise)
{
    if (v.isNumeric())
        return v.asDouble();
    if (v.isString()) {
        const std::string s = v.asString();
        // An exponent or a plus sign fails this test: "2.5" gives 2.5, but "1e3" and "+5" give
        // `otherwise`.
        if (s.find_first_not_of("0123456789-.") != std::string::npos)
            return otherwise;
        // The empty string passes the character test and counts as 0, not as `otherwise`. strtod
        // stops at the first character that does not fit, so "1-2" gives 1.
        return s.empty() ? 0 : std::strtod(s.c_str(), nullptr);
    }
    return otherwise;
}

// The type codes kept in FILTER_INFO: 1 for "wav", 2 for "num", 5 for "str". 0 marks an entry to
// skip, which includes one that is not an object, so callers may read members of the port once the
// type is not 0.
uint8_t PortType(const Json::Value& port)
{
    if (!port.isObject() || !port.isMember("type"))
        return 0;
    const std::string t = MemberText(port["type"]);
    return t == "wav" ? 1 : t == "num" ? 2 : t == "str" ? 5 : 0;
}

}  // namespace

// Parses under the list's bounds on bytes, depth and number of values. On failure the reason goes
// to `why`, which ParseFilterList logs.
bool ReadFilterJson(const std::string& text, Json::Value& root, std::string* why)
{
    // A list is an array of objects with arrays of objects in them; the
    // bounds leave room for members the reader does not know.
    JsonBounds bounds;
    bounds.maxBytes = FilterServer::kMaxListBytes;
    bounds.maxDepth = FilterServer::kMaxListDepth;
    bounds.maxElements = FilterServer::kMaxListValues;
    return ParseBoundedJson(text, root, why, bounds);
}

namespace {

// Waits for a child up to ms; kills it when it is still there. Its exit status.
int EndChild(pid_t pid, int ms, bool terminate)
{
    // Without `terminate` the child is only waited for, as for the venv command, which ends by
    // itself. The wait polls every 20 ms because waitpid has no timeout of its own.
    if (terminate)
        kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // An error other than an interrupted call means there is no child left to wait for; the
        // status is then still 0.
        if (r == pid || (r < 0 && errno != EINTR))
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends. It also reaps
    // the child, which would otherwise stay as a zombie.
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

// The folder the running program lies in.
std::string ProgramFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Empty when the link cannot be read; PackageSource then leaves out the folders beside the
    // program.
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

namespace {
constexpr const char* kServingMark = " on 127.0.0.1:";
constexpr size_t kServingLineBytes = 4096;
}  // namespace

std::string FilterServer::Address() const
{
    const std::string configured = GetConfig("FILTER_SERVER_IP");
    if (!configured.empty())
        return configured;
    const int port = ownPort_.load();
    return port > 0 ? "127.0.0.1:" + std::to_string(port) : std::string(kLocalFilterServer);
}

std::string FilterServerAddress()
{
    return Filters().Address();
}

int AnnouncedServerPort(const std::string& output)
{
    // "pymedra: serving N filters on 127.0.0.1:PORT\n"
    const size_t serving = output.find("pymedra: serving ");
    const size_t mark = serving == std::string::npos ? serving : output.find(kServingMark, serving);
    if (mark == std::string::npos)
        return 0;
    const size_t from = mark + std::strlen(kServingMark);
    const size_t end = output.find_first_not_of("0123456789", from);
    // The digits must be followed directly by the newline, or a number split between two reads
    // would pass as a shorter port. At most five digits are accepted, which keeps atoi within
    // range; 70000 is then refused by the range test below.
    if (end == std::string::npos || output[end] != '\n' || end == from || end - from > 5)
        return 0;
    const int port = std::atoi(output.substr(from, end - from).c_str());
    return port > 0 && port < 65536 ? port : 0;
}

// A prefix test that needs the colon: "localhost:8010" is local, a bare "localhost" is not.
bool IsLocalFilterServer(const std::string& address)
{
    return address.rfind("127.0.0.1:", 0) == 0 || address.rfind("localhost:", 0) == 0;
}

// Lines keep their own newline, and a last line without one is kept too. For example "a\n\n \nb"
// becomes "a\nb".
std::string WithoutBlankLines(std::string_view output)
{
    std::string kept;
    while (!output.empty()) {
        const size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end == std::string_view::npos ? output.size() : end + 1);
        output.remove_prefix(line.size());
        if (line.find_first_not_of(" \t\r\n") != std::string_view::npos)
            kept += line;
    }
    return kept;
}

// Accepts 1 to 128 ASCII letters, digits, dots, underscores and hyphens. "." and ".." are refused
// by name because their characters alone would pass, and a slash never does.
bool IsValidModuleName(const std::string& modname)
{
    if (modname.empty() || modname.size() > 128 || modname == "." || modname == "..")
        return false;
    // The unsigned type keeps the argument of isalnum in its valid range, and the 0x80 test shuts
    // out letters that a locale may add.
    for (unsigned char c : modname)
        if (!(std::isalnum(c) && c < 0x80) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// Appends the usable entries of the reply to `list`. It returns false, with `list` untouched, only
// when the text does not parse within the bounds or is not an array; a bad entry is skipped alone.
// An empty array is therefore a success with no filters.
bool ParseFilterList(const std::string& text, std::vector<FILTER_INFO>& list)
{
    Json::Value root;
    std::string why;
    if (!ReadFilterJson(text, root, &why) || !root.isArray()) {
        AddLog("Filter parsing err: " + (why.empty() ? std::string("not a JSON array") : why) + " (" +
               std::to_string(text.size()) + " bytes)");
        return false;
    }
    if (root.size() > FilterServer::kMaxFilters)
        AddLog("the filter list holds " + std::to_string(root.size()) + " entries; only the first " +
               std::to_string(FilterServer::kMaxFilters) + " are read");
    size_t cutPorts = 0;   // filters whose inputs or outputs past kMaxPorts were left out
    size_t longTexts = 0;  // filters left out for a text past its bound
    for (Json::ArrayIndex i = 0; i < root.size() && i < FilterServer::kMaxFilters; ++i) {
        const Json::Value& e = root[i];
        if (!e.isObject())
            continue;
        FILTER_INFO f;
        f.modname = MemberText(e["modname"]);
        f.name = MemberText(e["name"]);
        f.group = e.isMember("group") ? MemberText(e["group"]) : std::string("ETC");
        const Json::Value& desc = e["desc"];
        // A missing description, or one that is neither text nor number, falls back to the
        // filter's name.
        f.desc = desc.isString() ? desc.asString() : desc.isNumeric() ? NumberText(desc.asDouble()) : f.name;
        f.interval = e.isMember("interval") ? NumberOr(e["interval"], 10) : 10;
        f.overlap = e.isMember("overlap") ? NumberOr(e["overlap"], 0) : 0;
        // A window may not overlap by more than its own length. Equal values pass; with the
        // defaults, an entry that gives just an overlap of 12 is left out because the interval is
        // 10. This skip is not logged.
        if (f.interval < f.overlap)
            continue;
        f.license = MemberText(e["license"]);
        f.reference = MemberText(e["reference"]);
        bool tooLong = f.desc.size() > FilterServer::kMaxListTextBytes ||
                       f.license.size() > FilterServer::kMaxListTextBytes ||
                       f.reference.size() > FilterServer::kMaxListTextBytes;
        for (const std::string* name : {&f.modname, &f.name, &f.group})
            tooLong = tooLong || name->size() > FilterServer::kMaxListNameBytes;
        const Json::Value& inputs = e["inputs"];
        if (inputs.isArray()) {
            if (inputs.size() > kPortsLogged)
                AddLog("# of inputs > 16 at " + f.modname);
            if (inputs.size() > kMaxPorts)
                ++cutPorts;
            for (const Json::Value& p : inputs) {
                const uint8_t type = PortType(p);
                // Entries of unknown type take no place: kMaxPorts counts the ports that were
                // kept, and the loop runs on without adding more.
                if (type == 0 || f.inputs.size() >= kMaxPorts)
                    continue;
                f.inputs.push_back({type, MemberText(p["name"])});
                tooLong = tooLong || f.inputs.back().name.size() > FilterServer::kMaxListNameBytes;
            }
        }
        const Json::Value& outputs = e["outputs"];
        if (outputs.isArray()) {
            if (outputs.size() > kPortsLogged)
                AddLog("# of outputs > 16 at " + f.modname);
            // A filter whose inputs were already counted above is not counted again, so cutPorts
            // is a number of filters and not of port lists.
            if (outputs.size() > kMaxPorts && inputs.size() <= kMaxPorts)
                ++cutPorts;
            for (const Json::Value& p : outputs) {
                const uint8_t type = PortType(p);
                if (type == 0 || f.outputs.size() >= kMaxPorts)
                    continue;
                FILTER_OUTPUT o;
                o.type = type;
                o.name = MemberText(p["name"]);
                o.unit = MemberText(p["unit"]);
                // Text outputs have no range. For the others, a bound that is missing or not a
                // number leaves the default of FILTER_OUTPUT.
                if (type != 5) {
                    if (p.isMember("min"))
                        o.min = static_cast<float>(NumberOr(p["min"], o.min));
                    if (p.isMember("max"))
                        o.max = static_cast<float>(NumberOr(p["max"], o.max));
                }
                tooLong = tooLong || o.name.size() > FilterServer::kMaxListNameBytes ||
                          o.unit.size() > FilterServer::kMaxListNameBytes;
                f.outputs.push_back(std::move(o));
            }
        }
        // Tested after the ports because their names and units count too. One text that is too
        // long drops the whole filter rather than being cut.
        if (tooLong) {
            ++longTexts;
            continue;
        }
        list.push_back(std::move(f));
    }
    if (cutPorts)
        AddLog("the filter list: " + std::to_string(cutPorts) + " filter(s) declare more than " +
               std::to_string(kMaxPorts) + " inputs or outputs; only the first are read");
    if (longTexts)
        AddLog("the filter list: " + std::to_string(longTexts) + " filter(s) left out for a name longer than " +
               std::to_string(FilterServer::kMaxListNameBytes) + " bytes or a text longer than " +
               std::to_string(FilterServer::kMaxListTextBytes));
    return true;
}

// ---- FilterServer ----

FilterServer::FilterServer(WaitFlag& stop) : stop_(stop) {}

FilterServer::~FilterServer()
{
    Shutdown();
}

// The Python environment lies here. An empty result means there is no configuration folder;
// InstallPython then reports an error.
std::string FilterServer::PythonFolder() const
{
    const std::string base = configFolder.empty() ? GetConfigFolder() : configFolder;
    return base.empty() ? std::string() : base + "/python";
}

std::string FilterServer::FiltersFolder() const
{
    const std::string base = configFolder.empty() ? GetConfigFolder() : configFolder;
    return base.empty() ? std::string() : base + "/filters";
}

// An empty result is how the other methods learn that there is no usable environment: NeedsPython
// asks for one, StartFilterServer gives up and InstallPython makes it.
std::string FilterServer::GetPythonPath() const
{
    const std::string folder = PythonFolder();
    if (folder.empty())
        return {};
    const std::string path = folder + "/bin/python3";
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// The first candidate that really holds pymedra/__init__.py wins, in the order of the set folder,
// the folders relative to the program and the build's own folder.
std::string FilterServer::PackageSource() const
{
    std::vector<std::string> candidates;
    if (!packageFolder.empty())
        candidates.push_back(packageFolder);
    const std::string program = ProgramFolder();
    if (!program.empty()) {
        candidates.push_back(program + "/../share/medra/filters");
        candidates.push_back(program + "/filters");
    }
#ifdef MEDRA_FILTERS_DIR
    candidates.push_back(MEDRA_FILTERS_DIR);
#endif
    std::error_code ec;
    for (const std::string& c : candidates)
        if (fs::is_regular_file(c + "/pymedra/__init__.py", ec))
            return c;
    return {};
}

// Replaces the pymedra package in the environment with the program's copy. The environment must
// exist already, since its site-packages folder is looked up and not made. `error` is set on each
// failure.
bool FilterServer::CopyPackage(std::string& error)
{
    const std::string source = PackageSource();
    if (source.empty()) {
        error = "the pymedra package is not installed with the program";
        return false;
    }
    std::error_code ec;
    std::string sitePackages;
    // The folder name carries the interpreter's version, such as lib/python3.11, so it is searched
    // for. A missing lib folder gives an empty loop and the error below.
    for (const auto& entry : fs::directory_iterator(PythonFolder() + "/lib", ec)) {
        const std::string candidate = entry.path().string() + "/site-packages";
        if (entry.path().filename().string().rfind("python", 0) == 0 && fs::is_directory(candidate, ec)) {
            sitePackages = candidate;
            break;
        }
    }
    if (sitePackages.empty()) {
        error = "the environment has no site-packages folder";
        return false;
    }
    // The version the package states of itself names its .dist-info folder.
    std::string version;
    {
        std::ifstream in(source + "/pymedra/__init__.py");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("__version__", 0) == 0) {
                // For __version__ = "1.4.2" the quotes are at 14 and 20, which gives the five
                // characters 1.4.2. A single quote makes a and b equal and is passed over.
                const size_t a = line.find('"'), b = line.rfind('"');
                if (a != std::string::npos && b > a)
                    version = line.substr(a + 1, b - a - 1);
            }
    }
    // The version becomes part of a folder name, so anything but digits and dots is replaced:
    // "1.4rc1" becomes "0".
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos)
        version = "0";
    const fs::path target = fs::path(sitePackages) / "pymedra";
    // The old package goes first, because copying over it would leave modules that the new one no
    // longer has. The old .dist-info folders go as well, or two versions of pymedra would be
    // described side by side.
    fs::remove_all(target, ec);
    for (const auto& entry : fs::directory_iterator(sitePackages, ec))
        if (entry.path().filename().string().rfind("pymedra-", 0) == 0)
            fs::remove_all(entry.path(), ec);
    fs::copy(fs::path(source) / "pymedra", target, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             ec);
    if (ec) {
        error = "the pymedra package could not be copied: " + ec.message();
        return false;
    }
    const fs::path info = fs::path(sitePackages) / ("pymedra-" + version + ".dist-info");
    fs::create_directories(info, ec);
    std::ofstream meta(info / "METADATA");
    meta << "Metadata-Version: 2.1\nName: pymedra\nVersion: " << version << "\n";
    // Closed before the test so that a failure to write out the buffered text shows in the
    // stream's state.
    meta.close();
    if (!meta) {
        error = "the package description could not be written";
        return false;
    }
    return true;
}

// Makes the environment if it has no interpreter yet, then copies the package in either case, so a
// repeated call refreshes the package. The outcome is both logged and shown in a message box.
bool FilterServer::InstallPython()
{
    const std::string target = PythonFolder();
    std::string error;
    bool ok = !target.empty();
    if (!ok)
        error = "no configuration folder";
    if (ok && GetPythonPath().empty()) {
        // A virtual environment of the system's interpreter that sees the
        // system's packages (numpy, scipy): nothing is downloaded.
        AddLog("creating the python environment " + target);
        std::vector<std::string> argv{systemPython, "-m", "venv", "--system-site-packages", "--without-pip", target};
        std::vector<char*> args;
        // The pointers refer into the strings of argv, which must not change or go away before
        // posix_spawn returns. The list ends with a null pointer.
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
        if (rc != 0) {
            ok = false;
            error = systemPython + " cannot be started: " + std::strerror(rc);
        } else {
            const int status = EndChild(pid, kVenvTimeoutMs, false);
            // A normal exit with code 0 is not enough; the interpreter must also be there. A
            // command killed at the timeout fails WIFEXITED.
            ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !GetPythonPath().empty();
            if (!ok)
                error = "the environment could not be made by " + systemPython;
        }
    }
    if (ok)
        ok = CopyPackage(error);
    if (!ok) {
        AddLog("python installation failed: " + error);
        ShowMessageBox("Python installation failed: " + error, "", MB_OK | MB_ICONERROR);
        return false;
    }
    AddLog("python installed in " + target);
    ShowMessageBox("python installed successfully!", "", MB_OK);
    return true;
}

// Only refreshes the package in an existing environment and never makes one. `error` stays empty
// when there is no interpreter, so the log line then has no reason.
bool FilterServer::UpgradePymedra()
{
    std::string error;
    if (GetPythonPath().empty() || !CopyPackage(error)) {
        AddLog("failed to upgrade pymedra" + (error.empty() ? std::string() : ": " + error));
        return false;
    }
    AddLog("pymedra upgraded");
    return true;
}

// True once a list that is not empty is held. Otherwise it may wait for the user, the server start
// and several requests, so it belongs on a thread that can block.
bool FilterServer::LoadFilterList()
{
    // One listing at a time; the list itself stays readable meanwhile (a
    // window asking for it never waits for the server).
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard lock(listMutex_);
        if (!filterList_.empty())
            return true;
        const double now = SteadyNow();
        if (filterListTime_ != 0 && filterListTime_ + kListRetrySec > now)
            return false;
        // Stored before the attempt, so a declined question or a failed start also holds back the
        // next try for kListRetrySec. A time of 0 means no attempt has been made.
        filterListTime_ = now;
    }

    if (NeedsPython()) {
        if (ShowMessageBox(PythonQuestion(), "", MB_YESNO | MB_ICONQUESTION) != IDYES || !InstallPython())
            return false;
    }
    // The program's own server listens on a port it chose itself (see
    // StartFilterServer): it is asked only once it has said which.
    const bool started = StartFilterServer();
    const bool choosesPort = GetConfig("FILTER_SERVER_IP").empty();
    if (choosesPort && !started) {
        AddLog("no filter list: the local filter server could not be started");
        return false;
    }
    const bool ownServer = started && IsLocalFilterServer(Address());
    std::string host = Address();
    std::string text;
    bool ok = false;
    const auto startWaitEnd = std::chrono::steady_clock::now() + std::chrono::seconds(kServerListenWaitSec);
    for (int attempt = 1; !ok; ++attempt) {
        // The log thread sets ownPort_ when it reads the announcement. Until then the attempt
        // passes without a request, as there is no port to ask.
        const bool awaitingPort = choosesPort && ownPort_.load() == 0;
        int statusCode = 0;
        if (!awaitingPort) {
            host = Address();
            Http http(host, "", "");
            // The program's end stops the attempts also while a server is silent.
            http.keepGoing = [this] { return !stop_.IsSet(); };
            http.timeoutMs = kListRequestTimeoutMs;
            http.maxReplyBytes = kMaxListBytes;
            ok = http.RequestString("GET", "/", {}, nullptr, 0, text, "", nullptr);
            if (ok)
                break;
            if (http.refused)
                return false;              // said by Http, once; asked again after kListRetrySec
            statusCode = http.statusCode;  // the failure was logged by Http
        }
        if (stop_.IsSet())
            return false;
        // The program's own server may take long to listen on a busy
        // machine: while it is alive and not yet answering it is asked for
        // longer (real time: the pauses between attempts are real too).
        const bool starting = ownServer && statusCode <= 0 && IsServerRunning();
        if (attempt >= kListRequests && (!starting || std::chrono::steady_clock::now() >= startWaitEnd)) {
            if (starting)
                AddLog("The filter server did not listen on " + host + " within " +
                       std::to_string(kServerListenWaitSec) + " s");
            break;
        }
        if (stop_.Wait(kListRequestPauseMs))
            return false;
    }
    if (!ok) {
        AddLog("the filter server at " + host + " did not answer with its filter list");
        return false;
    }
    std::vector<FILTER_INFO> list;
    if (!ParseFilterList(text, list))
        return false;
    // listMutex_ is taken again only to swap in the finished list, so readers see either the old
    // list or the whole new one.
    std::lock_guard lock(listMutex_);
    filterList_ = std::move(list);
    return true;
}

// An address elsewhere needs no Python here, so no question is asked for it.
bool FilterServer::NeedsPython() const
{
    return IsLocalFilterServer(Address()) && GetPythonPath().empty();
}

std::string FilterServer::PythonQuestion() const
{
    return "Filters run in Python. Make a Python environment for them in " + PythonFolder() + " from " + systemPython +
           " (nothing is downloaded), copy the pymedra package into it and start the local filter server?";
}

// Starts the server, or returns true at once when one is running. True means only that the process
// was started: it may not listen yet, and its port becomes known later through the log thread.
bool FilterServer::StartFilterServer()
{
    // Held to the end, so a server that exits at once cannot have its reader clear filterProcess_
    // before the pid and the thread are stored. Joining the old reader under the lock cannot block
    // on this mutex, because a filterProcess_ of 0 means that reader has already passed its locked
    // part.
    std::lock_guard lock(processMutex_);
    if (filterProcess_ != 0)
        return true;
    // A reader whose server ended by itself is joined before a new start.
    if (filterLogThread_.joinable())
        filterLogThread_.join();
    const std::string python = GetPythonPath();
    std::string filters = FiltersFolder();
    AddLog("filterpath : " + filters);
    std::error_code ec;
    if (filters.empty() || !fs::is_directory(filters, ec)) {
        AddLog("filter path not exists");
        // Without a filters folder the server still starts, just without that argument.
        filters.clear();
    }
    AddLog("python path : " + python);
    if (python.empty()) {
        AddLog("python not exists");
        return false;
    }

    std::vector<std::string> argv{python, "-m", "pymedra"};
    // A configured local address names the port; without one the server
    // takes a free port and says which (every recorder, of every user and
    // configuration, reaches its own server).
    const std::string configured = GetConfig("FILTER_SERVER_IP");
    if (configured.empty()) {
        argv.push_back("--port");
        argv.push_back("0");
    } else if (IsLocalFilterServer(configured) && configured != kLocalFilterServer && configured != "localhost:3000") {
        argv.push_back("--port");
        argv.push_back(configured.substr(configured.find(':') + 1));
    }
    if (!filters.empty())
        argv.push_back(filters);
    // Built for the log only; the child gets argv itself, so the quotes have no part in the start.
    std::string commandLine;
    for (size_t i = 0; i < argv.size(); ++i)
        commandLine +=
            (i ? " " : "") + (i == 0 || (i == argv.size() - 1 && !filters.empty()) ? Quoted(argv[i]) : argv[i]);
    AddLog("starting filter server : " + commandLine);

    int pipeFd[2];
    // Close-on-exec keeps both pipe ends out of other programs started meanwhile. The copies made
    // by dup2 as descriptors 1 and 2 do not have the flag and stay open in the server.
    if (pipe2(pipeFd, O_CLOEXEC) != 0) {
        AddLog("Cannot start filter server\n");
        return false;
    }
    UniqueFd readEnd(pipeFd[0]);
    UniqueFd writeEnd(pipeFd[1]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PYTHONUNBUFFERED=", 17) != 0)
            env.emplace_back(*e);
    env.emplace_back("PYTHONUNBUFFERED=1");  // its lines reach the log as they are written
    // Collected only after env is complete, since growing the vector could move the strings and
    // leave the pointers stale.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    const std::string binFolder = fs::path(python).parent_path().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);
    posix_spawn_file_actions_addchdir_np(&actions, binFolder.c_str());
    // The server starts with the signals' defaults and none blocked,
    // whatever this program's threads block or ignore: a SIGTERM at the
    // end ends it at once.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its write end: while it stays open, the reader would never see the
    // end of the pipe when the server ends.
    writeEnd.Reset();
    if (rc != 0) {
        AddLog("Cannot start filter server\n");
        return false;
    }
    filterProcess_ = pid;
    // The read end passes to the thread, which closes it when it returns.
    filterLogThread_ =
        GuardedThread("the filter server log", [this, fd = readEnd.Release()] { FilterServerLogThread(fd); });
    return true;
}

// Logs the server's output, learns its port and, whatever ends the loop, ends and reaps the
// process. It is the only place that clears filterProcess_.
void FilterServer::FilterServerLogThread(int fd)
{
    UniqueFd pipe(fd);
    AddLog("filter server started\n");
    std::string head;  // the output until the server said where it listens
    bool portKnown = false;
    char buf[kServerReadBytes + 1];
    while (!stop_.IsSet()) {
        const int ready = WaitReadable(pipe.Get(), kServerReadWaitMs);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const ssize_t got = read(pipe.Get(), buf, kServerReadBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // every writer closed: the server ended
        const std::string chunk(buf, static_cast<size_t>(got));
        // The announcement may be spread over several reads, so the text is gathered. Once 4096
        // bytes have come without it the search stops, which bounds the memory a talkative server
        // can take.
        if (!portKnown && head.size() < kServingLineBytes) {
            head += chunk;
            if (const int port = AnnouncedServerPort(head)) {
                ownPort_ = port;
                portKnown = true;
            }
        }
        if (std::string text = WithoutBlankLines(chunk); !text.empty())
            AddLog(std::move(text));
    }
    // Cleared first, so that Address stops giving out the port of a server that is going away.
    ownPort_ = 0;
    pid_t pid;
    {
        // The lock is released before EndChild, which can take three seconds or more.
        // IsServerRunning is already false by then, and a new start waits in its join until this
        // thread is done.
        std::lock_guard lock(processMutex_);
        pid = filterProcess_;
        filterProcess_ = 0;
    }
    if (pid != 0) {
        EndChild(pid, kServerEndWaitMs, true);
        AddLog("filter server ended\n");
    }
}

// Runs the load on a thread of its own, after making the environment if `install` is set; a failed
// installation skips the load. `done` is called on that thread, not on the caller's.
void FilterServer::LoadFilterListInBackground(bool install, std::function<void(bool)> done)
{
    std::lock_guard lock(listThreadMutex_);
    // The new thread waits for the previous one: the caller (a dialog) never does.
    listThread_ = GuardedThread(
        "the filter list", [this, install, done = std::move(done), previous = std::move(listThread_)]() mutable {
            if (previous.joinable())
                previous.join();
            // Stays false if the guarded work does not finish, so `done` still hears of a failure.
            bool loaded = false;
            RunGuarded("the filter list", [&] { loaded = (!install || InstallPython()) && LoadFilterList(); });
            if (done)
                RunGuarded("the filter list", [&] { done(loaded); });
        });
}

// May be called more than once, as the destructor calls it too; threads that are already joined
// are skipped.
void FilterServer::Shutdown()
{
    stop_.Set();
    {
        // The list thread goes first because it may still be starting a server, and with it a new
        // filterLogThread_ that the next step must find.
        std::lock_guard lock(listThreadMutex_);
        if (listThread_.joinable())
            listThread_.join();
    }
    GuardedThread reader;
    {
        // Only the handle is taken under the lock. The reader needs processMutex_ to clear
        // filterProcess_, so joining it while holding the mutex would leave both waiting for ever.
        std::lock_guard lock(processMutex_);
        reader = std::move(filterLogThread_);
    }
    if (reader.joinable())
        reader.join();
}

// Returns a copy, so the caller can go through it while a load replaces the list.
std::vector<FILTER_INFO> FilterServer::FilterList() const
{
    std::lock_guard lock(listMutex_);
    return filterList_;
}

// Copies the first entry with that module name; `info` is left as it was when there is none. It
// never starts a load.
bool FilterServer::FindFilter(const std::string& modname, FILTER_INFO& info) const
{
    std::lock_guard lock(listMutex_);
    for (const FILTER_INFO& f : filterList_)
        if (f.modname == modname) {
            info = f;
            return true;
        }
    return false;
}

bool FilterServer::IsServerRunning() const
{
    std::lock_guard lock(processMutex_);
    return filterProcess_ != 0;
}

// The one server object of the program, made on the first call; the language makes that first call
// safe between threads.
FilterServer& Filters()
{
    static FilterServer server(App().StopSignal());
    return server;
}

#include "app/CloudUpload.h"

#include "app/Http.h"
#include "app/MRApp.h"
#include "app/RemoteCommands.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/RecFile.h"
#include "core/ThreadGuard.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool SameFile(const std::string& a, const fs::path& b)
{
    if (a.empty())
        return false;
    if (fs::path(a).lexically_normal() == b.lexically_normal())
        return true;
    std::error_code ec;
    return fs::equivalent(fs::path(a), b, ec) && !ec;
}

// The extension is the text from the last '.' of the file's name, compared
// exactly (a file "A.MEDRA" is not a recording to send).
bool IsRecordingName(const fs::path& p)
{
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, ".medra") == 0;
}

enum class FileEnd { Next, EndPass, Stop };

std::mutex statusMutex;
std::string statusText;

void SetUploadStatus(const std::string& text)
{
    std::lock_guard lock(statusMutex);
    statusText = text;
}

// This computer: "localhost", 127.0.0.0/8 or ::1.
bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

FileEnd UploadOne(const CloudUploadHooks& hooks, const fs::path& file)
{
    const std::string path = file.string();
    for (const std::string& open : hooks.openFiles ? hooks.openFiles() : std::vector<std::string>())
        if (SameFile(open, file))
            return FileEnd::Next;  // being recorded or shown
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    // A small file is removed unsent only when it holds no record at all
    // (a header alone); a short recording is uploaded like the rest.
    if (!ec && size < kUploadMinimumBytes && ScanRecordingContent(path) == RecordingContent::NoRecord) {
        if (fs::remove(file, ec))
            AddLog(path + " removed: it holds no record");
        else
            AddLog(path + " holds no record but could not be removed: " + ec.message());
        return FileEnd::Next;
    }
    Http http(hooks.address, "", "");
    // At shut-down the request ends, also while it waits for the reply.
    http.keepGoing = [&hooks] { return !(hooks.stopping && hooks.stopping()); };
    http.maxReplyBytes = kUploadReplyBytes;
    http.logFailures = false;  // one line below says why, with the server's words
    std::string reply;
    const bool ok = http.PostFile("/upload_medra.php", {{"mrcode", hooks.mrCode}}, "medrafile", path, reply,
                                  [&http](uint64_t, uint64_t) { return http.keepGoing(); });
    if (!ok) {
        // What the server said goes in quotes: a failed request's body may
        // read like success.
        std::string why = http.statusCode > 0 && http.statusCode != 200 ? "status " + std::to_string(http.statusCode)
                          : http.lastError.empty()                      ? std::string("no answer")
                                                                        : http.lastError;
        if (!reply.empty())
            why += ", the server said \"" + LoggableRemoteText(reply) + "\"";
        AddLog(path + " upload failed: " + why);
        return FileEnd::EndPass;
    }
    if (reply != "success") {
        AddLog(path + " server error: " + reply);
        return FileEnd::EndPass;
    }
    if (!fs::remove(file, ec)) {
        AddLog(path + " removal error");
        return FileEnd::EndPass;
    }
    AddLog(path + " uploaded");
    return hooks.wait && hooks.wait(kUploadPauseMs) ? FileEnd::Stop : FileEnd::Next;
}

}  // namespace

std::string CloudUploadStatus()
{
    std::lock_guard lock(statusMutex);
    return statusText;
}

int UploadPassWaitMs(uint32_t draw)
{
    if (const char* env = std::getenv(kUploadWaitEnv); env && *env) {
        const unsigned long ms = std::strtoul(env, nullptr, 10);
        return int(ms < kUploadPassSpreadMs ? ms : kUploadPassSpreadMs - 1);
    }
    return int(draw % kUploadPassSpreadMs);
}

UploadPassEnd CloudUploadPass(const CloudUploadHooks& hooks)
{
    if (!hooks.config || hooks.config("CLOUD_UPLOAD") != "1")
        return UploadPassEnd::Complete;
    if (hooks.address.empty())
        return UploadPassEnd::Complete;  // no cloud service configured
    // Recordings leave this computer only over TLS with a verified server;
    // plain HTTP is for a service on this computer.
    const ServerAddress server = ParseServerAddress(hooks.address, "https://", "http://", 80);
    if (!server.tls && !IsLoopbackHost(server.host)) {
        const std::string why =
            "Upload refused: " + hooks.address + " is reached over plain HTTP; the upload needs https:// (or port 443)";
        AddLog("cloud upload: " + why);
        SetUploadStatus(why);
        return UploadPassEnd::Failed;
    }
    SetUploadStatus(std::string());
    const std::string folder = hooks.config("SAVEDIR");
    if (folder.empty())
        return UploadPassEnd::Complete;
    // A folder that is missing or cannot be walked ends the pass quietly;
    // the next pass tries again.
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (hooks.stopping && hooks.stopping())
            return UploadPassEnd::Stopped;
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || !IsRecordingName(it->path()))
            continue;
        switch (UploadOne(hooks, it->path())) {
        case FileEnd::Next: break;
        case FileEnd::EndPass: return UploadPassEnd::Failed;
        case FileEnd::Stop: return UploadPassEnd::Stopped;
        }
    }
    return UploadPassEnd::Complete;
}

void CloudUploadThread(const CloudUploadHooks& hooks)
{
    for (;;) {
        const int ms = UploadPassWaitMs(hooks.random ? hooks.random() : 0);
        if (ms > 0 ? hooks.wait(ms) : hooks.stopping())
            return;
        UploadPassEnd end = UploadPassEnd::Failed;
        // A pass that fails unexpectedly ends; the next one tries again.
        RunGuarded("cloud upload: the pass", [&] { end = CloudUploadPass(hooks); });
        if (end == UploadPassEnd::Stopped)
            return;
    }
}

CloudUploadHooks AppCloudUploadHooks(MRApp& app)
{
    CloudUploadHooks hooks;
    hooks.wait = [&app](int ms) { return app.StopSignal().Wait(ms); };
    hooks.stopping = [&app] { return app.StopSignal().IsSet(); };
    hooks.config = [](const std::string& key) { return GetConfig(key); };
    hooks.openFiles = [&app] {
        std::vector<std::string> paths;
        auto holder = app.Beds().LockDisplaysShared();
        for (DISPLAY* bed : holder.Beds())
            paths.push_back(bed->GetFilePath());
        return paths;
    };
    hooks.random = [&app] { return app.GetRandom(); };
    hooks.address = GetConfig("UPLOAD_SERVER_IP");
    hooks.mrCode = app.GetMrCode();
    return hooks;
}

void StartCloudUpload(MRApp& app)
{
    app.StartServiceThread(MRApp::ServiceThread::Upload,
                           [hooks = AppCloudUploadHooks(app)] { CloudUploadThread(hooks); });
}

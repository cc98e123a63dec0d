#include "app/ShellIntegration.h"

#include "app/AppPlatform.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "platform/Thread.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string WithoutChar(std::string text, char c)
{
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

// Writes the file when its content differs; true when it was written.
bool WriteWhenChanged(const std::string& path, const std::string& text, bool& failed)
{
    bool opened = false;
    if (ReadFileToString(path, &opened) == text && opened)
        return false;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    AtomicFile file(path, 0644);
    std::string reason;
    if (!(file.Open(reason) && file.Write(text.data(), text.size(), reason) && file.Commit(reason))) {
        AddLog("file type registration: " + reason);
        failed = true;
        return false;
    }
    return true;
}

}  // namespace

std::string DesktopExecValue(const std::string& programPath)
{
    // Inside a quoted argument '"', '`', '$' and '\' take a backslash; the
    // key's value then doubles every backslash, and '%' is written "%%".
    std::string quoted = "\"";
    for (unsigned char c : programPath) {
        if (c < 0x20 || c == 0x7F)
            return std::string();
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";
        if (c == '%')
            quoted += '%';
        quoted += char(c);
    }
    return quoted + "\" %f";
}

std::string DesktopEntryText(const std::string& extension, const std::string& programPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Medra\n"
           "Comment=Records and shows physiological signals\n"
           "Exec=" +
           DesktopExecValue(programPath) +
           "\n"
           "Terminal=false\n"
           // The entry only registers the file type: no menu lists it.
           "NoDisplay=true\n"
           "Categories=Science;MedicalSoftware;\n"
           "MimeType=application/x-" +
           extension + ";\n";
}

std::string MimeTypeText(const std::string& extension)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-" +
           extension +
           "\">\n"
           "    <comment>Medra recording</comment>\n"
           "    <glob pattern=\"*." +
           extension +
           "\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

bool RegisterFileType(const std::string& extensionIn, const std::string& programIdIn, const std::string& programPath)
{
    const std::string extension = WithoutChar(WithoutChar(extensionIn, ' '), '.');
    const std::string programId = WithoutChar(programIdIn, ' ');
    if (extension.empty() || programId.empty())
        return false;
    // The names become file names and XML text: only plain characters.
    const auto plain = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    };
    if (!plain(extension) || !plain(programId) || DesktopExecValue(programPath).empty())
        return false;
    const std::string data = DataHomeFolder();
    if (data.empty())
        return false;
    bool failed = false;
    const bool desktopChanged = WriteWhenChanged(data + "/applications/" + programId + ".desktop",
                                                 DesktopEntryText(extension, programPath), failed);
    const bool mimeChanged =
        WriteWhenChanged(data + "/mime/packages/" + programId + ".xml", MimeTypeText(extension), failed);
    // The desktop's caches are rebuilt by their own tools where installed.
    if (mimeChanged && !FindOnPath("update-mime-database").empty())
        SpawnDetached({"update-mime-database", data + "/mime"});
    if (desktopChanged && !FindOnPath("update-desktop-database").empty())
        SpawnDetached({"update-desktop-database", data + "/applications"});
    return !failed;
}

std::string FindOnPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* env = std::getenv("PATH");
    for (const std::string& dir : SplitString(env ? env : "/usr/local/bin:/usr/bin:/bin", ':')) {
        if (dir.empty())
            continue;
        const std::string path = dir + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

bool SpawnDetached(const std::vector<std::string>& argv, int* pidOut, const std::vector<std::string>* env, int handDown)
{
    const std::string path = argv.empty() ? std::string() : FindOnPath(argv[0]);
    int pid = 0;
    if (path.empty() || !SpawnInSession(path, argv, &pid, env, handDown))
        return false;
    if (pidOut)
        *pidOut = pid;
    else
        GuardedThread("waiting for a started program", [pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

// Entry point of the recorder and viewer program.
#include "app/CommandLine.h"
#include "app/MRApp.h"
#include "app/qt/CMRApp.h"
#include "core/BlockJoin.h"
#include "core/StrUtil.h"
#include "platform/Allocator.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "formats/Formats.h"
#include "formats/qt/ExportDialogs.h"
#include "ui/CMRWnd.h"
#include "ui/QtPrompts.h"
#include "ui/dialogs/DlgDownload.h"

namespace {

constexpr const char* kNoDisplay =
    "Medra: no display to show the window on (DISPLAY or WAYLAND_DISPLAY is not set or cannot be reached)\n";

bool EnvSet(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// Whether the window system Qt is going to use has a display named: the
// "-platform" argument or QT_QPA_PLATFORM ("a;b" tries a, then b), else the
// X11 or Wayland display of the session. Platforms without a display
// (offscreen, vnc, ...) always have one.
bool DisplayNamed(int argc, char** argv)
{
    std::string platforms;
    if (const char* env = std::getenv("QT_QPA_PLATFORM"))
        platforms = env;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-platform"))
            platforms = argv[i + 1];
    if (platforms.empty())
        return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
    for (std::string name : SplitString(platforms, ';')) {
        name = name.substr(0, name.find(':'));  // "xcb:option=..."
        if (name == "xcb") {
            if (EnvSet("DISPLAY"))
                return true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (EnvSet("WAYLAND_DISPLAY"))
                return true;
        } else if (!name.empty()) {
            return true;
        }
    }
    return false;
}

// While the application object connects to the display, Qt's messages are
// held back: a display that cannot be reached ends the program with one line
// and exit code 1 instead of Qt's abort; otherwise they are printed as usual.
std::vector<std::string> heldMessages;

void HoldStartMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplay, stderr);
        _exit(1);
    }
    heldMessages.push_back(text.toStdString());
}

}  // namespace

int main(int argc, char** argv)
{
    TuneAllocator();
    SetJoinDeviceBlocks(true);
    // A lone version switch and the help switch end the program at once,
    // before any window system is needed.
    const CommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), PathExists);
    if (cl.mode == StartMode::Version) {
        std::printf("Medra %s\n", MEDRA_VERSION);
        return 0;
    }
    if (cl.mode == StartMode::Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (!DisplayNamed(argc, argv)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartMessages);
    CMRApp app(argc, argv);
    qInstallMessageHandler(previous);
    for (const std::string& m : heldMessages)
        std::fprintf(stderr, "%s\n", m.c_str());
    heldMessages.clear();
    // Questions and file dialogs are real from here on, and what the beds
    // tell the window is queued for it, before any file named on the command
    // line starts loading (its errors would be lost otherwise).
    InstallQtPrompts();
    InstallMainWindowHooks();
    CMRApp::SetMainWindowFactory(&CreateMainWindow);
    CMRApp::SetFrameCheck(&MainWindowWantsFrame);
    // The readers and writers of foreign files, and their option dialogs,
    // before any file named on the command line is opened.
    RegisterBuiltinFormats();
    InstallFormatDialogs();
    // "/u" and the remote update show their download and refusals.
    App().updateHooks = DialogUpdateHooks();
    if (!app.InitInstance())
        return app.ExitInstance();
    // A signal or restart during start-up ends the program before its loop.
    const int rc = app.Ending() ? 0 : app.exec();
    const int exitRc = app.ExitInstance();
    return rc != 0 ? rc : exitRc;
}

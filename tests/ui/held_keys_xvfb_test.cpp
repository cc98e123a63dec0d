// The real recorder under a virtual X server without a window manager, with
// key auto-repeat on as users have it and the machine busy: a key held for
// 1.5 s acts once (Enter shows one event dialog, keypad 1 adds one preset
// event, Backspace deletes one event), an Enter another program sends
// (XSendEvent) opens the dialog and the note then typed is the one saved,
// and Escape reaches the modal dialog on top of another one that was given
// the keyboard from outside.
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ui/CommandIds.h"
#include "ui_support.h"
#include "x_program.h"

namespace fs = std::filesystem;

namespace {

using medra::test::DialogShows;
using medra::test::FirstLine;
using medra::test::HasRecording;
using medra::test::Layout;
using medra::test::XProgram;

// Busy loops beside the test, ended by their process ids.
class Burners {
public:
    explicit Burners(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~Burners()
    {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Burners(const Burners&) = delete;
    Burners& operator=(const Burners&) = delete;

private:
    std::vector<pid_t> pids_;
};

// Holds a key down for 1.5 s (the X server repeats it meanwhile), then lets
// it go. The hold is the action under test, not a wait for the program.
void Hold(const XProgram& program, const std::string& key)
{
    program.X({"xdotool", "keydown", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    program.X({"xdotool", "keyup", key});
}

// The events of the bed once the program has handled every key sent so far:
// the devices pane, then the events pane again (keys are handled in order,
// so the pane's count is the one after the keys before them).
int EventsAfterKeys(const XProgram& program)
{
    program.X({"xdotool", "key", "ctrl+d"});
    if (!program.WaitFor([](const Layout& l) { return l.First("events").empty(); }))
        return -1;
    program.X({"xdotool", "key", "ctrl+e"});
    std::vector<std::string> events;
    if (!program.WaitFor([&](const Layout& l) {
            events = l.First("events");
            return !events.empty();
        }))
        return -1;
    return Layout::Int(events, 1);
}

// Enter shows the event dialog, the note typed in it is saved by Enter.
bool AddNote(const XProgram& program, const std::string& note, const std::vector<std::string>& enter)
{
    program.X(enter);
    if (!DialogShows(program, "Event"))
        return false;
    program.X({"xdotool", "type", "--delay", "30", note});
    program.X({"xdotool", "key", "Return"});
    return DialogShows(program, "Event", false);
}

// The demonstration bed's configuration with `extraConfig` in front, and
// the folder "run" for the program's files.
void StartDemo(medra::test::TempDir& dir, const std::string& extraConfig)
{
    ASSERT_TRUE(fs::exists(medra::test::kMedraProgram));
    fs::create_directories(dir.file("run"));
    medra::test::UseHomeIn(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("rec")));
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    medra::test::WriteFile(conf, extraConfig + medra::test::ReadFile(conf));
}

constexpr int kBurners = 4;

// Sends a key's press and release to a window with XSendEvent, as remote
// control and automation programs do (xdotool would type it through the X
// server instead when the window has the keyboard):
//   python3 -c SCRIPT WINDOW KEYSYM
const char* const kSendKeyScript = R"PY(
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class XKeyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("x_root", ctypes.c_int), ("y_root", ctypes.c_int), ("state", ctypes.c_uint),
                ("keycode", ctypes.c_uint), ("same_screen", ctypes.c_int), ("pad", ctypes.c_long * 16)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
window = int(sys.argv[1])
code = x.XKeysymToKeycode(d, x.XStringToKeysym(sys.argv[2].encode()))
for kind, mask in ((2, 1), (3, 2)):  # KeyPress/KeyPressMask, KeyRelease/KeyReleaseMask
    e = XKeyEvent(type=kind, display=d, window=window, root=x.XDefaultRootWindow(d), x=1, y=1, x_root=1, y_root=1,
                  keycode=code, same_screen=1)
    x.XSendEvent(d, window, 1, mask, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
)PY";

}  // namespace

TEST(HeldKeysUnderX, AHeldOrSentKeyActsOnce)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb") && medra::test::HaveTool("xdotool"),
                     "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(medra::test::kEventHarness));
    medra::test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(StartDemo(dir, "EVT_TEXT_1=Held preset\n"));
    XProgram program(dir.file("run"));
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    ASSERT_TRUE(medra::test::PollUntil(
        [&] {
            return FirstLine(program.X({"xdotool", "getwindowfocus"}).out) == program.Window();
        },
        60000))
        << program.Log();
    // Enter adds a marker only while the bed records.
    ASSERT_TRUE(medra::test::PollUntil([&] { return HasRecording(dir.file("rec")); }, 60000)) << program.Log();
    Burners busy(kBurners);

    // Enter held: one event dialog, which stays for the note.
    Hold(program, "Return");
    ASSERT_TRUE(DialogShows(program, "Event")) << program.Log();
    program.X({"xdotool", "type", "--delay", "30", "held enter"});
    program.X({"xdotool", "key", "Return"});
    ASSERT_TRUE(DialogShows(program, "Event", false)) << program.Log();
    EXPECT_EQ(EventsAfterKeys(program), 1) << program.Log();

    // Keypad 1 held: one preset event.
    Hold(program, "KP_1");
    EXPECT_EQ(EventsAfterKeys(program), 2) << program.Log();

    // An Enter sent by another program to the window shows the dialog; the
    // note typed then is saved, and nothing else.
    ASSERT_TRUE(AddNote(program, "sent note", {"/usr/bin/python3", "-c", kSendKeyScript, program.Window(), "Return"}))
        << program.Log();
    EXPECT_EQ(EventsAfterKeys(program), 3) << program.Log();
    for (const char* note : {"four", "five"})
        ASSERT_TRUE(AddNote(program, note, {"xdotool", "key", "Return"})) << program.Log();
    ASSERT_EQ(EventsAfterKeys(program), 5) << program.Log();

    // Backspace held with five events: the newest one goes.
    Hold(program, "BackSpace");
    EXPECT_EQ(EventsAfterKeys(program), 4) << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();

    const std::vector<std::string> events = medra::test::RecordedEvents(dir.file("rec"));
    const std::vector<std::string> expected{"held enter", "Held preset", "sent note", "four"};
    EXPECT_EQ(events, expected);
}

TEST(HeldKeysUnderX, EscapeReachesTheNestedDialogOnTop)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb") && medra::test::HaveTool("xdotool"),
                     "Xvfb or xdotool missing (tools/install-deps.sh)");
    medra::test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(StartDemo(dir, ""));
    XProgram program(dir.file("run"));
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    Burners busy(kBurners);

    // Settings from its tool button (or the "»" menu), then its bridge set-up
    // dialog from its "MC" button.
    std::vector<std::string> tool;
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
        tool = l.First("tool", {std::to_string(ID_SETTINGS)});
        return !tool.empty();
    })) << program.Log();
    ASSERT_EQ(tool.back(), "shown") << program.Log();
    const auto w = program.Now().First("window");
    program.Click(Layout::Int(w, 1) + (Layout::Int(tool, 2) + Layout::Int(tool, 4)) / 2,
                  Layout::Int(w, 2) + (Layout::Int(tool, 3) + Layout::Int(tool, 5)) / 2);
    ASSERT_TRUE(DialogShows(program, " Settings")) << program.Log();
    std::vector<std::string> mc;
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
        mc = l.First("button", {" Settings", "MC"});
        return !mc.empty();
    })) << program.Log();
    program.Click(Layout::Int(mc, 3) + Layout::Int(mc, 5) / 2, Layout::Int(mc, 4) + Layout::Int(mc, 6) / 2);
    ASSERT_TRUE(DialogShows(program, "Setting MedraConnect")) << program.Log();

    // The keyboard given to Settings from outside: Escape still closes the
    // dialog on top, then Settings.
    const std::string settings =
        FirstLine(program.X({"xdotool", "search", "--onlyvisible", "--name", "^ Settings$"}).out);
    ASSERT_FALSE(settings.empty());
    program.X({"xdotool", "windowfocus", "--sync", settings});
    program.X({"xdotool", "key", "Escape"});
    ASSERT_TRUE(DialogShows(program, "Setting MedraConnect", false)) << program.Log();
    EXPECT_FALSE(program.Now().First("dialog", {" Settings"}).empty()) << program.Log();
    program.X({"xdotool", "key", "Escape"});
    EXPECT_TRUE(DialogShows(program, " Settings", false)) << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

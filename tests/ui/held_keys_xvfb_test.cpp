// The real recorder under a virtual X server, with key auto-repeat on as
// users have it and the machine busy. Without a window manager: a key held
// for 1.5 s acts once (Enter shows one event dialog, keypad 1 adds one
// preset event, Backspace deletes one event), an Enter another program
// sends (XSendEvent) opens the dialog and the note then typed is the one
// saved, and Escape reaches the modal dialog on top of another one that was
// given the keyboard from outside (that dialog's password field stays out
// of the layout file). With and without one: notes typed at 25
// ms a key are all saved, and keys act as before afterwards; keypad "+"
// and Enter held open one event dialog that takes none of their repeats,
// and so does every dialog a key opens; keys held in a file dialog go on
// into its name field while the field's completion list shows.
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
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

// Busy loops beside the test (shell commands run until the test ends them
// by their process ids).
class Burners {
public:
    explicit Burners(int count, const std::string& command = "while :; do :; done")
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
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

// A loop that writes 4 MB to a file of the folder and waits for the disk
// (fsync) again and again, for at most five minutes.
std::string FsyncLoop(const std::string& folder)
{
    return "end=$(($(date +%s) + 300)); while [ \"$(date +%s)\" -lt \"$end\" ]; do dd if=/dev/zero of='" + folder +
           "/fsync.'$$ bs=1M count=4 conv=fsync 2>/dev/null; done; rm -f '" + folder + "/fsync.'$$";
}

// Holds a key down for 1.5 s (the X server repeats it meanwhile), then lets
// it go. The hold is the action under test, not a wait for the program.
void Hold(const XProgram& program, const std::string& key, int ms = 1500)
{
    program.X({"xdotool", "keydown", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    program.X({"xdotool", "keyup", key});
}

// Waits until the program has handled every key sent so far: it counts the
// marker key XF86Tools (ui/LayoutDump.h) once all keys before it are
// handled; it is sent again every 2 s until it is counted.
bool KeysHandled(const XProgram& program)
{
    const int before = Layout::Int(program.Now().First("sync"), 1);
    for (int tries = 0; tries < 30; ++tries) {
        program.X({"xdotool", "key", "XF86Tools"});
        if (program.WaitFor([before](const Layout& l) { return Layout::Int(l.First("sync"), 1) > before; }, 2000))
            return true;
    }
    return false;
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

// Waits until the window shows and has the keyboard, and the bed records
// (Enter adds a marker only while it records).
void WaitUntilRecording(XProgram& program, const medra::test::TempDir& dir)
{
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    ASSERT_TRUE(medra::test::PollUntil(
        [&] {
            return FirstLine(program.X({"xdotool", "getwindowfocus"}).out) == program.Window();
        },
        60000))
        << program.Log();
    ASSERT_TRUE(medra::test::PollUntil([&] { return HasRecording(dir.file("rec")); }, 60000)) << program.Log();
}

constexpr int kBurners = 4;

// Clicks the tool button of the command (shown in the tool strip).
void ClickTool(const XProgram& program, uint64_t command)
{
    std::vector<std::string> tool;
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
        tool = l.First("tool", {std::to_string(command)});
        return !tool.empty();
    })) << program.Log();
    ASSERT_EQ(tool.back(), "shown") << program.Log();
    const auto w = program.Now().First("window");
    program.Click(Layout::Int(w, 1) + (Layout::Int(tool, 2) + Layout::Int(tool, 4)) / 2,
                  Layout::Int(w, 2) + (Layout::Int(tool, 3) + Layout::Int(tool, 5)) / 2);
}

// Sends a key's press and release to a window with XSendEvent, as remote
// control and automation programs do (xdotool would type it through the X
// server instead when the window has the keyboard):
//   python3 -c SCRIPT WINDOW KEYSYM [press]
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
kinds = ((2, 1), (3, 2))  # KeyPress/KeyPressMask, KeyRelease/KeyReleaseMask
if sys.argv[3:] == ["press"]:  # the press alone, its release never comes
    kinds = kinds[:1]
for kind, mask in kinds:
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
    ASSERT_NO_FATAL_FAILURE(WaitUntilRecording(program, dir));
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
    ASSERT_NO_FATAL_FAILURE(ClickTool(program, ID_SETTINGS));
    ASSERT_TRUE(DialogShows(program, " Settings")) << program.Log();
    std::vector<std::string> mc;
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
        mc = l.First("button", {" Settings", "MC"});
        return !mc.empty();
    })) << program.Log();
    program.Click(Layout::Int(mc, 3) + Layout::Int(mc, 5) / 2, Layout::Int(mc, 4) + Layout::Int(mc, 6) / 2);
    ASSERT_TRUE(DialogShows(program, "Setting MedraConnect")) << program.Log();

    // Its password field stays out of the layout file, its other fields are
    // there.
    ASSERT_TRUE(program.WaitFor([](const Layout& l) {
        return !l.First("line", {"Setting MedraConnect", "ssid"}).empty();
    })) << program.Log();
    EXPECT_TRUE(program.Now().First("line", {"Setting MedraConnect", "password"}).empty()) << program.Log();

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

namespace {

// The busy loops beside the typing tests: a couple by default (the CI
// machine is busy itself), more with MEDRA_TEST_BUSY_LOOPS=N (at most 32).
int BusyLoops()
{
    const char* n = std::getenv("MEDRA_TEST_BUSY_LOOPS");
    return n && *n ? std::clamp(std::atoi(n), 0, 32) : 2;
}

// xdotool's arguments that type `keys` (key names) at 25 ms a key, as a
// bar-code wedge or a keyboard macro does.
void AddFastKeys(std::vector<std::string>& argv, const std::vector<std::string>& keys)
{
    argv.insert(argv.end(), {"key", "--delay", "25"});
    argv.insert(argv.end(), keys.begin(), keys.end());
}

// The key names that type a text of letters, digits and blanks.
std::vector<std::string> KeysOf(const std::string& text)
{
    std::vector<std::string> keys;
    for (const char c : text)
        keys.push_back(c == ' ' ? std::string("space") : std::string(1, c));
    return keys;
}

// The tools of the typing tests; openbox and xprop with a window manager.
const char* const kTypingTools = "Xvfb, xdotool, openbox or xprop missing (tools/install-deps.sh)";
bool HaveTypingTools(bool windowManager)
{
    return medra::test::HaveTool("Xvfb") && medra::test::HaveTool("xdotool") &&
           (!windowManager || (medra::test::HaveTool("openbox") && medra::test::HaveTool("xprop")));
}

// The demonstration bed recording under X (with openbox as asked), its
// window up with the keyboard.
void StartRecorder(medra::test::TempDir& dir, const std::string& extraConfig, bool windowManager,
                   std::unique_ptr<XProgram>& program)
{
    ASSERT_TRUE(fs::exists(medra::test::kEventHarness));
    ASSERT_NO_FATAL_FAILURE(StartDemo(dir, extraConfig));
    program = std::make_unique<XProgram>(dir.file("run"), std::vector<std::string>{}, "", windowManager);
    ASSERT_NO_FATAL_FAILURE(WaitUntilRecording(*program, dir));
}

// The typing tests' recorder under X, with openbox as the parameter says:
// Start brings it up recording, its window with the keyboard.
class RecorderUnderX : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { MEDRA_NEED_TOOLS(HaveTypingTools(GetParam()), kTypingTools); }
    void Start(const std::string& extraConfig = "") { StartRecorder(dir, extraConfig, GetParam(), recorder); }

    medra::test::TempDir dir;
    std::unique_ptr<XProgram> recorder;
};

// The parameter in the tests' names.
std::string WindowManagerName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? std::string("Openbox") : std::string("NoWindowManager");
}

// The events pane counts `n` events and no event dialog is open.
bool EventsSaved(const XProgram& program, int n)
{
    return program.WaitFor([n](const Layout& l) {
        const auto events = l.First("events");
        return !events.empty() && Layout::Int(events, 1) == n && l.First("dialog", {"Event"}).empty();
    });
}

}  // namespace

// Notes typed at the pace of a bar-code wedge on a busy machine, with and
// without a window manager: each Enter opens the event dialog, the keys
// typed while it opens are its note, the Enter after them saves it and the
// keyboard comes back to the window at once. Then a note at human pace,
// Enter, an Enter another program sent without its release, after which
// typed notes are still saved, and a keypad preset.
class FastNotesUnderX : public RecorderUnderX {};

TEST_P(FastNotesUnderX, EveryNoteTypedIsSaved)
{
    ASSERT_NO_FATAL_FAILURE(Start("EVT_TEXT_2=Preset two\n"));
    XProgram& program = *recorder;
    Burners busy(BusyLoops()), writers(2, FsyncLoop(dir.file("run")));

    // Eight notes at 25 ms a key, 0.3 s apart, in one run of xdotool.
    std::vector<std::string> expected;
    std::vector<std::string> fast{"xdotool"};
    for (int n = 1; n <= 8; ++n) {
        expected.push_back("note " + std::to_string(n));
        std::vector<std::string> keys{"Return"};
        for (const std::string& k : KeysOf(expected.back()))
            keys.push_back(k);
        keys.push_back("Return");
        AddFastKeys(fast, keys);
        fast.insert(fast.end(), {"sleep", "0.3"});
    }
    program.X(fast);
    // One at a human pace: each key held 90 ms, 150 ms between keys.
    std::vector<std::string> human{"xdotool"};
    for (const std::string& k : {std::string("Return"), std::string("h"), std::string("u"), std::string("m"),
                                 std::string("a"), std::string("n"), std::string("Return")})
        human.insert(human.end(), {"keydown", k, "sleep", "0.09", "keyup", k, "sleep", "0.15"});
    program.X(human);
    expected.push_back("human");
    ASSERT_TRUE(EventsSaved(program, 9)) << program.Log();

    // Enter still acts.
    ASSERT_TRUE(AddNote(program, "after", {"xdotool", "key", "Return"})) << program.Log();
    ASSERT_TRUE(EventsSaved(program, 10)) << program.Log();
    expected.push_back("after");

    // An Enter sent by another program without its release opens the
    // dialog; the note typed then and the next one are both saved. (Not
    // right after a keypad digit: an Enter within 0.5 s of one takes the
    // typed digits as the patient id.)
    program.X({"/usr/bin/python3", "-c", kSendKeyScript, program.Window(), "Return", "press"});
    ASSERT_TRUE(DialogShows(program, "Event")) << program.Log();
    std::vector<std::string> sent{"xdotool"};
    std::vector<std::string> keys = KeysOf("sent one");
    keys.push_back("Return");
    AddFastKeys(sent, keys);
    sent.insert(sent.end(), {"sleep", "0.3"});
    keys = KeysOf("sent two");
    keys.insert(keys.begin(), "Return");
    keys.push_back("Return");
    AddFastKeys(sent, keys);
    program.X(sent);
    ASSERT_TRUE(EventsSaved(program, 12)) << program.Log();
    expected.insert(expected.end(), {"sent one", "sent two"});

    // The keypad's presets still act.
    program.X({"xdotool", "key", "KP_2"});
    ASSERT_TRUE(EventsSaved(program, 13)) << program.Log();
    expected.push_back("Preset two");
    EXPECT_EQ(program.Stop(), 0) << program.Log();

    EXPECT_EQ(medra::test::RecordedEvents(dir.file("rec")), expected);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, FastNotesUnderX, ::testing::Values(false, true), WindowManagerName);

// Six notes dumped in one burst (a bar-code scanner emptying its store, a
// text expander): no pause between the keys, none between the notes, on a
// busy machine, with and without a window manager. Each Enter opens the
// event dialog, the keys after it are its note up to the next Enter, and
// no note's letters become the patient id.
class BurstNotesUnderX : public RecorderUnderX {};

TEST_P(BurstNotesUnderX, EveryNoteOfABurstIsSavedAndThePatientIdStays)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    XProgram& program = *recorder;
    std::vector<std::string> patient;
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
        patient = l.First("patient");
        return !patient.empty();
    })) << program.Log();
    Burners busy(BusyLoops()), writers(2, FsyncLoop(dir.file("run")));

    // Scans of letters and digits, as a patient id would be.
    const std::vector<std::string> expected{"Z3DQPP89XM8U", "scan 2 K7", "W4 R9Q2", "scan 4", "7Y3XK", "last 6 AB"};
    std::vector<std::string> burst{"xdotool", "key", "--delay", "0"};
    for (const std::string& note : expected) {
        burst.push_back("Return");
        for (const std::string& k : KeysOf(note))
            burst.push_back(k);
        burst.push_back("Return");
    }
    program.X(burst);
    ASSERT_TRUE(EventsSaved(program, int(expected.size()))) << program.Log();
    EXPECT_EQ(program.Now().First("patient"), patient) << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    EXPECT_EQ(medra::test::RecordedEvents(dir.file("rec")), expected);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, BurstNotesUnderX, ::testing::Values(false, true), WindowManagerName);

// Keypad "+" and Enter held for 2 s in a recording bed, with and without a
// window manager, on a busy machine: each opens one event dialog, none of
// the key's repeats goes into it, and the note saved is the one typed.
class HeldDialogKeysUnderX : public RecorderUnderX {};

TEST_P(HeldDialogKeysUnderX, TheNoteHoldsOnlyWhatWasTyped)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    XProgram& program = *recorder;
    Burners busy(BusyLoops());

    const std::vector<std::string> expected{"after plus", "after enter"};
    int saved = 0;
    for (const auto& [key, note] : {std::pair{"KP_Add", expected[0]}, std::pair{"Return", expected[1]}}) {
        SCOPED_TRACE(key);
        Hold(program, key, 2000);
        ASSERT_TRUE(DialogShows(program, "Event")) << program.Log();
        ASSERT_TRUE(KeysHandled(program)) << program.Log();
        EXPECT_EQ(program.Now().First("keys", {"Event"}), (std::vector<std::string>{"keys", "Event", "0"}))
            << program.Log();
        std::vector<std::string> typing{"xdotool"};
        AddFastKeys(typing, KeysOf(note));
        program.X(typing);
        program.X({"xdotool", "key", "Return"});
        ASSERT_TRUE(EventsSaved(program, ++saved)) << program.Log();
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    EXPECT_EQ(medra::test::RecordedEvents(dir.file("rec")), expected);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, HeldDialogKeysUnderX, ::testing::Values(false, true), WindowManagerName);

// Every key of the window that opens a dialog in a recording bed, held on
// a busy machine: the dialog takes none of the key's repeats (the layout
// file counts the presses its controls took), and Escape, pressed anew,
// closes it.
TEST(HeldKeysUnderX, NoDialogTakesTheRepeatsOfTheKeyThatOpenedIt)
{
    MEDRA_NEED_TOOLS(HaveTypingTools(false), kTypingTools);
    medra::test::TempDir dir;
    std::unique_ptr<XProgram> recorder;
    ASSERT_NO_FATAL_FAILURE(StartRecorder(dir, "", false, recorder));
    XProgram& program = *recorder;
    // A note: the bed is modified, so that Ctrl+S asks before it saves.
    ASSERT_TRUE(AddNote(program, "first", {"xdotool", "key", "Return"})) << program.Log();
    Burners busy(BusyLoops());

    // The event dialog (Enter of both kinds, keypad "+"), the question
    // before a recording tab closes (F4, Ctrl+F4), the Open dialog, the
    // question before a save overwrites the recording.
    for (const char* key : {"Return", "KP_Enter", "KP_Add", "F4", "ctrl+F4", "ctrl+o", "ctrl+s"}) {
        SCOPED_TRACE(key);
        Hold(program, key);
        std::string title;
        ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
            title = l.First("dialog").size() > 1 ? l.First("dialog")[1] : "";
            return !title.empty();
        })) << program.Log();
        ASSERT_TRUE(KeysHandled(program)) << program.Log();
        EXPECT_EQ(program.Now().First("keys", {title}), (std::vector<std::string>{"keys", title, "0"}))
            << program.Log();
        // Escape until no dialog shows (No to a question may open the next).
        ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
            if (l.First("dialog").empty())
                return true;
            program.X({"xdotool", "key", "Escape"});
            return KeysHandled(program) && program.Now().First("dialog").empty();
        })) << program.Log();
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    EXPECT_EQ(medra::test::RecordedEvents(dir.file("rec")), std::vector<std::string>{"first"});
}

// In a file bed keypad "+" is the zoom key, not Enter: held for 2 s it
// zooms in step after step, as keypad "-" zooms out.
TEST(HeldKeysUnderX, KeypadPlusHeldInAFileZoomsInRepeatedly)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb") && medra::test::HaveTool("xdotool"),
                     "Xvfb or xdotool missing (tools/install-deps.sh)");
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string file = dir.file("hour.medra");
    ASSERT_TRUE(medra::test::WriteWaveFile(file, 1700000000.0, 3600));
    XProgram program(dir.path().string(), {file});
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    const auto scale = [](const Layout& l) {
        const auto v = l.First("view");
        return v.size() > 2 ? std::strtod(v[2].c_str(), nullptr) : 0.0;
    };
    // Loaded and fitted: the whole hour in the window.
    ASSERT_TRUE(program.WaitFor([](const Layout& l) {
        return Layout::Int(l.First("state"), 1) == 0 && !l.First("view").empty();
    })) << program.Log();
    program.X({"xdotool", "windowfocus", "--sync", program.Window()});
    program.X({"xdotool", "key", "KP_0"});
    double fitted = 0;
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
        fitted = scale(l);
        return fitted > 0 && fitted < 1;
    })) << program.Log();
    Burners busy(kBurners);

    program.X({"xdotool", "keydown", "KP_Add"});
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    program.X({"xdotool", "keyup", "KP_Add"});
    // Four zoom steps at least (each is the square root of two).
    EXPECT_TRUE(program.WaitFor([&](const Layout& l) { return scale(l) >= fitted * 3.9; }))
        << "fitted at " << fitted << ", now " << scale(program.Now()) << "\n"
        << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

namespace {

// The text of a file dialog's name field as the layout file shows it.
std::string NameField(const Layout& l, const std::string& title)
{
    const auto line = l.First("line", {title, "fileNameEdit"});
    return line.size() > 3 ? line[3] : std::string();
}

}  // namespace

// A file dialog's name field completes names from its folder in a list that
// is a window of its own; the keys that reach the list are the dialog's.
// With and without a window manager, in Save As and Open: Backspace held
// for 2 s clears the field, a letter held repeats while the list shows, and
// Ctrl+O held opens the Open dialog, which takes none of its repeats.
class HeldKeysInFileDialogsUnderX : public RecorderUnderX {};

TEST_P(HeldKeysInFileDialogsUnderX, RepeatsGoOnWhileTheCompletionListShows)
{
    medra::test::UseHomeIn(dir.path().string());
    const std::string file = dir.file("hour.medra");
    ASSERT_TRUE(medra::test::WriteWaveFile(file, 1700000000.0, 600));
    // A name the held letter types the start of all through the hold.
    const std::string longName = std::string(80, 'f') + ".medra";
    medra::test::WriteFile(dir.file(longName), "");
    XProgram program(dir.path().string(), {file}, "", GetParam());
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    ASSERT_TRUE(program.WaitFor([](const Layout& l) {
        return Layout::Int(l.First("state"), 1) == 0 && !l.First("view").empty();
    })) << program.Log();
    program.X({"xdotool", "windowfocus", "--sync", program.Window()});
    Burners busy(BusyLoops());

    for (const char* dialog : {"Save As", "Open"}) {
        const std::string title = dialog;
        SCOPED_TRACE(title);
        if (title == "Save As") {
            ASSERT_NO_FATAL_FAILURE(ClickTool(program, ID_SAVE_AS));
            ASSERT_TRUE(DialogShows(program, title)) << program.Log();
            ASSERT_TRUE(program.WaitFor([&](const Layout& l) { return NameField(l, title) == "hour"; }))
                << program.Log();
            // The name shows selected: End keeps it, the cursor after it. The
            // first Backspace then shows the list ("hou"), its repeats go on.
            program.X({"xdotool", "key", "End"});
            Hold(program, "BackSpace", 2000);
            ASSERT_TRUE(KeysHandled(program)) << program.Log();
            EXPECT_EQ(NameField(program.Now(), title), "") << program.Log();
        } else {
            Hold(program, "ctrl+o", 2000);
            ASSERT_TRUE(DialogShows(program, title)) << program.Log();
            ASSERT_TRUE(KeysHandled(program)) << program.Log();
            const Layout l = program.Now();
            EXPECT_EQ(l.First("keys", {title}), (std::vector<std::string>{"keys", title, "0"})) << program.Log();
            EXPECT_EQ(NameField(l, title), "") << program.Log();
        }
        // The first "f" shows the list, the repeats type on into the field
        // (for 1 s: fewer than the Backspace held for 2 s below deletes).
        Hold(program, "f", 1000);
        ASSERT_TRUE(KeysHandled(program)) << program.Log();
        const Layout typed = program.Now();
        const std::string fs = NameField(typed, title);
        EXPECT_GE(fs.size(), 3u) << program.Log();
        EXPECT_EQ(fs, std::string(fs.size(), 'f')) << program.Log();
        EXPECT_FALSE(typed.First("popup").empty()) << program.Log();
        // Escape closes the list alone; Backspace held then clears the field.
        program.X({"xdotool", "key", "Escape"});
        ASSERT_TRUE(program.WaitFor([](const Layout& l) { return l.First("popup").empty(); })) << program.Log();
        ASSERT_FALSE(program.Now().First("dialog", {title}).empty()) << program.Log();
        Hold(program, "BackSpace", 2000);
        ASSERT_TRUE(KeysHandled(program)) << program.Log();
        EXPECT_EQ(NameField(program.Now(), title), "") << program.Log();
        if (title == "Save As") {
            std::vector<std::string> typing{"xdotool"};
            AddFastKeys(typing, KeysOf("case2"));
            program.X(typing);
            program.X({"xdotool", "key", "Return"});
            ASSERT_TRUE(DialogShows(program, title, false)) << program.Log();
            EXPECT_TRUE(medra::test::PollUntil([&] { return fs::exists(dir.file("case2.medra")); }, 60000))
                << program.Log();
        } else {
            program.X({"xdotool", "key", "Escape"});
            ASSERT_TRUE(DialogShows(program, title, false)) << program.Log();
        }
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    EXPECT_FALSE(fs::exists(dir.file("houcase2.medra")));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, HeldKeysInFileDialogsUnderX, ::testing::Values(false, true), WindowManagerName);

namespace {

// How many names each typing test types into each file dialog: a few by
// default, more with MEDRA_TEST_TYPED_NAMES=N (at most 500).
int TypedNames()
{
    const char* n = std::getenv("MEDRA_TEST_TYPED_NAMES");
    return n && *n ? std::clamp(std::atoi(n), 1, 500) : 4;
}

// The recordings of a folder, by name.
std::vector<std::string> RecordingsIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".medra")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How many key events the program has handed to a modal dialog through the
// X server.
int Handed(const XProgram& program)
{
    return Layout::Int(program.Now().First("handed"), 1);
}

// Waits until the dialog with that title has the X keyboard focus (keys
// typed before would reach the window under it).
bool DialogHasKeyboard(const XProgram& program, const std::string& title)
{
    return medra::test::PollUntil(
        [&] {
            const std::string focus = FirstLine(program.X({"xdotool", "getwindowfocus"}).out);
            return !focus.empty() && FirstLine(program.X({"xdotool", "getwindowname", focus}).out) == title;
        },
        60000);
}

// With or without a window manager; milliseconds between keys.
using TypingPace = std::tuple<bool, int>;

std::string TypingPaceName(const ::testing::TestParamInfo<TypingPace>& info)
{
    return (std::get<0>(info.param) ? std::string("Openbox") : std::string("NoWindowManager")) + "At" +
           std::to_string(std::get<1>(info.param)) + "ms";
}

}  // namespace

// Names typed into Save As and Open as a bar-code scanner or a key macro
// types them, Return at the same pace, on a busy machine, with and without
// a window manager: the folder's entries complete the first letters of each
// name, so the completion list shows and then hides while the keys come.
// Every file is saved and opened under the name as typed, and none of the
// keys the list takes is handed to the dialog through the X server (the
// list is the dialog's: keys sent again would come back behind the keys
// typed after them).
class NamesInFileDialogsUnderX : public ::testing::TestWithParam<TypingPace> {};

TEST_P(NamesInFileDialogsUnderX, EveryFileHasTheNameTyped)
{
    const auto [windowManager, delayMs] = GetParam();
    MEDRA_NEED_TOOLS(HaveTypingTools(windowManager), kTypingTools);
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string file = dir.file("hour.medra");
    ASSERT_TRUE(medra::test::WriteWaveFile(file, 1700000000.0, 60));
    // "c", "ca" and "cas" show the list, "cast" hides it (until names saved
    // before complete the next ones).
    medra::test::WriteFile(dir.file("ca.medra"), "");
    medra::test::WriteFile(dir.file("cas.medra"), "");
    XProgram program(dir.path().string(), {file}, "", windowManager);
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    ASSERT_TRUE(program.WaitFor([](const Layout& l) {
        return Layout::Int(l.First("state"), 1) == 0 && !l.First("view").empty();
    })) << program.Log();
    program.X({"xdotool", "windowfocus", "--sync", program.Window()});
    Burners busy(BusyLoops());

    const int count = TypedNames();
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back("cast" + std::to_string(i) + "x");
    const auto typeName = [&](const std::string& name) {
        std::vector<std::string> typing{"xdotool", "key", "--delay", std::to_string(delayMs)};
        for (const std::string& k : KeysOf(name))
            typing.push_back(k == "." ? std::string("period") : k);
        typing.push_back("Return");
        program.X(typing);
    };
    int wrong = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE("Save As " + name);
        const std::vector<std::string> before = RecordingsIn(dir.path().string());
        // Clicked again every 5 s until the dialog shows (a click that came
        // while the last one closed may have been taken by it).
        ASSERT_TRUE(medra::test::PollUntil(
            [&] {
                ClickTool(program, ID_SAVE_AS);
                return program.WaitFor([](const Layout& l) { return !l.First("dialog", {"Save As"}).empty(); }, 5000);
            },
            60000))
            << program.Log();
        // The current name shows selected: the typed name replaces it.
        ASSERT_TRUE(program.WaitFor([](const Layout& l) { return !NameField(l, "Save As").empty(); })) << program.Log();
        ASSERT_TRUE(DialogHasKeyboard(program, "Save As")) << program.Log();
        const int handed = Handed(program);
        typeName(name);
        ASSERT_TRUE(DialogShows(program, "Save As", false)) << program.Log();
        std::vector<std::string> added;
        ASSERT_TRUE(medra::test::PollUntil(
            [&] {
                added.clear();
                const std::vector<std::string> now = RecordingsIn(dir.path().string());
                std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
                return !added.empty();
            },
            60000))
            << program.Log();
        EXPECT_EQ(added, std::vector<std::string>{name + ".medra"}) << program.Log();
        wrong += added != std::vector<std::string>{name + ".medra"};
        EXPECT_EQ(Handed(program), handed) << program.Log();
    }
    for (const std::string& name : names) {
        SCOPED_TRACE("Open " + name);
        program.X({"xdotool", "key", "ctrl+o"});
        ASSERT_TRUE(DialogShows(program, "Open")) << program.Log();
        // The chord's keys are handled (let go of) before the name comes.
        ASSERT_TRUE(KeysHandled(program)) << program.Log();
        ASSERT_TRUE(DialogHasKeyboard(program, "Open")) << program.Log();
        const int handed = Handed(program);
        typeName(name + ".medra");
        // Opened: its name in the window's title. A name the folder does
        // not hold leaves the dialog up with a message.
        std::string title;
        ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
            if (!l.First("message").empty())
                return true;
            if (!l.First("dialog", {"Open"}).empty())
                return false;
            title = FirstLine(program.X({"xdotool", "getwindowname", program.Window()}).out);
            return title == name || title == name + "*";
        })) << title
            << "\n"
            << program.Log();
        const bool opened = program.Now().First("message").empty();
        EXPECT_TRUE(opened) << program.Log();
        wrong += !opened;
        EXPECT_EQ(Handed(program), handed) << program.Log();
        if (!opened)
            ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
                if (l.First("dialog").empty())
                    return true;
                program.X({"xdotool", "key", "Escape"});
                return KeysHandled(program) && program.Now().First("dialog").empty();
            })) << program.Log();
    }
    std::printf("typed %d names at %d ms into Save As and Open%s: %d not as typed\n", count * 2, delayMs,
                windowManager ? " under openbox" : "", wrong);
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

INSTANTIATE_TEST_SUITE_P(Paces, NamesInFileDialogsUnderX,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Values(0, 5, 25)),
                         TypingPaceName);

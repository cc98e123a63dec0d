// Runs the real program under a virtual X server of its own (no window
// manager unless asked for one, key auto-repeat on as users have it) for a
// test that drives it step by step: the
// test runs X clients (xdotool, ImageMagick's import) on that server, reads
// the program's layout file (ui/LayoutDump.h) to know where its buttons,
// rows and dialogs are, and waits on what the file or a screenshot shows.
// The program's HOME is the caller's (UseHomeIn or UseProgramHome first).
#pragma once
#include <QImage>
#include <QString>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"
#include "ui/LayoutDump.h"
#include "ui_support.h"

namespace medra::test {

// The program's layout file, one item a line split at its tabs.
class Layout {
public:
    explicit Layout(const std::string& text)
    {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string f; std::getline(parts, f, '\t');)
                fields.push_back(f);
            if (!fields.empty())
                lines_.push_back(std::move(fields));
        }
    }
    // The items of a kind whose first fields after the kind are `head`.
    std::vector<std::vector<std::string>> All(const std::string& kind, const std::vector<std::string>& head = {}) const
    {
        std::vector<std::vector<std::string>> found;
        for (const auto& l : lines_) {
            bool match = l[0] == kind && l.size() > head.size();
            for (size_t i = 0; match && i < head.size(); ++i)
                match = l[i + 1] == head[i];
            if (match)
                found.push_back(l);
        }
        return found;
    }
    // The first such item, or an empty one.
    std::vector<std::string> First(const std::string& kind, const std::vector<std::string>& head = {}) const
    {
        auto all = All(kind, head);
        return all.empty() ? std::vector<std::string>{} : all.front();
    }
    // Field i of an item as a number (0 when there is none).
    static int Int(const std::vector<std::string>& item, size_t i)
    {
        return i < item.size() ? std::atoi(item[i].c_str()) : 0;
    }

private:
    std::vector<std::vector<std::string>> lines_;
};

class XProgram {
public:
    // `folder`: the test's temporary folder (the program's log, its layout
    // file and the screenshots go there); `args`: the program's arguments.
    // `screen`: the virtual screen's size as WIDTHxHEIGHT (empty: 1280x800).
    // `windowManager`: openbox manages the windows (started first, and the
    // program only once it has taken the screen).
    explicit XProgram(const std::string& folder, const std::vector<std::string>& args = {},
                      const std::string& screen = "", bool windowManager = false)
        : folder_(folder)
    {
        const std::string script = kWaitOrEndScript + R"(
            out="$1"; wm="$2"; shift 2
            if [ "$wm" = 1 ]; then
                openbox --sm-disable >"$out/openbox.log" 2>&1 &
                wmpid=$!
                wait_or_end "$wmpid" 600 0.1 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
            fi
            echo "$DISPLAY" > "$out/display.tmp" && mv "$out/display.tmp" "$out/display"
            QT_QPA_PLATFORM=xcb MEDRA_TEST_LAYOUT_FILE="$out/layout" "$@" >"$out/medra.log" 2>&1 &
            pid=$!
            echo "$pid" > "$out/pid"
            wait_or_end "$pid" 3500 0.1 test -e "$out/stop"
            kill "$pid"
            wait "$pid"
            rc=$?
            [ -z "${wmpid:-}" ] || { kill "$wmpid"; wait "$wmpid"; }
            exit "$rc")";
        std::vector<std::string> argv = {"env",
                                         "MEDRA_XVFB_SCREEN=" + (screen.empty() ? "1280x800" : screen),
                                         "timeout",
                                         "400",
                                         kWithXvfb,
                                         "/bin/sh",
                                         "-c",
                                         script,
                                         "sh",
                                         folder,
                                         windowManager ? "1" : "0",
                                         kMedraProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        thread_ = std::thread([this, argv] {
            result_ = RunProcess(argv);
            ended_ = true;
        });
    }
    ~XProgram() { Stop(); }
    XProgram(const XProgram&) = delete;
    XProgram& operator=(const XProgram&) = delete;

    // Waits (up to 60 s) until the main window is on the screen and the
    // program has written its layout; false if it never is.
    bool WaitForWindow()
    {
        if (!PollUntil([&] { return !ReadFile(folder_ + "/display").empty() || ended(); }, 60000) || ended())
            return false;
        display_ = ReadFile(folder_ + "/display");
        while (!display_.empty() && (display_.back() == '\n' || display_.back() == ' '))
            display_.pop_back();
        return PollUntil(
                   [&] {
                       if (ended())
                           return true;
                       const std::string pid = ReadFile(folder_ + "/pid");
                       if (pid.empty())
                           return false;
                       window_ = X({"xdotool", "search", "--onlyvisible", "--pid", pid.substr(0, pid.find('\n'))}).out;
                       window_ = window_.substr(0, window_.find('\n'));
                       return !window_.empty() && !Now().First("window").empty();
                   },
                   60000) &&
               !ended();
    }
    // Runs an X client on the program's server.
    ProcessResult X(std::vector<std::string> argv) const
    {
        argv.insert(argv.begin(), {"env", "DISPLAY=" + display_});
        return RunProcess(argv);
    }
    // The main window's X id.
    const std::string& Window() const { return window_; }
    // The layout the program wrote last.
    Layout Now() const { return Layout(ReadFile(folder_ + "/layout")); }
    // Waits until the layout satisfies the condition (false after `ms`).
    bool WaitFor(const std::function<bool(const Layout&)>& condition, int ms = 60000) const
    {
        return PollUntil([&] { return condition(Now()); }, ms);
    }
    // A screenshot of the whole screen (null when import failed).
    QImage Shot(const std::string& name = "shot") const
    {
        const std::string path = folder_ + "/" + name + ".png";
        X({"import", "-window", "root", path});
        return QImage(QString::fromStdString(path));
    }
    // Clicks at a point of the screen.
    void Click(int x, int y) const { X({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }
    // What the program wrote to its standard output and error, and what is
    // known of its run (for a failure's message).
    std::string Log() const
    {
        return ReadFile(folder_ + "/medra.log") + "\n[display " + display_ + ", window " + window_ + ", ended " +
               (ended() ? "yes: " + std::to_string(result_.exitCode) + " " + result_.err : std::string("no")) +
               "]\n[layout]\n" + ReadFile(folder_ + "/layout");
    }
    // Ends the program by SIGTERM; its exit code (3: it had ended before).
    int Stop()
    {
        if (thread_.joinable()) {
            WriteFile(folder_ + "/stop", "");
            thread_.join();
        }
        return result_.exitCode;
    }

private:
    bool ended() const { return ended_; }

    std::string folder_;
    std::string display_;
    std::string window_;
    std::thread thread_;
    ProcessResult result_;
    std::atomic<bool> ended_{false};
};

// The first line of a text (an X client's answer).
inline std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Whether the folder holds a recording file (the bed records).
inline bool HasRecording(const std::string& folder)
{
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec))
        return false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".medra")
            return true;
    return false;
}

// Waits until the dialog with that title shows (or, `shows` false, is gone).
inline bool DialogShows(const XProgram& program, const std::string& title, bool shows = true)
{
    return program.WaitFor([&](const Layout& l) { return l.First("dialog", {title}).empty() != shows; });
}

// Waits until the program has handled every key sent so far: it counts the
// marker key XF86Tools (ui/LayoutDump.h) once all keys before it are
// handled and the main window repainted; it is sent again every 2 s until
// it is counted.
inline bool KeysHandled(const XProgram& program)
{
    const int before = Layout::Int(program.Now().First("sync"), 1);
    for (int tries = 0; tries < 30; ++tries) {
        program.X({"xdotool", "key", "XF86Tools"});
        if (program.WaitFor([before](const Layout& l) { return Layout::Int(l.First("sync"), 1) > before; }, 2000))
            return true;
    }
    return false;
}

}  // namespace medra::test

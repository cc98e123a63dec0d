/*
 * Gives the user-interface tests a Qt application, private home folders, recordings to open, and
 * ways to check what came out in screenshots, recordings and text files. The environment
 * registered at the bottom of the first namespace makes the QApplication before any test runs, and
 * the drawing and window helpers depend on it. The home helpers change this process's environment
 * variables, which programs started afterwards inherit and WriteDemoConfig reads, so the home is
 * set first. Recordings are checked by running other programs and reading their output or exit
 * code.
 */
#include "ui_support.h"

#include <filesystem>
#include <sstream>

#include "app/MRApp.h"
#include "core/Display.h"
#include "ui/CMRWnd.h"

#include <algorithm>

#include "support/medra_writer.h"
#include "support/support.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "ui/Canvas.h"
#include "ui/Resources.h"

namespace {

// The QApplication lives from before the first test to after the last one.
class QtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // An application made elsewhere is used as it is; app_ then stays null and TearDown
        // deletes nothing it does not own.
        if (QApplication::instance()) {
            InitUiResources();
            return;
        }
        // Qt picks its platform while the QApplication is constructed, so the variable must be set
        // before that. A platform chosen by the caller is kept.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QApplication keeps references to argc and argv for its whole life, well
        // past the end of SetUp.
        static int argc = 1;
        static char name[] = "medra_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        InitUiResources();
    }
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest owns the environment
// and deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const qtEnvironment = testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string ShotPath(const std::string& name)
{
    const std::filesystem::path dir = std::filesystem::path(MEDRA_BINARY_DIR) / "ui-shots";
    std::filesystem::create_directories(dir);
    return (dir / (name + ".png")).string();
}

}  // namespace

namespace medra::test {

void UseHomeIn(const std::string& folder)
{
    const std::filesystem::path home(folder);
    std::filesystem::create_directories(home / "run");
    // Replaces the mode with 0700, since the XDG rules want a runtime folder only its owner can
    // enter.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
}

bool HasFontFamily(const QString& family)
{
    return QFontDatabase::families().contains(family);
}

std::string SaveCanvasPng(const Canvas& canvas, const std::string& name)
{
    const std::string path = ShotPath(name);
    canvas.ToImage().save(QString::fromStdString(path), "PNG");
    return path;
}

std::string SaveWidgetPng(QWidget& widget, const std::string& name)
{
    const std::string path = ShotPath(name);
    widget.grab().save(QString::fromStdString(path), "PNG");
    return path;
}

QRect WindowRect(const QImage& shot)
{
    // The bounds start inside out, so the first matching pixel sets all four, and right still at
    // -1 means none matched.
    int left = shot.width(), top = shot.height(), right = -1, bottom = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if ((shot.pixel(x, y) & 0xFFFFFF) == 0x1E1E1E) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // A QRect made from two points includes both: left 10 and right 19 give a width of 10.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

std::vector<std::string> RecordedEvents(const std::string& folder)
{
    std::vector<std::string> texts;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.path().extension() != ".medra")
            continue;
        const auto r = medra::test::RunProcess({kEventHarness, "dump", e.path().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(r.out);
        bool inEvents = false;
        for (std::string line; std::getline(in, line);) {
            // A REC line belongs to the last TRACK line before it. The text starts after the
            // second tab, so "REC", a time and "Start" separated by tabs yield "Start", and tabs
            // inside the text are kept.
            if (line.rfind("TRACK\t", 0) == 0)
                inEvents = line.rfind("TRACK\tEVENT\t", 0) == 0;
            else if (inEvents && line.rfind("REC\t", 0) == 0)
                texts.push_back(line.substr(line.find('\t', 4) + 1));
        }
    }
    return texts;
}

std::vector<std::string> BrokenRecordings(const std::string& folder)
{
    std::vector<std::string> broken;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception, and an
    // error on the way ends the walk with what was found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".medra" && RunProcess({"gzip", "-t", it->path().string()}).exitCode != 0)
            broken.push_back(it->path().string());
    return broken;
}

long LineValue(const std::string& file, const std::string& key)
{
    std::istringstream in(ReadFile(file));
    // The separator check stops a key from matching a longer one: for "sync", "sync 7" gives 7
    // while "syncs 7" is passed over. The first match wins.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0 && line.size() > key.size() &&
            (line[key.size()] == '\t' || line[key.size()] == ' '))
            return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

void WriteDemoConfig(const std::string& recordings)
{
    const auto config = RunProcess({"/bin/sh", std::string(MEDRA_SOURCE_DIR) + "/tools/demo-config.sh", recordings});
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for
    // fatal failures.
    ASSERT_EQ(config.exitCode, 0) << config.err;
    // The tests' demo makes no event markers of its own: a marker opens the
    // events pane, and the tests look at the panes they chose.
    const char* base = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME must then be
    // set.
    const std::string conf = std::string(base && *base == '/' ? base : std::string(std::getenv("HOME")) + "/.config") +
                             "/MedraRecorder/mr.conf";
    std::string text = ReadFile(conf);
    const size_t at = text.find("event=1\n");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 8, "event=0\n");
    WriteFile(conf, text);
}

bool IsBadgeGreenPixel(QRgb p)
{
    // The margins keep greys and whites out: (40, 160, 80) passes, (200, 200, 200) does not.
    return qGreen(p) > 100 && qGreen(p) > qRed(p) + 50 && qGreen(p) > qBlue(p) + 50;
}

QPoint DevicePaneOrigin(const QRect& window)
{
    // QRect::right() is the last column inside, hence the + 1: a window 1000 wide from 0 has right
    // 999, so the pane starts at 740 and ends at 989, leaving ten columns.
    return QPoint(window.right() - 10 - 250 + 1, window.top() + 30 + 67);
}

int CountPixels(const QImage& shot, const QRect& r, const std::function<bool(QRgb)>& accept)
{
    int n = 0;
    // QImage::pixel needs coordinates inside the image. A rectangle wholly outside gives an empty
    // one, and the loops do not run.
    const QRect inside = r.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            n += accept(shot.pixel(x, y));
    return n;
}

int PixelsNear(const QImage& shot, const QRect& r, QRgb colour, int tolerance)
{
    return CountPixels(shot, r, [&](QRgb p) {
        return std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
               std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
    });
}

bool WriteWaveFile(const std::string& path, double start, int seconds)
{
    MedraSpec s;
    s.Device(1, "M1", "MON").Track(1, 1, "ECG", "mV", 100, 1, -1, 1).Track(2, 2, "HR", "/min", 0, 1, 0, 200);
    s.Order({1, 2});
    // The phase runs on through i * 100 + k, so the sine has no jump between records; at 0.2
    // radians a sample one period takes about 31 samples.
    for (int i = 0; i < seconds; ++i) {
        std::vector<float> v(100);
        for (int k = 0; k < 100; ++k)
            v[size_t(k)] = float(std::sin((i * 100 + k) * 0.2));
        s.Wave(1, start + i, v).Num(2, start + i, 70);
    }
    return s.Write(path);
}

void SettleWindow(CMRWnd& wnd)
{
    // Events are handled before each look at the beds, because this thread's event loop is
    // otherwise not running while it waits.
    ASSERT_TRUE(PollUntil([&] {
        QApplication::processEvents();
        for (DISPLAY* b : App().Beds().Snapshot())
            if (b->IsLoading() || b->IsSaving())
                return false;
        return true;
    }));
    // Delivers what was queued as the last threads ended, so CheckPendingSaves sees the settled
    // state; the call after it handles what that check queues.
    QApplication::processEvents();
    wnd.CheckPendingSaves();
    QApplication::processEvents();
}

void UseProgramHome(const std::string& home)
{
    namespace fs = std::filesystem;
    const fs::path root(home);
    // Makes one level only and throws when the home folder itself is missing, unlike UseHomeIn,
    // which makes the parents too.
    fs::create_directory(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::create_directories(root / "config/MedraRecorder");
    fs::create_directories(root / "rec");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
}

bool DumpRecordingIn(const std::string& recordings, Json::Value& doc)
{
    std::string path;
    std::error_code ec;
    // The last recording met is the one read, and the walk has no fixed order, so the folder
    // should hold just one when it matters which.
    for (auto it = std::filesystem::recursive_directory_iterator(recordings, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".medra")
            path = it->path().string();
    if (path.empty())
        return false;
    const auto dump = RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py", "dump", path});
    if (dump.exitCode != 0)
        return false;
    std::istringstream in(dump.out);
    std::string errs;
    Json::CharReaderBuilder reader;
    reader["allowSpecialFloats"] = true;  // missing wave samples are NaN
    return Json::parseFromStream(reader, in, &doc, &errs);
}

std::vector<Json::Value> RecordedValues(const Json::Value& doc, const std::string& track)
{
    // Records carry their track's number, not its name, so a first pass finds the number. An
    // unknown track leaves -1 and gives an empty list; values come in the dump's order.
    int id = -1;
    for (const auto& p : doc["packets"])
        if (p.isMember("rectype") && p["name"].asString() == track)
            id = p["id"].asInt();
    std::vector<Json::Value> out;
    for (const auto& p : doc["packets"])
        if (id >= 0 && p.isMember("tid") && p["tid"].asInt() == id && p.isMember("value"))
            out.push_back(p["value"]);
    return out;
}

}  // namespace medra::test

// A file being opened is drawn while it loads: the window shows the start of
// the file with the records read so far, and edits still wait for the end.
#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "formats/Formats.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"
#include "support/medra_writer.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <atomic>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "support/DisplayProbe.h"
#include "ui/CMRWnd.h"
#include "ui/CommandIds.h"
#include "ui_support.h"

using namespace medra::test;

namespace {
constexpr double kLoadT0 = 1700000000.0;
constexpr int kLoadSeconds = 120;

// White pixels of the track area right of the name column, away from the
// labels at the plot's sides: the drawn wave (the file's tracks are white).
int WavePixels(CMRWnd& wnd, const DISPLAY& bed)
{
    wnd.Render();
    const Canvas& c = wnd.BackBuffer();
    const RECT& a = wnd.TrackArea();
    int n = 0;
    for (int y = a.top; y < a.bottom; ++y)
        for (int x = a.left + bed.View().nameColumnWidth + 80; x < a.right - 80; ++x)
            n += (c.GetPixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return n;
}

class LoadPaint : public testing::Test {
protected:
    std::unique_ptr<CMRWnd> wnd;
    TempDir dir;
    void SetUp() override
    {
        App().SetBedOps(MakeDisplayBedOps());
        RegisterBuiltinFormats();
        App().SetDisplays({});
        App().monitorView = false;
        wnd.reset(static_cast<CMRWnd*>(CreateMainWindow()));
        wnd->resize(1280, 800);
        wnd->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        DISPLAY::SetLoadChunkHook(nullptr);
        DisplayProbe::SetLoadChunkRecords(0);
        release = true;
        for (DISPLAY* b : App().Beds().Snapshot())
            b->WaitFileThreads();
        wnd.reset();
        SetUiHooks(nullptr);
        App().SetDisplays({});
    }

    // Two minutes of a 100 Hz wave in 1-s records and a numeric track.
    std::string TwoMinutes()
    {
        const std::string path = dir.file("two-minutes.medra");
        EXPECT_TRUE(WriteWaveFile(path, kLoadT0, kLoadSeconds));
        return path;
    }

    // Opens the file as the current bed; its load stops after its third
    // chunk (ten seconds in) until `release`. Returns once the window has
    // placed the view at the file's start.
    DISPLAY* OpenHeld(const std::string& path)
    {
        DisplayProbe::SetLoadChunkRecords(8);
        DISPLAY::SetLoadChunkHook([this](DISPLAY& bed) {
            if (++chunks == 3)
                PollUntil([&] { return release.load() || bed.IsStopping(); }, 60000);
        });
        auto* bed = new DISPLAY(std::vector<std::string>{path});
        App().AddDisplay(bed);
        App().Beds().SetCurrent(bed);
        EXPECT_TRUE(PollUntil([&] {
            QApplication::processEvents();
            return chunks.load() == 3 && std::fabs(bed->PlayTime() - kLoadT0) < 30;
        }));
        return bed;
    }

    // Lets the held load end and the window take the loaded file.
    void Release(DISPLAY& bed)
    {
        release = true;
        bed.WaitFileThreads();  // the window has been told of the end
        SettleWindow(*wnd);
    }

    std::atomic<int> chunks{0};
    std::atomic<bool> release{false};
    bool held = false;  // the loading thread's own
};
}  // namespace

TEST_F(LoadPaint, TheLoadedPartIsDrawnWhileTheRestLoadsAndEditsWait)
{
    DISPLAY* bed = OpenHeld(TwoMinutes());
    ASSERT_TRUE(bed->IsLoading());
    const double page = (wnd->TrackArea().Width() - bed->View().nameColumnWidth) / bed->View().hscale;
    EXPECT_NEAR(bed->PlayTime(), kLoadT0 + page, 1e-6) << "the view ends one page after the file's start";
    const int loadingPixels = WavePixels(*wnd, *bed);
    SaveCanvasPng(wnd->BackBuffer(), "load_paint_loading");
    EXPECT_GT(loadingPixels, 300) << "the first twelve seconds are drawn while the file loads";

    // An edit of the shown part is refused until the file has loaded.
    LogCapture log;
    bed->View().selStart = kLoadT0 + 1;
    bed->View().selEnd = kLoadT0 + 3;
    EXPECT_TRUE(wnd->OnCommand(ID_DELETE));
    EXPECT_TRUE(wnd->OnCommand(ID_CROP));
    EXPECT_TRUE(log.Contains("is still loading"));
    EXPECT_EQ(bed->UndoHistory().Size(), 0u);

    Release(*bed);
    ASSERT_TRUE(bed->ShowsFile());
    EXPECT_FALSE(bed->IsModified());
    EXPECT_EQ(TrackValues(*bed, "ECG").size(), size_t(kLoadSeconds)) << "nothing was erased";
    // The loaded file is shown whole, as before.
    EXPECT_NEAR(bed->GetEndTime() - bed->GetStartTime(), kLoadSeconds, 1e-6);
    EXPECT_NEAR(bed->View().hscale, (wnd->TrackArea().Width() - bed->View().nameColumnWidth) / double(kLoadSeconds),
                1e-9);
    EXPECT_NEAR(bed->PlayTime(), kLoadT0 + kLoadSeconds, 1e-6);
    EXPECT_GT(WavePixels(*wnd, *bed), loadingPixels / 4);
}

// A view the user changed while the file loaded is the view after the load;
// one they left alone, or fitted, shows the whole file.
TEST_F(LoadPaint, TheViewTheUserChoseWhileLoadingIsKept)
{
    auto key = [this](int k, Qt::KeyboardModifiers m = {}) {
        QKeyEvent e(QEvent::KeyPress, k, m);
        QApplication::sendEvent(wnd.get(), &e);
    };
    auto mouse = [this](QEvent::Type type, int x, int y) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(x, y), wnd->mapToGlobal(QPointF(x, y)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(wnd.get(), &e);
    };
    struct Case {
        const char* name;
        std::function<void()> act;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, false},
        {"zoom key", [&] { key(Qt::Key_Plus, Qt::KeypadModifier); }, true},
        {"scroll key", [&] { key(Qt::Key_Right); }, true},
        {"click on the time axis",
         [&] {
             const RECT& r = wnd->RulerRect();
             const int x = r.left + App().CurrentBed()->View().nameColumnWidth + 300, y = (r.top + r.bottom) / 2;
             mouse(QEvent::MouseButtonPress, x, y);
             mouse(QEvent::MouseButtonRelease, x, y);
         },
         true},
        {"pan",
         [&] {
             const RECT& a = wnd->TrackArea();
             const int y = a.top + 40;
             mouse(QEvent::MouseButtonPress, a.right - 100, y);
             mouse(QEvent::MouseMove, a.right - 400, y);
             mouse(QEvent::MouseButtonRelease, a.right - 400, y);
         },
         true},
        {"zoom key, then fit",
         [&] {
             key(Qt::Key_Plus, Qt::KeypadModifier);
             QApplication::processEvents();
             wnd->OnCommand(ID_FIT_TO_WINDOW);
         },
         false},
    };
    const std::string path = TwoMinutes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunks = 0;
        release = false;
        DISPLAY* bed = OpenHeld(path);
        ASSERT_TRUE(bed->IsLoading());
        const double placedScale = bed->View().hscale, placedEnd = bed->PlayTime();
        c.act();
        QApplication::processEvents();
        ASSERT_TRUE(bed->IsLoading());
        const double chosenScale = bed->View().hscale, chosenEnd = bed->PlayTime();
        if (c.kept)
            EXPECT_TRUE(chosenScale != placedScale || chosenEnd != placedEnd || bed->View().selStart != 0)
                << "the action reached the view";

        Release(*bed);
        ASSERT_TRUE(bed->ShowsFile());
        const double fitted = (wnd->TrackArea().Width() - bed->View().nameColumnWidth) / double(kLoadSeconds);
        if (c.kept) {
            EXPECT_DOUBLE_EQ(bed->View().hscale, chosenScale);
            EXPECT_NEAR(bed->PlayTime(), chosenEnd, 1e-6);
            EXPECT_GT(WavePixels(*wnd, *bed), 300) << "the chosen part is drawn";
        } else {
            EXPECT_NEAR(bed->View().hscale, fitted, 1e-9);
            EXPECT_NEAR(bed->PlayTime(), kLoadT0 + kLoadSeconds, 1e-6);
        }
    }
}

// Files opened together: the first file's rows stay drawn while the next
// one loads into the same bed.
TEST_F(LoadPaint, TheFirstFilesRowsStayDrawnWhileTheNextFileIsMergedIn)
{
    // The first file: a minute of ECG and HR; the second, the next minute
    // of a PLETH wave only, its order naming PLETH alone.
    auto write = [&](const std::string& name, double from, int id, const char* wave) {
        MedraSpec s;
        s.Device(1, "M1", "MON").Track(id, REC_WAV, wave, "", 100, 1, -1, 1);
        if (id == 1)
            s.Track(2, REC_NUM, "HR", "/min", 0, 1, 0, 200);
        s.Order(id == 1 ? std::vector<int>{1, 2} : std::vector<int>{id});
        for (int i = 0; i < 60; ++i) {
            std::vector<float> v(100);
            for (int k = 0; k < 100; ++k)
                v[size_t(k)] = float(std::sin((i * 100 + k) * 0.2));
            s.Wave(id, from + i, v);
            if (id == 1)
                s.Num(2, from + i, 70);
        }
        const std::string path = dir.file(name);
        EXPECT_TRUE(s.Write(path));
        return path;
    };
    const std::string first = write("first.medra", kLoadT0, 1, "ECG");
    const std::string second = write("second.medra", kLoadT0 + 60, 3, "PLETH");

    // Held at a chunk of the second file, once PLETH has records.
    DisplayProbe::SetLoadChunkRecords(8);
    DISPLAY::SetLoadChunkHook([this](DISPLAY& bed) {
        for (TRACK* t : bed.GetTracks())
            if (t->name == "PLETH" && !std::exchange(held, true)) {
                chunks = 1;
                PollUntil([&] { return release.load() || bed.IsStopping(); }, 60000);
            }
    });
    auto* bed = new DISPLAY(std::vector<std::string>{first, second});
    App().AddDisplay(bed);
    App().Beds().SetCurrent(bed);
    ASSERT_TRUE(PollUntil([&] {
        QApplication::processEvents();
        return chunks.load() == 1 && bed->View().placedWhileLoading;
    }));
    ASSERT_TRUE(bed->IsLoading());

    // The ECG row is drawn at the file's start, under PLETH's arrival.
    wnd->Render();
    std::vector<std::string> rows;
    int ecgPixels = 0;
    const Canvas& c = wnd->BackBuffer();
    const RECT& a = wnd->TrackArea();
    for (const TRACK_ROW& r : bed->HitTestTracks(a.left, a.top, a.right, true)) {
        if (!r.track)
            continue;
        rows.push_back(r.track->name);
        if (r.track->name == "ECG")
            for (int y = std::max(r.top, a.top); y < std::min(r.bottom, a.bottom); ++y)
                for (int x = a.left + bed->View().nameColumnWidth + 80; x < a.right - 80; ++x)
                    ecgPixels += (c.GetPixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    }
    SaveCanvasPng(wnd->BackBuffer(), "load_paint_merging");
    EXPECT_EQ(rows, (std::vector<std::string>{"ECG", "HR", "PLETH"}));
    EXPECT_GT(ecgPixels, 300) << "the first file's wave is drawn while the second loads";

    Release(*bed);
    ASSERT_TRUE(bed->ShowsFile());
    EXPECT_EQ(TrackValues(*bed, "ECG").size(), 60u);
    EXPECT_EQ(TrackValues(*bed, "PLETH").size(), 60u);
}

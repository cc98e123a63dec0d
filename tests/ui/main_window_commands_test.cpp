// The main window's file, tab and editing commands, driven through the
// command table with scripted message boxes, file dialogs and input dialogs:
// opening and merging files, the recent-file list, saving (and what counts
// as a save), closing tabs with unsaved changes, erase/crop/undo/redo round
// trips compared through the test harness, and the device and track commands.
#include "app/AppBeds.h"
#include "app/EventPresets.h"
#include "app/MRApp.h"
#include "core/Cmd.h"
#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "formats/ExportOptions.h"
#include "formats/Formats.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QTextEdit>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <memory>

#include "support/DisplayProbe.h"
#include "ui/CMRWnd.h"
#include "ui/CommandIds.h"
#include "ui/DialogExchange.h"
#include "ui/dialogs/MainDialogs.h"
#include "ui/panes/WndEvents.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using medra::test::PollUntil;
using medra::test::TempDir;

namespace {

constexpr double kStart = 1700000000.0;
constexpr int kWidth = 1280, kHeight = 800;
const std::string kHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";

// A bed with a numeric and a wave track over 60 s from kStart.
DISPLAY* MakeDataBed(const std::string& name = "Bed1")
{
    auto* bed = new DISPLAY(name, SectionMap());
    auto* hr = new TRACK(bed, nullptr, REC_NUM, "HR", "bpm", 0, 200, 0xFF00FF00, 0);
    auto* ecg = new TRACK(bed, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFF00FF00, 0);
    ecg->srate = 100;
    ecg->height = TRACK::kWaveHeight;
    for (int s = 0; s < 60; ++s) {
        std::vector<float> v(100);
        for (int k = 0; k < 100; ++k)
            v[size_t(k)] = float(std::sin((s * 100 + k) * 0.1));
        ecg->AddRec(std::make_unique<WAV>(kStart + s, std::move(v), 100.0f), true);
        hr->AddRec(std::make_unique<NUM>(kStart + s, 60.0f + s), true);
    }
    bed->AddTrack(hr);
    bed->AddTrack(ecg);
    bed->SetTrackOrder({hr, ecg});
    bed->SetTimeRange(kStart, kStart + 60);
    bed->SetPlayTime(kStart + 60);
    return bed;
}

// Writes a data bed as a recording file.
void WriteRecording(const std::string& path)
{
    std::unique_ptr<DISPLAY> bed(MakeDataBed());
    ASSERT_TRUE(bed->Save(path, bed->GetTrackOrder(), 0, 0));
    bed->WaitFileThreads();
    ASSERT_FALSE(bed->SaveFailed());
}

std::string Dump(const std::string& path)
{
    const auto r = medra::test::RunProcess({kHarness, "dump", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// Prompts that run a step of the test while a question is open.
class ActingPrompts : public ScriptedPrompts {
public:
    std::function<void()> whileAsking;
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override
    {
        if (whileAsking)
            whileAsking();
        return ScriptedPrompts::MessageBox(text, caption, style);
    }
};

class Commands : public testing::Test {
protected:
    std::shared_ptr<ActingPrompts> prompts = std::make_shared<ActingPrompts>();
    std::unique_ptr<CMRWnd> wnd;
    DISPLAY* bed = nullptr;
    int ended = 0;
    int dialogsRun = 0;
    TempDir dir;
    std::vector<std::string> savedRecent;

    void SetUp() override
    {
        App().SetBedOps(MakeDisplayBedOps());
        RegisterBuiltinFormats();
        App().monitorView = false;
        savedRecent = App().RecentFiles();
        App().RecentFiles().clear();
        SetPrompts(prompts);
        // No real dialog may open here: each one is answered "Cancel" unless a
        // test scripts it.
        MainDialogs& d = GetMainDialogs();
        d.input = [](QWidget*, const std::string&, const std::string&, std::string&) { return false; };
        d.inputNumber = [](QWidget*, const std::string&, const std::string&, const std::string&, double&) {
            return false;
        };
        d.timeShift = [](QWidget*, const DISPLAY&, double&) { return false; };
        d.editDevice = [](QWidget*, const DEVICE&, std::string&) { return false; };
        d.editTrack = [this](QWidget*, EditTrackFields&) { return ++dialogsRun, false; };
        d.patientId = [this](QWidget*, std::string&) { return ++dialogsRun, false; };
        d.settings = [this](QWidget*) { ++dialogsRun; };
        bed = MakeDataBed();
        App().SetDisplays({bed});
        wnd.reset(static_cast<CMRWnd*>(CreateMainWindow()));
        wnd->SetProgramEnd([this] { ++ended; });
        wnd->resize(kWidth, kHeight);
        wnd->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        for (DISPLAY* b : App().Beds().Snapshot())
            b->WaitFileThreads();
        wnd.reset();
        SetUiHooks(nullptr);
        App().SetDisplays({});
        SetPrompts(nullptr);
        ResetMainDialogs();
        App().RecentFiles() = savedRecent;
    }
    // Lets the beds' threads finish and the queued notices arrive.
    void Settle() { medra::test::SettleWindow(*wnd); }
    // The pointer over the row of the track (null: the header of the
    // device), as a move over it leaves the row commands' target.
    void HoverRow(const TRACK* track, const DEVICE* device)
    {
        wnd->RecalcLayout(true);
        const RECT& A = wnd->TrackArea();
        for (const TRACK_ROW& r : bed->HitTestTracks(A.left, A.top, A.right))
            if (r.track == track && (track || r.device == device)) {
                wnd->UpdateHoverRow(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
                ASSERT_EQ(wnd->HoverTrack(), track);
                ASSERT_EQ(wnd->HoverDevice(), device);
                return;
            }
        FAIL() << "no row of " << (track ? track->name : device ? device->name : "nothing");
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : prompts->messages)
            out.push_back(m.text);
        return out;
    }
    DISPLAY* OpenFile(const std::string& path)
    {
        wnd->MergeFiles({path});
        Settle();
        return App().CurrentBed();
    }
    // A recording file opened, with kStart + 5 .. 15 selected and erased.
    DISPLAY* OpenWithErasedRange()
    {
        const std::string src = dir.file("a.medra");
        WriteRecording(src);
        DISPLAY* file = OpenFile(src);
        if (!file || !file->IsFile())
            return nullptr;
        file->View().selStart = kStart + 5;
        file->View().selEnd = kStart + 15;
        wnd->OnCommand(ID_DELETE);
        file->WaitFileThreads();  // range edits run on the bed's edit thread
        return file;
    }
};

}  // namespace

TEST_F(Commands, EveryCommandOfTheseTablesReachesItsHandler)
{
    medra::test::LogCapture log;
    for (uint64_t id :
         {ID_TIME_SHIFT,    ID_FIT_MENU,      ID_LIST_TOP,        ID_LIST_BOTTOM,  ID_GO_PREV,
          ID_GO_NEXT,       ID_LIST_PAGE_UP,  ID_LIST_PAGE_DOWN,  ID_EXPORT_CSV,   ID_STOP_RECORDING,
          ID_PLAY,          ID_TAB_FIRST,     ID_START_RECORDING, ID_SAVE_JPEG,    ID_OPEN_FILE,
          ID_SAVE_FILE,     ID_CROP,          ID_SAVE_SELECTION,  ID_SAVE_AS,      ID_GO_FIRST,
          ID_GO_LAST,       ID_FIT_TO_WINDOW, ID_ACTUAL_SIZE,     ID_DELETE,       ID_RECENT_FILES,
          ID_RECENT_FIRST,  ID_HIDE_DEVICE,   ID_RESTORE_DEVICE,  ID_TRACK_HEIGHT, ID_UNDO,
          ID_REDO,          ID_DELETE_TRACK,  ID_DELETE_DEVICE,   ID_EDIT_DEVICE,  ID_EDIT_TAB,
          ID_TAB_PAGE_PREV, ID_TAB_PAGE_NEXT, ID_NEW_TAB,         ID_CLOSE_TAB,    ID_CLOSE_CURRENT_TAB}) {
        EXPECT_TRUE(wnd->OnCommand(id)) << id;
        QApplication::processEvents();
    }
    // The patient id and settings commands open their dialogs (edit track
    // needs a track under the pointer).
    dialogsRun = 0;
    for (uint64_t id : {ID_PATIENT_ID, ID_SETTINGS})
        EXPECT_TRUE(wnd->OnCommand(id));
    EXPECT_EQ(dialogsRun, 2);
}

TEST_F(Commands, NavigationAndPlay)
{
    const RECT a = wnd->TrackArea();
    wnd->OnCommand(ID_GO_LAST);
    EXPECT_EQ(bed->PlayTime(), kStart + 60);
    wnd->OnCommand(ID_GO_FIRST);
    EXPECT_NEAR(bed->PlayTime(), kStart + (a.Width() - bed->View().nameColumnWidth) / 100.0, 1e-9)
        << "the first sample at the left edge of the wave area";
    EXPECT_NEAR(bed->TimePos(), 0, 1e-9);

    // Space: play, stop following, play again from the play head.
    wnd->OnCommand(ID_PLAY);
    EXPECT_TRUE(bed->IsPlaying());
    EXPECT_EQ(bed->GetPlayAnchor().time, bed->PlayTime());
    const double head = bed->PlayTime(), page = bed->TimePage();
    bed->View().followPause = 5;
    wnd->OnCommand(ID_GO_NEXT);
    EXPECT_NEAR(bed->PlayTime(), head + page, 1e-9);
    EXPECT_NEAR(bed->GetPlayAnchor().time, head + page, 1e-9) << "playing re-anchored at the new play head";
    EXPECT_EQ(bed->View().followPause, 0);
    wnd->OnCommand(ID_PLAY);
    EXPECT_FALSE(bed->IsPlaying());
    EXPECT_EQ(bed->GetPlayAnchor().clock, 0);
    wnd->OnCommand(ID_PLAY);
    EXPECT_TRUE(bed->IsPlaying());
    wnd->OnCommand(ID_STOP_RECORDING);
    EXPECT_FALSE(bed->IsPlaying());

    wnd->OnCommand(ID_ACTUAL_SIZE);
    EXPECT_EQ(bed->View().hscale, 100);
    wnd->OnCommand(ID_FIT_TO_WINDOW);
    EXPECT_NEAR(bed->View().hscale, (a.Width() - bed->View().nameColumnWidth) / 60.0, 1e-9);
    EXPECT_TRUE(wnd->FitsToWindow());
}

TEST_F(Commands, OpenEraseUndoRedoSaveRoundTrip)
{
    const std::string src = dir.file("night.medra"), work = dir.file("work.medra"), expected = dir.file("exp.medra");
    WriteRecording(src);
    fs::copy_file(src, work);
    const double t1 = kStart + 10, t2 = kStart + 20.5;
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%.6f", t1);
    std::snprintf(b, sizeof b, "%.6f", t2);
    const auto edit = medra::test::RunProcess({kHarness, "edit", src, expected, "erase", a, b});
    ASSERT_EQ(edit.exitCode, 0) << edit.err;

    prompts->files.push_back({work});
    wnd->OnCommand(ID_OPEN_FILE);
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].kind, FileDialogRequest::Kind::OpenMany);
    // The entry selected at the start lists every format the program opens.
    EXPECT_EQ(prompts->fileRequests[0].filterIndex, 1);
    EXPECT_EQ(prompts->fileRequests[0].filter.rfind(
                  "All Supported Formats|*.medra;*.csv;*.hea;*.edf;*.bdf;*.acq;*.wdq;*.mwf|Medra", 0),
              0u);
    for (const char* type : {"|Physionet Data (*.hea)|*.hea|", "|MFER Format (*.mwf)|*.mwf|"})
        EXPECT_NE(prompts->fileRequests[0].filter.find(type), std::string::npos) << type;
    Settle();
    DISPLAY* file = App().CurrentBed();
    ASSERT_NE(file, bed);
    ASSERT_TRUE(file->IsFile());
    // The fixture's bed has no devices but holds data: it keeps its tab.
    EXPECT_EQ(App().Beds().Snapshot().size(), 2u);
    ASSERT_EQ(App().RecentFiles().size(), 10u);
    EXPECT_EQ(App().RecentFiles()[0], work);
    EXPECT_EQ(App().RecentFiles()[1], "");

    file->View().selStart = t1;
    file->View().selEnd = t2;
    wnd->OnCommand(ID_DELETE);
    // The erase went to the bed's edit thread (the window goes on meanwhile).
    EXPECT_TRUE(DisplayProbe::EditThreadStarted(*file));
    file->WaitFileThreads();
    EXPECT_TRUE(file->IsModified());
    EXPECT_EQ(file->UndoHistory().Size(), 1u);
    wnd->OnCommand(ID_UNDO);
    file->WaitFileThreads();  // undo and redo run on the bed's edit thread
    EXPECT_EQ(file->UndoHistory().Position(), 0u);
    wnd->OnCommand(ID_REDO);
    file->WaitFileThreads();
    EXPECT_EQ(file->UndoHistory().Position(), 1u);
    wnd->OnCommand(ID_REDO);  // nothing left: a beep
    file->WaitFileThreads();
    EXPECT_EQ(file->UndoHistory().Position(), 1u);

    prompts->answers.push_back(IDYES);  // Overwrite the previous file?
    wnd->OnCommand(ID_SAVE_FILE);
    EXPECT_TRUE(file->IsModified()) << "not saved before the saving thread has finished";
    Settle();
    EXPECT_FALSE(file->IsModified());
    EXPECT_EQ(file->GetFilePath(), work);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Overwrite the previous file?"});
    EXPECT_EQ(Dump(work), Dump(expected));
}

TEST_F(Commands, CropAndTimeShiftAreUndoable)
{
    const std::string src = dir.file("a.medra");
    WriteRecording(src);
    DISPLAY* file = OpenFile(src);
    ASSERT_TRUE(file && file->IsFile());
    // No selection at all: nothing happens and nothing is pushed.
    wnd->OnCommand(ID_CROP);
    wnd->OnCommand(ID_DELETE);
    EXPECT_EQ(file->UndoHistory().Size(), 0u);
    EXPECT_FALSE(file->IsModified());

    GetMainDialogs().timeShift = [](QWidget*, const DISPLAY& b, double& t) {
        t = b.GetStartTime() + 3600;
        return true;
    };
    wnd->OnCommand(ID_TIME_SHIFT);
    EXPECT_EQ(file->GetStartTime(), kStart + 3600);
    file->View().selStart = kStart + 3600 + 5;
    file->View().selEnd = kStart + 3600 + 15;
    wnd->OnCommand(ID_CROP);
    EXPECT_TRUE(DisplayProbe::EditThreadStarted(*file));
    file->WaitFileThreads();
    EXPECT_EQ(file->UndoHistory().Size(), 2u);
    // The first frame after the crop ran shows what is left, whole.
    wnd->Render();
    EXPECT_LT(file->GetEndTime() - file->GetStartTime(), 11);
    EXPECT_NEAR(file->View().hscale,
                (wnd->TrackArea().Width() - file->View().nameColumnWidth) / (file->GetEndTime() - file->GetStartTime()),
                1e-9);
    wnd->OnCommand(ID_UNDO);
    file->WaitFileThreads();
    wnd->OnCommand(ID_UNDO);
    file->WaitFileThreads();
    EXPECT_EQ(file->GetStartTime(), kStart);
    wnd->OnCommand(ID_REDO);
    file->WaitFileThreads();
    wnd->OnCommand(ID_REDO);
    file->WaitFileThreads();

    const std::string out = dir.file("b.medra");
    prompts->files.push_back({out});
    wnd->OnCommand(ID_SAVE_AS);
    Settle();
    EXPECT_EQ(file->GetFilePath(), out);
    char a[32], b[32], s[32];
    std::snprintf(s, sizeof s, "%.6f", kStart + 3600);
    std::snprintf(a, sizeof a, "%.6f", kStart + 3605);
    std::snprintf(b, sizeof b, "%.6f", kStart + 3615);
    const std::string expected = dir.file("exp.medra");
    const auto edit = medra::test::RunProcess({kHarness, "edit", src, expected, "shift", s, "crop", a, b});
    ASSERT_EQ(edit.exitCode, 0) << edit.err;
    EXPECT_EQ(Dump(out), Dump(expected));
}

TEST_F(Commands, ExportingDoesNotTakeThePathNorClearTheChanges)
{
    const std::string src = dir.file("a.medra");
    WriteRecording(src);
    DISPLAY* file = OpenFile(src);
    file->MarkModified();
    const std::string csv = dir.file("a.csv");
    prompts->files.push_back({csv});
    wnd->OnCommand(ID_SAVE_AS);
    EXPECT_TRUE(fs::exists(csv));
    EXPECT_EQ(file->GetFilePath(), src);
    EXPECT_TRUE(file->IsModified());
    // A failing save keeps both.
    const std::string bad = dir.file("missing/b.medra");
    prompts->files.push_back({bad});
    wnd->OnCommand(ID_SAVE_AS);
    Settle();
    EXPECT_EQ(file->GetFilePath(), src);
    EXPECT_TRUE(file->IsModified());
}

TEST_F(Commands, ClosingTheOnlyModifiedFileWithoutPath)
{
    bed->MarkShowsFile();  // a file bed whose path was dropped
    bed->MarkModified();
    const std::string text = "Save Changes and exit program?";
    // Cancel keeps everything.
    prompts->answers = {IDCANCEL};
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(App().CurrentBed(), bed);
    // Yes, then the save dialog cancelled: nothing either.
    prompts->answers = {IDYES};
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_EQ(ended, 0);
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].filter, "Medra Recording File (*.medra)|*.medra|");
    // Yes with a name: the program ends once the file is written, under a
    // recording-file name.
    prompts->answers = {IDYES};
    prompts->files.push_back({dir.file("kept.csv")});
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_EQ(ended, 0) << "not before the save has finished";
    Settle();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(fs::exists(dir.file("kept.csv.medra")));
    EXPECT_FALSE(fs::exists(dir.file("kept.csv")));
    EXPECT_EQ(Texts(), (std::vector<std::string>{text, text, text}));
    // No ends the program without saving.
    bed->MarkModified();
    prompts->answers = {IDNO};
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_EQ(ended, 2);
}

TEST_F(Commands, ClosingAForeignFileSavesThroughItsWriter)
{
    const std::string csv = dir.file("night.csv");
    bed->SetFilePath(csv);
    bed->MarkShowsFile();
    bed->MarkModified();
    App().AddDisplay(MakeDataBed("Other"));
    prompts->answers = {IDYES};
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Save changes to night.csv?"});
    EXPECT_TRUE(fs::exists(csv)) << "written by the CSV writer";
    EXPECT_TRUE(prompts->fileRequests.empty());
    EXPECT_EQ(App().Beds().Snapshot().size(), 1u) << "the tab closed";
    EXPECT_EQ(ended, 0);

    // A format without a writer asks for a recording-file name.
    DISPLAY* other = App().CurrentBed();
    other->SetFilePath(dir.file("rec.hea"));
    other->MarkShowsFile();
    other->MarkModified();
    prompts->answers = {IDYES};
    prompts->files.push_back({dir.file("rec")});
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    Settle();
    EXPECT_TRUE(fs::exists(dir.file("rec.medra")));
    EXPECT_EQ(ended, 1);
}

TEST_F(Commands, ExitAsksAboutEveryModifiedBed)
{
    DISPLAY* second = MakeDataBed("Second");
    App().AddDisplay(second);
    bed->SetFilePath(dir.file("one.medra"));
    bed->MarkShowsFile();
    bed->MarkModified();
    second->MarkModified();
    prompts->answers = {IDYES, IDCANCEL};
    EXPECT_FALSE(wnd->ExitProgram());
    Settle();
    EXPECT_EQ(ended, 0) << "cancelled at the second bed";
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Save changes to one.medra?", "Save Changes?"}));
    EXPECT_TRUE(fs::exists(dir.file("one.medra")));
    EXPECT_FALSE(bed->IsModified());

    bed->MarkModified();
    prompts->answers = {IDNO, IDNO};
    EXPECT_TRUE(wnd->ExitProgram());
    EXPECT_EQ(ended, 1);
}

TEST_F(Commands, TabsMergeAndReplace)
{
    const std::string a = dir.file("a.MEDRA"), b = dir.file("b.medra"), c = dir.file("c.csv");
    WriteRecording(a);
    WriteRecording(b);
    // Two recording files: merged on Yes, in one bed that replaces the empty one.
    bed->SetTimeRange(0, 0);
    for (TRACK* t : bed->GetTrackOrder())
        bed->DeleteTrack(t);
    prompts->answers = {IDYES};
    wnd->MergeFiles({a, b});
    EXPECT_EQ(Texts(), std::vector<std::string>{"Merge 2 files?"});
    Settle();
    ASSERT_EQ(App().Beds().Snapshot().size(), 1u);
    DISPLAY* merged = App().CurrentBed();
    EXPECT_TRUE(merged->IsFile());

    // A recording file and another kind: two beds, no question; the unmodified
    // file bed that was current goes.
    medra::test::WriteFile(c, "Time,HR\n");
    wnd->MergeFiles({a, c});
    Settle();
    EXPECT_EQ(std::count_if(prompts->messages.begin(), prompts->messages.end(),
                            [](const auto& m) { return m.text.rfind("Merge", 0) == 0; }),
              1);
    EXPECT_EQ(App().Beds().Snapshot().size(), 2u);

    // A modified file bed stays; a new tab is added and shown.
    App().CurrentBed()->MarkModified();
    wnd->OnCommand(ID_NEW_TAB);
    EXPECT_EQ(App().Beds().Snapshot().size(), 3u);
    DISPLAY* fresh = App().CurrentBed();
    EXPECT_FALSE(fresh->IsFile());
    // Closing it (no device ever added, several beds) asks nothing.
    prompts->messages.clear();
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_TRUE(prompts->messages.empty());
    EXPECT_EQ(App().Beds().Snapshot().size(), 2u);

    // Tab selection by position and renaming.
    wnd->OnCommand(ID_TAB_FIRST);
    EXPECT_EQ(App().CurrentBed(), wnd->ListTabs()[0].first);
    GetMainDialogs().input = [](QWidget*, const std::string& title, const std::string& prompt, std::string& text) {
        EXPECT_EQ(title, "Bed Name");
        EXPECT_EQ(prompt, "Enter new bed name");
        text.clear();
        return true;
    };
    const std::string before = App().CurrentBed()->GetName();
    wnd->OnCommand(ID_EDIT_TAB);
    EXPECT_EQ(App().CurrentBed()->GetName(), before) << "an empty name changes nothing";
    GetMainDialogs().input = [](QWidget*, const std::string&, const std::string&, std::string& text) {
        text = "ICU 3";
        return true;
    };
    wnd->OnCommand(ID_EDIT_TAB);
    EXPECT_EQ(App().CurrentBed()->GetName(), "ICU 3");
}

TEST_F(Commands, ClosingTheLastLiveTabOpensAnEmptyOne)
{
    auto* device = new medra::test::FakeDevice;
    bed->AddDevice(device);
    ASSERT_TRUE(bed->IsLive());
    prompts->answers = {IDNO};
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_EQ(Texts(), std::vector<std::string>{"stop waiting and close this tab?"});
    EXPECT_EQ(App().CurrentBed(), bed);
    prompts->answers = {IDYES};
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    ASSERT_EQ(App().Beds().Snapshot().size(), 1u);
    EXPECT_NE(App().CurrentBed(), bed);
    EXPECT_EQ(ended, 0);
    bed = nullptr;

    // An unmodified file bed alone: the close question, then the end.
    App().CurrentBed()->MarkShowsFile();
    prompts->answers = {IDYES};
    wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
    EXPECT_EQ(Texts().back(), "close this file and exit program?");
    EXPECT_EQ(ended, 1);
}

TEST_F(Commands, RecentFiles)
{
    const std::string a = dir.file("a.medra"), gone = dir.file("gone.medra");
    WriteRecording(a);
    App().RecentFiles() = {gone, a, "", "https://example.org/x.medra"};
    const auto items = RecentMenuItems(App().RecentFiles());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (std::pair<uint64_t, std::string>{ID_RECENT_FIRST + 1, "a.medra"})) << "ids keep the position";
    EXPECT_EQ(items[1].first, ID_RECENT_FIRST + 3);

    wnd->OnCommand(ID_RECENT_FIRST + 2);  // an empty entry opens nothing
    EXPECT_EQ(App().Beds().Snapshot().size(), 1u);
    // A file that fails to load leaves the list.
    wnd->OnCommand(ID_RECENT_FIRST);
    Settle();
    EXPECT_EQ(std::count(App().RecentFiles().begin(), App().RecentFiles().end(), gone), 0);
    // The live bed keeps its tab when a recent file opens.
    bed->AddDevice(new medra::test::FakeDevice);
    wnd->OnCommand(ID_RECENT_FIRST);  // now a.medra
    Settle();
    EXPECT_EQ(App().RecentFiles()[0], a);
    EXPECT_EQ(App().RecentFiles().size(), 10u);
    const auto beds = App().Beds().Snapshot();
    EXPECT_NE(std::find(beds.begin(), beds.end(), bed), beds.end());
}

TEST_F(Commands, LoadedNoticeOfAClosedBedIsDropped)
{
    const std::string a = dir.file("a.medra");
    WriteRecording(a);
    auto* loaded = new DISPLAY(std::vector<std::string>{a});
    App().AddDisplay(loaded);
    loaded->WaitFileThreads();  // the notice is queued now
    App().RemoveDisplay(loaded);
    QApplication::processEvents();
    EXPECT_TRUE(std::all_of(App().RecentFiles().begin(), App().RecentFiles().end(),
                            [](const std::string& p) { return p.empty(); }));
}

TEST_F(Commands, EditTrackRescalesToTheNearestRawValue)
{
    TRACK* wave = bed->GetTrackOrder()[1];
    TRACK* hr = bed->GetTrackOrder()[0];
    {
        std::unique_lock own(wave->lock);
        const REC* first = wave->recs[0].get();
        wave->ChangeEachLocked([&](REC& r) {
            if (&r != first)
                return;
            auto& s = static_cast<WAV&>(r).samples;
            s[0] = 1.25f;
            s[1] = -1.25f;
            s[2] = std::nanf("");
            s[3] = 3.4028235e38f;
        });
    }
    wave->gain = 0.5;
    EditTrackFields f{wave, nullptr, "ECG II", "mV", "-2", "2", "0.25", "0", 0x123456, "", 80};
    ApplyTrackEdit(*wave, f);
    const auto& s = static_cast<const WAV&>(*wave->recs[0]).samples;
    EXPECT_FLOAT_EQ(s[0], 0.75f) << "raw 2.5 rounds to 3";
    EXPECT_FLOAT_EQ(s[1], -0.75f) << "raw -2.5 rounds to -3";
    EXPECT_TRUE(std::isnan(s[2]));
    EXPECT_EQ(s[3], 3.4028235e38f);
    EXPECT_EQ(wave->gain, 0.25);
    EXPECT_EQ(wave->name, "ECG II");
    EXPECT_EQ(wave->colour, 0xFF123456u);
    EXPECT_EQ(wave->height, 80);
    EXPECT_EQ(wave->mindisp, -2);

    // A numeric track keeps its gain; only the display range changes.
    EditTrackFields g{hr, nullptr, "HR", "bpm", "10abc", "x", "2", "1", 0, "", 24};
    ApplyTrackEdit(*hr, g);
    EXPECT_EQ(hr->gain, 1);
    EXPECT_EQ(hr->mindisp, 10) << "the leading number";
    EXPECT_EQ(hr->maxdisp, 0) << "no number";

    // Through the command: an empty name changes nothing.
    HoverRow(hr, hr->device);
    GetMainDialogs().editTrack = [](QWidget*, EditTrackFields& e) {
        EXPECT_EQ(e.gain, "1");
        e.name.clear();
        return true;
    };
    wnd->OnCommand(ID_EDIT_TRACK);
    EXPECT_EQ(hr->name, "HR");
    EXPECT_FALSE(bed->IsModified());
}

TEST_F(Commands, TrackHeightAsksAgainBelowTwenty)
{
    TRACK* hr = bed->GetTrackOrder()[0];
    bed->SelectTrack(hr);
    const double initial = hr->height;
    std::vector<double> proposed;
    std::vector<double> answers{19, 20};
    GetMainDialogs().inputNumber = [&](QWidget*, const std::string& caption, const std::string& prompt,
                                       const std::string& unit, double& v) {
        EXPECT_EQ(caption, "MedraRecorder");
        EXPECT_EQ(prompt, "Enter new height.\nIt should be >= 20 pixels");
        EXPECT_EQ(unit, "pixels");
        proposed.push_back(v);
        v = answers[proposed.size() - 1];
        return true;
    };
    wnd->OnCommand(ID_TRACK_HEIGHT);
    EXPECT_EQ(proposed, (std::vector<double>{initial, 19}))
        << "the only selected track's height, then the rejected value";
    EXPECT_EQ(Texts(), std::vector<std::string>{"Track height should be greater than 20 pixels"});
    EXPECT_EQ(hr->height, 20);
}

TEST_F(Commands, DeviceCommandsTakeTheirTargetBeforeAsking)
{
    auto* dev = new medra::test::FakeDevice("MON");
    auto* other = new medra::test::FakeDevice("PUMP");
    bed->AddDevice(dev);
    bed->AddDevice(other);
    TRACK* hr = bed->GetTrackOrder()[0];
    TRACK* ecg = bed->GetTrackOrder()[1];
    hr->device = dev;
    ecg->device = other;
    HoverRow(nullptr, dev);
    // The pointer moves to the other device while the question is open.
    prompts->whileAsking = [&] { HoverRow(nullptr, other); };
    prompts->answers = {IDYES};
    wnd->OnCommand(ID_DELETE_DEVICE);
    EXPECT_EQ(bed->GetTrackOrder(), std::vector<TRACK*>{ecg});
    EXPECT_TRUE(bed->IsModified());

    HoverRow(nullptr, other);
    wnd->OnCommand(ID_HIDE_DEVICE);
    EXPECT_EQ(other->hidden, 1);
    wnd->OnCommand(ID_RESTORE_DEVICE);
    EXPECT_EQ(other->hidden, 0);
    GetMainDialogs().editDevice = [](QWidget*, const DEVICE&, std::string& name) {
        name = "Pump 2";
        return true;
    };
    wnd->OnCommand(ID_EDIT_DEVICE);
    EXPECT_EQ(other->name, "Pump 2");
}

TEST_F(Commands, DropAboveEveryUnselectedTrackMovesTheSelectionToTheTop)
{
    TRACK* hr = bed->GetTrackOrder()[0];
    TRACK* ecg = bed->GetTrackOrder()[1];
    bed->SelectTrack(ecg);
    wnd->DropTracks(wnd->TrackArea().top + 2);
    EXPECT_EQ(bed->GetTrackOrder(), (std::vector<TRACK*>{ecg, hr}));
    // Below the last unselected row: after it.
    wnd->DropTracks(wnd->TrackArea().bottom - 2);
    EXPECT_EQ(bed->GetTrackOrder(), (std::vector<TRACK*>{hr, ecg}));
}

TEST_F(Commands, SaveSelectionOffersTypesByWhatIsSelected)
{
    bed->View().selStart = kStart + 1;
    bed->View().selEnd = kStart + 2;
    prompts->files.push_back({});
    wnd->OnCommand(ID_SAVE_SELECTION);
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].filter, "Medra Recording File (*.medra)|*.medra||");
    for (TRACK* t : bed->GetTrackOrder())
        t->selected = 1;
    prompts->files.push_back({dir.file("part")});
    wnd->OnCommand(ID_SAVE_SELECTION);
    EXPECT_EQ(prompts->fileRequests[1].filter.find("aECG"), std::string::npos);
    Settle();
    EXPECT_TRUE(fs::exists(dir.file("part.medra")));
    EXPECT_EQ(bed->GetFilePath(), "") << "a part of the bed is not the bed's file";
    bed->View().selStart = bed->View().selEnd = 0;
    for (TRACK* t : bed->GetTrackOrder())
        t->selected = 0;
    wnd->OnCommand(ID_SAVE_SELECTION);
    EXPECT_EQ(Texts(), std::vector<std::string>{"No Selection"});
}

TEST_F(Commands, PictureOfOneSecondIsThreeHundredPixelsWide)
{
    bed->View().selStart = kStart + 1;
    bed->View().selEnd = kStart + 2;
    bed->SelectTrack(bed->GetTrackOrder()[1]);
    prompts->files.push_back({dir.file("ecg")});
    wnd->OnCommand(ID_SAVE_JPEG);
    QImage image(QString::fromStdString(dir.file("ecg.jpg")));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 300);
    EXPECT_EQ(image.height(), 350);
    EXPECT_LT(qGray(image.pixel(2, 345)), 250 + 6) << "white margin";
}

TEST_F(Commands, ClosingTheWindowWaitsForTheSavesItAskedFor)
{
    DISPLAY* second = MakeDataBed("Second");
    App().AddDisplay(second);
    bed->SetFilePath(dir.file("missing/x.medra"));
    bed->MarkShowsFile();
    bed->MarkModified();
    second->MarkModified();
    // A save that fails keeps the program open with its data.
    prompts->answers = {IDYES, IDNO};
    wnd->close();
    Settle();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Save changes to x.medra?", "Save Changes?"}));
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(bed->IsModified());
    EXPECT_TRUE(wnd->isVisible());
    // Saved where it can be written, the program ends after the save.
    bed->SetFilePath(dir.file("x.medra"));
    prompts->answers = {IDYES, IDNO};
    wnd->close();
    EXPECT_EQ(ended, 0);
    Settle();
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(bed->IsModified());
    EXPECT_TRUE(fs::exists(dir.file("x.medra")));
}

TEST_F(Commands, DroppedFilesOpenLikeOpenedOnes)
{
    const std::string a = dir.file("a.medra");
    WriteRecording(a);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl("https://example.org/b.medra")});
    EXPECT_EQ(CMRWnd::DroppedPaths(data), std::vector<std::string>{a}) << "local files only";

    // Refused while the current bed saves.
    DisplayProbe::SetSaving(*bed, true);
    wnd->OnDropFiles({a});
    EXPECT_EQ(Texts(), std::vector<std::string>{"Cannot drop files while saving"});
    DisplayProbe::SetSaving(*bed, false);

    wnd->OnDropFiles({a});
    Settle();
    DISPLAY* opened = App().CurrentBed();
    ASSERT_NE(opened, bed);
    EXPECT_TRUE(opened->IsFile());
    EXPECT_EQ(opened->GetFilePath(), a);
}

// An export that cannot be written shows its reason with the file's name,
// and the file that was there before stays as it was.
TEST_F(Commands, FailedExportShowsItsReasonAndKeepsTheOldFile)
{
    const std::string src = dir.file("a.medra");
    WriteRecording(src);
    OpenFile(src);
    for (const char* name : {"missing/b.csv", "missing/b.mat", "missing/b.edf"}) {
        prompts->messages.clear();
        const std::string out = dir.file(name);
        prompts->files.push_back({out});
        wnd->OnCommand(ID_SAVE_AS);
        Settle();
        EXPECT_EQ(Texts(), std::vector<std::string>{"Cannot write " + out + ": No such file or directory"}) << name;
    }
    // A folder of that name cannot be replaced by the export.
    const std::string folder = dir.file("c.csv");
    fs::create_directory(folder);
    prompts->messages.clear();
    prompts->files.push_back({folder});
    wnd->OnCommand(ID_SAVE_AS);
    Settle();
    EXPECT_EQ(Texts(), std::vector<std::string>{folder + " is a folder"});
    EXPECT_TRUE(fs::is_directory(folder));
}

// Undo and redo run on the bed's edit thread, so the window keeps painting
// while a long range goes back; meanwhile every command that changes or
// writes the bed waits (a beep), and the undo stack is the thread's.
TEST_F(Commands, UndoRunsBesideTheWindow)
{
    DISPLAY* file = OpenWithErasedRange();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->UndoHistory().Size(), 1u);
    const uint64_t version = file->DataVersion();

    // While an edit runs nothing else edits, saves or closes the bed.
    DisplayProbe::SetEditing(*file, true);
    for (uint64_t id : {ID_DELETE, ID_CROP, ID_UNDO, ID_REDO, ID_SAVE_FILE, ID_SAVE_AS, ID_CLOSE_CURRENT_TAB})
        EXPECT_TRUE(wnd->OnCommand(id)) << id;
    EXPECT_EQ(file->UndoHistory().Position(), 1u);
    EXPECT_EQ(App().CurrentBed(), file) << "the tab stays";
    EXPECT_TRUE(prompts->messages.empty()) << "nothing was asked";
    wnd->Render();  // the frame does not read the undo stack meanwhile
    DisplayProbe::SetEditing(*file, false);

    wnd->OnCommand(ID_UNDO);
    file->WaitFileThreads();
    EXPECT_FALSE(file->IsEditing());
    EXPECT_EQ(file->UndoHistory().Position(), 0u);
    EXPECT_NE(file->DataVersion(), version) << "the statistics box is stale";
    wnd->Render();
    EXPECT_FALSE(wnd->ToolButtons().Find(ID_UNDO)->visible);
    EXPECT_TRUE(wnd->ToolButtons().Find(ID_REDO)->visible);
}

// At the default 800 x 600 window every tool button lies inside the tool
// bar, also with Redo, Crop and Delete shown together.
TEST_F(Commands, ToolBarFitsTheDefaultWindow)
{
    wnd->resize(800, 600);
    QApplication::processEvents();
    DISPLAY* file = OpenWithErasedRange();
    ASSERT_TRUE(file);
    wnd->OnCommand(ID_UNDO);
    file->WaitFileThreads();
    file->View().selStart = kStart + 5;
    file->View().selEnd = kStart + 15;
    wnd->Render();
    medra::test::SaveCanvasPng(wnd->BackBuffer(), "tool_bar_800x600");
    for (uint64_t id : {ID_OPEN_FILE, ID_SAVE_FILE, ID_SAVE_AS, ID_EXPORT_CSV, ID_SAVE_SELECTION, ID_TIME_SHIFT,
                        ID_REDO, ID_CROP, ID_DELETE}) {
        ButtonPtr b = wnd->ToolButtons().Find(id);
        ASSERT_TRUE(b) << id;
        EXPECT_TRUE(b->visible && !b->groupHidden) << id;
    }
    int shown = 0;
    for (const ButtonPtr& b : wnd->ToolButtons()) {
        if (!b->visible || b->groupHidden)
            continue;
        ++shown;
        EXPECT_LE(b->rect.right, wnd->ToolbarRect().right) << b->commandId;
        EXPECT_LE(b->rect.right, 800 - 10) << b->commandId;
    }
    EXPECT_GE(shown, 9);
}

// A file with events opens with the events pane beside its tracks, showing
// the file's events.
TEST_F(Commands, FileWithEventsOpensTheEventsPane)
{
    std::unique_ptr<DISPLAY> source(MakeDataBed());
    ASSERT_TRUE(source->AddRec(nullptr, source->GetEventTrack(), new STR(kStart + 10, "EVT #1"), true));
    const std::string src = dir.file("events.medra");
    ASSERT_TRUE(source->Save(src, source->GetTrackOrder(), 0, 0));
    source->WaitFileThreads();
    DISPLAY* file = OpenFile(src);
    ASSERT_TRUE(file && file->IsFile());
    ASSERT_TRUE(file->GetEventTrack());
    EXPECT_EQ(wnd->WantedPane(), PaneMode::Events) << "the events pane is wanted";
    wnd->Render();
    EXPECT_EQ(wnd->SidePaneRect().Width(), 250);
    auto* events = qobject_cast<CWndEvents*>(wnd->EventsPane());
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->isVisible());
    // The pane follows the bed on its timer and on the window's notices:
    // the event shows once they have run, however late a busy machine runs
    // them.
    const std::string wanted = EventTimeLine(*file, kStart + 10) + "\nEVT #1\n";
    std::string text;
    EXPECT_TRUE(medra::test::PollUntil([&] {
        QApplication::processEvents();
        events->Tick();
        text = events->Editor()->toPlainText().toStdString();
        return text.find(wanted) != std::string::npos;
    })) << text;
}

TEST_F(Commands, CopyValuesPutsTheChosenTracksOnTheClipboard)
{
    std::vector<ExportOptions> asked;
    SetOptionsPrompt([&](OptionsDialog kind, DISPLAY*, ExportOptions& o) {
        EXPECT_EQ(kind, OptionsDialog::Copy);
        asked.push_back(o);
        o.from = kStart;
        o.to = kStart + 3;
        o.epochValue = 1;
        o.epochUnit = "second";
        o.format = "CSV";
        return true;
    });
    TRACK* hr = bed->GetTrackOrder()[0];
    bed->SelectTrack(hr);
    SetClipboardText("before");
    EXPECT_TRUE(wnd->OnCommand(ID_COPY_VALUES));
    EXPECT_EQ(GetClipboardText(), "HR,\n60\n61\n62\n");
    // Nothing selected: every track of the shown order.
    for (TRACK* t : bed->GetTrackOrder())
        t->selected = 0;
    EXPECT_TRUE(wnd->OnCommand(ID_COPY_VALUES));
    const std::string text = GetClipboardText();
    EXPECT_EQ(text.substr(0, text.find('\n')), "HR,ECG,");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    // Cancelled: the clipboard stays.
    SetOptionsPrompt([](OptionsDialog, DISPLAY*, ExportOptions&) { return false; });
    SetClipboardText("kept");
    EXPECT_TRUE(wnd->OnCommand(ID_COPY_VALUES));
    EXPECT_EQ(GetClipboardText(), "kept");
    SetOptionsPrompt(nullptr);
    EXPECT_EQ(asked.size(), 2u);
}

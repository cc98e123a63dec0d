// Every way of closing or saving a bed, in each state a bed can be in
// (recording, loading its file, a file with unsaved changes, an unchanged
// file, and a file tab current while another bed records): the questions
// asked, what became of the bed's file and of the recording. Questions
// are answered as scripted per row (the default button when nothing is
// scripted, the most dangerous answer); file dialogs name a new file.
#include "app/AppBeds.h"
#include "app/AppExit.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "formats/Formats.h"
#include "support/bed_support.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

#include "support/DisplayProbe.h"
#include "ui/CMRWnd.h"
#include "ui/CommandIds.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using medra::test::PollUntil;
using medra::test::ReadFile;
using medra::test::TempDir;

namespace {

constexpr double kStart = 1700000000.0;

// The window closes by the window manager's close (CloseWindow), by Alt+F4
// and by the close button or the tray menu's Exit (CloseCommand).
enum class Path { CloseTab, CloseWindow, AltF4, CloseCommand, Save, SaveAs, SaveSelection, ExportCsv, Signal };
// The last two: a file tab is current while another bed records.
enum class State { Recording, Loading, Modified, Unmodified, FileBesideRecording, ModifiedBesideRecording };
// What became of the bed's own file: the same bytes in the same file, or a
// new file renamed over it (a save the user agreed to).
enum class Bytes { Kept, Replaced };

const char* Name(Path p)
{
    static const char* const names[] = {"F4",      "window close",   "Alt+F4",     "close button", "Ctrl+S",
                                        "Save As", "Save Selection", "export CSV", "SIGTERM"};
    return names[int(p)];
}
const char* Name(State s)
{
    static const char* const names[] = {"recording",
                                        "loading",
                                        "modified file",
                                        "unmodified file",
                                        "file beside a recording",
                                        "modified file beside a recording"};
    return names[int(s)];
}

struct Row {
    Path path;
    State state;
    std::vector<int> answers;  // empty: every box gets its default button
    std::vector<std::string> questions;
    Bytes bytes;
    bool ends;     // the program was told to end
    bool newFile;  // the file named in the save dialog was written
};

const std::string kBusy = "f.medra is still loading: it can be saved once it has loaded.";
const std::string kStopLoading = "f.medra is still loading. Stop loading and close?";

const Row kRows[] = {
    // A recording bed: closing asks about the recording; saves write copies.
    {Path::CloseTab, State::Recording, {}, {"stop recording and close this tab?"}, Bytes::Kept, false, false},
    {Path::CloseTab, State::Recording, {IDNO}, {"stop recording and close this tab?"}, Bytes::Kept, false, false},
    {Path::CloseWindow, State::Recording, {}, {"stop recording?"}, Bytes::Kept, true, false},
    {Path::CloseWindow, State::Recording, {IDNO}, {"stop recording?"}, Bytes::Kept, false, false},
    {Path::AltF4, State::Recording, {}, {"stop recording?"}, Bytes::Kept, true, false},
    {Path::AltF4, State::Recording, {IDNO}, {"stop recording?"}, Bytes::Kept, false, false},
    {Path::CloseCommand, State::Recording, {}, {"stop recording?"}, Bytes::Kept, true, false},
    {Path::CloseCommand, State::Recording, {IDNO}, {"stop recording?"}, Bytes::Kept, false, false},
    {Path::Save, State::Recording, {}, {}, Bytes::Kept, false, false},
    {Path::SaveAs, State::Recording, {}, {}, Bytes::Kept, false, true},
    {Path::SaveSelection, State::Recording, {}, {}, Bytes::Kept, false, true},
    {Path::ExportCsv, State::Recording, {}, {}, Bytes::Kept, false, true},
    {Path::Signal, State::Recording, {}, {}, Bytes::Kept, true, false},
    // Loading: nothing of a half-read file is ever written.
    {Path::CloseTab, State::Loading, {}, {"close this file and exit program?"}, Bytes::Kept, true, false},
    {Path::CloseTab, State::Loading, {IDNO}, {"close this file and exit program?"}, Bytes::Kept, false, false},
    {Path::CloseWindow, State::Loading, {}, {kStopLoading}, Bytes::Kept, true, false},
    {Path::CloseWindow, State::Loading, {IDNO}, {kStopLoading}, Bytes::Kept, false, false},
    {Path::Save, State::Loading, {}, {}, Bytes::Kept, false, false},
    {Path::SaveAs, State::Loading, {}, {kBusy}, Bytes::Kept, false, false},
    {Path::SaveSelection, State::Loading, {}, {kBusy}, Bytes::Kept, false, false},
    {Path::ExportCsv, State::Loading, {}, {kBusy}, Bytes::Kept, false, false},
    {Path::Signal, State::Loading, {}, {}, Bytes::Kept, true, false},
    // A file with changes: written over only after a Yes.
    {Path::CloseTab, State::Modified, {}, {"Save changes to f.medra and exit program?"}, Bytes::Replaced, true, false},
    {Path::CloseTab, State::Modified, {IDNO}, {"Save changes to f.medra and exit program?"}, Bytes::Kept, true, false},
    {Path::CloseTab,
     State::Modified,
     {IDCANCEL},
     {"Save changes to f.medra and exit program?"},
     Bytes::Kept,
     false,
     false},
    {Path::CloseWindow, State::Modified, {}, {"Save changes to f.medra?"}, Bytes::Replaced, true, false},
    {Path::CloseWindow, State::Modified, {IDNO}, {"Save changes to f.medra?"}, Bytes::Kept, true, false},
    {Path::CloseWindow, State::Modified, {IDCANCEL}, {"Save changes to f.medra?"}, Bytes::Kept, false, false},
    {Path::Save, State::Modified, {}, {"Overwrite the previous file?"}, Bytes::Replaced, false, false},
    {Path::SaveAs, State::Modified, {}, {}, Bytes::Kept, false, true},
    {Path::SaveSelection, State::Modified, {}, {}, Bytes::Kept, false, true},
    {Path::ExportCsv, State::Modified, {}, {}, Bytes::Kept, false, true},
    {Path::Signal, State::Modified, {}, {}, Bytes::Kept, true, false},
    // An unchanged file.
    {Path::CloseTab, State::Unmodified, {}, {"close this file and exit program?"}, Bytes::Kept, true, false},
    {Path::CloseWindow, State::Unmodified, {}, {}, Bytes::Kept, true, false},
    {Path::Save, State::Unmodified, {}, {}, Bytes::Kept, false, false},
    {Path::SaveAs, State::Unmodified, {}, {}, Bytes::Kept, false, true},
    {Path::SaveSelection, State::Unmodified, {}, {}, Bytes::Kept, false, true},
    {Path::ExportCsv, State::Unmodified, {}, {}, Bytes::Kept, false, true},
    {Path::Signal, State::Unmodified, {}, {}, Bytes::Kept, true, false},
    // A file tab current while another bed records: closing the window ends
    // the recording, so that is asked first whichever tab is current, and
    // the recording is never offered to be saved over. Yes stops it and
    // closes (the modified file asked about as usual), No keeps both.
    {Path::CloseWindow, State::FileBesideRecording, {}, {"stop recording?"}, Bytes::Kept, true, false},
    {Path::CloseWindow, State::FileBesideRecording, {IDNO}, {"stop recording?"}, Bytes::Kept, false, false},
    {Path::AltF4, State::FileBesideRecording, {}, {"stop recording?"}, Bytes::Kept, true, false},
    {Path::AltF4, State::FileBesideRecording, {IDNO}, {"stop recording?"}, Bytes::Kept, false, false},
    {Path::CloseCommand, State::FileBesideRecording, {}, {"stop recording?"}, Bytes::Kept, true, false},
    {Path::CloseCommand, State::FileBesideRecording, {IDNO}, {"stop recording?"}, Bytes::Kept, false, false},
    {Path::CloseWindow,
     State::ModifiedBesideRecording,
     {},
     {"stop recording?", "Save changes to f.medra?"},
     Bytes::Replaced,
     true,
     false},
    {Path::AltF4,
     State::ModifiedBesideRecording,
     {IDYES, IDNO},
     {"stop recording?", "Save changes to f.medra?"},
     Bytes::Kept,
     true,
     false},
    {Path::CloseCommand,
     State::ModifiedBesideRecording,
     {IDYES, IDCANCEL},
     {"stop recording?", "Save changes to f.medra?"},
     Bytes::Kept,
     false,
     false},
    {Path::AltF4, State::ModifiedBesideRecording, {IDNO}, {"stop recording?"}, Bytes::Kept, false, false},
    // Closing the file's tab asks about the file alone.
    {Path::CloseTab, State::ModifiedBesideRecording, {}, {"Save changes to f.medra?"}, Bytes::Replaced, false, false},
};

// A minute of a numeric and a wave track from kStart.
void FillBed(DISPLAY& bed)
{
    auto* hr = new TRACK(&bed, nullptr, REC_NUM, "HR", "bpm", 0, 200, 0xFF00FF00, 0);
    auto* ecg = new TRACK(&bed, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFF00FF00, 0);
    ecg->srate = 100;
    for (int s = 0; s < 60; ++s) {
        std::vector<float> v(100);
        for (int k = 0; k < 100; ++k)
            v[size_t(k)] = float(std::sin((s * 100 + k) * 0.1));
        ecg->AddRec(std::make_unique<WAV>(kStart + s, std::move(v), 100.0f), true);
        hr->AddRec(std::make_unique<NUM>(kStart + s, 60.0f + s), true);
    }
    bed.AddTrack(hr);
    bed.AddTrack(ecg);
    bed.SetTrackOrder({hr, ecg});
    bed.SetTimeRange(kStart, kStart + 60);
    bed.SetPlayTime(kStart + 60);
}

// A recording file of such a bed.
void WriteRecording(const std::string& path)
{
    DISPLAY source(std::string("Source"), SectionMap());
    FillBed(source);
    ASSERT_TRUE(source.SaveRange(path, 0, 0));
    source.WaitFileThreads();
    ASSERT_FALSE(source.SaveFailed());
}

struct FileId {
    std::string bytes;
    ino_t inode = 0;
};
FileId Identify(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return {ReadFile(path), st.st_ino};
}

// Holds every load once its file is read, until released (or the bed closes).
struct LoadHold {
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    LoadHold()
    {
        DisplayProbe::SetLoadHold([this](DISPLAY& bed) {
            ++held;
            PollUntil([&] { return release.load() || bed.IsStopping(); }, 60000);
        });
    }
    ~LoadHold() { DisplayProbe::SetLoadHold(nullptr); }
};

class CloseSaveTable : public testing::Test {
protected:
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::unique_ptr<CMRWnd> wnd;
    int ended = 0;
    std::vector<std::string> savedRecent;

    void SetUp() override
    {
        App().SetBedOps(MakeDisplayBedOps());
        RegisterBuiltinFormats();
        savedRecent = App().RecentFiles();
        SetPrompts(prompts);
        App().SetDisplays({});
        wnd.reset(static_cast<CMRWnd*>(CreateMainWindow()));
        wnd->SetProgramEnd([this] { ++ended; });
        wnd->resize(1280, 800);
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
        App().RecentFiles() = savedRecent;
    }
    void Settle() { medra::test::SettleWindow(*wnd); }
    DISPLAY* Open(const std::string& path)
    {
        auto* bed = new DISPLAY(std::vector<std::string>{path});
        App().AddDisplay(bed);
        App().Beds().SetCurrent(bed);
        return bed;
    }
};

}  // namespace

TEST_F(CloseSaveTable, QuestionsAndTheFileAfterwards)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(Name(row.path)) + " on a " + Name(row.state) + " bed");
        TempDir dir;
        const std::string file = dir.file("f.medra");
        ASSERT_NO_FATAL_FAILURE(WriteRecording(file));
        const FileId before = Identify(file);
        ASSERT_GT(before.bytes.size(), 100u);

        std::unique_ptr<LoadHold> hold;
        DISPLAY* bed = nullptr;
        DISPLAY* recorder = nullptr;
        const bool beside = row.state == State::FileBesideRecording || row.state == State::ModifiedBesideRecording;
        if (beside) {
            // Recording into a file of its own, with a change since (an
            // event noted): its data is in its file, nothing to save.
            recorder = new DISPLAY(std::string("Bed1"), SectionMap());
            FillBed(*recorder);
            recorder->AddDevice(new medra::test::FakeDevice);
            recorder->SetFilePath(dir.file("recording.medra"));
            DisplayProbe::SetRecordingFlag(*recorder, true);
            recorder->MarkModified();
            App().AddDisplay(recorder);
        }
        if (row.state == State::Recording) {
            bed = new DISPLAY(std::string("Bed1"), SectionMap());
            FillBed(*bed);
            bed->AddDevice(new medra::test::FakeDevice);
            bed->SetFilePath(file);  // the file it records into
            DisplayProbe::SetRecordingFlag(*bed, true);
            App().AddDisplay(bed);
            App().Beds().SetCurrent(bed);
            recorder = bed;
        } else if (row.state == State::Loading) {
            hold = std::make_unique<LoadHold>();
            bed = Open(file);
            ASSERT_TRUE(PollUntil([&] { return hold->held.load() > 0; }));
            EXPECT_TRUE(bed->IsLoading());
            EXPECT_FALSE(bed->IsModified()) << "what a file brings while it loads is no change";
        } else {
            bed = Open(file);
            Settle();
            ASSERT_TRUE(bed->ShowsFile());
            ASSERT_FALSE(bed->IsModified());
            if (row.state == State::Modified || row.state == State::ModifiedBesideRecording)
                bed->MarkModified();
        }
        if (!bed->IsLoading()) {
            bed->View().selStart = kStart + 10;
            bed->View().selEnd = kStart + 20;
        }
        ended = 0;
        prompts->messages.clear();
        prompts->fileRequests.clear();
        prompts->answers.assign(row.answers.begin(), row.answers.end());
        const std::string ext = row.path == Path::ExportCsv ? "csv" : "medra";
        const std::string copy = dir.file("copy." + ext);
        prompts->files = {{copy}};

        switch (row.path) {
        case Path::CloseTab: wnd->OnCommand(ID_CLOSE_CURRENT_TAB); break;
        case Path::CloseWindow: wnd->close(); break;
        case Path::AltF4: {
            QKeyEvent alt(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
            QApplication::sendEvent(wnd.get(), &alt);
            break;
        }
        case Path::CloseCommand: wnd->OnCommand(ID_CLOSE); break;
        case Path::Save: wnd->OnCommand(ID_SAVE_FILE); break;
        case Path::SaveAs: wnd->OnCommand(ID_SAVE_AS); break;
        case Path::SaveSelection: wnd->OnCommand(ID_SAVE_SELECTION); break;
        case Path::ExportCsv: wnd->OnCommand(ID_EXPORT_CSV); break;
        case Path::Signal: {
            // What the program does on SIGTERM, SIGINT and SIGHUP: no
            // question; changes are logged as unsaved.
            const auto unsaved = LogUnsavedBeds(App(), "signal 15");
            EXPECT_EQ(unsaved,
                      row.state == State::Modified ? std::vector<std::string>{file} : std::vector<std::string>{});
            ++ended;
            break;
        }
        }
        QApplication::processEvents();
        if (hold)
            hold->release = true;
        Settle();

        std::vector<std::string> asked;
        for (const auto& m : prompts->messages)
            asked.push_back(m.text);
        EXPECT_EQ(asked, row.questions);
        const FileId after = Identify(file);
        if (row.bytes == Bytes::Kept) {
            EXPECT_EQ(after.inode, before.inode) << "the file was replaced";
            EXPECT_TRUE(after.bytes == before.bytes) << "the file's bytes changed";
        } else {
            EXPECT_NE(after.inode, before.inode) << "the agreed save did not happen";
            EXPECT_GT(after.bytes.size(), 100u);
        }
        EXPECT_EQ(ended > 0, row.ends);
        const bool closesWindow =
            row.path == Path::CloseWindow || row.path == Path::AltF4 || row.path == Path::CloseCommand;
        if (recorder && closesWindow)
            EXPECT_EQ(recorder->IsRecording(), !row.ends) << "Yes stops the recording, No keeps it";
        EXPECT_EQ(fs::exists(copy), row.newFile);
        if (row.newFile)
            EXPECT_EQ(prompts->fileRequests.size(), 1u);
        for (DISPLAY* b : App().Beds().Snapshot())
            b->WaitFileThreads();
        App().SetDisplays({});
        QApplication::processEvents();
    }
}

TEST_F(CloseSaveTable, ALoadingBedShowsNoChangeMarkAndTakesNoSave)
{
    TempDir dir;
    const std::string file = dir.file("f.medra");
    ASSERT_NO_FATAL_FAILURE(WriteRecording(file));
    LoadHold hold;
    DISPLAY* bed = Open(file);
    ASSERT_TRUE(PollUntil([&] { return hold.held.load() > 0; }));
    // The time axis: its fill right of the name column.
    auto axisPixels = [&] {
        const QImage shot = wnd->grab().toImage();
        const RECT& t = wnd->RulerRect();
        int n = 0;
        for (int y = t.top; y < t.bottom && y < shot.height(); ++y)
            for (int x = t.left + bed->View().nameColumnWidth + 5; x < t.right && x < shot.width(); ++x)
                n += std::abs(qRed(shot.pixel(x, y)) - 50) <= 3 && std::abs(qGreen(shot.pixel(x, y)) - 50) <= 3 &&
                     std::abs(qBlue(shot.pixel(x, y)) - 50) <= 3;
        return n;
    };
    wnd->repaint();
    EXPECT_EQ(wnd->windowTitle().toStdString(), "f") << "no change mark while loading";
    // What is read is shown from the file's start, its time axis too: never
    // ticks around 1970.
    EXPECT_GT(axisPixels(), 1000) << "the time axis while loading";
    EXPECT_GT(bed->PlayTime(), bed->GetStartTime()) << "the view starts at the file's start";
    EXPECT_LT(bed->PlayTime(), bed->GetStartTime() + 60);
    // The bed itself refuses a save while its load runs.
    EXPECT_FALSE(bed->SaveRange(dir.file("copy.medra"), 0, 0));
    EXPECT_FALSE(fs::exists(dir.file("copy.medra")));
    hold.release = true;
    Settle();
    EXPECT_FALSE(bed->IsModified());
    EXPECT_GT(axisPixels(), 1000) << "the time axis once loaded";
    EXPECT_TRUE(bed->SaveRange(dir.file("copy.medra"), 0, 0)) << "once loaded it saves";
    bed->WaitFileThreads();
    EXPECT_TRUE(fs::exists(dir.file("copy.medra")));
}

TEST_F(CloseSaveTable, SaveDialogsStartAtTheFileAndTakeTheChosenType)
{
    TempDir dir;
    const std::string file = dir.file("f.medra");
    ASSERT_NO_FATAL_FAILURE(WriteRecording(file));
    DISPLAY* bed = Open(file);
    Settle();
    ASSERT_TRUE(bed->ShowsFile());

    // Save As: a bare name gets the extension of the type chosen (CSV is
    // the second entry of the full list).
    prompts->files = {{dir.file("bare")}};
    prompts->filterChoices = {2};
    wnd->OnCommand(ID_SAVE_AS);
    Settle();
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].initialPath, dir.file("f")) << "the file's folder and stem";
    EXPECT_EQ(FilterEntryExtension(prompts->fileRequests[0].filter, 2), "csv");
    EXPECT_TRUE(fs::exists(dir.file("bare.csv")));
    EXPECT_FALSE(fs::exists(dir.file("bare.medra")));

    // Save Selection with a selected track: European Data Format chosen.
    bed->SelectTrack(bed->GetTrackOrder().front());
    prompts->files = {{dir.file("part")}};
    const auto& filterOffered = [&] { return prompts->fileRequests.back().filter; };
    prompts->filterChoices = {4};
    wnd->OnCommand(ID_SAVE_SELECTION);
    Settle();
    ASSERT_EQ(prompts->fileRequests.size(), 2u);
    EXPECT_EQ(FilterEntryExtension(filterOffered(), 4), "edf");
    EXPECT_EQ(prompts->fileRequests[1].initialPath, dir.file("f"));
    EXPECT_TRUE(fs::exists(dir.file("part.edf")));

    // A completed name that exists is asked about.
    prompts->files = {{dir.file("bare")}};
    prompts->filterChoices = {2};
    prompts->answers = {IDNO};
    const FileId kept = Identify(dir.file("bare.csv"));
    wnd->OnCommand(ID_SAVE_AS);
    Settle();
    EXPECT_EQ(prompts->messages.back().text, "Overwrite the previous file?");
    EXPECT_EQ(Identify(dir.file("bare.csv")).inode, kept.inode);

    // The Open dialog starts in the folder of the current bed's file.
    wnd->OnCommand(ID_OPEN_FILE);
    EXPECT_EQ(prompts->fileRequests.back().initialPath, dir.path().string());
}

TEST_F(CloseSaveTable, AFileThatCannotBeReadIsNamedInItsMessage)
{
    TempDir dir;
    medra::test::WriteFile(dir.file("x.medra"), "not a recording at all");
    Open(dir.file("x.medra"));
    Settle();
    std::vector<std::string> said;
    for (const auto& m : prompts->messages)
        said.push_back(m.text);
    EXPECT_EQ(said, std::vector<std::string>{"x.medra: Not a medra file"});
}

// A file tab showing the very file a bed records into, with changes: its
// close never offers to save over the recording ("Save Changes?" without
// the name), and Yes asks for a new file, whichever way it closes.
TEST_F(CloseSaveTable, AFileBeingRecordedIsNeverOfferedToBeSavedOver)
{
    TempDir dir;
    const auto config = GetConfigMap();
    SetConfig("SAVEDIR", dir.file("rec"));
    auto* recorder = new DISPLAY(std::string("Bed1"), SectionMap());
    auto* device = new medra::test::FakeDevice;
    device->bed = recorder;
    recorder->AddDevice(device);
    device->AddTrack(REC_NUM, "HR", "", 0, 200, 0, 2);
    App().AddDisplay(recorder);
    recorder->StartRecording();
    device->PutNumNow("HR", 60);  // a recording with a record stays when it stops
    const std::string recorded = recorder->GetFilePath();
    ASSERT_FALSE(recorded.empty());
    ASSERT_TRUE(DISPLAY::IsRecordingTarget(recorded));
    const FileId before = Identify(recorded);

    for (const Path path : {Path::CloseTab, Path::AltF4}) {
        SCOPED_TRACE(Name(path));
        auto* viewer = new DISPLAY(std::string("Viewer"), SectionMap());
        FillBed(*viewer);
        viewer->SetFilePath(recorded);
        viewer->MarkShowsFile();
        viewer->MarkModified();
        App().AddDisplay(viewer);
        App().Beds().SetCurrent(viewer);
        const std::string copy = dir.file(std::string("copy") + (path == Path::CloseTab ? "1" : "2") + ".medra");
        prompts->messages.clear();
        prompts->fileRequests.clear();
        prompts->answers = {IDYES, IDYES};
        prompts->files = {{copy}};
        ended = 0;
        if (path == Path::CloseTab) {
            wnd->OnCommand(ID_CLOSE_CURRENT_TAB);
        } else {
            QKeyEvent alt(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
            QApplication::sendEvent(wnd.get(), &alt);
        }
        QApplication::processEvents();
        Settle();
        std::vector<std::string> asked;
        for (const auto& m : prompts->messages)
            asked.push_back(m.text);
        const std::vector<std::string> expected = path == Path::CloseTab
                                                      ? std::vector<std::string>{"Save Changes?"}
                                                      : std::vector<std::string>{"stop recording?", "Save Changes?"};
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(prompts->fileRequests.size(), 1u) << "a new name is asked for";
        EXPECT_TRUE(fs::exists(copy));
        EXPECT_EQ(Identify(recorded).inode, before.inode) << "the recording was replaced";
        EXPECT_EQ(ended > 0, path == Path::AltF4);
        if (path == Path::CloseTab)
            EXPECT_TRUE(recorder->IsRecording());
    }
    for (DISPLAY* b : App().Beds().Snapshot())
        b->WaitFileThreads();
    App().SetDisplays({});
    ReplaceConfigMap(config);
}

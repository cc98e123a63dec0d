// Tabs, opened files and the recent-file list of the main window, and its
// save commands: which beds exist and which file each one shows.
#include "app/ConfigFile.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "devices/Device.h"

#include "ui/CMRWnd.h"
#include "ui/panes/WndEvents.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ui/CommandEvent.h"
#include "ui/CommandIds.h"
#include "ui/dialogs/MainDialogs.h"

namespace {

constexpr int kSaveWatchMs = 50;
constexpr const char* kRecordingExtension = "medra";
constexpr const char* kRecordingFilter = "Medra Recording File (*.medra)|*.medra|";
// The misspelling is the program's own text.
// The first entry, selected when the dialog opens, lists every format the
// program opens.
constexpr const char* kOpenFilter = "All Supported Formats|*.medra;*.csv;*.hea;*.edf;*.bdf;*.acq;*.wdq;*.mwf|"
                                    "Medra Recording File (*.medra)|*.medra|"
                                    "Comma-Separated Values (*.csv)|*.csv|"
                                    "Physionet Data (*.hea)|*.hea|"
                                    "European Data Format (*.edf;*.bdf)|*.edf;*.bdf|"
                                    "Biopac ACQ Format (*.acq)|*.acq|"
                                    "DataQ CODAS Format (*.wdq)|*.wdq|"
                                    "MFER Format (*.mwf)|*.mwf||";

bool EndsWithRecordingExtension(const std::string& path)
{
    const std::string tail = ".medra";
    return path.size() >= tail.size() && ToLower(path.substr(path.size() - tail.size())) == tail;
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A bed that an opened file replaces: an empty bed, or a file bed without
// edits. A live bed or a file with edits stays; so does a bed being saved,
// since closing it would cut the save short, and one still loading (its
// load goes on in its own tab; the user closes it when it is not wanted).
bool IsReplaceable(DISPLAY* bed)
{
    if (!bed || bed->IsSaving() || bed->IsLoading())
        return false;
    // A bed without devices may still hold data (tracks left by removed
    // devices, or records put in by other means): only a bed with neither
    // devices nor shown tracks is empty.
    const bool empty = !bed->IsFile() && bed->GetDevices().empty() && bed->GetTrackOrder().empty();
    return empty || (bed->IsFile() && !bed->IsModified());
}

DISPLAY* OpenBed(std::vector<std::string> paths)
{
    auto* bed = new DISPLAY(paths);
    App().AddDisplay(bed);
    return bed;
}

}  // namespace

// ---------------------------------------------------------------- recent files

void RemoveRecentFile(const std::string& path)
{
    std::vector<std::string>& recent = App().RecentFiles();
    std::erase(recent, path);
}

void AddRecentFile(const std::string& path)
{
    RemoveRecentFile(path);
    std::vector<std::string>& recent = App().RecentFiles();
    recent.insert(recent.begin(), path);
    recent.resize(MRApp::kRecentFileCount);
}

std::vector<std::pair<uint64_t, std::string>> RecentMenuItems(const std::vector<std::string>& recent)
{
    std::vector<std::pair<uint64_t, std::string>> items;
    for (size_t i = 0; i < recent.size() && i < MRApp::kRecentFileCount; ++i) {
        const std::string& path = recent[i];
        if (path.empty())
            continue;
        const std::string lower = ToLower(path);
        const bool web = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
        if (web || FileExists(path))
            items.emplace_back(ID_RECENT_FIRST + i, GetBaseName(path));
    }
    return items;
}

DISPLAY* FindBedById(uint64_t id)
{
    auto holder = App().Beds().LockDisplaysShared();
    for (DISPLAY* bed : holder.Beds())
        if (bed && bed->Id() == id)
            return bed;
    return nullptr;
}

void CMRWnd::OnRecentMenu(uint64_t)
{
    ButtonPtr button = toolButtons.Find(ID_RECENT_FILES);
    if (!button)
        return;
    const auto items = RecentMenuItems(App().RecentFiles());
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& [id, text] : items) {
        const uint64_t command = id;
        menu->addAction(QString::fromStdString(text), this, [this, command] { PostCommand(this, command); });
    }
    menu->popup(mapToGlobal(QPoint(button->rect.left, button->rect.bottom)));
}

void CMRWnd::OnRecentFile(uint64_t id)
{
    const std::vector<std::string>& recent = App().RecentFiles();
    const size_t n = static_cast<size_t>(id - ID_RECENT_FIRST);
    if (id < ID_RECENT_FIRST || n >= recent.size() || recent[n].empty())
        return;
    DISPLAY* previous = App().CurrentBed();
    DISPLAY* bed = OpenBed({recent[n]});
    if (previous && !previous->IsLive() && IsReplaceable(previous))
        App().RemoveDisplay(previous);
    App().Beds().SetCurrent(bed);
    RecalcLayout(true);
    update();
}

// ---------------------------------------------------------------- opening

void CMRWnd::OnOpen(uint64_t)
{
    // The recording-file type is chosen at start.
    std::vector<std::string> paths = PromptOpenFiles("", kOpenFilter, DialogFolder(App().CurrentBed()), 1);
    std::erase(paths, std::string());
    if (!paths.empty())
        MergeFiles(std::move(paths));
}

void CMRWnd::MergeFiles(std::vector<std::string> paths)
{
    if (paths.empty())
        return;
    bool merge = false;
    if (paths.size() >= 2 && std::all_of(paths.begin(), paths.end(), EndsWithRecordingExtension)) {
        char text[64];
        std::snprintf(text, sizeof text, "Merge %d files?", static_cast<int>(paths.size()));
        merge = ShowMessageBox(text, "", MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
    DISPLAY* previous = App().CurrentBed();
    DISPLAY* last = nullptr;
    if (merge) {
        last = OpenBed(std::move(paths));
    } else {
        for (const std::string& path : paths)
            last = OpenBed({path});
    }
    if (IsReplaceable(previous))
        App().RemoveDisplay(previous);
    App().Beds().SetCurrent(last);
    RecalcLayout(true);
    update();
}

int CMRWnd::OnFileLoaded(DISPLAY* loaded)
{
    if (!loaded)
        return -1;
    // A view the user chose while the file loaded stays, with its selection;
    // otherwise the whole file is shown.
    const bool keepView = loaded->View().chosenWhileLoading;
    loaded->View().chosenWhileLoading = false;
    loaded->View().placedWhileLoading = false;
    // A selection made before the load is not one of the file's.
    if (!keepView)
        loaded->View().selStart = loaded->View().selEnd = 0;
    App().monitorView = false;
    if (DISPLAY* bed = App().CurrentBed()) {
        if (keepView && bed == loaded)
            PlaceViewEnd(*bed, bed->PlayTime());  // the time bar follows the whole file's range
        else
            PlaceViewEnd(*bed,
                         bed->GetStartTime() + (trackArea.Width() - bed->View().nameColumnWidth) / bed->View().hscale);
    }
    toolButtons.Show(ID_SAVE_AS, true);
    paneMode = PaneMode::None;
    if (TRACK* events = loaded->GetEventTrack()) {
        auto own = events->LockShared();
        if (!events->recs.empty())
            paneMode = PaneMode::Events;
    }
    AddRecentFile(loaded->GetFilePath());
    RecalcLayout(true);
    // The events pane may have looked at the bed while it loaded (its timer
    // runs on): it shows the loaded file's events.
    if (loaded == App().CurrentBed())
        PostEventsRefill(0);
    if (!keepView)
        loaded->FitTimeRange(trackArea.Width());
    raise();
    activateWindow();
    update();
    return 0;
}

void CMRWnd::OnLoadShown(DISPLAY* bed)
{
    // The load may have ended meanwhile: the loaded file is then placed as loaded.
    if (!bed || bed != App().CurrentBed() || !bed->IsLoading())
        return;
    App().monitorView = false;
    bed->View().placedWhileLoading = true;
    RecalcLayout(true);
    PlaceViewEnd(*bed, bed->GetStartTime() + (trackArea.Width() - bed->View().nameColumnWidth) / bed->View().hscale);
}

// ---------------------------------------------------------------- tabs

void CMRWnd::OnSelectTab(uint64_t id)
{
    const auto tabs = ListTabs();
    const int64_t position = static_cast<int64_t>(id) - 1300;
    if (position >= 1 && position <= static_cast<int64_t>(tabs.size()) && tabs[size_t(position - 1)].first)
        App().Beds().SetCurrent(tabs[size_t(position - 1)].first);
    RecalcLayout(true);
    update();
}

void CMRWnd::OnNewTab(uint64_t)
{
    auto* bed = new DISPLAY(std::string(), SectionMap());
    App().AddDisplay(bed);
    App().Beds().SetCurrent(bed);
    if (!App().IsRecorderMode())
        return;
    paneMode = PaneMode::Devices;
    RecalcLayout(true);
    update();
    if (paneDevice)
        paneDevice->update();
}

void CMRWnd::OnCloseTab(uint64_t)
{
    ConfirmClose();
}

void CMRWnd::OnCloseHoverTab(uint64_t)
{
    DISPLAY* current = App().CurrentBed();
    if (!current)
        return;
    if (hoverTab && hoverTab != current)
        App().Beds().SetCurrent(hoverTab);
    ConfirmClose();
}

void CMRWnd::OnBedName(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    if (hoverTab && hoverTab != bed) {
        App().Beds().SetCurrent(hoverTab);
        bed = App().CurrentBed();
    }
    std::string name = bed->GetName();
    const auto& input = GetMainDialogs().input;
    if (!input(this, "Bed Name", "Enter new bed name", name) || name.empty())
        return;
    // Taken as the configuration reads it back, or refused with the reason:
    // a name the file cannot hold would lose the bed at the next start, one
    // its recording files cannot be named after would record into none.
    std::string taken;
    if (const std::string why = TakeBedName(name, taken); !why.empty()) {
        ShowMessageBox("The bed name \"" + name + "\" cannot be used: " + why + ".", "", MB_OK | MB_ICONERROR);
        return;
    }
    // The program and the server find a bed by its name: two beds of one
    // name would be one to them (and the server's configuration text with
    // both is refused).
    for (const DISPLAY* other : App().Beds().Snapshot())
        if (other != bed && other->GetName() == taken) {
            ShowMessageBox("The bed name \"" + taken + "\" cannot be used: another bed has it already.", "",
                           MB_OK | MB_ICONERROR);
            return;
        }
    bed->SetName(taken);
    RecalcLayout(true);
    update();
    SaveConfig();
}

void CMRWnd::OnNextTabPage(uint64_t)
{
    ++tabPage;
    RecalcLayout(true);
    update();
}

void CMRWnd::OnPrevTabPage(uint64_t)
{
    if (tabPage > 0)
        --tabPage;
    RecalcLayout(true);
    update();
}

// ---------------------------------------------------------------- closing

void CMRWnd::ConfirmClose()
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    const bool oneBed = App().Beds().Snapshot().size() == 1;
    if (!bed->IsFile()) {
        if (!bed->GetAllDevices().empty()) {
            std::string text = bed->IsRecording() ? "stop recording and " : "stop waiting and ";
            text += oneBed && bed->GetDevices().empty() ? "exit program?" : "close this tab?";
            if (ShowMessageBox(text, "", MB_YESNO | MB_ICONQUESTION) != IDYES)
                return;
        }
    } else if (bed->IsModified()) {
        const int answer = ShowMessageBox(SaveChangesQuestion(*bed, oneBed), "", MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer != IDYES && answer != IDNO)
            return;
        if (answer == IDYES) {
            // The tab closes once its file is written; a save that fails
            // leaves it open with its data and the reason in its status.
            const uint64_t id = bed->Id();
            SaveBedForClose(*bed, [this, id](DISPLAY* saved, bool ok) {
                if (saved && ok)
                    FinishClose(id);
            });
            return;
        }
    } else if (oneBed) {
        if (ShowMessageBox("close this file and exit program?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
    }
    FinishClose(bed->Id());
}

std::string CMRWnd::CloseSavePath(const DISPLAY& bed)
{
    // A file being recorded (by a bed of this program or another) is never
    // written over: the save asks for a new name, as for a bed without a file.
    std::string path = bed.GetFilePath();
    if (!path.empty() && DISPLAY::IsRecordingTarget(path))
        path.clear();
    return path;
}

std::string CMRWnd::SaveChangesQuestion(const DISPLAY& bed, bool exitsProgram)
{
    const std::string path = CloseSavePath(bed);
    std::string text = path.empty() ? "Save Changes" : "Save changes to " + GetBaseName(path);
    if (exitsProgram)
        text += " and exit program";
    return text + "?";
}

bool CMRWnd::SaveBedForClose(DISPLAY& bed, std::function<void(DISPLAY*, bool)> then)
{
    if (RefuseWhileLoading(bed))
        return false;
    std::string path = CloseSavePath(bed);
    const std::string ext = FileExtension(path);
    if (!path.empty() && ext != kRecordingExtension) {
        // A foreign file is written back by its own format's writer; the
        // recording format never goes into a file named for another one.
        if (const ExportFunc writer = FindExporter(ext)) {
            // The writer logs "Saving" once it writes (not after a cancelled
            // options box).
            const bool ok = writer(&bed, path, bed.GetTrackOrder());
            if (ok) {
                bed.ClearModified();
                AddLog("Saved\n");
            }
            if (then)
                then(&bed, ok);
            return true;
        }
        path.clear();
    }
    if (path.empty()) {
        path = PromptSaveFile("", kRecordingFilter, DialogStartPath(bed));
        if (path.empty())
            return false;
        if (FileExtension(path) != kRecordingExtension) {
            path += std::string(".") + kRecordingExtension;
            if (FileExists(path) &&
                ShowMessageBox("Overwrite the previous file?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
                return false;
        }
    }
    AddLog("Saving " + path + "\n");
    if (!bed.SaveRange(path, 0, 0)) {
        if (then)
            then(&bed, false);
        return true;
    }
    WatchSave(bed, path, true, std::move(then));
    return true;
}

void CMRWnd::FinishClose(uint64_t bedId)
{
    DISPLAY* bed = FindBedById(bedId);
    if (!bed)
        return;
    if (bed->IsSaving()) {
        // Deleting the bed would cut its save short: close once it is done.
        WatchSave(*bed, std::string(), false, [this, bedId](DISPLAY*, bool) { FinishClose(bedId); });
        return;
    }
    if (App().Beds().Snapshot().size() == 1) {
        if (!bed->IsLive()) {
            EndProgram();
            return;
        }
        OnNewTab();
    }
    const bool wasLive = bed->IsLive();
    App().RemoveDisplay(bed);
    if (hoverTab == bed)
        hoverTab = nullptr;
    DISPLAY* current = App().CurrentBed();
    if (App().IsRecorderMode() && current) {
        if (current->IsLive())
            paneMode = PaneMode::Devices;
        if (wasLive)
            SaveConfig();
    }
    RecalcLayout(true);
    update();
}

bool CMRWnd::ExitProgram()
{
    // Every modified bed is asked about; the program ends once the saves the
    // user asked for have been written (a failed one keeps it open).
    struct ExitState {
        int left = 1;
        bool failed = false;
        bool cancelled = false;
    };
    auto state = std::make_shared<ExitState>();
    auto done = [this, state](DISPLAY*, bool ok) {
        if (!ok)
            state->failed = true;
        if (--state->left != 0 || state->failed || state->cancelled)
            return;
        // The recordings end with the window (asked before): stopped only
        // now, so a close cancelled at a later question left them going.
        for (DISPLAY* bed : App().Beds().Snapshot())
            if (bed->IsRecording())
                bed->StopRecording();
        EndProgram();
    };
    for (DISPLAY* bed : App().Beds().Snapshot()) {
        // A recording's data is in its file: never offered to be saved over it.
        if (!bed->IsModified() || bed->IsRecording())
            continue;
        const int answer = ShowMessageBox(SaveChangesQuestion(*bed, false), "", MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDNO)
            continue;
        if (answer == IDYES) {
            ++state->left;
            if (SaveBedForClose(*bed, done))
                continue;
            --state->left;
        }
        state->cancelled = true;
        return false;
    }
    done(nullptr, true);
    return true;
}

void CMRWnd::EndProgram()
{
    if (endProgram) {
        endProgram();
        return;
    }
    exiting = true;
    hide();
    if (App().requestQuit)
        App().requestQuit();
    else
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void CMRWnd::closeEvent(QCloseEvent* e)
{
    if (exiting) {
        e->accept();
        return;
    }
    // The window stays until the questions are answered and the saves done.
    e->ignore();
    // A file still loading is answered for: its loading stops or the window stays.
    std::vector<DISPLAY*> loading;
    for (DISPLAY* b : App().Beds().Snapshot())
        if (b->IsLoading())
            loading.push_back(b);
    if (!loading.empty()) {
        const std::string path = loading.front()->GetFilePath();
        const std::string name = path.empty() ? std::string("A file") : GetBaseName(path);
        if (ShowMessageBox(name + " is still loading. Stop loading and close?", "", MB_YESNO | MB_ICONQUESTION) !=
            IDYES)
            return;
        for (DISPLAY* b : loading)
            b->CancelFileWork();
        AddLog("closing while " + name + " loads: its loading stops\n");
    }
    if (!App().CurrentBed())
        return;
    // Closing ends every recording, whichever tab is current: asked once.
    // No keeps the recordings and the window; Yes goes on to the modified
    // files, asked about as usual, and the recordings stop when the
    // program ends.
    const auto beds = App().Beds().Snapshot();
    if (std::any_of(beds.begin(), beds.end(), [](const DISPLAY* b) { return b->IsRecording(); }) &&
        ShowMessageBox("stop recording?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    ExitProgram();
}

// ---------------------------------------------------------------- saves in the background

void CMRWnd::WatchSave(DISPLAY& bed, const std::string& path, bool adopt, std::function<void(DISPLAY*, bool)> then)
{
    pendingSaves.push_back(PendingSave{bed.Id(), path, adopt, std::move(then)});
    if (!saveWatch) {
        saveWatch = new QTimer(this);
        connect(saveWatch, &QTimer::timeout, this, &CMRWnd::CheckPendingSaves);
    }
    if (!saveWatch->isActive())
        saveWatch->start(kSaveWatchMs);
}

void CMRWnd::CheckPendingSaves()
{
    std::vector<PendingSave> finished;
    for (auto it = pendingSaves.begin(); it != pendingSaves.end();) {
        DISPLAY* bed = FindBedById(it->bedId);
        if (bed && bed->IsSaving()) {
            ++it;
            continue;
        }
        finished.push_back(std::move(*it));
        it = pendingSaves.erase(it);
    }
    if (pendingSaves.empty() && saveWatch)
        saveWatch->stop();
    for (PendingSave& p : finished) {
        DISPLAY* bed = FindBedById(p.bedId);
        const bool ok = bed && !bed->SaveFailed();
        if (ok && !p.path.empty()) {
            if (p.adopt) {
                bed->SetFilePath(p.path);
                bed->ClearModified();
            }
            AddLog("Saved\n");
        }
        if (p.then)
            p.then(bed, ok);
    }
    if (!finished.empty())
        update();
}

// ---------------------------------------------------------------- save commands

void CMRWnd::OnSave(uint64_t)
{
    // The events pane's unapplied edits go into the bed first.
    if (auto* events = qobject_cast<CWndEvents*>(paneEvents); events && events->ApplyVisible())
        events->Apply();
    DISPLAY* bed = App().CurrentBed();
    if (!bed || !bed->IsModified() || RefuseWhileLoading(*bed))
        return;
    const std::string path = bed->GetFilePath();
    if (path.empty()) {
        SaveAs(kRecordingExtension, "");
        return;
    }
    if (ShowMessageBox("Overwrite the previous file?", "", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        SaveAs(kRecordingExtension, "");
        return;
    }
    const std::string ext = FileExtension(path);
    // A file whose format has no writer is saved under a new recording name.
    if (ext != kRecordingExtension && !FindExporter(ext)) {
        SaveAs(kRecordingExtension, "");
        return;
    }
    SaveAs(ext, path);
}

void CMRWnd::OnSaveAs(uint64_t)
{
    SaveAs(kRecordingExtension, "");
}

void CMRWnd::OnExportCsv(uint64_t)
{
    SaveAs("csv", "");
}

void CMRWnd::OnSaveSelection(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed || RefuseWhileLoading(*bed))
        return;
    const std::vector<TRACK*> selected = bed->GetSelectedTracks();
    const bool timeSelection =
        bed->View().selStart != 0 && bed->View().selEnd != 0 && bed->View().selStart != bed->View().selEnd;
    if (!timeSelection && selected.empty()) {
        ShowMessageBox("No Selection");
        return;
    }
    std::string filter = kRecordingFilter;
    if (!selected.empty()) {
        filter += "Comma-Separated Values (*.csv)|*.csv|";
        filter += "Tab-Separated Values (*.tsv)|*.tsv|";
        filter += "European Data Format (*.edf)|*.edf|";
        filter += "BioSemi Data Format, 24 bits (*.bdf)|*.bdf|";
        filter += "DataQ CODAS Format(*.wdq)|*.wdq|";
        if (selected.size() == 1)
            filter += "HL7 aECG (*.xml)|*.xml|";
        filter += "Matlab MAT File (*.mat)|*.mat|";
    }
    filter += "|";
    int chosen = 0;
    std::string path = PromptSaveFile("", filter, DialogStartPath(*bed), &chosen);
    if (path.empty())
        return;
    // A bare name takes the extension of the type chosen in the dialog.
    path = CompleteSavePath(path, filter, chosen, kRecordingExtension);
    if (FileExists(path) && ShowMessageBox("Overwrite the previous file?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    const std::string ext = FileExtension(path);
    // A selection is a part of the bed: the bed keeps its own file. Foreign
    // writers log "Saving" themselves once they write.
    if (ext == kRecordingExtension) {
        AddLog("Saving " + path + "\n");
        bool started = false;
        if (timeSelection)
            started = bed->SaveRange(path, std::min(bed->View().selStart, bed->View().selEnd),
                                     std::max(bed->View().selStart, bed->View().selEnd));
        else if (!selected.empty())
            started = bed->Save(path, selected, 0, 0);
        if (started)
            WatchSave(*bed, path, false);
        return;
    }
    static const char* const kSelectionFormats[] = {"csv", "tsv", "wdq", "edf", "xml", "mat"};
    const bool offered = std::find_if(std::begin(kSelectionFormats), std::end(kSelectionFormats),
                                      [&](const char* e) { return ext == e; }) != std::end(kSelectionFormats);
    const ExportFunc writer = offered ? FindExporter(ext) : nullptr;
    if (!writer) {
        ShowMessageBox("Unsupported File Format!");
        return;
    }
    if (writer(bed, path, selected))
        AddLog("Saved\n");
}

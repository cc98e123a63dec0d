// The save routine behind the main window's save commands: asks for a path
// when none is given and hands the bed's shown tracks to the writer of the
// path's extension. A save counts only once it has succeeded.
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/StrUtil.h"

#include "ui/CMRWnd.h"

#include <filesystem>

namespace {

struct SaveFilterEntry {
    const char* extension;
    const char* entry;
};
// The misspelling is the program's own text.
constexpr SaveFilterEntry kSaveFilters[] = {
    {"medra", "Medra Recording File (*.medra)|*.medra|"},
    {"csv", "Comma-Separated Values (*.csv)|*.csv|"},
    {"tsv", "Tab-Separated Values (*.tsv)|*.tsv|"},
    {"wdq", "DataQ CODAS Format (*.wdq)|*.wdq|"},
    {"edf", "European Data Format (*.edf)|*.edf|"},
    {"bdf", "BioSemi Data Format, 24 bits (*.bdf)|*.bdf|"},
    {"xml", "HL7 aECG (*.xml)|*.xml|"},
    {"mat", "Matlab MAT File (*.mat)|*.mat|"},
};

}  // namespace

std::string DialogFolder(const DISPLAY* bed)
{
    const std::string path = bed ? bed->GetFilePath() : std::string();
    const int slash = FindLastSlash(path);
    if (slash > 0)
        return path.substr(0, size_t(slash));
    if (slash == 0)
        return "/";
    return GetConfig("SAVEDIR");
}

std::string DialogStartPath(const DISPLAY& bed)
{
    std::string folder = DialogFolder(&bed);
    const std::string stem = FileStem(bed);
    if (folder.empty())
        return stem;
    if (folder.back() != '/')
        folder += '/';
    return folder + stem;
}

std::string CompleteSavePath(std::string path, const std::string& filter, int chosenFilter, const std::string& fallback)
{
    const std::string name = path.substr(size_t(FindLastSlash(path) + 1));
    if (name.find('.') != std::string::npos)
        return path;
    const std::string chosen = FilterEntryExtension(filter, chosenFilter);
    return path + "." + (chosen.empty() ? fallback : chosen);
}

bool RefuseWhileLoading(const DISPLAY& bed)
{
    if (!bed.IsLoading())
        return false;
    const std::string path = bed.GetFilePath();
    const std::string name = path.substr(size_t(FindLastSlash(path) + 1));
    ShowMessageBox(name + " is still loading: it can be saved once it has loaded.", "", MB_OK | MB_ICONINFORMATION);
    return true;
}

std::string SaveFilter(const std::string& extension)
{
    std::string filter;
    for (const SaveFilterEntry& f : kSaveFilters)
        if (extension == "medra" || extension == f.extension)
            filter += f.entry;
    return filter;
}

bool CMRWnd::SaveAs(const std::string& extension, std::string path)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed || RefuseWhileLoading(*bed))
        return false;
    if (path.empty()) {
        const std::string filter = SaveFilter(extension);
        int chosen = 0;
        path = PromptSaveFile("", filter, DialogStartPath(*bed), &chosen);
        if (path.empty())
            return false;
        // A bare name takes the extension of the type chosen in the dialog;
        // the dialog asked about the name as typed, so the completed one is
        // asked about here.
        const std::string typed = path;
        path = CompleteSavePath(path, filter, chosen, extension);
        std::error_code ec;
        if (path != typed && std::filesystem::exists(path, ec) &&
            ShowMessageBox("Overwrite the previous file?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return false;
    }
    std::vector<TRACK*> tracks = bed->GetTrackOrder();
    const std::string ext = FileExtension(path);
    // Foreign writers log "Saving" themselves once they write (not after a
    // cancelled options box).
    if (ext == "medra") {
        AddLog("Saving " + path + "\n");
        // The bed's own format, written whole on its saving thread. The bed
        // takes the path (unless it records: then the file is a copy) and
        // loses its modified flag only once the file is written.
        if (!bed->Save(path, tracks, 0, 0))
            return false;
        WatchSave(*bed, path, !bed->IsRecording());
        return true;
    }
    const ExportFunc writer = FindExporter(ext);
    if (!writer) {
        ShowMessageBox("Unsupported File Format!");
        return false;
    }
    if (!writer(bed, path, tracks))
        return false;
    // A file of the kind the bed shows is saved; any other format cannot hold
    // all of a bed, so writing it is an export: the bed keeps its file and
    // its unsaved changes.
    if (ext == FileExtension(bed->GetFilePath())) {
        bed->SetFilePath(path);
        bed->ClearModified();
    }
    AddLog("Saved\n");
    return true;
}

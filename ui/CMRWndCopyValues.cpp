// The "Copy values to clipboard" command: the chosen tracks of the current
// bed resampled by the copy options and put on the clipboard as text.
#include "app/CopyValues.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/Track.h"

#include "ui/CMRWnd.h"
#include "ui/DialogExchange.h"

void CMRWnd::OnCopyValues(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    std::vector<TRACK*> tracks = bed->GetSelectedTracks();
    if (tracks.empty())
        tracks = bed->GetTrackOrder();
    if (tracks.empty())
        return;
    const uint64_t bedId = bed->Id();
    ExportOptions options = DefaultOptions(OptionsDialog::Copy);
    PresetPeriod(bed, true, options);
    if (!PromptOptions(OptionsDialog::Copy, bed, options))
        return;
    bed = FindBedById(bedId);
    if (!bed)
        return;
    std::string text, error;
    bool built = false;
    {
        // Devices keep recording meanwhile: they wait only for a track's
        // exclusive lock. The tracks chosen are checked to be still there.
        const auto hold = bed->LockTracksShared();
        std::vector<const TRACK*> present;
        for (TRACK* t : tracks)
            for (TRACK* listed : bed->TrackListLocked())
                if (listed == t) {
                    present.push_back(t);
                    break;
                }
        built = BuildCopyValuesText(present, options, text, &error);
    }
    if (!built) {
        AddLog("values not copied: " + error + "\n");
        ShowMessageBox("The values were not copied: " + error, "", MB_OK | MB_ICONWARNING);
        return;
    }
    if (!SetClipboardText(text))
        AddLog("values not copied: the clipboard cannot be opened\n");
}

/*
 * Walks the beds under the list's shared lock and, for those that are modified and not live, logs
 * the loss and collects the file path or bed name.
 */
#include "app/AppExit.h"

#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Log.h"

std::vector<std::string> LogUnsavedBeds(MRApp& app, const std::string& reason)
{
    std::vector<std::string> names;
    auto holder = app.Beds().LockDisplaysShared();
    for (DISPLAY* bed : holder.Beds()) {
        if (!bed || !bed->IsModified() || bed->IsLive())
            continue;
        const std::string path = bed->GetFilePath();
        names.push_back(path.empty() ? bed->GetName() : path);
        AddLog(reason + ": the changes to " + names.back() + " were not saved");
    }
    return names;
}

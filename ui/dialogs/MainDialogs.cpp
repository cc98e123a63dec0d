// The table of the dialogs the main window's commands open.
#include "app/MRApp.h"
#include "core/Log.h"
#include "core/Prompts.h"

#include "ui/dialogs/DlgEditDev.h"
#include "ui/dialogs/DlgEditTrk.h"
#include "ui/dialogs/DlgFDAInfo.h"
#include "ui/dialogs/DlgID.h"
#include "ui/dialogs/DlgInput.h"
#include "ui/dialogs/DlgInputNumber.h"
#include "ui/dialogs/DlgMCConf.h"
#include "ui/dialogs/DlgSetting.h"
#include "ui/dialogs/DlgTimeShift.h"
#include "ui/dialogs/MainDialogs.h"

namespace {

MainDialogs Defaults()
{
    MainDialogs d;
    d.input = RunDlgInput;
    d.inputNumber = RunDlgInputNumber;
    d.timeShift = RunDlgTimeShift;
    d.editDevice = [](QWidget* parent, const DEVICE& device, std::string& name) {
        return RunDlgEditDev(parent, App().CurrentBed(), device, name);
    };
    d.editTrack = [](QWidget* parent, EditTrackFields& fields) {
        return RunDlgEditTrk(parent, App().CurrentBed(), fields);
    };
    d.patientId = RunDlgID;
    d.settings = RunDlgSetting;
    d.deviceInfo = RunDlgFDAInfo;
    d.mcConf = RunMCConfDialog;
    return d;
}

MainDialogs& Table()
{
    static MainDialogs dialogs = Defaults();
    return dialogs;
}

}  // namespace

MainDialogs& GetMainDialogs()
{
    return Table();
}

void ResetMainDialogs()
{
    Table() = Defaults();
}

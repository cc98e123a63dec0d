#include "ui/panes/WndDevice.h"

#include <algorithm>
#include <cmath>

#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/TimeText.h"
#include "core/TrackView.h"
#include "devices/Device.h"
#include "devices/MissingDriver.h"
#include "ui/CMRWnd.h"
#include "ui/Fonts.h"
#include "ui/Resources.h"
#include "ui/dialogs/DlgAddDevice.h"

namespace {

constexpr int kDeviceItemHeight = 55;
constexpr int kDeviceTickMs = 1000;
constexpr int kDeviceTextRightRoom = 85;  // the item buttons' room at the right
constexpr double kTrafficWindow = 1.1;    // seconds in which a receive or send lights its arrow
constexpr uint32_t kDeviceWhite = 0xFFFFFF;
constexpr uint32_t kDeviceStatusColour = 0xC8C8C8;  // (200, 200, 200)

}  // namespace

CWndDevice::CWndDevice(QWidget* parent) : CWndBarList(parent)
{
    topButtons.Add(MakeAddButton(ID_ADD_DEVICE, 269, "Add Device"));
    RecalcLayout();
    FollowCurrentBed(kDeviceTickMs, true);
}

CWndDevice::~CWndDevice()
{
    Clear();
}

int CWndDevice::ItemHeight(int) const
{
    return kDeviceItemHeight;
}

bool CWndDevice::OutOfDate(DISPLAY& bed) const
{
    const size_t devices = bed.GetDevices().size();
    const bool live = !bed.IsLoading() && !bed.IsFile() && devices != 0 && &bed != shownBed;
    return live || devices != static_cast<size_t>(ItemCount());
}

void CWndDevice::Refill()
{
    RefillWith<DEVICE>([](DISPLAY& bed) { return bed.GetDevices(); },
                       [this](DEVICE* device) {
                           itemButtons.Add(MakeItemButton(ID_EDIT_DEVICE, 331, 0x646464, device));
                           itemButtons.Add(MakeItemButton(ID_DELETE_DEVICE, 330, 0xC73C50, device));
                       });
}

void CWndDevice::RecalcLayout()
{
    CWndBarList::RecalcLayout();
    PlaceItemButtons([this](const BTN& b, int w) {
        return b.commandId == ID_EDIT_DEVICE ? content.right - 2 * w - 6 : content.right - w - 3;
    });
}

DEVICE* CWndDevice::Live(const void* item) const
{
    return LiveItem(item, [](DISPLAY& bed) { return bed.GetAllDevices(); });
}

std::string CWndDevice::StatusText(uint8_t state, double seconds)
{
    const char* lead = nullptr;
    switch (state) {
    case DEVICE::STATE_OPEN: lead = "Active during "; break;
    case DEVICE::STATE_CLOSED: lead = "Inactive during "; break;
    case DEVICE::STATE_CLOSING: lead = "Stopping for "; break;
    case DEVICE::STATE_OPENING: lead = "Opening for "; break;
    default: return std::string();
    }
    return lead + FormatDuration(std::round(seconds));
}

int CWndDevice::BadgeBitmap(uint8_t state, double lastRecv, double lastSend, double now)
{
    switch (state) {
    case DEVICE::STATE_OPEN: {
        const int index = 2 * (lastRecv + kTrafficWindow > now) + (lastSend + kTrafficWindow > now);
        static const int open[4] = {kBadgeOpen, kBadgeSent, kBadgeReceived, kBadgeBoth};
        return open[index];
    }
    case DEVICE::STATE_CLOSED: return kBadgeClosed;
    default: return kBadgeConnecting;
    }
}

void CWndDevice::DrawItem(Canvas& canvas, const RECT& r, void* item)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed || bed != shownBed || bed->GetDevices().size() != static_cast<size_t>(ItemCount()))
        return;
    DEVICE* device = Live(item);
    if (!device)
        return;
    const double now = ClockNow();
    uint32_t colour;
    uint8_t state;
    double lastRecv, lastSend, stateTime;
    std::string name, port;
    bool missing = false;
    {
        auto lock = bed->LockDeviceList();
        colour = device->colour;
        state = device->GetState();
        lastRecv = device->GetLastRecvTime();
        lastSend = device->GetLastSendTime();
        stateTime = device->GetStateTime();
        name = device->name.empty() ? device->model : device->name;
        port = device->GetPort();
        missing = IsMissingDriver(device);
    }
    canvas.FillRect(r.left, r.top, r.left + 8, r.bottom, colour & 0xFFFFFF, 255);

    const RECT line{r.left + 12, r.top + 4, r.right - kDeviceTextRightRoom, r.top + 20};
    const Canvas& badge = Canvas::SharedBitmap(BadgeBitmap(state, lastRecv, lastSend, now));
    badge.BlitTransparent(canvas, line.left, line.top + 3);

    const QFont previous = canvas.SelectFont(GetUiFont(18));
    const int nameLeft = line.left + 4 + badge.Width();
    const int nameWidth = std::min(canvas.GetTextSize(name).width(), std::max(0, line.right - nameLeft));
    canvas.DrawText(name, kDeviceWhite, RECT{nameLeft, line.top, nameLeft + nameWidth, line.bottom}, DT_SINGLELINE);
    if (!port.empty()) {
        canvas.SelectFont(GetUiFont(14));
        canvas.DrawText(" (" + port + ")", kDeviceWhite,
                        RECT{nameLeft + nameWidth, r.top, r.right - kDeviceTextRightRoom, r.top + 22},
                        DT_SINGLELINE | DT_BOTTOM);
    }
    canvas.SelectFont(GetUiFont(12));
    const std::string status = missing ? std::string(kMissingDriverStatus) : StatusText(state, now - stateTime);
    canvas.DrawText(status, kDeviceStatusColour,
                    RECT{r.left + 15, r.top + 24, r.right - kDeviceTextRightRoom, r.top + 40}, DT_SINGLELINE);
    canvas.SelectFont(previous);
}

void CWndDevice::OnItemActivate(void* item)
{
    CMRWnd* w = MainWindow();
    DEVICE* device = Live(item);
    if (!w || !device || !device->GetDisplay())
        return;
    DISPLAY* bed = App().CurrentBed();
    const RECT area = w->TrackArea();
    for (const TRACK_ROW& row : device->GetDisplay()->HitTestTracks(area.left, area.top, area.right)) {
        if (row.device != device)
            continue;
        // The device's heading goes to the top of the track area.
        SCRBAR bar = GetTrackBar(*bed);
        bar.SetPos(row.top - area.top + bar.position);
        StoreTrackBar(*bed, bar);
        w->update();
        return;
    }
}

bool CWndDevice::OnCommand(uint64_t commandId)
{
    switch (commandId) {
    case ID_ADD_DEVICE: OnAddDevice(); return true;
    case ID_EDIT_DEVICE: {
        const void* target = clickedItem;
        clickedItem = nullptr;
        if (DEVICE* device = Live(target))
            OnEditDevice(device);
        return true;
    }
    case ID_DELETE_DEVICE: {
        const void* target = clickedItem;
        clickedItem = nullptr;
        if (!target || ShowMessageBox("Are you sure to delete device?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return true;
        // Looked up again after the question: the device may have gone meanwhile.
        if (DEVICE* device = Live(target); device && device->GetDisplay()) {
            device->GetDisplay()->RemoveDevice(device);
            SaveConfig();
            Tick();
        }
        return true;
    }
    default: return CWndBarList::OnCommand(commandId);
    }
}

namespace {

// True while the bed is one of the program's beds (a modal dialog lets
// other events run, and a bed may be closed meanwhile).
bool BedStillOpen(const DISPLAY* bed)
{
    const auto hold = App().Beds().LockDisplaysShared();
    return bed && std::find(hold.Beds().begin(), hold.Beds().end(), bed) != hold.Beds().end();
}

}  // namespace

void CWndDevice::OnAddDevice()
{
    DISPLAY* bed = App().CurrentBed();
    DEVICE* device = RunAddDeviceDialog(this, nullptr);
    if (!device)
        return;
    if (!BedStillOpen(bed) || device->GetDisplay() != bed) {
        // Its bed is gone, and with it the tracks it declared there.
        AddLog("the bed was closed while its device was added; nothing was added\n");
        delete device;
        return;
    }
    bed->AddDevice(device);
    SaveConfig();
    AddLog("device " + device->GetName() + " added to bed " + bed->GetName() + "\n");
    // The first device of a bed that records as it starts begins the recording.
    if (bed->GetDevices().size() == 1 && GetConfig("RECORD_WHEN_START") == "1" && !bed->IsRecording() &&
        !bed->IsWaitingForPatient()) {
        if (GetConfig("CUT_FILE") == "1")
            bed->StartWaitingForPatient();
        else
            bed->StartRecording();
    }
    Tick();
}

void CWndDevice::OnEditDevice(DEVICE* old)
{
    DISPLAY* bed = old->GetDisplay();
    DEVICE* device = RunAddDeviceDialog(this, old);
    if (!device)
        return;
    if (!BedStillOpen(bed) || device->GetDisplay() != bed) {
        AddLog("the bed was closed while its device was edited; nothing was changed\n");
        delete device;
        return;
    }
    // The new device's tracks are declared in the bed already: it joins the
    // bed even when the old device went meanwhile.
    bed->AddDevice(device);
    const std::vector<DEVICE*> active = bed->GetDevices();
    if (std::find(active.begin(), active.end(), old) != active.end())
        bed->RemoveDevice(old);
    SaveConfig();
    AddLog("device " + device->GetName() + " replaced the device edited\n");
    Tick();
}

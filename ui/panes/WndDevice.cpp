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
#include "ui/CMRWnd.h"
#include "ui/Fonts.h"

namespace {

constexpr int kDeviceItemHeight = 55;
constexpr int kDeviceTickMs = 1000;
constexpr int kDeviceTextRightRoom = 85;  // the item buttons' room at the right
constexpr double kTrafficWindow = 1.1;    // seconds in which a receive or send lights its arrow
constexpr uint32_t kDeviceWhite = 0xFFFFFF;
constexpr uint32_t kDeviceStatusColour = 0xC8C8C8;  // (200, 200, 200)
constexpr int kBadgeOpen = 225, kBadgeSent = 244, kBadgeReceived = 245, kBadgeBoth = 246;
constexpr int kBadgeClosed = 285, kBadgeConnecting = 226;
constexpr const char* kDeviceDialogMissing = "The device dialog is not available yet.";

// The badges, loaded once.
const Canvas& Badge(int bitmap)
{
    static Canvas badges[6];
    static const int ids[6] = {kBadgeOpen, kBadgeSent, kBadgeReceived, kBadgeBoth, kBadgeClosed, kBadgeConnecting};
    for (int i = 0; i < 6; ++i)
        if (ids[i] == bitmap) {
            if (badges[i].IsEmpty())
                badges[i].LoadBitmapResource(bitmap);
            return badges[i];
        }
    static const Canvas none;
    return none;
}

}  // namespace

CWndDevice::CWndDevice(QWidget* parent) : CWndBarList(parent)
{
    auto add = std::make_shared<BTN>(ID_ADD_DEVICE, 269, GetUiFont(14), "Add Device", kDeviceWhite);
    add->align = kAlignCentre | kAlignMiddle;
    add->normalColour = 0x3C3C3C;
    add->hoverColour = 0x505050;
    add->rect = RECT{0, 0, 100, 47};
    add->Compose();
    topButtons.Add(add);
    RecalcLayout();
    connect(&timer_, &QTimer::timeout, this, &CWndDevice::Tick);
    timer_.start(kDeviceTickMs);
}

CWndDevice::~CWndDevice()
{
    timer_.stop();
    Clear();
}

int CWndDevice::ItemHeight(int) const
{
    return kDeviceItemHeight;
}

void CWndDevice::Tick()
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed) {
        // No bed: nothing of the last one is kept (its devices may be gone).
        if (shownBed || ItemCount() != 0) {
            shownBed = nullptr;
            Refill();
        }
    } else {
        const size_t devices = bed->GetDevices().size();
        const bool live = !bed->loading && !bed->IsFile() && devices != 0 && bed != shownBed;
        if (live || devices != static_cast<size_t>(ItemCount())) {
            shownBed = bed;
            Refill();
        }
    }
    update();
}

void CWndDevice::Refill()
{
    Clear();
    if (!shownBed)
        return;
    for (DEVICE* device : shownBed->GetDevices()) {
        AddItem(device);
        itemButtons.Add(MakeItemButton(ID_EDIT_DEVICE, 331, 0x646464, device));
        itemButtons.Add(MakeItemButton(ID_DELETE_DEVICE, 330, 0xC73C50, device));
    }
    RecalcLayout();
    update();
}

void CWndDevice::RecalcLayout()
{
    CWndBarList::RecalcLayout();
    for (const ButtonPtr& b : itemButtons) {
        const int index = IndexOf(b->item);
        if (index < 0)
            continue;
        const RECT r = ItemRect(index);
        const int w = b->GetWidth(), h = b->GetHeight();
        const int x = b->commandId == ID_EDIT_DEVICE ? content.right - 2 * w - 6 : content.right - w - 3;
        b->rect = RECT{x, r.top + 4, x + w, r.top + 4 + h};
    }
}

DEVICE* CWndDevice::Live(const void* item) const
{
    DISPLAY* bed = App().CurrentBed();
    if (!item || !bed || bed != shownBed)
        return nullptr;
    const std::vector<DEVICE*> all = bed->GetAllDevices();
    const auto it = std::find(all.begin(), all.end(), item);
    return it == all.end() ? nullptr : *it;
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
    {
        auto lock = bed->LockDeviceList();
        colour = device->colour;
        state = device->GetState();
        lastRecv = device->GetLastRecvTime();
        lastSend = device->GetLastSendTime();
        stateTime = device->GetStateTime();
        name = device->name.empty() ? device->model : device->name;
        port = device->GetPort();
    }
    canvas.FillRect(r.left, r.top, r.left + 8, r.bottom, colour & 0xFFFFFF, 255);

    const RECT line{r.left + 12, r.top + 4, r.right - kDeviceTextRightRoom, r.top + 20};
    const Canvas& badge = Badge(BadgeBitmap(state, lastRecv, lastSend, now));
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
    canvas.DrawText(StatusText(state, now - stateTime), kDeviceStatusColour,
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
    const RECT area = w->trackArea;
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
    case ID_ADD_DEVICE:
    case ID_EDIT_DEVICE:
        AddLog(std::string(kDeviceDialogMissing) + "\n");
        ShowMessageBox(kDeviceDialogMissing, "Devices", MB_OK | MB_ICONINFORMATION);
        return true;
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

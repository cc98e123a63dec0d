// The device pane: one box per active device of the current bed with its
// colour, a connection badge, its name and port and how long it has been in
// its present state; a click scrolls the track view to the device's tracks,
// and each box has an edit and a delete button.
#pragma once
#include <string>

#include "ui/CommandIds.h"
#include "ui/panes/WndBar.h"

class DEVICE;
class DISPLAY;

class CWndDevice : public CWndBarList {
    Q_OBJECT
public:
    explicit CWndDevice(QWidget* parent = nullptr);
    ~CWndDevice() override;

    // Rebuilds the list from the shown bed's active devices.
    void Refill();

    void DrawItem(Canvas& canvas, const RECT& rect, void* item) override;
    void OnItemActivate(void* item) override;
    int ItemHeight(int index) const override;
    void RecalcLayout() override;
    bool OnCommand(uint64_t commandId) override;

    // The status line of a device: "Active during 1 m 15 s" and so on.
    static std::string StatusText(uint8_t state, double seconds);
    // The badge bitmap of a device in a state with its last receive and send times.
    static int BadgeBitmap(uint8_t state, double lastRecv, double lastSend, double now);

protected:
    // A live bed other than the one shown, or a number of devices other than listed.
    bool OutOfDate(DISPLAY& current) const override;
    void ShowBed() override { Refill(); }

private:
    // Runs the Add Device dialog and adds its device to the bed.
    void OnAddDevice();
    // Runs the dialog on a device and puts its result in the device's place.
    void OnEditDevice(DEVICE* device);
    // The device when it is still one of the shown bed's devices and that
    // bed is the current one (listed pointers are never used otherwise).
    DEVICE* Live(const void* item) const;
};

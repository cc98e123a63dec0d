// The device pane on a bed with devices whose state and traffic the test
// sets: status lines, badges, the boxes drawn, the item buttons, following
// the current bed, deleting after the question and scrolling the track view.
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "devices/Device.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <memory>

#include "ui/CMRWnd.h"
#include "ui/panes/WndDevice.h"
#include "ui_support.h"

namespace {

// Start of the fake clock; the tests write traffic times as this value plus the seconds the clock
// was advanced.
constexpr double kPaneNow = 1700000000.0;

// A device whose state, port and traffic times the test sets.
class PaneDevice : public DEVICE {
public:
    explicit PaneDevice(std::string modelName, std::string portName = "")
    {
        model = std::move(modelName);
        port = std::move(portName);
    }
    // This and the two overrides below return the public fields, so a test changes what the pane
    // reads by plain assignment.
    std::string GetPort() const override { return port; }
    double GetLastRecvTime() const override { return recv; }
    double GetLastSendTime() const override { return send; }
    // Goes through the inherited SetState instead of a field of its own, so the pane sees a state
    // kept by DEVICE itself.
    void Enter(uint8_t state) { SetState(state); }
    std::string port;
    double recv = 0, send = 0;
};

// Delivers a pointer move and then a left press at p, in widget coordinates, straight to the
// widget. No release follows; callers run processEvents afterwards for whatever the press has
// queued.
void DeviceClick(QWidget& w, QPoint p)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w.mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), w.mapToGlobal(QPointF(p)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
}

// Counts the pixels of r whose red, green and blue all exceed 180, which takes in near-white text
// edges. Right and bottom are exclusive: RECT{40, 54, 160, 70} scans 120 by 16 pixels.
int WhitishIn(const Canvas& c, const RECT& r)
{
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t p = c.GetPixel(x, y);
            n += ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) > 180 && (p & 0xFF) > 180;
        }
    return n;
}

// Gives each test one registered bed with two devices, a pane filled from it, a stopped clock and
// scripted answers to questions. The pane and the bed hold plain pointers, so the order of set-up
// and tear-down matters.
class DevicePane : public testing::Test {
protected:
    medra::test::FakeClock clock{kPaneNow};
    DISPLAY* bed = nullptr;
    PaneDevice* monitor = nullptr;
    PaneDevice* pump = nullptr;
    std::unique_ptr<CWndDevice> pane;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Prompts> previousPrompts;

    void SetUp() override
    {
        // The old prompts are kept so that TearDown can put them back for tests that run later in
        // the same process.
        previousPrompts = SetPrompts(prompts);
        bed = new DISPLAY("Bed1", SectionMap());
        monitor = AddDeviceToBed(*bed, "Monitor", "/dev/ttyUSB0");
        pump = AddDeviceToBed(*bed, "Pump", "");
        App().SetDisplays({bed});
        pane = std::make_unique<CWndDevice>();
        pane->resize(250, 500);
        pane->show();
        // The bed is already registered at this point, so this Tick fills the list without waiting
        // for a timer.
        pane->Tick();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The pane goes first because it points at the bed and its devices; the application then
        // lets go of the bed before it is deleted.
        pane.reset();
        App().SetDisplays({});
        delete bed;
        SetPrompts(previousPrompts);
    }
    static PaneDevice* AddDeviceToBed(DISPLAY& into, const std::string& model, const std::string& port)
    {
        auto* d = new PaneDevice(model, port);
        d->bed = &into;
        // Opaque green; the drawing test looks for its 0xC0 green channel in the colour bar.
        d->colour = 0xFF00C000;
        into.AddDevice(d);
        return d;
    }
};

}  // namespace

TEST(DevicePaneText, StatusLinesAndBadgesFollowStateAndTraffic)
{
    EXPECT_EQ(CWndDevice::StatusText(DEVICE::STATE_OPEN, 75), "Active during 1 m 15 s");
    EXPECT_EQ(CWndDevice::StatusText(DEVICE::STATE_CLOSED, 5), "Inactive during 5 s");
    // Fractions are dropped from the text (2.4 gives 2 s), and a zero duration is still written
    // out.
    EXPECT_EQ(CWndDevice::StatusText(DEVICE::STATE_CLOSING, 2.4), "Stopping for 2 s");
    EXPECT_EQ(CWndDevice::StatusText(DEVICE::STATE_OPENING, 0), "Opening for 0 s");
    // A state value without wording of its own gives an empty line.
    EXPECT_EQ(CWndDevice::StatusText(9, 3), "");

    const double now = 1000;
    // For an open device the badge depends on the age of each direction's traffic: 1 s still
    // counts as recent for receiving and 2 s does not. So 225 means neither is recent, 244 only
    // sending, 245 only receiving and 246 both. A closed device shows 285 even with traffic at
    // this very moment.
    struct Case {
        uint8_t state;
        double recv, send;
        int badge;
    } cases[] = {
        {DEVICE::STATE_OPEN, now - 2, now - 2, 225}, {DEVICE::STATE_OPEN, now - 2, now - 0.5, 244},
        {DEVICE::STATE_OPEN, now - 1, now - 5, 245}, {DEVICE::STATE_OPEN, now - 0.1, now - 0.1, 246},
        {DEVICE::STATE_CLOSED, now, now, 285},       {DEVICE::STATE_OPENING, 0, 0, 226},
        {DEVICE::STATE_CLOSING, 0, 0, 226},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWndDevice::BadgeBitmap(c.state, c.recv, c.send, now), c.badge)
            << int(c.state) << " " << c.recv << " " << c.send;
}

TEST_F(DevicePane, ListsTheBedsDevicesWithTheirBoxesAndButtons)
{
    ASSERT_EQ(pane->ItemCount(), 2);
    EXPECT_EQ(pane->shownBed, bed);
    EXPECT_EQ(pane->content.top, 50) << "below the 47-pixel Add Device button";
    // Items are 55 pixels high: the second starts at 50 + 55 = 105 and ends at 160.
    EXPECT_EQ(pane->ItemRect(1), (RECT{0, 105, 250, 160}));
    // Two devices with an edit and a delete button each.
    ASSERT_EQ(pane->itemButtons.size(), 4u);
    ButtonPtr edit = pane->itemButtons.Find(ID_EDIT_DEVICE, 0, pump);
    ButtonPtr del = pane->itemButtons.Find(ID_DELETE_DEVICE, 0, pump);
    ASSERT_TRUE(edit && del);
    // Buttons are 36 pixels square, 4 below the item's top and 3 apart: delete spans x 211 to 247,
    // edit 172 to 208.
    EXPECT_EQ(del->rect, (RECT{250 - 36 - 3, 109, 250 - 3, 145}));
    EXPECT_EQ(edit->rect, (RECT{250 - 72 - 6, 109, 250 - 36 - 6, 145}));

    monitor->Enter(DEVICE::STATE_OPEN);
    monitor->recv = kPaneNow;
    pump->Enter(DEVICE::STATE_CLOSED);
    // Both states were entered before this step, so they are 75 s old when drawn; the monitor's
    // reception time is moved along to stay current.
    clock.Advance(75);
    monitor->recv = kPaneNow + 75;
    pane->Render();
    const Canvas& c = pane->BackBuffer();
    medra::test::SaveCanvasPng(c, "device_pane");
    // A point near the left edge of the first item (y 50 to 105). The check allows a slight
    // rounding of the device's green, 0xBE for 0xC0.
    const uint32_t bar = c.GetPixel(3, 70);
    EXPECT_TRUE(((bar >> 16) & 0xFF) < 3 && ((bar >> 8) & 0xFF) >= 0xBE && (bar & 0xFF) < 3)
        << std::hex << bar << ": the device's colour bar";
    EXPECT_GT(WhitishIn(c, RECT{40, 54, 160, 70}), 20) << "the name line";
    EXPECT_GT(WhitishIn(c, RECT{15, 74, 160, 90}), 10) << "the status line";
    EXPECT_GT(WhitishIn(c, RECT{40, 109, 160, 125}), 20) << "the second device's name";
}

TEST_F(DevicePane, DeletingAsksFirstAndNoKeepsTheDevice)
{
    ButtonPtr del = pane->itemButtons.Find(ID_DELETE_DEVICE, 0, pump);
    ASSERT_TRUE(del);
    const QPoint onDelete(del->rect.left + 5, del->rect.top + 5);
    // The answer has to be queued before the click, since the question is asked while the click is
    // being handled.
    prompts->answers.push_back(IDNO);
    DeviceClick(*pane, onDelete);
    QApplication::processEvents();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "Are you sure to delete device?");
    EXPECT_EQ(bed->GetDevices().size(), 2u);

    prompts->answers.push_back(IDYES);
    // The same point still hits the pump's button, because the refused question left the list
    // unchanged.
    DeviceClick(*pane, onDelete);
    QApplication::processEvents();
    EXPECT_EQ(bed->GetDevices(), std::vector<DEVICE*>{monitor});
    // The test calls no Tick between the click and this check.
    EXPECT_EQ(pane->ItemCount(), 1) << "the list follows at once";
}

TEST_F(DevicePane, FollowsTheCurrentBedAndNeverDrawsAnotherBedsDevices)
{
    auto* other = new DISPLAY("Bed2", SectionMap());
    // One device here against two on the first bed, so a list that was not refilled would show in
    // the count.
    PaneDevice* a = AddDeviceToBed(*other, "Other", "");
    App().AddDisplay(other);
    App().Beds().SetCurrent(other);
    pane->Tick();
    EXPECT_EQ(pane->shownBed, other);
    EXPECT_EQ(pane->Items(), std::vector<void*>{a});

    // Back to the first bed, whose number of devices differs: refilled.
    App().Beds().SetCurrent(bed);
    pane->Tick();
    EXPECT_EQ(pane->shownBed, bed);
    EXPECT_EQ(pane->ItemCount(), 2);

    // No bed at all: the list lets go of the devices.
    App().SetDisplays({});
    pane->Tick();
    EXPECT_EQ(pane->ItemCount(), 0);
    EXPECT_EQ(pane->shownBed, nullptr);
    // TearDown deletes only the fixture's bed. This one may go now that the application no longer
    // lists it and the pane has dropped its devices.
    delete other;
}

TEST_F(DevicePane, ShowsBesideTheTracksAndItsCloseCommandHidesIt)
{
    CMRWnd wnd;
    wnd.resize(1280, 800);
    wnd.show();
    wnd.ShowSidePane(PaneMode::Devices);
    QApplication::processEvents();
    auto* devices = qobject_cast<CWndDevice*>(wnd.DevicePane());
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices->windowTitle(), "Devices");
    ASSERT_TRUE(devices->isVisible());
    const RECT& r = wnd.SidePaneRect();
    EXPECT_EQ(devices->geometry(), QRect(r.left, r.top, r.Width(), r.Height()));
    EXPECT_EQ(r.Width(), 250);
    // The window has a device pane of its own, separate from the fixture's, and it needs its own
    // Tick to be filled.
    devices->Tick();
    EXPECT_EQ(devices->ItemCount(), 2);

    devices->OnCommand(ID_PANE_CLOSE);
    EXPECT_EQ(wnd.WantedPane(), PaneMode::None);
    EXPECT_FALSE(devices->isVisible());
    EXPECT_TRUE(wnd.SidePaneRect().IsEmpty());
}

TEST_F(DevicePane, ActivatingADeviceBringsItsHeadingToTheTopOfTheTracks)
{
    // Two groups of twelve 50-pixel tracks, each under a 24-pixel heading, make 1248 pixels, more
    // than the 800-pixel window, so there is something to scroll.
    std::vector<TRACK*> order;
    for (PaneDevice* d : {monitor, pump})
        for (int i = 0; i < 12; ++i) {
            auto* t = new TRACK(bed, d, REC_WAV, d->model + std::to_string(i), "mV", -1, 1, 0xFF00FF00, 0);
            t->height = 50;
            bed->AddTrack(t);
            order.push_back(t);
        }
    bed->SetTrackOrder(order);
    CMRWnd wnd;
    wnd.resize(1280, 800);
    wnd.show();
    // Lays the tracks out before the activation, which scrolls to a position within that layout.
    wnd.RecalcLayout(true);
    QApplication::processEvents();
    auto* devices = qobject_cast<CWndDevice*>(wnd.DevicePane());
    ASSERT_NE(devices, nullptr);
    devices->Tick();
    ASSERT_EQ(devices->ItemCount(), 2);

    devices->OnItemActivate(pump);
    const RECT area = wnd.TrackArea();
    EXPECT_EQ(GetTrackBar(*bed).position, 24 + 12 * 50) << "the monitor's heading and its twelve tracks above";
    bool found = false;
    // Only the pump's first row matters, as that is its heading; the flag keeps the test from
    // passing when no row of the pump is found.
    for (const TRACK_ROW& row : bed->HitTestTracks(area.left, area.top, area.right))
        if (row.device == pump) {
            EXPECT_EQ(row.top, area.top);
            found = true;
            break;
        }
    EXPECT_TRUE(found);
}

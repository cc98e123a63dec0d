// The Add Device dialog offscreen, driven as a user would: choosing types
// and categories, the proposed name, the pages each type shows and what OK
// builds from them (every registered type with its defaults, stored and
// restored through the bed's configuration), the name check, editing, the
// port, demonstration and analog-channel pages, and the device pane's add
// and edit opening the dialog.
#include "app/ChannelKinds.h"
#include "app/MRApp.h"
#include "core/AppState.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "devices/MissingDriver.h"
#include "devices/Registry.h"
#include "devices/Serial.h"
#include "drivers/demo/Demo.h"
#include "drivers/monitors/Intellivue.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "ui/dialogs/DlgAddDevice.h"
#include "ui/dialogs/DlgDevice.h"
#include "ui/panes/WndDevice.h"
#include "ui_support.h"

namespace {

// The entries cover three shapes: a device path followed by a description, a bare path, and a
// plain name. Tests rely on the order, since index 0 has to be the described /dev/ttyUSB0 entry.
const std::vector<std::string> kAddDevPorts = {"/dev/ttyUSB0 FT232R USB UART (0403:6001)", "/dev/ttyS4", "BED7"};

// The search is recursive because types sit below the category items, and exact so that one label
// cannot match a longer one. Gives null when the tree has no such label.
QTreeWidgetItem* AddDevTypeItem(QTreeWidget* tree, const std::string& label)
{
    const auto found = tree->findItems(QString::fromStdString(label), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// Chooses the type in the tree as a click would.
void ChooseType(CDlgAddDevice& dlg, const std::string& label)
{
    QTreeWidgetItem* item = AddDevTypeItem(dlg.tree, label);
    // A failing ASSERT leaves this helper but not the test that called it, which then runs on with
    // whatever item was selected before. The label in the message tells which choice went wrong.
    ASSERT_TRUE(item) << label;
    dlg.tree->setCurrentItem(item);
}

// Collects the ids for which ShownPage gives a page, in the order in which dlg.pages is iterated.
// The expected lists in the tests are compared element by element, so they have to follow that
// order.
std::vector<int> ShownPageIds(const CDlgAddDevice& dlg)
{
    std::vector<int> ids;
    for (const auto& [id, page] : dlg.pages)
        if (dlg.ShownPage(id))
            ids.push_back(id);
    return ids;
}

// A registered type with analog channels, played by the plain classes.
struct AdcDriverScope {
    // Kept for the destructor, which has to unregister under the same label the constructor used.
    std::string label;
    AdcDriverScope(std::string l, bool serial) : label(std::move(l))
    {
        if (serial)
            RegisterDriver(label, []() -> DEVICE* { return new Serial(); });
        else
            RegisterDriver(label, []() -> DEVICE* { return new DEVICE(); });
    }
    ~AdcDriverScope() { UnregisterDriver(label); }
};

// Gives each test a bed known to the application and a scripted prompt object that collects
// messages in place of real message boxes. Open makes a dialog on that bed and Confirm presses OK
// and puts the result into the bed, so a test can look at the dialog, the messages and the bed
// together.
class AddDeviceDialog : public testing::Test {
protected:
    DISPLAY* bed = nullptr;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Prompts> previousPrompts;

    void SetUp() override
    {
        previousPrompts = SetPrompts(prompts);
        // Filled in only when nothing has set it yet, and left in place afterwards, so a lookup
        // installed elsewhere in the test program is not replaced.
        if (!GetAppState().findChannelKind)
            GetAppState().findChannelKind = FindChannelKind;
        bed = new DISPLAY("Bed1", SectionMap());
        App().SetDisplays({bed});
    }
    void TearDown() override
    {
        // The application's list is emptied before the bed is deleted, so that it does not keep a
        // pointer to a destroyed bed. The previous prompts come back last, which leaves the
        // scripted ones in force while the bed goes.
        App().SetDisplays({});
        delete bed;
        SetPrompts(previousPrompts);
    }
    // Without an argument the dialog adds a device; with one it edits that device. The port list
    // is the fixed one above, so the results do not depend on the ports of the machine running the
    // tests.
    std::unique_ptr<CDlgAddDevice> Open(DEVICE* edited = nullptr)
    {
        return std::make_unique<CDlgAddDevice>(nullptr, edited, bed, kAddDevPorts);
    }
    // OK, then the device it built (added to the bed, as the pane does).
    DEVICE* Confirm(CDlgAddDevice& dlg)
    {
        // Qt ignores click() on a disabled button, so without this check a disabled OK would show
        // up merely as a missing device. EXPECT is used because ASSERT cannot return from a
        // function that has a result.
        EXPECT_TRUE(dlg.ok->isEnabled());
        dlg.ok->click();
        // Null means that the dialog refused the input. Callers that expect a device assert on the
        // returned pointer before using it.
        DEVICE* d = dlg.TakeResult();
        if (d)
            bed->AddDevice(d);
        return d;
    }
};

}  // namespace

TEST_F(AddDeviceDialog, OpensOnTheFirstCategoryWithNothingToConfirm)
{
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), "Add Device");
    ASSERT_TRUE(dlg->tree->currentItem());
    EXPECT_EQ(dlg->tree->currentItem()->text(0), "Analog to digital converter");
    EXPECT_TRUE(dlg->tree->currentItem()->isExpanded());
    // The number of categories in the catalogue; adding or removing one means changing this
    // number.
    EXPECT_EQ(dlg->tree->topLevelItemCount(), 11);
    // Nothing here shows the dialog, so isVisible() would be false for all of its children.
    // isHidden() asks for the widget's own state and works without showing it.
    EXPECT_TRUE(dlg->nameEdit->isHidden());
    EXPECT_TRUE(dlg->nameLabel->isHidden());
    EXPECT_TRUE(ShownPageIds(*dlg).empty());
    EXPECT_FALSE(dlg->ok->isEnabled());
    EXPECT_TRUE(dlg->label.empty());

    // A type proposes its model as the name; a category takes it all back.
    ChooseType(*dlg, "Philips : Intellivue");
    // The maker in front of the colon is left out of the proposed name: "Philips : Intellivue"
    // gives "Intellivue".
    EXPECT_EQ(dlg->nameEdit->text(), "Intellivue");
    EXPECT_FALSE(dlg->nameEdit->isHidden());
    EXPECT_EQ(dlg->label, "Philips : Intellivue");
    ChooseType(*dlg, "Demo");
    EXPECT_EQ(ShownPageIds(*dlg), std::vector<int>{284});
    EXPECT_TRUE(dlg->ok->isEnabled());
    // Top-level items are categories, so selecting the fourth one goes from a type back to no
    // type. The name, the pages, OK and the label all have to be reset by it.
    dlg->tree->setCurrentItem(dlg->tree->topLevelItem(3));
    EXPECT_TRUE(dlg->nameEdit->isHidden());
    EXPECT_TRUE(ShownPageIds(*dlg).empty());
    EXPECT_FALSE(dlg->ok->isEnabled());
    EXPECT_TRUE(dlg->label.empty());
}

// The probe a type selection builds belongs to no bed; OK's device is the
// only one that declares tracks there.
TEST_F(AddDeviceDialog, ChoosingTypesLeavesNothingInTheBed)
{
    // Taken as a baseline instead of expecting zero, because a bed has an event track of its own
    // before any device is added.
    const size_t tracksBefore = bed->GetTracks().size();
    auto dlg = Open();
    // Demo comes twice so that returning to a type already tried is covered too. OK is not
    // pressed, so whatever selection builds must leave the bed as it was.
    for (const char* label : {"Demo", "Masimo : Radical7", "Demo", "Covidien : BIS"})
        if (FindDeviceTypeRow(label))
            ChooseType(*dlg, label);
    EXPECT_EQ(bed->GetTracks().size(), tracksBefore);
    EXPECT_TRUE(bed->GetAllDevices().empty());
}

// Every type with a driver in this program: OK with the proposed name and
// the pages as they open gives a device of the type's defaults in the bed,
// and the settings it stores make the same device again.
TEST_F(AddDeviceDialog, EveryRegisteredTypeIsAddedWithItsDefaults)
{
    // Counts the types really tried. Since types without a driver are skipped, the loop would
    // otherwise pass even if nothing were registered; the check at the end wants at least 20.
    int added = 0;
    for (const auto& category : DeviceCategories())
        for (const DeviceType& type : category.types) {
            const std::string label = type.Label();
            if (!HasDriver(label))
                continue;
            SCOPED_TRACE(label);
            auto dlg = Open();
            ChooseType(*dlg, label);
            // A byte-stream type without a default port needs one.
            if (auto* page = dynamic_cast<CDlgDeviceSerial*>(dlg->ShownPage(CDlgDeviceSerial::kPageId));
                page && type.port.empty())
                page->port->setEditText("COM9");
            // An analog board needs one channel chosen.
            if (auto* adc = dynamic_cast<CDlgDeviceADC*>(dlg->ShownPage(CDlgDeviceADC::kPageId))) {
                // The page keeps OK disabled until a channel is chosen, and the gain has to read
                // as a number, so one row is filled in with the simplest values.
                adc->channel[0]->setCurrentIndex(1);
                adc->unitsPerVolt[0]->setText("1");
            }
            DEVICE* d = Confirm(*dlg);
            ASSERT_TRUE(d);
            ++added;
            EXPECT_EQ(d->GetDisplay(), bed);
            EXPECT_EQ(d->GetFullName(), label);
            // The proposed name was left unchanged, so the device's name has to be the model from
            // the catalogue row.
            EXPECT_EQ(d->GetName(), type.model);
            EXPECT_EQ(d->readonly, type.readOnly ? 1 : 0);
            EXPECT_DOUBLE_EQ(d->noDataTimeout, type.noDataTimeoutSec);
            if (auto* serial = dynamic_cast<Serial*>(d)) {
                EXPECT_EQ(serial->baudRate, type.line.baudRate);
                // Types without a port in the catalogue got "COM9" typed in above; the others must
                // keep the catalogue's port untouched.
                EXPECT_EQ(serial->GetPort(), type.port.empty() ? "COM9" : type.port);
            }
            const DeviceSettings stored = d->SaveSettings();
            // The copy is made without a bed and belongs to the unique_ptr. Comparing its complete
            // settings with the stored ones shows that saving and loading lose or alter no key.
            std::unique_ptr<DEVICE> again(CreateDeviceFromSettings(nullptr, d->name, stored));
            ASSERT_TRUE(again);
            EXPECT_EQ(again->SaveSettings(), stored);
            EXPECT_EQ(again->GetFullName(), label);
            // Leaves the bed without devices for the next type. Otherwise a later type with the
            // same model name would be refused as a duplicate.
            bed->RemoveDevice(d);
        }
    EXPECT_GE(added, 20);
}

TEST_F(AddDeviceDialog, AnotherDevicesNameIsRefusedAndTheDialogStaysOpen)
{
    auto first = Open();
    ChooseType(*first, "Demo");
    DEVICE* demo = Confirm(*first);
    ASSERT_TRUE(demo);
    EXPECT_EQ(first->result(), QDialog::Accepted);

    auto second = Open();
    ChooseType(*second, "Demo");
    second->ok->click();
    // A refused OK hands out no device and leaves the result code unaccepted, which is how a
    // dialog that stays open is told apart from one that closed.
    EXPECT_EQ(second->TakeResult(), nullptr);
    EXPECT_NE(second->result(), QDialog::Accepted);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "DEVICE name 'Demo' already exists!");
    // The refused name is left selected, so that typing replaces it at once.
    EXPECT_EQ(second->nameEdit->selectedText(), "Demo");
    // Blanks at the end do not make another name: the configuration would
    // read the device's section back without them.
    prompts->messages.clear();
    second->nameEdit->setText("Demo  ");
    second->ok->click();
    EXPECT_EQ(second->TakeResult(), nullptr);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "DEVICE name 'Demo' already exists!");
    // A name no section can hold is refused, the dialog staying open.
    prompts->messages.clear();
    // The configuration keeps a device in a section named "DEV/" plus its name, so a slash inside
    // the name would clash with that separator.
    second->nameEdit->setText("Demo/2");
    second->ok->click();
    EXPECT_EQ(second->TakeResult(), nullptr);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "DEVICE name is not valid");
    // The tab is trimmed like the blanks before it: the device ends up as "Demo 2", which differs
    // from "Demo" and is therefore accepted.
    second->nameEdit->setText("Demo 2\t");
    DEVICE* other = Confirm(*second);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->name, "Demo 2");
    EXPECT_EQ(bed->GetDevices().size(), 2u);
}

TEST_F(AddDeviceDialog, EditingYieldsANewDeviceOfTheSameTypeWithTheChanges)
{
    auto add = Open();
    ChooseType(*add, "Demo");
    add->nameEdit->setText("Sim");
    DEVICE* old = Confirm(*add);
    ASSERT_TRUE(old);

    // Passing the old device makes this an edit: the type is fixed, so the tree and its label are
    // hidden, and the pages open with the values of that device.
    auto edit = Open(old);
    EXPECT_EQ(edit->windowTitle(), "Edit Device");
    EXPECT_TRUE(edit->tree->isHidden());
    EXPECT_TRUE(edit->typeLabel->isHidden());
    EXPECT_EQ(edit->nameEdit->text(), "Sim");
    EXPECT_EQ(ShownPageIds(*edit), std::vector<int>{284});
    auto* page = dynamic_cast<CDlgDeviceDemo*>(edit->ShownPage(284));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->skip->isChecked());
    EXPECT_TRUE(page->event->isChecked());
    page->skip->setChecked(false);
    // Its own name is no conflict.
    DEVICE* made = Confirm(*edit);
    ASSERT_TRUE(made);
    EXPECT_TRUE(prompts->messages.empty());
    // Editing builds a second object and leaves the old one alone. Taking the old device out of
    // the bed is the business of whoever opened the dialog, as the device pane test shows.
    EXPECT_NE(made, old);
    EXPECT_EQ(made->GetFullName(), "Demo");
    EXPECT_EQ(made->name, "Sim");
    auto* demo = dynamic_cast<Demo*>(made);
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->skipFlag.load(), 0);
    EXPECT_EQ(demo->eventFlag.load(), 1);
    EXPECT_EQ(dynamic_cast<Demo*>(old)->skipFlag.load(), 1) << "the edited device is never changed";
    const DeviceSettings s = made->SaveSettings();
    EXPECT_EQ(s.at("skip"), "0");
    EXPECT_EQ(s.at("event"), "1");
}

TEST_F(AddDeviceDialog, PortPageStoresThePortOfTheEntryOrTheTextTyped)
{
    // The port is the part of the text before the first blank, so "COM3 USB Serial Port" gives
    // "COM3". Text without a description is kept as typed, including its case, a bare number, or a
    // host with a port.
    struct Case {
        std::string text;
        std::string port;
    } cases[] = {
        {kAddDevPorts[0], "/dev/ttyUSB0"},
        {"COM3 USB Serial Port", "COM3"},
        {"com7", "com7"},
        {"4202", "4202"},
        {"127.0.0.1:4001", "127.0.0.1:4001"},
        {"BED7", "BED7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto dlg = Open();
        ChooseType(*dlg, "Masimo : Radical7");
        auto* page = dynamic_cast<CDlgDeviceSerial*>(dlg->ShownPage(CDlgDeviceSerial::kPageId));
        ASSERT_TRUE(page);
        page->port->setEditText(QString::fromStdString(c.text));
        DEVICE* d = Confirm(*dlg);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->GetPort(), c.port);
        // Every round proposes the name "Radical7" again, so the device of this round has to go
        // first.
        bed->RemoveDevice(d);
    }

    // An empty port keeps OK disabled; the Y cable makes the device read-only.
    auto dlg = Open();
    ChooseType(*dlg, "Masimo : Radical7");
    auto* page = dynamic_cast<CDlgDeviceSerial*>(dlg->ShownPage(CDlgDeviceSerial::kPageId));
    ASSERT_TRUE(page);
    // Blanks alone count as an empty port. Choosing a listed entry afterwards has to enable OK
    // again without further input.
    page->port->setEditText("  ");
    EXPECT_FALSE(dlg->ok->isEnabled());
    page->port->setCurrentIndex(0);
    EXPECT_TRUE(dlg->ok->isEnabled());
    page->yCable->setChecked(true);
    DEVICE* d = Confirm(*dlg);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->readonly, 1);
    EXPECT_EQ(d->SaveSettings().at("readonly"), "1");

    // Editing preselects the entry of the device's port.
    auto edit = Open(d);
    auto* editPage = dynamic_cast<CDlgDeviceSerial*>(edit->ShownPage(CDlgDeviceSerial::kPageId));
    ASSERT_TRUE(editPage);
    // The device stores just "/dev/ttyUSB0" while the entry also carries the description, so the
    // match has to be made on the port part of the entry.
    EXPECT_EQ(editPage->port->currentIndex(), 0);
    EXPECT_TRUE(editPage->yCable->isChecked());
}

TEST(AdcPageRates, ListFollowsTheDevicesRange)
{
    DEVICE d;
    d.rate = 500;
    d.minRate = 10;
    d.maxRate = 500;
    // The list runs downwards from the device's maximum to its minimum, with the usual rates in
    // between. A range of 10 to 500 leaves 500, 200, 100 and 10.
    EXPECT_EQ(CDlgDeviceADC::RateList(&d), (std::vector<float>{500, 200, 100, 10}));
    d.maxRate = 10000;
    EXPECT_EQ(CDlgDeviceADC::RateList(&d),
              (std::vector<float>{10000, 8000, 5000, 4000, 2500, 2000, 1000, 500, 200, 100, 10}));
    // When minimum and maximum coincide the rate is fixed, and the list holds that single value
    // once.
    d.rate = d.minRate = d.maxRate = 500;
    EXPECT_EQ(CDlgDeviceADC::RateList(&d), std::vector<float>{500});
    d.rate = 44100;
    d.minRate = 10;
    d.maxRate = 44100;
    EXPECT_EQ(CDlgDeviceADC::RateList(&d),
              (std::vector<float>{44100, 22050, 16000, 10000, 8000, 5000, 4000, 2500, 2000, 1000, 500, 200, 100, 10}));
    // Without a device there is no range to cut the list by, and the page still gets its 13
    // general rates.
    EXPECT_EQ(CDlgDeviceADC::RateList(nullptr).size(), 13u);
}

TEST_F(AddDeviceDialog, AnalogChannelPageStoresRateChannelsAndGains)
{
    // Registered as a Serial because this board is reached through a port: the test needs the port
    // page beside the channel page.
    AdcDriverScope board("OXUH : OXUADC", true);
    auto dlg = Open();
    ChooseType(*dlg, "OXUH : OXUADC");
    EXPECT_EQ(ShownPageIds(*dlg), (std::vector<int>{211, 212}));
    auto* adc = dynamic_cast<CDlgDeviceADC*>(dlg->ShownPage(CDlgDeviceADC::kPageId));
    ASSERT_TRUE(adc);
    EXPECT_EQ(adc->rateBox->currentText(), "500");
    EXPECT_FALSE(dlg->ok->isEnabled()) << "no channel chosen yet";

    // The OXUADC preset: rows 4, 5 and 7 only; PLETH at 40 units per volt.
    adc->preset->setCurrentIndex(0);
    // Rows are counted from 0 here and from 1 on the page, so the preset's rows 4, 5 and 7 are the
    // indexes 3, 4 and 6. These five are the ones it has to leave empty, with their gain boxes
    // hidden.
    for (int row : {0, 1, 2, 5, 7}) {
        EXPECT_TRUE(adc->channel[row]->currentText().isEmpty()) << row;
        EXPECT_TRUE(adc->unitsPerVolt[row]->isHidden()) << row;
    }
    EXPECT_EQ(adc->channel[6]->currentText(), "PLETH");
    EXPECT_EQ(adc->unitsPerVolt[6]->text(), "40");
    EXPECT_EQ(adc->channel[3]->currentText(), "ECG_II");
    EXPECT_EQ(adc->unitLabel[3]->text(), "mV/V");
    auto* port = dynamic_cast<CDlgDeviceSerial*>(dlg->ShownPage(CDlgDeviceSerial::kPageId));
    port->port->setEditText("COM4");
    EXPECT_TRUE(dlg->ok->isEnabled());

    // A gain that is no number is refused, with the reason on the page.
    adc->unitsPerVolt[3]->setText("1,5");
    EXPECT_FALSE(dlg->ok->isEnabled());
    // Index 3 is reported under its name on the page, CH4. The decimal comma makes "1,5"
    // unreadable as a number.
    EXPECT_NE(adc->problem->text().toStdString().find("CH4"), std::string::npos);
    adc->unitsPerVolt[3]->setText("2");
    EXPECT_TRUE(dlg->ok->isEnabled());
    EXPECT_TRUE(adc->problem->text().isEmpty());

    // A rate above the board's maximum: the message, and the dialog stays.
    adc->rateBox->setEditText("1200");
    // A rate out of range does not disable OK, unlike one that is no number. It is caught on the
    // click, which shows the message and writes the nearest allowed rate, 500, into the box.
    dlg->ok->click();
    EXPECT_EQ(dlg->TakeResult(), nullptr);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "sampling rate should be <= 500 and is set to 500");
    EXPECT_EQ(adc->rateBox->currentText(), "500");
    EXPECT_TRUE(bed->GetTracks().size() == 1u) << "a refused device left no track (the event track only)";

    adc->rateBox->setEditText("200");
    DEVICE* d = Confirm(*dlg);
    ASSERT_TRUE(d);
    EXPECT_FLOAT_EQ(d->rate, 200);
    // There is one slot per row of the board, and rows without a channel hold null. A track's
    // position therefore tells its channel, and the slots must not be closed up.
    ASSERT_EQ(d->channelTracks.size(), 8u);
    ASSERT_TRUE(d->channelTracks[3] && d->channelTracks[4] && d->channelTracks[6]);
    EXPECT_EQ(d->channelTracks[6]->name, "PLETH");
    EXPECT_EQ(d->channelTracks[6]->bed, bed);
    EXPECT_FALSE(d->channelTracks[0]);
    const DeviceSettings s = d->SaveSettings();
    // Settings keys count channels from 1: index 3 is stored as parname4 and gain4, index 6 as
    // gain7.
    EXPECT_EQ(s.at("parname4"), "ECG_II");
    EXPECT_EQ(s.at("gain4"), "2");
    EXPECT_EQ(s.at("gain7"), "40");
    EXPECT_EQ(s.at("srate"), "200");

    // Editing shows the gains back: raw 0..1024 over -5..5 V.
    auto edit = Open(d);
    auto* again = dynamic_cast<CDlgDeviceADC*>(edit->ShownPage(CDlgDeviceADC::kPageId));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->channel[6]->currentText(), "PLETH");
    // With 1024 raw steps over 10 V, a step is 10/1024 V, and 40 units per volt come to 0.390625
    // units per step. The page has to show the 40 that was typed, not the value per step.
    EXPECT_EQ(again->unitsPerVolt[6]->text(), "40");
    EXPECT_EQ(again->unitsPerVolt[3]->text(), "2");
    EXPECT_EQ(again->rateBox->currentText(), "200");
}

TEST_F(AddDeviceDialog, AnalogChannelPageShowsTheBoardsRowsAndItsPresets)
{
    AdcDriverScope lineIn("LineIn", false);
    auto dlg = Open();
    ChooseType(*dlg, "LineIn");
    // The type's pages, whatever class its driver is: capture device and channels.
    EXPECT_EQ(ShownPageIds(*dlg), (std::vector<int>{CDlgDeviceADC::kPageId, CDlgDeviceLineIn::kPageId}));
    auto* adc = dynamic_cast<CDlgDeviceADC*>(dlg->ShownPage(CDlgDeviceADC::kPageId));
    ASSERT_TRUE(adc);
    EXPECT_FALSE(adc->channel[0]->isHidden());
    EXPECT_FALSE(adc->channel[1]->isHidden());
    for (int row = 2; row < CDlgDeviceADC::kRows; ++row)
        EXPECT_TRUE(adc->channel[row]->isHidden()) << row;
    // As many entries as the 44100 case in AdcPageRates gives, so the range comes from the type
    // although the registered driver is a plain DEVICE.
    EXPECT_EQ(adc->rateBox->count(), 14);

    adc->preset->setCurrentIndex(4);  // LINE IN (STEREO)
    EXPECT_EQ(adc->channel[0]->currentText(), "CH1");
    EXPECT_EQ(adc->channel[1]->currentText(), "CH2");
    EXPECT_EQ(adc->unitsPerVolt[1]->text(), "1");
    EXPECT_EQ(adc->unitLabel[0]->text(), "V/V");
    EXPECT_TRUE(adc->unitsPerVolt[2]->text().isEmpty());
    adc->rateBox->setEditText("5");
    // The counterpart of the maximum check: 5 lies below the minimum of 10, so the click is
    // refused and the box is set to 10.
    dlg->ok->click();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "sampling rate should be >= 10 and is set to 10");
    adc->rateBox->setEditText("fast");
    EXPECT_FALSE(dlg->ok->isEnabled()) << "a rate that is no number";
    adc->rateBox->setEditText("8000");
    DEVICE* d = Confirm(*dlg);
    ASSERT_TRUE(d);
    EXPECT_FLOAT_EQ(d->rate, 8000);
    EXPECT_EQ(d->SaveSettings().at("parname2"), "CH2");
}

// "Whole" means that the complete text has to be a number, not that the number is an integer:
// "-2.5e1" is read as -25. Blanks around it are allowed.
TEST(AddDevicePageNumbers, WholeNumbersOnly)
{
    double v = 0;
    EXPECT_TRUE(ReadWholeNumber(" 40 ", v));
    EXPECT_EQ(v, 40);
    EXPECT_TRUE(ReadWholeNumber("-2.5e1", v));
    EXPECT_EQ(v, -25);
    EXPECT_TRUE(ReadWholeNumber("+1", v));
    // Each entry fails for its own reason: nothing to read, characters left over, values that are
    // not finite, a decimal comma, a doubled sign, or a sign without digits.
    for (const char* bad : {"", " ", "12x", "nan", "inf", "1,5", "--1", "+"})
        EXPECT_FALSE(ReadWholeNumber(bad, v)) << bad;
}

namespace {

// Runs `act` on the Add Device dialog once it is open modally.
void WhenAddDeviceOpens(std::function<void(CDlgAddDevice&)> act)
{
    // Call this before the command that opens the dialog, because a modal dialog holds that
    // command until it closes. The action itself has to end the dialog, by OK or by rejecting it.
    medra::test::WhenModalOpens<CDlgAddDevice>(std::move(act));
}

}  // namespace

TEST_F(AddDeviceDialog, DevicePaneAddsAndEditsThroughTheDialog)
{
    // Keeps the added device from starting a recording. The setting outlives the test, so it is
    // put back to 1 at the end.
    SetConfig("RECORD_WHEN_START", "0");
    int saves = 0;
    SetConfigSaver([&saves] { ++saves; });
    CWndDevice pane;
    pane.resize(250, 500);
    pane.show();
    pane.Tick();

    // Cancelled: nothing changes.
    WhenAddDeviceOpens([](CDlgAddDevice& dlg) { dlg.reject(); });
    pane.OnCommand(ID_ADD_DEVICE);
    EXPECT_TRUE(bed->GetDevices().empty());

    WhenAddDeviceOpens([](CDlgAddDevice& dlg) {
        ChooseType(dlg, "Demo");
        dlg.ok->click();
    });
    pane.OnCommand(ID_ADD_DEVICE);
    ASSERT_EQ(bed->GetDevices().size(), 1u);
    DEVICE* demo = bed->GetDevices()[0];
    EXPECT_EQ(demo->GetFullName(), "Demo");
    EXPECT_EQ(pane.ItemCount(), 1);
    EXPECT_FALSE(bed->IsRecording()) << "RECORD_WHEN_START is off";
    // One save for the device that was added, and none for the dialog that was cancelled before
    // it.
    EXPECT_EQ(saves, 1);
    const SectionMap sections = bed->GetConfig();
    ASSERT_TRUE(sections.count("DEV/Demo"));
    EXPECT_EQ(sections.at("DEV/Demo").at("type"), "Demo");

    // The item's edit button: the new device takes the old one's place.
    ButtonPtr edit = pane.itemButtons.Find(ID_EDIT_DEVICE, 0, demo);
    // The button is looked up by its command and by the device it belongs to, and its rectangle
    // supplies the point to click.
    ASSERT_TRUE(edit);
    WhenAddDeviceOpens([](CDlgAddDevice& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Edit Device");
        dlg.nameEdit->setText("Sim");
        dlg.ok->click();
    });
    // Five pixels inside the corner lies within the button. The pointer is moved there before the
    // press, as a real mouse would do.
    const QPointF at(edit->rect.left + 5, edit->rect.top + 5);
    QMouseEvent move(QEvent::MouseMove, at, pane.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&pane, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, pane.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&pane, &press);
    // Lets events that the press left queued run before the bed is examined.
    QApplication::processEvents();
    ASSERT_EQ(bed->GetDevices().size(), 1u);
    // The bed still holds the old device, so its address cannot have been reused and a different
    // pointer really means a new object.
    EXPECT_NE(bed->GetDevices()[0], demo);
    EXPECT_EQ(bed->GetDevices()[0]->name, "Sim");
    EXPECT_EQ(bed->GetAllDevices().size(), 2u) << "the old device stays with its tracks";
    EXPECT_EQ(saves, 2);
    // The configuration is written from the current devices: the replaced one loses its section
    // although the bed still keeps the object.
    EXPECT_TRUE(bed->GetConfig().count("DEV/Sim"));
    EXPECT_FALSE(bed->GetConfig().count("DEV/Demo"));
    // The saver refers to the local counter, so it has to be removed before that goes out of
    // scope.
    SetConfigSaver(nullptr);
    SetConfig("RECORD_WHEN_START", "1");
}

// A type whose driver is not built: added and configured all the same; the
// device keeps its settings, never opens and says why.
TEST_F(AddDeviceDialog, TypeWithoutItsDriverIsAddedAndStaysInactive)
{
    // The IntelliVue driver is taken out for the test and put back after it.
    UnregisterDriver("Philips : Intellivue");
    // A destructor puts the driver back even when an ASSERT ends the test early, so the tests that
    // follow still find it registered.
    struct PutBack {
        ~PutBack()
        {
            RegisterDriver("Philips : Intellivue", [] { return new Intellivue(); });
        }
    } putBack;
    ASSERT_FALSE(HasDriver("Philips : Intellivue"));
    auto dlg = Open();
    ChooseType(*dlg, "Philips : Intellivue");
    // The pages come from the type's catalogue row, so they are the same with and without a
    // driver.
    EXPECT_EQ(ShownPageIds(*dlg), (std::vector<int>{CDlgDeviceSerial::kPageId, CDlgDeviceIntellivue::kPageId}));
    auto* page = dynamic_cast<CDlgDeviceSerial*>(dlg->ShownPage(CDlgDeviceSerial::kPageId));
    ASSERT_TRUE(page);
    page->port->setEditText("com5");
    DEVICE* d = Confirm(*dlg);
    ASSERT_TRUE(d);
    EXPECT_TRUE(IsMissingDriver(d));
    EXPECT_EQ(d->GetFullName(), "Philips : Intellivue");
    EXPECT_EQ(d->GetPort(), "com5");
    // The substitute is still a Serial and carries the line speed of the type, so its settings can
    // be edited and stored like those of a working device.
    EXPECT_EQ(dynamic_cast<Serial*>(d)->baudRate, 115200u);
    EXPECT_FALSE(d->Connect());
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
    const SectionMap sections = bed->GetConfig();
    ASSERT_TRUE(sections.count("DEV/Intellivue"));
    EXPECT_EQ(sections.at("DEV/Intellivue").at("type"), "Intellivue");
    EXPECT_EQ(sections.at("DEV/Intellivue").at("port"), "com5");

    // Keys this program cannot use stay in the device's settings.
    std::unique_ptr<DEVICE> again(CreateMissingDriverDevice(nullptr, "Philips : Intellivue"));
    ASSERT_TRUE(again);
    DeviceSettings stored = d->SaveSettings();
    // This key is spelled differently from the "wavs" that the wave page writes. It has to come
    // back unchanged, together with the known keys.
    stored["waves"] = "2:0102,2:4BB4";
    again->LoadSettings(stored);
    EXPECT_EQ(again->SaveSettings(), stored);
}

TEST_F(AddDeviceDialog, IntellivueWavePageStoresTheChosenLabelIds)
{
    auto dlg = Open();
    ChooseType(*dlg, "Philips : Intellivue");
    auto* waves = dynamic_cast<CDlgDeviceIntellivue*>(dlg->ShownPage(CDlgDeviceIntellivue::kPageId));
    ASSERT_TRUE(waves);
    ASSERT_EQ(waves->boxes.size(), 27u);
    for (QCheckBox* box : waves->boxes)
        EXPECT_FALSE(box->isChecked());
    // The later box is checked first on purpose: the stored list follows the order of the boxes,
    // not the order of the clicks.
    waves->boxes[15]->setChecked(true);  // PLETH
    waves->boxes[1]->setChecked(true);   // ECG II
    dynamic_cast<CDlgDeviceSerial*>(dlg->ShownPage(CDlgDeviceSerial::kPageId))->port->setEditText("COM2");
    DEVICE* d = Confirm(*dlg);
    ASSERT_TRUE(d);
    // Each id has 2 in its upper 16 bits and the label in the lower ones: 131072 + 258 = 131330
    // for ECG II and 131072 + 19380 = 150452 for PLETH, so the text is "131330,150452".
    EXPECT_EQ(d->SaveSettings().at("wavs"),
              std::to_string((2 << 16) | 0x0102) + "," + std::to_string((2 << 16) | 0x4BB4));

    auto edit = Open(d);
    auto* again = dynamic_cast<CDlgDeviceIntellivue*>(edit->ShownPage(CDlgDeviceIntellivue::kPageId));
    ASSERT_TRUE(again);
    for (size_t i = 0; i < again->boxes.size(); ++i)
        EXPECT_EQ(again->boxes[i]->isChecked(), i == 1 || i == 15) << i;
}

TEST_F(AddDeviceDialog, S5WavePageStoresAtMostEightCodesInTableOrder)
{
    auto dlg = Open();
    ChooseType(*dlg, "GE : Bx50");
    auto* waves = dynamic_cast<CDlgDeviceS5*>(dlg->ShownPage(CDlgDeviceS5::kPageId));
    ASSERT_TRUE(waves);
    ASSERT_EQ(waves->boxes.size(), 20u);
    // The monitor's usual list: ECG1, IABP1, PLETH, CO2, AWP.
    for (size_t i = 0; i < waves->boxes.size(); ++i)
        EXPECT_EQ(waves->boxes[i]->isChecked(), i == 0 || i == 2 || i == 10 || i == 11 || i == 14) << i;
    EXPECT_FALSE(waves->waveOnly->isChecked());
    dynamic_cast<CDlgDeviceSerial*>(dlg->ShownPage(CDlgDeviceSerial::kPageId))->port->setEditText("COM2");

    // The page opens with five boxes checked, so they are cleared first; otherwise those codes
    // would be stored as well.
    for (QCheckBox* box : waves->boxes)
        box->setChecked(false);
    for (size_t i : {0, 10, 11})  // ECG1, PLETH, CO2
        waves->boxes[i]->setChecked(true);
    waves->waveOnly->setChecked(true);
    DEVICE* d = Confirm(*dlg);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->SaveSettings().at("wavs"), "1,8,9");
    EXPECT_EQ(d->SaveSettings().at("waveonly"), "1");

    auto all = Open();
    ChooseType(*all, "GE : Bx50");
    auto* every = dynamic_cast<CDlgDeviceS5*>(all->ShownPage(CDlgDeviceS5::kPageId));
    for (QCheckBox* box : every->boxes)
        box->setChecked(true);
    // The first device already has the proposed name "Bx50" in this bed, so a second one needs a
    // name of its own.
    all->nameEdit->setText("S5 all");
    dynamic_cast<CDlgDeviceSerial*>(all->ShownPage(CDlgDeviceSerial::kPageId))->port->setEditText("COM3");
    DEVICE* full = Confirm(*all);
    ASSERT_TRUE(full);
    // With all 20 boxes checked, the first eight are stored and the rest dropped. Their codes jump
    // from 7 to 16, so a code cannot be worked out from the position of its box.
    EXPECT_EQ(full->SaveSettings().at("wavs"), "1,2,4,5,6,7,16,17");

    // Loading 1, 4, 8, 9, 13 and a code of no box.
    DeviceSettings s = full->SaveSettings();
    // The unknown 99 stands in the middle, so the codes after it must still be read. Codes 1, 4,
    // 8, 9 and 13 belong to the boxes 0, 2, 10, 11 and 14.
    s["wavs"] = "1,4,99,8,9,13";
    full->LoadSettings(s);
    auto edit = Open(full);
    auto* loaded = dynamic_cast<CDlgDeviceS5*>(edit->ShownPage(CDlgDeviceS5::kPageId));
    ASSERT_TRUE(loaded);
    for (size_t i = 0; i < loaded->boxes.size(); ++i)
        EXPECT_EQ(loaded->boxes[i]->isChecked(), i == 0 || i == 2 || i == 10 || i == 11 || i == 14) << i;
}

TEST_F(AddDeviceDialog, GatewayBedNamePageStoresTheBedName)
{
    auto dlg = Open();
    ChooseType(*dlg, "Nihon Kohden : HL7GW");
    auto* page = dynamic_cast<CDlgDeviceBedname*>(dlg->ShownPage(CDlgDeviceBedname::kPageId));
    ASSERT_TRUE(page);
    // The page proposes a bed name, so OK is possible without typing one. The changed name has to
    // reach the settings and come back when the device is edited.
    EXPECT_EQ(page->bedName->text(), "BED-001");
    page->bedName->setText("ICU-07");
    DEVICE* d = Confirm(*dlg);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->SaveSettings().at("bedname"), "ICU-07");
    auto edit = Open(d);
    auto* again = dynamic_cast<CDlgDeviceBedname*>(edit->ShownPage(CDlgDeviceBedname::kPageId));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bedName->text(), "ICU-07");
}

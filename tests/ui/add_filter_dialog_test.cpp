// The Add Filter dialog offscreen against a loopback filter host
// (tests/peers/filter_peer.py): the filters offered that the bed does not
// run, the description and module of the one chosen, the title naming the
// filter set, and the filter pane's Add making and starting the filter.
#include "app/Filter.h"
#include "app/FilterServer.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FilterBase.h"
#include "support/DevicePeer.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "ui/dialogs/DlgAddFilter.h"
#include "ui/panes/WndFilter.h"
#include "ui_support.h"

using medra::test::DevicePeer;
using medra::test::TempDir;

namespace {

struct FilterHost {
    DevicePeer peer{DevicePeer::Simulator("filter_peer.py", {std::string(MEDRA_SOURCE_DIR) + "/filters", "127.0.0.2"})};
    std::string address = "127.0.0.2:" + peer.Endpoint();
};

struct RunningStub : FilterBase {
    std::string ModuleName() const override { return "hr_band"; }
    std::string DisplayName() const override { return "HR Band"; }
};

std::vector<std::string> ComboTexts(const QComboBox* combo)
{
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i)
        out.push_back(combo->itemText(i).toStdString());
    return out;
}

// Runs the event loop until the dialog has its list or knows it has none.
// A listing first waits for an earlier one (a dialog closed while it listed),
// and each asks a server slow to start for up to 120 s: the bound covers both.
bool ListingEnds(const CDlgAddFilter& dlg)
{
    return medra::test::PollUntil(
        [&] {
            QApplication::processEvents();
            return !dlg.Listing();
        },
        250000);
}

// Runs `act` on the Add Filter dialog once it is open modally.
void WhenAddFilterOpens(std::function<void(CDlgAddFilter&)> act)
{
    medra::test::WhenModalOpens<CDlgAddFilter>(std::move(act));
}

}  // namespace

TEST(AddFilterDialog, TitleNamesTheFilterSet)
{
    TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_EQ(CDlgAddFilter::TitleFor(folder), "Add Filter");
    std::filesystem::create_directories(dir.file("python/lib/python3.11/site-packages/pymedra-.dist-info"));
    std::filesystem::create_directories(dir.file("python/lib/python3.11/site-packages/numpy-1.0.dist-info"));
    EXPECT_EQ(CDlgAddFilter::TitleFor(folder), "Add Filter");
    std::filesystem::create_directories(dir.file("python/lib/python3.11/site-packages/pymedra-1.2.3.dist-info"));
    EXPECT_EQ(CDlgAddFilter::TitleFor(folder), "Add Filter (pymedra 1.2.3)");
    std::filesystem::create_directories(dir.file("filters"));
    EXPECT_EQ(CDlgAddFilter::TitleFor(folder), "Add Filter (user filters)");
}

TEST(AddFilterDialog, OffersWhatTheBedDoesNotRunAndChoosesItsModule)
{
    FilterHost host;
    TempDir dir;
    SetConfig("FILTER_SERVER_IP", host.address);
    WaitFlag stop;
    FilterServer server(stop);
    server.configFolder = dir.path().string();
    DISPLAY bed("Bed1", SectionMap());
    bed.AddFilter(new RunningStub);

    CDlgAddFilter dlg(nullptr, server, &bed);
    // While the server is asked the dialog says so.
    EXPECT_TRUE(dlg.Listing());
    EXPECT_NE(dlg.desc->toPlainText().toStdString().find("Starting the filter server"), std::string::npos);
    ASSERT_TRUE(ListingEnds(dlg));
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Add Filter");
    EXPECT_TRUE(dlg.upgrade->isHidden());  // no interpreter installed
    const std::vector<std::string> offered = ComboTexts(dlg.combo);
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], "ECG Heart Rate");
    EXPECT_EQ(offered[1], "HR Moving Average");
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "HR Band"), 0);
    // The first filter is chosen from the start.
    EXPECT_TRUE(dlg.ok->isEnabled());
    EXPECT_EQ(dlg.combo->currentIndex(), 0);
    EXPECT_EQ(dlg.chosenModule, "ecg_hr");

    dlg.combo->setCurrentIndex(1);
    EXPECT_TRUE(dlg.ok->isEnabled());
    EXPECT_EQ(dlg.chosenModule, "moving_average");
    EXPECT_EQ(dlg.desc->toPlainText().toStdString(),
              "Mean of the heart-rate values of the 20 seconds before each value");
    SetConfig("FILTER_SERVER_IP", "");
}

TEST(AddFilterDialog, WithoutAListOffersNothing)
{
    SetConfig("FILTER_SERVER_IP", "127.0.0.2:" + std::to_string(medra::test::FreeTcpPort()));
    TempDir dir;
    WaitFlag stop;
    stop.Set();  // no retries
    FilterServer server(stop);
    server.configFolder = dir.path().string();
    CDlgAddFilter dlg(nullptr, server, nullptr);
    ASSERT_TRUE(ListingEnds(dlg));
    EXPECT_EQ(dlg.combo->count(), 0);
    EXPECT_FALSE(dlg.ok->isEnabled());
    EXPECT_EQ(dlg.desc->toPlainText().toStdString().rfind("No filter list: ", 0), 0u) << "it says why";
    SetConfig("FILTER_SERVER_IP", "");
}

// The pane's Add: the chosen filter joins the current bed, the
// configuration is saved with its section, and the filter runs.
TEST(AddFilterDialog, FilterPaneAddsAndStartsTheChosenFilter)
{
    FilterHost host;
    SetConfig("FILTER_SERVER_IP", host.address);
    int saves = 0;
    SetConfigSaver([&saves] { ++saves; });
    auto* bed = new DISPLAY("Bed1", SectionMap{{"BED/Bed1", {}}});
    App().SetDisplays({bed});
    {
        CWndFilter pane;
        pane.resize(250, 500);
        pane.Tick();

        WhenAddFilterOpens([](CDlgAddFilter& dlg) { dlg.reject(); });
        pane.OnCommand(ID_FILTER_ADD);
        EXPECT_TRUE(bed->GetFilters().empty());
        EXPECT_EQ(saves, 0);

        WhenAddFilterOpens([](CDlgAddFilter& dlg) {
            if (!ListingEnds(dlg)) {
                // Closed, so that the failure ends the test rather than the dialog waiting.
                ADD_FAILURE() << "still listing: " << dlg.desc->toPlainText().toStdString();
                dlg.reject();
                return;
            }
            dlg.combo->setCurrentIndex(dlg.combo->findText("HR Band"));
            dlg.ok->click();
        });
        pane.OnCommand(ID_FILTER_ADD);
        ASSERT_EQ(bed->GetFilters().size(), 1u);
        FilterBase* added = bed->GetFilters()[0];
        EXPECT_EQ(added->ModuleName(), "hr_band");
        EXPECT_TRUE(added->IsRunning());
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(pane.ItemCount(), 1);
        EXPECT_TRUE(bed->GetConfig().count("FILT/hr_band"));
        // Its output track is the bed's.
        bool outputTrack = false;
        for (TRACK* t : bed->GetTracks())
            outputTrack |= t->name == "HR_BAND";
        EXPECT_TRUE(outputTrack);
    }
    App().SetDisplays({});
    delete bed;  // stops the filter
    SetConfigSaver(nullptr);
    SetConfig("FILTER_SERVER_IP", "");
}

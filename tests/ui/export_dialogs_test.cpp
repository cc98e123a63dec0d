/*
 * Drives the export and copy option dialogs inside the test process, without showing them.
 * Controls are looked up by numeric id and changed directly, then OnOK is called and the outcome
 * read from result() and Options(). Times go in as seconds since 1970 and appear in the fields as
 * local date and time parts. Each test calls App() first, because Qt widgets need a QApplication
 * to exist.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "core/AppState.h"
#include "core/Display.h"
#include "formats/DateTime.h"
#include "formats/qt/ExportDialogs.h"

namespace {
QApplication& App()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static. An application that already exists is reused, since Qt allows only one.
    static int argc = 1;
    static char name[] = "medra_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        // Discovered tests do not carry the suite's environment: no screen here.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = new QApplication(argc, argv);
    }
    return *app;
}

// Collects range messages while in scope. The member initialiser of saved runs before the
// constructor body, so it holds the earlier handler, which the destructor puts back. The handler
// captures this, so a catcher must not be copied or moved.
struct MessageCatcher {
    std::vector<QString> messages;
    std::function<void(QWidget*, const QString&)> saved = ExportOptionsDialogBase::RangeMessage();
    MessageCatcher()
    {
        ExportOptionsDialogBase::RangeMessage() = [this](QWidget*, const QString& m) { messages.push_back(m); };
    }
    ~MessageCatcher() { ExportOptionsDialogBase::RangeMessage() = saved; }
};
}  // namespace

TEST(ExportDialogs, CsvDialogShowsPresetsAndComputesThePeriod)
{
    App();
    DISPLAY bed;
    bed.SetUtcOffset(-3600);
    ExportOptions o = DefaultOptions(OptionsDialog::Csv);
    // Local time is the stored time minus the offset: 10:00:00.25 on the bed's clock is stored as
    // 09:00:00.25 UTC.
    const double first = double(CalendarToSeconds(2024, 3, 5, 10, 0, 0)) - 3600 + 0.25;
    PresetPeriodFromTimes(first, first + 60, -3600, o);
    CDlgExpTxt dlg(nullptr, &bed, o);
    EXPECT_EQ(dlg.objectName(), "144");
    EXPECT_EQ(dlg.windowTitle(), "Save Options");
    EXPECT_EQ(dlg.Edit(1021)->text(), "2024");
    EXPECT_EQ(dlg.Edit(1024)->text(), "10");
    EXPECT_EQ(dlg.Edit(1026)->text(), "0.25");
    EXPECT_EQ(dlg.Edit(1031)->text(), "1");
    EXPECT_EQ(dlg.Edit(1020)->text(), "100");
    EXPECT_EQ(dlg.Combo(1016)->currentText(), "hz");
    EXPECT_EQ(dlg.Static(1123)->text(), "The number of seconds from the beginning of the file");

    dlg.Combo(1228)->setCurrentIndex(dlg.Combo(1228)->findText("Absolute time"));
    EXPECT_EQ(dlg.Static(1123)->text(), "YYYY-MM-DD HH:mm:SS.ssssss");
    // The box starts ticked, so one click turns the time column off and disables the format list.
    dlg.Check(1001)->click();
    EXPECT_FALSE(dlg.Combo(1228)->isEnabled());
    dlg.Combo(1017)->setCurrentIndex(dlg.Combo(1017)->findText("median"));

    MessageCatcher catcher;
    dlg.Edit(1020)->setText("0");
    dlg.OnOK();
    // Rejected is also the result of a dialog not yet closed, so the message count is what proves
    // the refusal.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);  // still open
    ASSERT_EQ(catcher.messages.size(), 1u);
    EXPECT_TRUE(catcher.messages[0].contains("epoch"));
    dlg.Edit(1020)->setText("100000");
    dlg.OnOK();
    EXPECT_EQ(catcher.messages.size(), 2u);

    dlg.Edit(1020)->setText("2");
    dlg.Edit(1026)->setText("30.5");
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const ExportOptions& r = dlg.Options();
    // Only the start seconds were edited, so the start moves to 10:00:30.5 while the end keeps its
    // quarter second, 10:01:00.25.
    EXPECT_DOUBLE_EQ(r.from, double(CalendarToSeconds(2024, 3, 5, 10, 0, 30)) - 3600 + 0.5);
    EXPECT_DOUBLE_EQ(r.to, first + 60);
    EXPECT_EQ(r.epochValue, 2);
    EXPECT_EQ(r.numAggregation, "median");
    EXPECT_FALSE(r.exportTime);
    // The disabled list still reports its choice.
    EXPECT_EQ(r.timeFormat, "Absolute time");
}

TEST(ExportDialogs, CopyOptionsStartFromDefaultsAndTheSelection)
{
    App();
    DISPLAY bed;
    bed.SetUtcOffset(0);
    const double t0 = double(CalendarToSeconds(2024, 3, 5, 10, 0, 0));
    bed.SetTimeRange(t0, t0 + 3600);
    bed.View().selStart = t0 + 100;
    bed.View().selEnd = t0 + 110;
    // The copy dialog is given no bed and finds it through this hook. The lambda refers to a
    // local, so the hook is cleared before the test returns.
    GetAppState().currentBed = [&bed] { return &bed; };
    {
        CDlgCopyOption dlg;
        EXPECT_EQ(dlg.windowTitle(), "Copy options");
        EXPECT_EQ(dlg.Combo(1229)->currentText(), "TSV");
        EXPECT_EQ(dlg.Edit(1025)->text(), "1");  // 10:01:40
        EXPECT_EQ(dlg.Edit(1026)->text(), "40");
        EXPECT_EQ(dlg.Edit(1032)->text(), "50");
        dlg.Combo(1229)->setCurrentIndex(dlg.Combo(1229)->findText("Python"));
        dlg.Combo(1016)->setCurrentIndex(dlg.Combo(1016)->findText("second"));
        dlg.OnOK();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Options().format, "Python");
        EXPECT_DOUBLE_EQ(dlg.Options().from, t0 + 100);
        EXPECT_DOUBLE_EQ(dlg.Options().to, t0 + 110);
    }
    // A selection whose start equals its end counts as none; choices are not kept.
    bed.View().selEnd = bed.View().selStart;
    {
        CDlgCopyOption dlg;
        EXPECT_EQ(dlg.Combo(1229)->currentText(), "TSV");
        EXPECT_EQ(dlg.Combo(1016)->currentText(), "hz");
        // Without a selection the period is the bed's range, 10:00 to 11:00.
        EXPECT_EQ(dlg.Edit(1025)->text(), "0");
        EXPECT_EQ(dlg.Edit(1030)->text(), "11");  // the whole hour
    }
    GetAppState().currentBed = nullptr;
}

TEST(ExportDialogs, MatDialogDefaults)
{
    App();
    DISPLAY bed;
    CDlgExpMat dlg(nullptr, &bed, DefaultOptions(OptionsDialog::Mat));
    EXPECT_EQ(dlg.windowTitle(), "Export Mat file options");
    EXPECT_EQ(dlg.Combo(1016)->currentText(), "second");
    EXPECT_EQ(dlg.Edit(1020)->text(), "1");
    // Looking up an id the dialog lacks gives null.
    EXPECT_EQ(dlg.Combo(1140), nullptr);
    EXPECT_EQ(dlg.Check(1001), nullptr);
}

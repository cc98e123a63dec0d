// The download tool's dialog on the off-screen platform: its controls and
// their places, the field images, the settings it reads and writes, the
// check-box tree in both layouts, the status refresh, the Enter key in the
// login fields and the tray animation.
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>

#include "sync/FileTree.h"
#include "sync/MedraSyncApp.h"
#include "sync/MedraSyncDlg.h"
#include "sync/SyncIds.h"
#include "sync/SyncSettings.h"

namespace fs = std::filesystem;

namespace {

// One QApplication on the off-screen platform for the whole program.
class SyncQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Qt picks its platform plugin while QApplication is being constructed, so the variable
        // has to be set before that. The 1 overrides a value inherited from the shell, which keeps
        // a developer's desktop out of the run.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication holds argc by reference and keeps using argv, so both must live as long as
        // the application; hence static instead of plain locals of SetUp.
        static int argc = 1;
        static char name[] = "medra_sync_ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    // googletest calls this after the last test. The dialogs are locals of the tests, so no widget
    // is left when the application object goes.
    void TearDown() override { delete app_; }

private:
    QApplication* app_ = nullptr;
};
// The initializer registers the environment before main runs the tests. googletest owns the object
// from here on and deletes it itself; the pointer must not be deleted.
const auto* const kSyncEnv = ::testing::AddGlobalTestEnvironment(new SyncQtEnvironment);

// Looks a control up by id and casts it to the wanted widget class. An unknown id and a control of
// another class both give null. The check only records the failure and does not end the test, so
// callers that dereference the result at once rely on the id and the class matching.
template <class T>
T* Find(const CMedraSyncDlg& dlg, int id)
{
    T* w = qobject_cast<T*>(dlg.Control(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// Handling one event can post further ones, so a single pass may stop halfway through a chain of
// updates. Five passes let such chains finish, and the fixed count keeps the wait bounded.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// Reads the text of a label or of a line edit, whichever the id turns out to be. Any other
// control, or none, gives an empty string without a test failure.
std::string Text(const CMedraSyncDlg& dlg, int id)
{
    if (auto* l = qobject_cast<QLabel*>(dlg.Control(id)))
        return l->text().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(dlg.Control(id)))
        return e->text().toStdString();
    return {};
}

std::string ShotPath(const std::string& name)
{
    const std::string dir = std::string(MEDRA_BINARY_DIR) + "/ui-shots";
    fs::create_directories(dir);
    return dir + "/" + name + ".png";
}

// Builds a list entry from a file name and a size. The tree test shows how names are split:
// OR1_240105_101500.medra belongs to bed OR1, month 202401 and day 240105, and a bed may itself
// contain an underscore, as in ICU_3.
REMOTE_FILE Listed(const std::string& name, uint64_t size)
{
    REMOTE_FILE f;
    EXPECT_TRUE(MakeRemoteFile(name, size, f)) << name;
    return f;
}

}  // namespace

TEST(SyncDialog, FirstStartShowsEveryControlInItsPlaceWithTheFieldImages)
{
    // The folder is new and empty, so the dialog finds no settings file. It is declared before the
    // dialog and so outlives it, which matters because closing writes the settings there.
    medra::test::TempDir dir;
    CMedraSyncDlg dlg(dir.file("MedraSync.ini"));
    dlg.show();
    Settle();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "MedraSync 1.1.1");

    // Every control exists, lies inside the dialog, and the inputs and
    // buttons of the top rows do not overlap.
    const int ids[] = {kIdBrowse,      kIdFolder,       kIdUserId,        kIdPassword,       kIdFileName,  kIdStart,
                       kIdStop,        kIdTotalBar,     kIdSaveId,        kIdSavePw,         kIdFileBar,   kIdLogin,
                       kIdFilePercent, kIdTotalPercent, kIdFileRemaining, kIdTotalRemaining, kIdByteCount, kIdFileCount,
                       kIdTree,        kIdStatus,       kIdLayout,        kIdServer};
    for (int id : ids) {
        QWidget* w = dlg.Control(id);
        // Fatal, unlike the checks around it, because the next line dereferences the pointer.
        ASSERT_NE(w, nullptr) << id;
        EXPECT_TRUE(dlg.rect().contains(w->geometry())) << id;
    }
    const int inputs[] = {kIdServer, kIdUserId, kIdPassword, kIdSaveId, kIdSavePw, kIdLogin, kIdStart,
                          kIdStop,   kIdLayout, kIdTree,     kIdFolder, kIdBrowse, kIdStatus};
    for (int a : inputs)
        for (int b : inputs)
            if (a < b) {
                // Comparing the ids takes each pair once and never sets a control against itself,
                // where the geometry would always intersect. Thirteen different ids make 78 pairs.
                EXPECT_FALSE(dlg.Control(a)->geometry().intersects(dlg.Control(b)->geometry())) << a << " " << b;
            }
    // Tab order follows the template: user id, password, Save ID, Save PW, Login.
    EXPECT_EQ(dlg.Control(kIdUserId)->nextInFocusChain(), dlg.Control(kIdPassword));
    EXPECT_EQ(dlg.Control(kIdPassword)->nextInFocusChain(), dlg.Control(kIdSaveId));

    // First start: nothing stored.
    auto* server = Find<QComboBox>(dlg, kIdServer);
    ASSERT_EQ(server->count(), 1);
    EXPECT_EQ(server->currentText().toStdString(), kCloudHost);
    auto* layout = Find<QComboBox>(dlg, kIdLayout);
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemText(0).toStdString(), "YYYYMM/BED/YYMMDD");
    EXPECT_EQ(layout->itemText(1).toStdString(), "BED/YYYYMM/YYMMDD");
    // Layout and Start wait for a file list; the tree test sees both enabled after ShowListing.
    EXPECT_FALSE(layout->isEnabled());
    EXPECT_TRUE(dlg.Control(kIdLogin)->isEnabled());
    EXPECT_FALSE(dlg.Control(kIdStart)->isEnabled());
    EXPECT_FALSE(dlg.Control(kIdStop)->isEnabled());
    // isVisible is false for every child of a hidden window, so this says something about the bars
    // only because the dialog was shown above.
    EXPECT_FALSE(dlg.Control(kIdTotalBar)->isVisible());
    EXPECT_FALSE(dlg.Control(kIdFileBar)->isVisible());
    EXPECT_FALSE(Find<QCheckBox>(dlg, kIdSaveId)->isChecked());
    EXPECT_EQ(Find<QLineEdit>(dlg, kIdPassword)->echoMode(), QLineEdit::Password);

    // The field images stand 25 pixels left of their controls (23 for the
    // folder) and 2 down: each shows its own darker pixels there, and the
    // key colour of its background is left out.
    const QImage shot = dlg.grab().toImage();
    shot.save(QString::fromStdString(ShotPath("sync-dialog-first-start")));
    // The grabbed image is in device pixels, the geometry in logical ones. With a 600 wide dialog
    // and a 1200 wide image the scale is 2, and logical x 10 is read at pixel 20.
    const double scale = shot.width() / double(dlg.width());
    // Counts the dark samples, grey below 140 of 255, in a square left of a control, one sample
    // per logical point. For a control at x 100 with dx 25 and size 20 it reads x 75 to 94, so the
    // control's own frame is not counted.
    auto darkPixels = [&](int id, int dx, int size) {
        const QRect g = dlg.Control(id)->geometry();
        int dark = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QRgb p = shot.pixel(int((g.x() - dx + x) * scale), int((g.y() + 2 + y) * scale));
                dark += qGray(p) < 140;
            }
        return dark;
    };
    // The limits differ because each image has its own share of dark pixels: out of 400 samples
    // for the first three and 256 for the folder.
    EXPECT_GT(darkPixels(kIdServer, 25, 20), 40);
    EXPECT_GT(darkPixels(kIdUserId, 25, 20), 30);
    EXPECT_GT(darkPixels(kIdPassword, 25, 20), 10);
    EXPECT_GT(darkPixels(kIdFolder, 23, 16), 10);
    dlg.reject();
}

TEST(SyncDialog, SettingsAreReadAtStartAndWrittenAtCloseInTheirOwnForms)
{
    struct Case {
        const char* name;
        std::string stored;   // the file before the start
        bool saveId, savePw;  // the boxes at close
        int layout;           // the layout at close (-1: as shown)
        // expectations
        int serverItems;
        const char* serverShown;
        int layoutShown;
        const char* written[6];  // SAVE_ID, SERVER, FORMAT, ID, SAVE_PW, PW after the close
    };
    // The rows together fix these rules: a server other than the cloud host adds a second entry
    // and is selected; a FORMAT of 2 falls back to layout 0 and is written back as 0; ID and PW
    // are written empty when their box is off. SERVER stays empty if nothing was stored, even
    // though the cloud host is shown.
    const Case cases[] = {
        {"nothing stored", "", false, false, -1, 1, kCloudHost, 0, {"0", "", "0", "", "0", ""}},
        {"other server, saved id and password",
         "[Global]\nSAVE_ID=1\nSERVER=127.0.0.1:8443\nFORMAT=1\nID=nurse\nSAVE_PW=1\nPW=s3cret\nFOLDER=/data\n",
         true,
         true,
         -1,
         2,
         "127.0.0.1:8443",
         1,
         {"1", "127.0.0.1:8443", "1", "nurse", "1", "s3cret"}},
        {"layout stored as 2 and id without SAVE_ID",
         "[Global]\nFORMAT=2\nID=kept\nSAVE_ID=yes\nPW=old\n",
         false,
         false,
         -1,
         1,
         kCloudHost,
         0,
         {"0", "", "0", "", "0", ""}},
        {"server stored as the host itself",
         std::string("[Global]\nSERVER=") + kCloudHost + "\n",
         true,
         false,
         1,
         1,
         kCloudHost,
         0,
         {"1", kCloudHost, "1", "kept-typed", "0", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        medra::test::TempDir dir;
        const std::string path = dir.file("MedraSync/MedraSync.ini");
        fs::create_directories(dir.file("MedraSync"));
        // A section of someone else stays in the file.
        medra::test::WriteFile(path, c.stored + "[Other]\nkey=value\n");
        {
            CMedraSyncDlg dlg(path);
            auto* server = Find<QComboBox>(dlg, kIdServer);
            EXPECT_EQ(server->count(), c.serverItems);
            EXPECT_EQ(server->currentText().toStdString(), c.serverShown);
            EXPECT_EQ(Find<QComboBox>(dlg, kIdLayout)->currentIndex(), c.layoutShown);
            // Stored id and password are shown whatever the boxes say.
            const SyncSettings before(path);
            // The dialog is still open, so the file holds what was stored before the start. In the
            // third row "kept" is therefore expected in the field although its SAVE_ID is not 1,
            // and only the close empties it.
            EXPECT_EQ(Text(dlg, kIdUserId), before.Get("Global", "ID"));
            EXPECT_EQ(Text(dlg, kIdPassword), before.Get("Global", "PW"));
            EXPECT_EQ(Text(dlg, kIdFolder), before.Get("Global", "FOLDER"));
            // The expected ID doubles as a switch: only the row that expects "kept-typed" has it
            // typed here, which proves that the field's text is written and not the stored value.
            if (std::string(c.written[3]) == "kept-typed")
                Find<QLineEdit>(dlg, kIdUserId)->setText("kept-typed");
            Find<QCheckBox>(dlg, kIdSaveId)->setChecked(c.saveId);
            Find<QCheckBox>(dlg, kIdSavePw)->setChecked(c.savePw);
            if (c.layout >= 0)
                Find<QComboBox>(dlg, kIdLayout)->setCurrentIndex(c.layout);
            dlg.reject();
        }
        const SyncSettings after(path);
        // Same order as Case::written; the two are matched by index.
        const char* keys[] = {"SAVE_ID", "SERVER", "FORMAT", "ID", "SAVE_PW", "PW"};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(after.Get("Global", keys[k]), c.written[k]) << keys[k];
        EXPECT_EQ(after.Get("Other", "key"), "value");
        // FOLDER is never written at close: it stays as stored.
        EXPECT_EQ(after.Get("Global", "FOLDER"), SyncSettings::Parse(c.stored)["Global"]["FOLDER"]);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode; what remains must be read and write for
        // the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file may hold a password";
    }
}

TEST(SyncDialog, AChosenFolderIsShownAndStoredAtOnce)
{
    medra::test::TempDir dir;
    const std::string path = dir.file("MedraSync.ini");
    CMedraSyncDlg dlg(path);
    dlg.SetChosenFolder(dir.file("target"));
    EXPECT_EQ(Text(dlg, kIdFolder), dir.file("target"));
    // Read back from disk before reject, so the write at close cannot be what stored it.
    EXPECT_EQ(SyncSettings(path).Get("Global", "FOLDER"), dir.file("target"));
    dlg.reject();
}

TEST(SyncDialog, TheTreeShowsBothLayoutsAndPushesChecksDownOnly)
{
    medra::test::TempDir dir;
    CMedraSyncDlg dlg(dir.file("MedraSync.ini"));
    Find<QLineEdit>(dlg, kIdFolder)->setText(QString::fromStdString(dir.file("target")));
    dlg.ShowListing({Listed("OR1_240105_101500.medra", 1000), Listed("OR1_240105_121500.medra", 2000),
                     Listed("OR10_240105_101500.medra", 3000), Listed("OR1-A_240106_080000.medra", 4000),
                     Listed("ICU_3_240201_000000.medra", 5000)});
    Settle();
    auto* tree = Find<FileTree>(dlg, kIdTree);
    auto* layout = Find<QComboBox>(dlg, kIdLayout);
    EXPECT_TRUE(layout->isEnabled());
    EXPECT_TRUE(dlg.Control(kIdStart)->isEnabled());
    // The sizes add up to 15000 bytes, which is 14.6 KB at 1024 bytes each; the text cuts the
    // fraction off.
    EXPECT_EQ(dlg.StatusText(), "Total 5 (14 KB), Selected 0 (0 Byte), Downloaded 0 (0 Byte)");

    // Layout 0: months at the top, beds in byte order (OR1-A, OR1, OR10).
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* jan = tree->topLevelItem(0);
    EXPECT_EQ(jan->text(0).toStdString(), "202401");
    ASSERT_EQ(jan->childCount(), 3);
    // A plain comparison of the names would put OR1 before OR1-A. This order comes from comparing
    // whole paths, where a slash follows the bed: '-' sorts before '/', and '/' before '0'.
    EXPECT_EQ(jan->child(0)->text(0).toStdString(), "OR1-A");
    EXPECT_EQ(jan->child(1)->text(0).toStdString(), "OR1");
    EXPECT_EQ(jan->child(2)->text(0).toStdString(), "OR10");
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0).toStdString(), "ICU_3");

    // Checking the month checks every bed and day below it and selects
    // every file of the month; nothing above changes.
    jan->setCheckState(0, Qt::Checked);
    Settle();
    EXPECT_EQ(jan->child(1)->child(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(dlg.Totals().selectedFiles, 4u);
    // Four January files, 1000 + 2000 + 3000 + 4000 = 10000 bytes, or 9.8 KB, shown as 9.
    EXPECT_EQ(dlg.StatusText(), "Total 5 (14 KB), Selected 4 (9 KB), Downloaded 0 (0 Byte)");
    // Unchecking one day leaves the month and its bed checked.
    QTreeWidgetItem* or1Day = tree->FindNode("202401/OR1/240105");
    ASSERT_NE(or1Day, nullptr);
    // This day holds two files, 1000 and 2000 bytes, so 3000 + 4000 = 7000 bytes stay selected.
    // The month and the bed keep their ticks, so a ticked parent does not mean that everything
    // below it is selected.
    or1Day->setCheckState(0, Qt::Unchecked);
    Settle();
    EXPECT_EQ(jan->checkState(0), Qt::Checked);
    EXPECT_EQ(jan->child(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(dlg.Totals().selectedFiles, 2u);
    EXPECT_EQ(dlg.Totals().selectedBytes, 7000u);
    // A file already present with its listed size counts as downloaded.
    fs::create_directories(dir.file("target/202401/OR10/240105"));
    medra::test::WriteFile(dir.file("target/202401/OR10/240105/OR10_240105_101500.medra"), std::string(3000, 'x'));
    // Ticking the day again brings the selection back to four files and has the totals counted
    // anew with the file now on disk: four selected less one present leaves three in the queue.
    or1Day->setCheckState(0, Qt::Checked);
    Settle();
    EXPECT_EQ(dlg.Totals().downloadedFiles, 1u);
    EXPECT_EQ(dlg.Totals().queueFiles, 3u);

    // The other layout: beds at the top, every box unchecked again, nothing selected.
    layout->setCurrentIndex(1);
    // The handler is called directly, so the test does not depend on which signal of the combo box
    // leads to it.
    dlg.OnLayoutChange();
    Settle();
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "ICU_3");
    EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "OR1-A");
    ASSERT_NE(tree->FindNode("OR1/202401/240105"), nullptr);
    EXPECT_TRUE(tree->CheckedFolders().empty());
    EXPECT_EQ(dlg.Totals().selectedFiles, 0u);
    // The list keeps the order in which the files were given, so entry 0 is still the first OR1
    // file although the tree now starts with ICU_3. Only its folder was worked out anew for the
    // new layout.
    EXPECT_EQ(dlg.RemoteFiles()[0].folder, "OR1/202401/240105");
    // The key acts on the current item, so the bed has to be made current first. sendEvent
    // delivers straight to the tree, which needs no keyboard focus for it.
    tree->setCurrentItem(tree->FindNode("OR1"));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(tree, &space);
    Settle();
    EXPECT_EQ(dlg.Totals().selectedFiles, 2u) << "the space key on a bed checks its days";
    dlg.grab().save(QString::fromStdString(ShotPath("sync-dialog-tree")));
    dlg.reject();
}

TEST(SyncDialog, TheStatusRefreshLeavesWhatTheUserTypedAlone)
{
    medra::test::TempDir dir;
    CMedraSyncDlg dlg(dir.file("MedraSync.ini"));
    Find<QLineEdit>(dlg, kIdUserId)->setText("typed-id");
    Find<QLineEdit>(dlg, kIdPassword)->setText("typed-pw");
    Find<QLineEdit>(dlg, kIdFolder)->setText("/typed/folder");
    Find<QCheckBox>(dlg, kIdSaveId)->setChecked(true);
    dlg.ShowListing({Listed("OR1_240105_101500.medra", 1000)});
    dlg.OnUpdateStatus();
    Settle();
    EXPECT_EQ(Text(dlg, kIdUserId), "typed-id");
    EXPECT_EQ(Text(dlg, kIdPassword), "typed-pw");
    EXPECT_EQ(Text(dlg, kIdFolder), "/typed/folder");
    EXPECT_TRUE(Find<QCheckBox>(dlg, kIdSaveId)->isChecked());
    // 1000 is below 1024, so the size is still given in Byte.
    EXPECT_EQ(Text(dlg, kIdStatus), "Total 1 (1000 Byte), Selected 0 (0 Byte), Downloaded 0 (0 Byte)");
    // Idle: the progress texts are empty and the bars at 0.
    EXPECT_EQ(Text(dlg, kIdByteCount), "");
    EXPECT_EQ(Text(dlg, kIdFileCount), "");
    EXPECT_EQ(Find<QProgressBar>(dlg, kIdTotalBar)->value(), 0);
    dlg.reject();
}

TEST(SyncDialog, EnterInALoginFieldChecksTheFieldsOnce)
{
    medra::test::TempDir dir;
    CMedraSyncDlg dlg(dir.file("MedraSync.ini"));
    dlg.show();
    auto enter = [&](int id) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // sendEvent returns after delivery and does not take the event over, so a local is enough.
        // A key that the field leaves unaccepted goes on to the dialog, and a QDialog normally
        // answers Enter by clicking its default button; the checks below cover that path too.
        QApplication::sendEvent(dlg.Control(id), &key);
        Settle();
    };
    // Both fields are empty here and the message names the user id, so that field is checked
    // first. With the id filled in below, the password is the one reported.
    enter(kIdUserId);
    EXPECT_EQ(Text(dlg, kIdStatus), "Please Input UserID");
    Find<QLineEdit>(dlg, kIdUserId)->setText("nurse");
    enter(kIdPassword);
    EXPECT_EQ(Text(dlg, kIdStatus), "Please Input Password");
    // The button still reads Login, as no sign-in begins while a field is missing.
    EXPECT_EQ(Find<QPushButton>(dlg, kIdLogin)->text().toStdString(), "Login");
    EXPECT_TRUE(dlg.isVisible()) << "Enter does not close the dialog";
    dlg.reject();
}

TEST(SyncTray, TheAnimationStepsThroughItsFramesOnlyDuringARun)
{
    struct Case {
        uint8_t index;
        bool running;
        uint8_t next;
    };
    // Frame 0 is the idle picture. During a run the index goes 1, 2, 3, 4, 5 and then back to 1,
    // skipping 0; without a run it falls to 0 from wherever it was.
    const Case cases[] = {{0, true, 1}, {1, true, 2}, {4, true, 5}, {5, true, 1}, {3, false, 0}, {0, false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(NextTrayIconIndex(c.index, 6, c.running), c.next) << int(c.index) << " " << c.running;
    theApp.LoadTrayIcons();
    // Six is also the frame count passed to NextTrayIconIndex above, so each index it can return
    // there has an icon.
    ASSERT_EQ(theApp.m_trayIcons.size(), 6u);
    for (const QIcon& icon : theApp.m_trayIcons)
        EXPECT_FALSE(icon.pixmap(32, 32).isNull());
}

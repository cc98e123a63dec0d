// The settings dialog offscreen: what it shows from the global
// configuration, the rules between its check boxes, the minutes check, the
// presets, the code, and what Apply stores.
#include "app/ConfigFile.h"
#include "core/Config.h"
#include "core/Prompts.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <unistd.h>

#include "ui/DialogExchange.h"
#include "ui/dialogs/DlgSetting.h"
#include "ui/dialogs/ImageButton.h"

namespace {

class SettingsDialog : public ::testing::Test {
protected:
    // Answers come from queues a test fills beforehand, and the messages and file requests shown
    // are recorded for checking.
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Prompts> previousPrompts;
    std::map<std::string, std::string> savedConfig;
    std::vector<std::string> opened;
    std::function<bool(const std::string&)> previousOpen;
    int saves = 0;

    void SetUp() override
    {
        previousPrompts = SetPrompts(prompts);
        savedConfig = GetConfigMap();
        // Starts from the defaults and overrides four keys with recognisable values. MRCODE and
        // SAVEDIR are shown by the dialog; EVT_TEXT_3 and SERVER_IP serve to prove that Apply
        // leaves other keys alone.
        ConfigMap start = DefaultGlobalConfig();
        start["MRCODE"] = "abcdefghi";
        start["SAVEDIR"] = "/data/rec";
        start["EVT_TEXT_3"] = "Own text";
        start["SERVER_IP"] = "127.0.0.1";
        ReplaceConfigMap(start);
        // Installed after the map is filled, so the counter covers what the test itself triggers.
        SetConfigSaver([this] { ++saves; });
        previousOpen = CDlgSetting::OpenExternal();
        // OpenExternal returns a reference to the stored function, so assigning to the call result
        // replaces it for every dialog.
        CDlgSetting::OpenExternal() = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
    }
    void TearDown() override
    {
        CDlgSetting::OpenExternal() = previousOpen;
        // The saver captures this fixture, so it is removed first; restoring the map afterwards
        // cannot reach the counter.
        SetConfigSaver(nullptr);
        ReplaceConfigMap(savedConfig);
        SetPrompts(previousPrompts);
    }
};

// click() acts like a user: it emits clicked, which setChecked does not, and it does nothing on a
// disabled box.
void Click(QCheckBox* box)
{
    box->click();
}

}  // namespace

TEST_F(SettingsDialog, OpensWithTheGlobalConfiguration)
{
    CDlgSetting dlg(nullptr);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), " Settings");
    EXPECT_EQ(dlg.code->toPlainText(), "abcdefghi");
    EXPECT_EQ(dlg.saveDir->text(), "/data/rec");
    EXPECT_EQ(dlg.configPath->text().toStdString(), GetConfigPath());
    // The OR preset is the default.
    EXPECT_TRUE(dlg.startMaximized->isChecked());
    EXPECT_FALSE(dlg.startMinimized->isChecked());
    EXPECT_TRUE(dlg.playSound->isChecked());
    EXPECT_TRUE(dlg.cutFile->isChecked());
    EXPECT_TRUE(dlg.recordWhenStart->isChecked());
    EXPECT_TRUE(dlg.sendWeb->isChecked());
    EXPECT_EQ(dlg.minutes->text(), "5");
    EXPECT_TRUE(dlg.minutes->isEnabled());
    EXPECT_TRUE(dlg.renewCode->isEnabled());
    // A width above 0 shows that the button's picture was really loaded; the tool tip names the
    // one that failed.
    for (CImageButton* b : {dlg.editConfig, dlg.openConfig, dlg.copyCode, dlg.renewCode, dlg.home, dlg.mcConf})
        EXPECT_GT(b->Image().Width(), 0) << b->toolTip().toStdString();
    // The same dialog object is hidden and shown again, so the controls must be refilled on each
    // showing and not just on construction.
    dlg.hide();

    // Another part of the program changes the configuration: the next showing has it.
    SetConfig("RECORD_WHEN_START", "0");
    SetConfig("SEND_WEB", "0");
    dlg.show();
    EXPECT_FALSE(dlg.recordWhenStart->isChecked());
    // Only RECORD_WHEN_START was changed, so the rule between the boxes must also run when the
    // values are loaded, not just on a click.
    EXPECT_FALSE(dlg.cutFile->isChecked()) << "no cut file without recording at start";
    EXPECT_FALSE(dlg.cutFile->isEnabled());
    // SEND_WEB at 0 disables the code field and both of its buttons.
    EXPECT_FALSE(dlg.renewCode->isEnabled());
    EXPECT_FALSE(dlg.copyCode->isEnabled());
    EXPECT_FALSE(dlg.code->isEnabled());
}

TEST_F(SettingsDialog, CutFileAndCutHourlyExcludeEachOther)
{
    CDlgSetting dlg(nullptr);
    dlg.show();
    // The dialog opens with cut file ticked. Ticking the hourly box must clear and disable it,
    // along with the minutes field and its label.
    Click(dlg.cutHourly);
    EXPECT_TRUE(dlg.cutHourly->isChecked());
    EXPECT_FALSE(dlg.cutFile->isChecked());
    EXPECT_FALSE(dlg.cutFile->isEnabled());
    EXPECT_FALSE(dlg.minutes->isEnabled());
    EXPECT_FALSE(dlg.minutesLabel->isEnabled());
    // Unticking gives the cut-file box back enabled but still clear, so the next click on it ticks
    // it.
    Click(dlg.cutHourly);
    EXPECT_TRUE(dlg.cutFile->isEnabled());
    Click(dlg.cutFile);
    EXPECT_TRUE(dlg.cutFile->isChecked());
    EXPECT_FALSE(dlg.cutHourly->isChecked());
    EXPECT_FALSE(dlg.cutHourly->isEnabled());
    // Record when start off: the cut-file box is cleared and disabled.
    Click(dlg.recordWhenStart);
    EXPECT_FALSE(dlg.cutFile->isChecked());
    EXPECT_FALSE(dlg.cutFile->isEnabled());
}

TEST_F(SettingsDialog, MinutesOutsideOneToThirtyGoBackToFive)
{
    CDlgSetting dlg(nullptr);
    dlg.show();
    // Covers both limits, the first value beyond each, and an empty field, which counts as out of
    // range.
    for (const char* typed : {"0", "31", "1", "30", ""}) {
        // Cleared each round, so the count below belongs to this value alone.
        prompts->messages.clear();
        dlg.minutes->setText(typed);
        // Called directly, because setText does not move the focus or finish an edit as typing
        // would.
        dlg.OnMinutesCheck();
        const bool inRange = std::string(typed) == "1" || std::string(typed) == "30";
        EXPECT_EQ(dlg.minutes->text().toStdString(), inRange ? std::string(typed) : "5") << typed;
        EXPECT_EQ(prompts->messages.size(), inRange ? 0u : 1u) << typed;
        if (!inRange)
            EXPECT_EQ(prompts->messages[0].text, "Please enter a number between 1 and 30");
    }
}

TEST_F(SettingsDialog, PresetsLoadWithoutStoring)
{
    CDlgSetting dlg(nullptr);
    dlg.show();
    // Ticked first, so that the preset can be seen to clear it.
    dlg.showDsa->setChecked(true);
    dlg.loadICU->click();
    EXPECT_EQ(dlg.minutes->text(), "10");
    EXPECT_TRUE(dlg.cutHourly->isChecked());
    EXPECT_FALSE(dlg.showDsa->isChecked()) << "no preset holds SHOW_DSA";
    // The ICU preset fills in 10 minutes but also ticks the hourly cut, and that rule greys the
    // field out.
    EXPECT_FALSE(dlg.minutes->isEnabled());
    EXPECT_TRUE(dlg.startMinimized->isChecked());
    EXPECT_EQ(dlg.saveDir->text(), "/data/rec") << "the folder stays";
    EXPECT_EQ(dlg.code->toPlainText(), "abcdefghi") << "the code stays";
    EXPECT_EQ(GetConfig("PT_WAITING_TIME"), "5") << "nothing stored before Apply";
    // A second preset replaces the first completely: the hourly rule no longer holds, so the
    // minutes can be edited again.
    dlg.loadPACU->click();
    EXPECT_EQ(dlg.minutes->text(), "2");
    EXPECT_TRUE(dlg.minutes->isEnabled());
}

TEST_F(SettingsDialog, ApplyStoresTheSettingsAndKeepsTheRest)
{
    CDlgSetting dlg(nullptr);
    dlg.show();
    // The remote-control opt-ins start off, and a preset leaves them alone.
    EXPECT_FALSE(dlg.plainRemoteControl->isChecked());
    EXPECT_FALSE(dlg.remoteReboot->isChecked());
    // Ticked before the preset is loaded to show that it survives, while SHOW_DSA is cleared by a
    // preset and so is ticked after it.
    dlg.remoteReboot->setChecked(true);
    dlg.loadICU->click();
    EXPECT_TRUE(dlg.remoteReboot->isChecked());
    dlg.showDsa->setChecked(true);
    ASSERT_TRUE(dlg.Apply());
    // All settings go out in one save, not one per key.
    EXPECT_EQ(saves, 1);
    // Reads the controls back as key and value pairs, so the loop below can hold every one of them
    // against the global configuration.
    const SettingsMap stored = dlg.SaveControls();
    EXPECT_EQ(stored.size(), 16u);
    EXPECT_EQ(GetConfig("ALLOW_REMOTE_REBOOT"), "1");
    EXPECT_EQ(GetConfig("ALLOW_PLAIN_REMOTE_CONTROL"), "0");
    for (const auto& [key, value] : stored)
        EXPECT_EQ(GetConfig(key), value) << key;
    EXPECT_EQ(GetConfig("PT_WAITING_TIME"), "10");
    EXPECT_EQ(GetConfig("SHOW_DSA"), "1");
    EXPECT_EQ(GetConfig("EVT_TEXT_3"), "Own text");
    EXPECT_EQ(GetConfig("SERVER_IP"), "127.0.0.1");
    // The event texts are not among the dialog's values, so an untouched one keeps its default.
    EXPECT_EQ(GetConfig("EVT_TEXT_0"), DefaultEventTexts()[0]);
}

TEST_F(SettingsDialog, RenewIsStoredOnlyByApply)
{
    {
        // The inner scope destroys the first dialog, so the second one can get its code only from
        // the configuration.
        CDlgSetting dlg(nullptr);
        dlg.show();
        dlg.renewCode->click();
        EXPECT_NE(dlg.code->toPlainText(), "abcdefghi");
        // A renewed code has nine characters, as many as the one set up by the fixture.
        EXPECT_EQ(dlg.code->toPlainText().size(), 9);
        dlg.reject();
    }
    EXPECT_EQ(GetConfig("MRCODE"), "abcdefghi");
    CDlgSetting dlg(nullptr);
    dlg.show();
    EXPECT_EQ(dlg.code->toPlainText(), "abcdefghi") << "a cancelled run is not seen again";
    dlg.renewCode->click();
    const std::string renewed = dlg.code->toPlainText().toStdString();
    // Copy takes the code on display, even though it has not been stored yet.
    dlg.copyCode->click();
    EXPECT_EQ(GetClipboardText(), renewed);
    // Accepting applies the settings as well, so no separate Apply is needed.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(GetConfig("MRCODE"), renewed);
}

TEST_F(SettingsDialog, RecordingFolderNeedsWriteAccessAndNoLineBreak)
{
    medra::test::TempDir dir;
    const std::string good = dir.file("rec");
    std::filesystem::create_directories(good);
    const std::string readOnly = dir.file("ro");
    std::filesystem::create_directories(readOnly);
    // Read and execute without write: the folder can be entered and listed, but nothing can be
    // created in it.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The configuration file holds one key=value per line, so a break in the folder name would end
    // the SAVEDIR entry early and start a second one.
    const std::string broken = dir.file("a\nSAVEDIR=/etc");
    std::filesystem::create_directories(broken);

    CDlgSetting dlg(nullptr);
    dlg.show();
    // The super-user may write anywhere: the refused folder is tried only
    // where a folder can be refused.
    const bool canRefuse = ::geteuid() != 0;
    if (canRefuse)
        prompts->files.push_back({readOnly});
    prompts->files.push_back({broken});
    // A refused folder makes the browser open again, so one click uses up all queued answers:
    // three requests and two messages, or two and one for the super-user. The queue is then empty,
    // which the later click meets as a cancel.
    prompts->files.push_back({good});
    dlg.chooseFolder->click();
    EXPECT_EQ(dlg.saveDir->text().toStdString(), good);
    ASSERT_EQ(prompts->fileRequests.size(), canRefuse ? 3u : 2u);
    EXPECT_EQ(prompts->fileRequests[0].title, "Please select a saving folder:");
    ASSERT_EQ(prompts->messages.size(), canRefuse ? 2u : 1u);
    if (canRefuse)
        EXPECT_EQ(prompts->messages[0].text, "You don't have write permision for the saving folder");
    // The line-break message is the last one in both cases, while its index depends on canRefuse.
    EXPECT_NE(prompts->messages.back().text.find("line break"), std::string::npos);

    // Cancelling the browser changes nothing.
    dlg.chooseFolder->click();
    EXPECT_EQ(dlg.saveDir->text().toStdString(), good);
    // Gives the folder its rights back before the temporary directory is removed at the end of the
    // test.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

TEST_F(SettingsDialog, EditCreatesAMissingFileAndOpenShowsTheFolder)
{
    const std::string path = GetConfigPath();
    ASSERT_FALSE(path.empty());
    // Without the file, the edit button has to create an empty one before it hands the path to the
    // opener.
    std::filesystem::remove(path);
    CDlgSetting dlg(nullptr);
    dlg.show();
    dlg.editConfig->click();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    dlg.openConfig->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], path);
    // The part up to and including the last slash: "/a/b/mr.conf" gives "/a/b/".
    EXPECT_EQ(opened[1], path.substr(0, path.rfind('/') + 1));
    std::filesystem::remove(path);
}

TEST_F(SettingsDialog, KeyboardReachesThePresetsFromTheFirstField)
{
    // The order the real program's test types in: five tabs from the first
    // field reach "Load ICU default".
    CDlgSetting dlg(nullptr);
    dlg.show();
    // Focus exists only in an active window; without this step and the event processing after it,
    // focusWidget() would be null.
    QApplication::setActiveWindow(&dlg);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), dlg.configPath);
    QWidget* w = dlg.configPath;
    for (int i = 0; i < 5; ++i) {
        // The focus chain also holds widgets the Tab key does not stop at, such as labels, so they
        // are passed over without counting as a step.
        w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
    }
    EXPECT_EQ(w, dlg.loadICU);
}

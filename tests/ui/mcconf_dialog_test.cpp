// The bridge set-up dialog against a bridge played on a pseudo-terminal:
// connecting asks for the settings, the reply lines fill the fields, Write
// sends the three settings in one go, Disconnect returns to the start. Also
// the reply lines, the write command and the generated name on their own.
#include "core/Prompts.h"
#include "support/DevicePeer.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "ui/dialogs/DlgMCConf.h"

namespace {

using medra::test::DevicePeer;
using medra::test::PeerMode;
using medra::test::PeerScript;

// Each poll first delivers the pending Qt events on this thread, then tests the condition. Widgets
// that change through events could not change during a wait that skipped that step.
bool PollWithEvents(const std::function<bool()>& condition)
{
    return medra::test::PollUntil([&] {
        QApplication::processEvents();
        return condition();
    });
}

// Each test gets a fresh ScriptedPrompts, so its messages list starts empty. SetPrompts hands back
// the prompts it replaces; TearDown puts those back so that later tests do not meet this test's
// script.
class BridgeSetUp : public testing::Test {
protected:
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Prompts> previousPrompts;
    void SetUp() override { previousPrompts = SetPrompts(prompts); }
    void TearDown() override { SetPrompts(previousPrompts); }
};

}  // namespace

TEST(BridgeReplies, LinesSetTheirKeyWithAtMost32Characters)
{
    // A reply counts only as "get", a known key and "=". The value starts after the first "=", so
    // "get pass=a=b" yields "a=b", and it may be empty. The limit counts characters, not bytes: 31
    // x and two 2-byte letters are 35 bytes and keep 31 + 1 characters in 33 bytes, where a cut at
    // 32 bytes would split a letter.
    struct Case {
        std::string line;
        bool sets;
        std::string key, value;
    } cases[] = {
        {"get ssid=HomeNet", true, "ssid", "HomeNet"},
        {"get devid=", true, "devid", ""},
        {"get pass=a=b", true, "pass", "a=b"},
        {"get ssid=" + std::string(40, 'x'), true, "ssid", std::string(32, 'x')},
        {"get ssid=" + std::string(31, 'x') + "\xC3\xA9\xC3\xA9", true, "ssid", std::string(31, 'x') + "\xC3\xA9"},
        {"get other=1", false, "", ""},
        {"get", false, "", ""},
        {"OK", false, "", ""},
        {"set ssid=x", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string key, value;
        EXPECT_EQ(ParseBridgeReply(c.line, key, value), c.sets) << c.line;
        // For a refused line only the return value matters; key and value are left unchecked.
        if (c.sets) {
            EXPECT_EQ(key, c.key) << c.line;
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
    // These are variables because the call rewrites them in place. Each "=" and line feed becomes
    // a space, so the password stays on one line and the command keeps exactly three lines.
    std::string ssid = "Ward=5", password = "a=b\nset devid=evil", name = "0042";
    EXPECT_EQ(BridgeSetCommand(ssid, password, name), "set ssid=Ward 5\nset pass=a b set devid evil\nset devid=0042\n");
    EXPECT_EQ(password, "a b set devid evil") << "the member keeps the replaced text";
}

TEST_F(BridgeSetUp, WithoutABridgePortNothingIsChosenAndConnectAsksForOne)
{
    CDlgMCConf dlg(nullptr, {"/dev/ttyS0", "/dev/ttyUSB0 FT232R USB UART (0403:6001)"});
    EXPECT_EQ(dlg.windowTitle(), "Setting MedraConnect");
    EXPECT_EQ(dlg.portList->currentIndex(), -1);
    // The item's data is the bare device path, the part of the entry before its first space.
    EXPECT_EQ(dlg.portList->itemData(1).toString(), "/dev/ttyUSB0");
    EXPECT_FALSE(dlg.write->isEnabled());
    EXPECT_FALSE(dlg.ssidEdit->isEnabled());
    dlg.connectButton->click();
    // Fatal on failure, because the next line indexes the first message.
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "Select a serial port");
    EXPECT_EQ(dlg.connectButton->text(), "Connect");

    // A port that cannot be opened.
    CDlgMCConf missing(nullptr, {"/dev/medra-no-such-port USB-SERIAL CH340"});
    // The entry is chosen by its listed text alone; that the device does not exist shows only on
    // connecting.
    EXPECT_EQ(missing.portList->currentIndex(), 0);
    missing.connectButton->click();
    EXPECT_EQ(missing.statusLine->text(), "CONNECTION FAIL");
    EXPECT_EQ(missing.connectButton->text(), "Connect");
    EXPECT_TRUE(missing.portList->isEnabled());
    EXPECT_FALSE(missing.write->isEnabled());

    // Generate: four digits; Show shows the password.
    for (int i = 0; i < 20; ++i) {
        dlg.generate->click();
        const QString name = dlg.nameEdit->text();
        // The length is checked on the text, so a small number must keep its leading zeros, as in
        // "0042".
        ASSERT_EQ(name.size(), 4) << name.toStdString();
        bool number = false;
        name.toInt(&number);
        EXPECT_TRUE(number) << name.toStdString();
    }
    EXPECT_EQ(dlg.passwordEdit->echoMode(), QLineEdit::Password);
    dlg.showPassword->setChecked(true);
    EXPECT_EQ(dlg.passwordEdit->echoMode(), QLineEdit::Normal);
}

TEST_F(BridgeSetUp, ReadsAndWritesTheBridgesSettings)
{
    PeerScript script;
    // The first reply line ends in CR LF and the others in LF; the field must hold "HomeNet"
    // without the CR.
    script.Expect("get\n")
        .Send("get ssid=HomeNet\r\nget pass=secret\nget devid=0042\n")
        .Expect("set ssid=Ward 5\nset pass=a b\nset devid=BED7\n")
        .Send("OK\n")
        .Mark("written");
    DevicePeer peer(PeerMode::Pty, script);
    CDlgMCConf dlg(nullptr, {"/dev/ttyUSB0 FT232R", peer.Endpoint() + " USB-SERIAL CH340 (1a86:7523)"});
    EXPECT_EQ(dlg.portList->currentIndex(), 1) << "the bridge's USB chip is chosen";

    dlg.connectButton->click();
    EXPECT_EQ(dlg.connectButton->text(), "Disconnect");
    EXPECT_FALSE(dlg.portList->isEnabled());
    EXPECT_TRUE(dlg.write->isEnabled());
    // The name comes last in the peer's reply, so once it shows, the network and password lines
    // have been handled and need no wait of their own.
    ASSERT_TRUE(PollWithEvents([&] { return dlg.nameEdit->text() == "0042"; }));
    EXPECT_EQ(dlg.ssidEdit->text(), "HomeNet");
    EXPECT_EQ(dlg.passwordEdit->text(), "secret");
    EXPECT_EQ(dlg.statusLine->text(), "DONE");

    dlg.ssidEdit->setText("Ward 5");
    dlg.passwordEdit->setText("a=b");
    dlg.nameEdit->setText("BED7");
    dlg.write->click();
    // Checked straight after the click with no events run: the handler itself puts the replaced
    // text back into the field.
    EXPECT_EQ(dlg.passwordEdit->text(), "a b");
    // The mark follows the OK in the script, so by now the peer has matched the whole command. The
    // dialog still needs its events run to read that answer.
    ASSERT_TRUE(peer.WaitFor("MARK written"));
    ASSERT_TRUE(PollWithEvents([&] { return dlg.statusLine->text() == "DONE"; }));

    dlg.connectButton->click();
    EXPECT_EQ(dlg.connectButton->text(), "Connect");
    EXPECT_TRUE(dlg.statusLine->text().isEmpty());
    EXPECT_TRUE(dlg.portList->isEnabled());
    EXPECT_FALSE(dlg.write->isEnabled());
    EXPECT_FALSE(dlg.nameEdit->isEnabled());
    const auto result = peer.Finish();
    // The full record of received bytes shows one request, one write, and nothing sent on
    // disconnecting.
    EXPECT_EQ(result.received, "get\nset ssid=Ward 5\nset pass=a b\nset devid=BED7\n");
}

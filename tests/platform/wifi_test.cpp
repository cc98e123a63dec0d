/*
 * Checks how the name of the connected wireless network is obtained from nmcli. The parser is
 * given literal text, while GetWifiSsid runs a shell script that stands first on PATH, so no
 * wireless hardware is needed. PATH belongs to the whole process, so a fake must stay alive during
 * the call and puts the old value back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "platform/Wifi.h"
#include "support/support.h"

TEST(Wifi, ParsesNmcliTerseOutput)
{
    struct Case {
        const char* text;
        bool found;
        const char* iface;
        const char* ssid;
    };
    // A row is active flag, name and device, split at colons; a backslash protects a colon or
    // backslash inside the name. The second case is the text ICU\:East\\2 once C++ has read the
    // literal, and yields ICU:East\2. Rows with fewer than three fields are passed over, and a CR
    // at the line end is dropped.
    const Case cases[] = {
        {"no:Neighbour:wlan0\nyes:Station 3:wlan0\n", true, "wlan0", "Station 3"},
        {"yes:ICU\\:East\\\\2:wlp2s0\n", true, "wlp2s0", "ICU:East\\2"},
        {"yes:First:wlan0\nyes:Second:wlan1\n", true, "wlan1", "Second"},  // the last one wins
        {"no:A:wlan0\nno:B:wlan0\n", false, "", ""},
        {"yes::wlan0\n", false, "", ""},  // a hidden network has no name to show
        {"", false, "", ""},
        {"garbage line\nyes:only-two\n", false, "", ""},
        {"yes:Ward\r\n", false, "", ""},
        {"yes:Ward:wlan0\r\n", true, "wlan0", "Ward"},
    };
    for (const auto& c : cases) {
        std::string iface = "old", ssid = "old";
        EXPECT_EQ(ParseNmcliWifiList(c.text, iface, ssid), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(iface, c.iface) << c.text;
            EXPECT_EQ(ssid, c.ssid) << c.text;
        } else {
            EXPECT_EQ(ssid, "old") << c.text;  // nothing filled in
        }
    }
}

namespace {

// Puts a stand-in nmcli first on PATH for the life of the object.
class FakeNmcli {
public:
    explicit FakeNmcli(const std::string& script)
    {
        const std::string path = dir_.file("nmcli");
        medra::test::WriteFile(path, "#!/bin/sh\n" + script);
        // Without the execute permission the script could not be run as a program.
        chmod(path.c_str(), 0755);
        const char* old = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        oldPath_ = old ? old : "";
        setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakeNmcli() { setenv("PATH", oldPath_.c_str(), 1); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    medra::test::TempDir dir_;
    std::string oldPath_;
};

}  // namespace

TEST(Wifi, AsksNmcliForTheSsidOnly)
{
    medra::test::TempDir out;
    // The script records LC_ALL and its arguments, then prints two rows. The C locale keeps the
    // yes and no that the parser looks for untranslated.
    FakeNmcli fake("echo \"$LC_ALL $*\" > '" + out.file("args") +
                   "'\n"
                   "echo 'no:Other:wlan0'\necho 'yes:Ward 7:wlan0'\n");
    std::string iface, ssid;
    ASSERT_TRUE(GetWifiSsid(iface, ssid));
    EXPECT_EQ(iface, "wlan0");
    EXPECT_EQ(ssid, "Ward 7");
    EXPECT_EQ(medra::test::ReadFile(out.file("args")), "C -t -f ACTIVE,SSID,DEVICE device wifi list --rescan no\n");
}

TEST(Wifi, FailingOrHangingNmcliGivesFalse)
{
    std::string iface, ssid;
    {
        // The row is valid, but the exit code of 8 must outweigh it.
        FakeNmcli fake("echo 'yes:Ward:wlan0'\nexit 8\n");
        EXPECT_FALSE(GetWifiSsid(iface, ssid));
    }
    {
        // exec replaces the shell with sleep, so killing the started process leaves no child
        // behind.
        FakeNmcli fake("exec sleep 120\n");
        EXPECT_FALSE(GetWifiSsid(iface, ssid));  // killed after its time-out
    }
    {
        FakeNmcli fake("");
        const char* old = std::getenv("PATH");
        const std::string saved = old ? old : "";
        // Hides the fake as well, so this case covers a program that cannot be found.
        setenv("PATH", "/nonexistent", 1);
        EXPECT_FALSE(GetWifiSsid(iface, ssid));
        setenv("PATH", saved.c_str(), 1);
    }
    EXPECT_TRUE(ssid.empty());
}

// The line input's capture-device page: it shows the device's choice and
// stores the one picked.
#include <gtest/gtest.h>

#include <QComboBox>

#include "drivers/acquisition/LineIn.h"
#include "ui/dialogs/DlgDevice.h"

TEST(LineInPage, ShowsAndStoresTheCaptureDevice)
{
    CDlgDeviceLineIn page(nullptr, {"default", "hw:1,0"});
    LineIn line;
    page.LoadFromDevice(&line);
    EXPECT_EQ(page.device->currentText().toStdString(), "default");
    page.device->setCurrentText("hw:1,0");
    ASSERT_TRUE(page.SaveToDevice(&line));
    EXPECT_EQ(line.GetPort(), "hw:1,0");
    std::vector<int> pages;
    line.GetSettingPages(pages);
    EXPECT_EQ(pages.front(), CDlgDeviceLineIn::kPageId);
}

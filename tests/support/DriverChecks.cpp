/*
 * Compares a device type's registry row with the devices really built for it. The same row check
 * runs on a device straight from the driver's constructor function and on one created in a bed, so
 * defaults missing from either path show up. The bed's device is then changed, saved and rebuilt
 * from its settings, and the copy must save to the same settings again.
 */
#include "support/DriverChecks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/DeviceCatalogue.h"
#include "devices/Registry.h"
#include "devices/Serial.h"
#include "devices/SerialFramed.h"
#include "support/DeviceBed.h"

namespace medra::test {

namespace {

// A device has the facts of its type's row.
void ExpectRowFacts(const DEVICE& d, const DeviceType& row)
{
    EXPECT_EQ(d.GetFullName(), row.Label());
    EXPECT_EQ(d.noDataTimeout, row.noDataTimeoutSec);
    EXPECT_EQ(d.channelCount, row.channels.count);
    EXPECT_EQ(d.readonly != 0, row.readOnly);
    if (!row.port.empty()) {
        EXPECT_EQ(d.GetPort(), row.port);
    }
    // The casts pick the checks by the driver's actual class, so a device that is not serial skips
    // the line settings and an unframed one the frame bytes.
    if (auto* s = dynamic_cast<const Serial*>(&d)) {
        EXPECT_EQ(s->baudRate, row.line.baudRate);
        EXPECT_EQ(s->dataBits, row.line.dataBits);
        EXPECT_EQ(s->parity, row.line.parity);
        EXPECT_EQ(s->stopBits, row.line.stopBits);
        EXPECT_EQ(s->handshake, row.line.handshake);
        EXPECT_EQ(s->xonChar, row.line.xonChar);
        EXPECT_EQ(s->xoffChar, row.line.xoffChar);
    }
    if (auto* f = dynamic_cast<const SerialFramed*>(&d)) {
        EXPECT_EQ(f->startByte, row.startByte);
        EXPECT_EQ(f->skipByte, row.skipByte);
        EXPECT_EQ(f->endByte, row.endByte);
        EXPECT_EQ(f->textFrames, row.textFrames);
        EXPECT_EQ(f->textBlanks, row.textBlanks);
    }
    // Rates and raw range are compared only for rows that declare channels.
    if (row.channels.count != 0) {
        EXPECT_EQ(d.rate, row.channels.rate);
        EXPECT_EQ(d.maxRate, row.channels.maxRate);
        EXPECT_EQ(d.rawMax, row.channels.rawMax);
    }
}

}  // namespace

void ExpectRegisteredType(const std::string& label)
{
    // Adds the label to each failure below, which tells types apart when a test runs through many.
    SCOPED_TRACE(label);
    const DeviceType* row = FindDeviceTypeRow(label);
    // ASSERT leaves this function at once, which protects the dereferences that follow, while
    // EXPECT carries on and reports further differences.
    ASSERT_NE(row, nullptr) << "no registry type has this label";
    ASSERT_TRUE(HasDriver(label)) << "no driver registered";
    // The driver constructed on its own already carries its row's facts,
    // as does the device the type's factory makes.
    std::unique_ptr<DEVICE> bare(FindDriver(label)());
    ASSERT_NE(bare, nullptr);
    ExpectRowFacts(*bare, *row);
    std::vector<int> pages;
    bare->GetSettingPages(pages);
    EXPECT_EQ(pages, row->pages);
    DeviceBed bed;
    DEVICE* d = bed.Create(label);
    ASSERT_NE(d, nullptr);
    ExpectRowFacts(*d, *row);
    EXPECT_EQ(FindDeviceType(d), row->position);
    EXPECT_EQ(d->channelTracks.size(), d->channelCount);

    // Values set by hand before saving, so that the copy must take them from the settings and not
    // from its row's defaults.
    d->name = "Unit 1";
    d->readonly = 1;
    if (auto* s = dynamic_cast<Serial*>(d))
        s->port = "COM3";
    DeviceSettings saved = d->SaveSettings();
    // The saved type is the row's model, not the full label; the label is compared on the rebuilt
    // device instead.
    EXPECT_EQ(saved["type"], row->model);
    DEVICE* back = CreateDeviceFromSettings(&bed.Bed(), "Unit 1", saved);
    ASSERT_NE(back, nullptr);
    bed.Adopt(back);
    EXPECT_EQ(back->GetFullName(), label);
    EXPECT_EQ(back->GetName(), "Unit 1");
    EXPECT_EQ(back->GetPort(), d->GetPort());
    EXPECT_EQ(back->readonly, 1);
    // Saving the copy again compares all keys at once, including those not checked one by one
    // above.
    EXPECT_EQ(back->SaveSettings(), saved);
}

}  // namespace medra::test

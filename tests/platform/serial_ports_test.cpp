#include <gtest/gtest.h>

#include <filesystem>

#include "platform/SerialPorts.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Builds a small copy of /sys with the links the kernel makes for ttys.
class FakeSys {
public:
    fs::path root() const { return dir_.path(); }

    fs::path Device(const std::string& rel)
    {
        const fs::path p = root() / "devices" / rel;
        fs::create_directories(p);
        return p;
    }
    void Bus(const std::string& name) { fs::create_directories(root() / "bus" / name); }
    void Tty(const std::string& name, const fs::path* device, const std::string& subsystem)
    {
        const fs::path cls = root() / "class" / "tty" / name;
        fs::create_directories(cls);
        if (!device)
            return;
        fs::create_directory_symlink(*device, cls / "device");
        Bus(subsystem);
        fs::create_directory_symlink(root() / "bus" / subsystem, *device / "subsystem");
    }
    void Attr(const fs::path& dir, const std::string& name, const std::string& value)
    {
        medra::test::WriteFile((dir / name).string(), value + "\n");
    }

private:
    medra::test::TempDir dir_;
};

}  // namespace

TEST(SerialPorts, ListsRealPortsWithDescriptions)
{
    FakeSys sys;
    // A USB converter: the tty's device is the usb-serial port below the
    // interface below the USB device that carries the product text and ids.
    const fs::path usbDev = sys.Device("pci0000:00/usb1/1-1");
    sys.Attr(usbDev, "idVendor", "0403");
    sys.Attr(usbDev, "idProduct", "6001");
    sys.Attr(usbDev, "product", "FT232R USB UART");
    sys.Attr(usbDev, "manufacturer", "FTDI");
    const fs::path usbPort = sys.Device("pci0000:00/usb1/1-1/1-1:1.0/ttyUSB10");
    sys.Tty("ttyUSB10", &usbPort, "usb-serial");
    // A CDC-ACM device without a product text.
    const fs::path acmDev = sys.Device("pci0000:00/usb1/1-2");
    sys.Attr(acmDev, "idVendor", "2341");
    sys.Attr(acmDev, "idProduct", "0043");
    sys.Attr(acmDev, "manufacturer", "Arduino\x01");
    const fs::path acmIf = sys.Device("pci0000:00/usb1/1-2/1-2:1.0");
    sys.Tty("ttyACM0", &acmIf, "usb");
    // A second converter to check the numeric order.
    const fs::path usbDev2 = sys.Device("pci0000:00/usb1/1-3");
    sys.Attr(usbDev2, "idVendor", "067b");
    sys.Attr(usbDev2, "idProduct", "2303");
    const fs::path usbPort2 = sys.Device("pci0000:00/usb1/1-3/1-3:1.0/ttyUSB9");
    sys.Tty("ttyUSB9", &usbPort2, "usb-serial");
    // A motherboard port found by the firmware: listed, no description.
    const fs::path pnp = sys.Device("pnp0/00:05");
    sys.Tty("ttyS0", &pnp, "pnp");
    // Placeholders of the serial driver and terminals without a device.
    const fs::path placeholder = sys.Device("platform/serial8250/tty/ttyS5");
    sys.Tty("ttyS5", &placeholder, "platform");
    sys.Tty("tty0", nullptr, "");
    sys.Tty("console", nullptr, "");

    const std::vector<std::string> expected = {
        "/dev/ttyACM0 Arduino (2341:0043)",
        "/dev/ttyS0",
        "/dev/ttyUSB9 (067b:2303)",
        "/dev/ttyUSB10 FT232R USB UART (0403:6001)",
    };
    EXPECT_EQ(ListSerialPorts(sys.root().string()), expected);
}

TEST(SerialPorts, NoTtyClassGivesAnEmptyList)
{
    medra::test::TempDir dir;
    EXPECT_TRUE(ListSerialPorts(dir.path().string()).empty());
    // The real machine: whatever is there, every entry names a device path.
    for (const auto& entry : ListSerialPorts())
        EXPECT_EQ(entry.rfind("/dev/tty", 0), 0u) << entry;
}

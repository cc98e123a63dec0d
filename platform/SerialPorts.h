// The serial ports of the machine with their descriptions, for the device
// dialogs.
#pragma once
#include <string>
#include <vector>

// One entry per serial port: its device path ("/dev/ttyUSB0"), then, when the
// system knows one, a blank and a description (for a USB converter its
// product text and "(vendor:product)" ids). Ports backed by real hardware
// only: the legacy placeholders of the serial driver that have no device
// behind them are left out. Sorted by name, numbers in numeric order.
// sysRoot lets tests point at a copy of /sys.
std::vector<std::string> ListSerialPorts(const std::string& sysRoot = "/sys");

// The port of the first entry whose text holds the given text (a board
// found by its description); empty when none does.
std::string PortWithDescription(const std::vector<std::string>& entries, const std::string& text);

// Whether a device path may name a serial port: a terminal-like name under
// /dev ("tty*", "rfcomm*", "/dev/serial/...", "/dev/pts/..."), and, when it
// exists, a character device (a disk such as /dev/sda never is). A port that
// is not there yet (a converter plugged in later) is accepted by its name.
bool IsSerialDevicePath(const std::string& path);

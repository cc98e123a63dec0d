#include "platform/SerialPorts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// How far up from the tty's device to look for the USB device it belongs to.
constexpr int kMaxUsbParentLevels = 6;
// Sysfs attribute files are short; longer content is not a description.
constexpr size_t kMaxAttributeBytes = 256;

std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string text(kMaxAttributeBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // Descriptions go into one list line: no control characters.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string UsbDescription(const fs::path& device)
{
    std::error_code ec;
    fs::path dir = fs::canonical(device, ec);
    if (ec)
        return {};
    for (int level = 0; level < kMaxUsbParentLevels && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec))
            continue;
        std::string text = ReadAttribute(dir / "product");
        if (text.empty())
            text = ReadAttribute(dir / "manufacturer");
        const std::string ids = ReadAttribute(dir / "idVendor") + ":" + ReadAttribute(dir / "idProduct");
        return text.empty() ? "(" + ids + ")" : text + " (" + ids + ")";
    }
    return {};
}

// "ttyUSB10" after "ttyUSB9": names compared with their digit runs as numbers.
bool NaturalLess(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            const std::string_view da = std::string_view(a).substr(i, ie - i);
            const std::string_view db = std::string_view(b).substr(j, je - j);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::string& sysRoot)
{
    std::vector<std::pair<std::string, std::string>> ports;  // name, entry
    std::error_code ec;
    const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const fs::path device = it->path() / "device";
        // Virtual terminals, pseudo-terminals and the console have no device.
        std::error_code entryEc;
        if (!fs::exists(device, entryEc))
            continue;
        // The serial driver registers placeholder ports on a platform device
        // whether or not a UART is there; real ports sit on pnp, pci, usb...
        const std::string subsystem = fs::read_symlink(device / "subsystem", entryEc).filename().string();
        if (entryEc || subsystem == "platform")
            continue;
        std::string entry = "/dev/" + name;
        const std::string description = UsbDescription(device);
        if (!description.empty())
            entry += " " + description;
        ports.emplace_back(name, entry);
    }
    std::sort(ports.begin(), ports.end(), [](const auto& x, const auto& y) { return NaturalLess(x.first, y.first); });
    std::vector<std::string> list;
    for (auto& p : ports)
        list.push_back(std::move(p.second));
    return list;
}

std::string PortWithDescription(const std::vector<std::string>& entries, const std::string& text)
{
    for (const std::string& entry : entries)
        if (entry.find(text) != std::string::npos)
            return entry.substr(0, entry.find(' '));
    return {};
}

bool IsSerialDevicePath(const std::string& path)
{
    if (path.rfind("/dev/", 0) != 0)
        return false;
    const std::string base = path.substr(path.rfind('/') + 1);
    const bool serialName = path.rfind("/dev/serial/", 0) == 0 || path.rfind("/dev/pts/", 0) == 0 ||
                            base.rfind("tty", 0) == 0 || base.rfind("rfcomm", 0) == 0;
    if (!serialName)
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISCHR(st.st_mode);
}

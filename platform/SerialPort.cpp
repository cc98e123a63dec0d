#include "platform/SerialPort.h"

#include "platform/Fd.h"

// termios2 (struct and ioctls of the kernel) lets any baud rate be set, such
// as the 256000 and 921600 baud of some devices; <termios.h> must not be
// included beside it.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <tuple>

namespace {

void SetError(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
}

tcflag_t SizeFlag(uint8_t dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

char ParityLetter(tcflag_t cflag)
{
    if (!(cflag & PARENB))
        return 'N';
    return (cflag & PARODD) ? 'O' : 'E';
}

int DataBitsOf(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

}  // namespace

std::string SerialDevicePath(const std::string& port)
{
    if (port.rfind("/dev/", 0) == 0)
        return port.size() > 5 ? port : std::string();
    if (port.size() < 4)
        return {};
    auto upper = [](char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (upper(port[0]) != 'C' || upper(port[1]) != 'O' || upper(port[2]) != 'M')
        return {};
    unsigned n = 0;
    const char* first = port.data() + 3;
    const char* last = port.data() + port.size();
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last || n == 0)
        return {};
    return "/dev/ttyS" + std::to_string(n - 1);
}

int OpenSerialPort(const std::string& path, const SerialLineSettings& line, std::string* error, std::string* warning)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, "open " + path);
        return kNoSerialPort;
    }
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        SetError(error, path + " is no serial port");
        CloseSerialPort(fd);
        return kNoSerialPort;
    }
    // Raw bytes both ways: no echo, no line editing, no translation, no
    // signals; software flow control off (the XON/XOFF characters are kept).
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD);
    t.c_cflag |= SizeFlag(line.dataBits) | CREAD | CLOCAL | BOTHER;
    if (line.parity == 1)
        t.c_cflag |= PARENB | PARODD;
    else if (line.parity == 2)
        t.c_cflag |= PARENB;
    if (line.stopBits == 2)
        t.c_cflag |= CSTOPB;
    if (line.handshake)
        t.c_cflag |= CRTSCTS;
    t.c_ispeed = t.c_ospeed = line.baudRate;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = line.xonChar;
    t.c_cc[VSTOP] = line.xoffChar;

    auto lineText = [](tcflag_t cflag) {
        return std::to_string(DataBitsOf(cflag)) + ParityLetter(cflag) + ((cflag & CSTOPB) ? "2" : "1");
    };
    std::string refused;
    if (ioctl(fd, TCSETS2, &t) != 0) {
        // A pseudo-terminal refuses parity and character sizes below 8 bits
        // outright: keep everything else (raw mode above all) with 8N.
        int why = errno;
        termios2 plain = t;
        plain.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD);
        plain.c_cflag |= CS8;
        if (ioctl(fd, TCSETS2, &plain) == 0)
            refused = "port refused " + lineText(t.c_cflag) + ", runs " + lineText(plain.c_cflag);
        else
            refused = std::string("line settings refused: ") + std::strerror(why);
    } else {
        termios2 held{};
        const tcflag_t lineBits = CSIZE | PARENB | PARODD | CSTOPB;
        if (ioctl(fd, TCGETS2, &held) == 0 && (held.c_cflag & lineBits) != (t.c_cflag & lineBits))
            refused = "port holds " + lineText(held.c_cflag) + " instead of " + lineText(t.c_cflag);
    }
    if (!refused.empty() && warning)
        *warning = path + ": " + refused;

    // Without handshake the device sees DTR and RTS on; a pseudo-terminal
    // has no modem lines, which is no error.
    if (!line.handshake) {
        int bits = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd, TIOCMBIS, &bits);
    }
    if (ioctl(fd, TCFLSH, TCIOFLUSH) != 0) {
        SetError(error, "purge " + path);
        CloseSerialPort(fd);
        return kNoSerialPort;
    }
    return fd;
}

int WaitSerialReadable(int port, int timeoutMs)
{
    short events = 0;
    const int r = WaitReadable(port, timeoutMs, &events);
    if (r <= 0)
        return r;
    if (events & POLLERR)
        return -1;
    return (events & POLLIN) ? 1 : -1;  // hung up with nothing to read
}

long ReadSerial(int port, uint8_t* buffer, size_t capacity)
{
    ssize_t n;
    do {
        n = ::read(port, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return long(n);
}

bool WriteSerial(int port, const uint8_t* data, size_t length, int timeoutMs, size_t* written)
{
    size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = port >= 0;
    while (ok && done < length) {
        ssize_t n = ::write(port, data + done, length - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ok = false;
            break;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ok = false;
            break;
        }
        pollfd p{port, POLLOUT, 0};
        if (poll(&p, 1, int(left)) < 0 && errno != EINTR)
            ok = false;
    }
    if (written)
        *written = done;
    return ok && done == length;
}

bool SetSerialModemLines(int port, bool dtr, bool rts, std::string* error)
{
    if (port < 0) {
        if (error)
            *error = "no open serial port";
        return false;
    }
    for (auto [line, on, name] : {std::tuple{TIOCM_DTR, dtr, "DTR"}, std::tuple{TIOCM_RTS, rts, "RTS"}}) {
        int bits = line;
        if (ioctl(port, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
            SetError(error, std::string("set ") + name);
            return false;
        }
    }
    return true;
}

void CloseSerialPort(int& port)
{
    if (port < 0)
        return;
    ::close(port);
    port = kNoSerialPort;
}

// Local serial ports (termios). A port is a POSIX descriptor; -1 means none.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kNoSerialPort = -1;

// Line settings of a serial device.
struct SerialLineSettings {
    uint32_t baudRate = 9600;
    uint8_t dataBits = 8;
    uint8_t parity = 0;      // 0 none, 1 odd, 2 even
    uint8_t stopBits = 1;    // 1 or 2
    bool handshake = false;  // hardware (RTS/CTS) flow control
    uint8_t xonChar = 0;     // the characters only; software flow control stays off
    uint8_t xoffChar = 0;
};

// The device path of a serial port string: "/dev/..." as it is, "COMn" (any
// case) as /dev/ttyS(n-1); empty when the text names no serial port.
std::string SerialDevicePath(const std::string& port);

// Opens the device path for reading and writing (non-blocking, no
// controlling terminal), sets the line in raw mode and empties both queues.
// Returns the descriptor, or kNoSerialPort with the reason in *error.
// Settings the port does not hold (a pseudo-terminal keeps no parity) are
// not an error: they are described in *warning.
int OpenSerialPort(const std::string& path, const SerialLineSettings& line, std::string* error = nullptr,
                   std::string* warning = nullptr);

// 1 when bytes wait, 0 on time-out, -1 when the port failed (hung up, gone).
int WaitSerialReadable(int port, int timeoutMs);

// Reads what is there without waiting: > 0 bytes read, 0 nothing there,
// -1 when the port failed.
long ReadSerial(int port, uint8_t* buffer, size_t capacity);

// Writes every byte, waiting at most timeoutMs in all for the port to take
// them. *written tells how many went out. True when all were written.
bool WriteSerial(int port, const uint8_t* data, size_t length, int timeoutMs, size_t* written);

// Sets the modem control lines of the port: DTR and RTS on (asserted) or
// off. False, with the reason in *error, where the port has no such lines (a
// pseudo-terminal, a file).
bool SetSerialModemLines(int port, bool dtr, bool rts, std::string* error = nullptr);

// Closes the port and sets it to kNoSerialPort; nothing for kNoSerialPort.
void CloseSerialPort(int& port);

// The rule a device port string is held to, wherever it comes from.
#pragma once
#include <cstddef>
#include <string>

// Longest port string: a link under /dev/serial/by-id is named by the
// converter's maker, model and serial number, up to 255 bytes.
inline constexpr size_t kMaxPortBytes = 300;
// Why a port string names no transport a device can open, in words for the
// user; empty when it names one (and for the empty port, which names none).
// The one rule for a port wherever it comes from: the transport checks it
// before every open, the port page before OK, and the remote commands
// before they store a port the server sent.
//   "COMn" (n from 1) or a serial device path under /dev (tty*, rfcomm*,
//   /dev/serial/..., /dev/pts/...; a character device when it exists; no
//   "." or ".." part); a TCP port number from 1 to 65535; an address with
//   three dots and ":port"; any other text is a bridge name. No control
//   character, at most kMaxPortBytes.
std::string PortProblem(const std::string& port);

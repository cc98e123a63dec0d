// A driver whose parser the test feeds directly, as the reader thread would:
//
//   auto* d = static_cast<Fed<Laxtha>*>(bed.Add(new Fed<Laxtha>));
//   d->Feed(bytes);   // appended to the receive buffer, then parsed as a
//                     // pass of the processing thread parses it
//
// A driver the registry created is fed through SerialFeed: bytes appended as
// the reader thread appends them, and the buffer emptied as a poll thread
// empties it before its next request.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/Serial.h"
#include "devices/SerialFramed.h"

namespace medra::test {

template <class Driver>
struct Fed : Driver {
    void Feed(const std::vector<uint8_t>& b)
    {
        this->AppendReceived(b.data(), b.size());
        this->ParseReceived();
    }
};

struct SerialFeed : Serial {
    static void Append(Serial& d, const std::string& bytes)
    {
        (d.*&SerialFeed::AppendReceived)(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    static void Clear(Serial& d) { (d.*&SerialFeed::ClearReceived)(); }
    // One pass of the parser over what waits, as the processing thread's.
    static void Parse(Serial& d) { (d.*&SerialFeed::ParseReceived)(); }
};

// A framed driver the test opens, feeds and closes as its port and threads
// would, without a port.
struct FramedFeed : SerialFramed {
    // The framing as an open leaves it.
    static void Start(DEVICE& device)
    {
        auto start = &FramedFeed::StartFramingAtOpen;
        (dynamic_cast<SerialFramed&>(device).*start)();
    }
    // Bytes the reader appends after it saw the line quiet so long (0: they
    // came at once), parsed as a pass of the processing thread parses them.
    // The quiet tells something of the line only where the device's port
    // (set before Start) is a local serial port.
    static void Receive(DEVICE& device, const std::string& bytes, double quietSec)
    {
        auto append = &FramedFeed::AppendReceivedAfterQuiet;
        auto parse = &FramedFeed::ParseReceived;
        auto& framed = dynamic_cast<SerialFramed&>(device);
        (framed.*append)(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), quietSec);
        (framed.*parse)();
    }
    // What the close does before the port closes.
    static void Close(DEVICE& device)
    {
        auto closing = &FramedFeed::OnClosing;
        (dynamic_cast<SerialFramed&>(device).*closing)();
    }
};

}  // namespace medra::test

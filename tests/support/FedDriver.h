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

}  // namespace medra::test

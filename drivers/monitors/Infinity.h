// Infinity: Draeger Infinity patient monitors on a serial line (19200 8N1).
// About every two seconds, once the line has been quiet and the monitor has
// answered the request before, the driver sends the fixed 5-byte request
// A5 02 00 77 1E; the reply (A5, a 16-bit little-endian length, 20 bytes,
// a record count) carries parameter records whose fields hold a 16-bit
// parameter id and the value as a short ASCII text. Numerics only. A reply
// is taken only when its lengths, count and fields agree; a sync byte whose
// bytes break that layout is noise, and the search for a reply goes on
// after it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devices/DropLog.h"
#include "devices/SerialWorker.h"

// The (id, value text) fields of one parameter record (its length byte
// first); empty values are left out.
std::vector<std::pair<uint16_t, std::string>> InfinityRecordFields(const uint8_t* record, size_t size);
// The track a parameter id feeds, or nullptr for an id the driver ignores.
const char* InfinityTrackOf(uint16_t id);
// The (track, value) pairs of one whole reply (sync byte and length
// included), in the reply's order; values that are no number give none.
std::vector<std::pair<const char*, float>> InfinityReplyValues(const uint8_t* reply, size_t size);

// How the bytes from a sync byte on stand against the reply layout: the
// head of 24 bytes with a length of at least 21; up to N records back to
// back filling the rest (fewer when the reply ends first), each at least
// its 8-byte head long (or a length byte of 0 as the reply's last byte,
// which ends the walk); in a record, fields back to back while an id, a
// spare byte and a byte of value fit (fewer bytes at its end are spare),
// each value printable characters ended by a NUL unless it has five; and
// every value a whole number or a text without digits ("OFF", "--.-": no
// reading). `available` bytes are present of a reply of `size` (the length
// field's); Broken as soon as the bytes present break the layout,
// Incomplete while they fit it so far.
enum class InfinityLayout : uint8_t { Whole, Incomplete, Broken };
InfinityLayout InfinityReplyLayout(const uint8_t* bytes, size_t available, size_t size);

class Infinity : public SerialWorker {
public:
    static constexpr uint8_t kSync = 0xA5;
    static constexpr size_t kLengthBytes = 3;  // sync byte and the 16-bit length
    static constexpr size_t kRecordsOffset = 24;
    static constexpr double kPollPeriodSec = 2.0;
    static constexpr double kQuietSec = 0.5;

    Infinity();
    void InitTracks() override;
    // Opens the port and starts the request loop (first request after about 0.5 s).
    bool Open() override;
    // Decodes every complete reply waiting; an incomplete one waits for its rest.
    void ProcessInput() override;

    // The request as sent.
    static std::vector<uint8_t> Request();

private:
    void PollThread();
    DropLog skipped_{*this, "bytes outside replies"};
    DropLog broken_{*this, "replies out of their layout"};
};

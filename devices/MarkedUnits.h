// Units of a stream that marks each unit's start with a fixed byte pattern and
// has a fixed unit length but no checksum: a unit whose end was lost runs
// into the next unit, and only what follows it can tell. A unit is whole when
// the next unit's marker stands right after it, or when it ends exactly where
// the received bytes end and no marker stands inside it (one that does may be
// the next unit's start, cut short: its bytes are waited for).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "devices/Serial.h"

enum class MarkedUnit {
    Whole,
    Damaged,  // not followed by a marker: drop its first byte and search on
    Waiting,  // the bytes that tell have not all come
};

// The unit of unitBytes at the start of the receive buffer, which starts
// with its marker. unitBytes + markerBytes is at most kMaxMarkedBytes.
inline constexpr size_t kMaxMarkedBytes = 256;

inline MarkedUnit CheckMarkedUnit(const Serial& port, size_t unitBytes, const uint8_t* marker, size_t markerBytes)
{
    std::array<uint8_t, kMaxMarkedBytes> b{};
    const size_t waiting = port.BytesWaiting();
    if (waiting < unitBytes || unitBytes + markerBytes > b.size())
        return MarkedUnit::Waiting;
    const size_t after = waiting - unitBytes < markerBytes ? waiting - unitBytes : markerBytes;
    if (!port.Peek(unitBytes + after, b.data()))
        return MarkedUnit::Waiting;
    if (after > 0) {
        // The next marker, or as much of it as has come.
        if (std::memcmp(b.data() + unitBytes, marker, after) != 0)
            return MarkedUnit::Damaged;
        return after == markerBytes ? MarkedUnit::Whole : MarkedUnit::Waiting;
    }
    for (size_t k = 1; k + markerBytes <= unitBytes; ++k)
        if (std::memcmp(b.data() + k, marker, markerBytes) == 0)
            return MarkedUnit::Waiting;
    return MarkedUnit::Whole;
}

// What NextMarkedUnit dropped: every byte it dropped, and of them the units
// whose end showed them damaged.
struct MarkedDrops {
    uint64_t bytes = 0;
    uint64_t units = 0;
};

// A stream whose marker is short turns up whole-looking units in noise: out
// of step (after a damaged unit) it realigns only where `runUnits` units in
// a row each have the next marker right after them; in step a unit needs
// only its own next marker (or the end of the bytes received, so that the
// last unit before a silence is taken).
struct MarkedRun {
    size_t runUnits = 1;
    bool inStep = false;
    // No more bytes will come (a close): a run may end where they end.
    bool last = false;
};

// True when `count` units from `at` in the receive buffer each start with the
// marker and have the next marker right after them (or, when `last`, end
// exactly where the bytes received end); false when one does not or their
// bytes have not all come (waiting tells which).
inline bool MarkedUnitsInARow(const Serial& port, size_t at, size_t count, size_t unitBytes, const uint8_t* marker,
                              size_t markerBytes, bool last, bool& waiting)
{
    std::array<uint8_t, kMaxMarkedBytes> b{};
    waiting = false;
    for (size_t k = 0; k <= count; ++k, at += unitBytes) {
        if (!port.PeekAt(at, markerBytes, b.data())) {
            if (last && k > 0 && at == port.BytesWaiting())
                return true;
            waiting = true;
            return false;
        }
        if (std::memcmp(b.data(), marker, markerBytes) != 0)
            return false;
    }
    return true;
}

// Drops bytes up to the next whole unit (CheckMarkedUnit) at the start of
// the receive buffer; formOk, when given, checks the rest of a unit's fixed
// form (a byte it always holds); run, when given, holds the stream's step
// (MarkedRun). True when such a unit stands there; false when more bytes
// must come first.
inline bool NextMarkedUnit(Serial& port, size_t unitBytes, const uint8_t* marker, size_t markerBytes,
                           MarkedDrops& drops, bool (*formOk)(const uint8_t* unit) = nullptr, MarkedRun* run = nullptr)
{
    std::array<uint8_t, kMaxMarkedBytes> b{};
    if (unitBytes > b.size())
        return false;
    while (port.Peek(markerBytes, b.data())) {
        if (std::memcmp(b.data(), marker, markerBytes) == 0) {
            if (formOk && !port.Peek(unitBytes, b.data()))
                return false;
            if (!formOk || formOk(b.data())) {
                if (run && !run->inStep) {
                    bool waiting = false;
                    if (MarkedUnitsInARow(port, 0, run->runUnits, unitBytes, marker, markerBytes, run->last, waiting)) {
                        run->inStep = true;
                        return true;
                    }
                    if (waiting)
                        return false;
                    port.Discard(1);
                    ++drops.bytes;
                    continue;
                }
                const MarkedUnit unit = CheckMarkedUnit(port, unitBytes, marker, markerBytes);
                if (unit == MarkedUnit::Whole)
                    return true;
                if (unit == MarkedUnit::Waiting)
                    return false;
                ++drops.units;
                ++drops.bytes;
                port.Discard(1);
                if (run)
                    run->inStep = false;
                continue;
            }
        }
        port.Discard(1);
        ++drops.bytes;
        if (run)
            run->inStep = false;
    }
    return false;
}

// The recording file (".medra"): one gzip stream holding a header and typed
// packets (device descriptions, track descriptions, records, commands).
// This unit lays out every packet: the writers below, the reader of a whole
// file into a bed and the quick scan. The bed gives devices and tracks their
// file ids and calls the writers (under its writer mutex).
//
// All numbers are little-endian and follow each other without gaps. A string
// is a u32 byte length and that many bytes of UTF-8. After the header comes
// packet after packet, each framed as
//   u8 packet type, u32 body length L, L bytes of body.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/Rec.h"

class DEVICE;
class DISPLAY;
class GZWriter;
class REC;
class TRACK;

// Packet types.
inline constexpr uint8_t PKT_TRKINFO = 0;
inline constexpr uint8_t PKT_REC = 1;
inline constexpr uint8_t PKT_CMD = 6;
inline constexpr uint8_t PKT_DEVINFO = 9;

// The check that ends a stretch, written just before each restart point
// (and before the file's close), vouches for the decompressed bytes from
// the previous check (or the file's start, header included) up to itself:
//   u32 their CRC-32 (zlib's crc32), u64 their count,
//   f64 first, f64 last: the times the writer knows the file's records to
//   lie within so far (the recorder's clock counts as the latest), both 0
//   when it knows none.
// These kStretchCheckBytes travel in a track order (PKT_CMD_ORDER), the
// format's own packet, so that every reader takes the file as before: the
// bed's display order as any track order has it, then the id 0, then
// kStretchCheckIds ids 0x8000 | index << 10 | 10 bits, index 0, 1, ...,
// whose bits are the check's bytes, the low bit first, followed by the 6
// bits kStretchCheckMark. A reader skips ids it has no track for, so the
// order it applies is the bed's. The ids these take, kStretchCheckFirstId
// to kStretchCheckLastId, are given to tracks last (the bed's id pool),
// once every other track id is used up: whether a file carries checks is
// decided when it opens (a file opened while other ids are left ends every
// stretch with one, its close included, even where a track described later
// takes such an id; a later file none).
inline constexpr uint32_t kStretchCheckBytes = 4 + 8 + 8 + 8;
inline constexpr size_t kStretchCheckIds = 23;
inline constexpr uint16_t kStretchCheckFirstId = 0x8000;
inline constexpr uint16_t kStretchCheckLastId = kStretchCheckFirstId | (kStretchCheckIds - 1) << 10 | 0x3FF;
inline constexpr unsigned kStretchCheckMark = 0x2D;
static_assert(kStretchCheckIds * 10 == kStretchCheckBytes * 8 + 6);
// Sub-kinds of a command packet (its first body byte).
inline constexpr uint8_t PKT_CMD_ORDER = 5;
inline constexpr uint8_t PKT_CMD_RESET_EVENTS = 6;

inline constexpr uint32_t kRecordingFileVersion = 3;
// The type byte and the u32 body length before each body.
inline constexpr uint32_t kPacketFrameBytes = 5;
// The header's u16 length of its rest: i16 bias, u32 reserved, u32 program version.
inline constexpr uint16_t kHeaderRestBytes = 10;
// A record's u16 length of its record header: f64 time, u16 track id.
inline constexpr uint16_t kRecordHeaderBytes = 10;
// A record body without its value: the u16 length and the record header.
inline constexpr uint32_t kRecordFixedBytes = 2 + kRecordHeaderBytes;
// A track description without the bytes of its name and unit.
inline constexpr uint32_t kTrackInfoFixedBytes = 49;
// A device description without the bytes of its four strings.
inline constexpr uint32_t kDeviceInfoFixedBytes = 20;
// A track-order command without its ids: the sub-kind and the u16 count.
inline constexpr uint32_t kTrackOrderFixedBytes = 3;
// Ids one track-order command holds at most (the reader takes the count as signed).
inline constexpr size_t kMaxTrackOrderIds = 0x7FFF;
static_assert(kMaxRecordValueBytes == kMaxPacketBody - kRecordFixedBytes);
// Bytes of each string of a device or track description at most (a longer
// one is written cut at a character boundary): the largest description,
// four device strings, stays far within kMaxPacketBody.
inline constexpr size_t kMaxDescriptionTextBytes = 65536;
static_assert(kDeviceInfoFixedBytes + 4 * kMaxDescriptionTextBytes < kMaxPacketBody);
// Devices one file may bring into a bed; further device descriptions are
// skipped (their tracks are read without a device). A bed has a handful of
// devices, and each added device re-sorts the bed's device list.
inline constexpr size_t kMaxFileDevices = 256;

// What a track's description says about reading the values of the records
// that follow it: the sampling rate of a wave block, gain, offset and sample
// format. A record written in another scale than the one its track was last
// described with in the file is preceded by a new description under the same
// track id, which the reader applies to the records after it.
struct RecScale {
    float srate = 0;
    double gain = 1;
    double offset = 0;
    uint8_t recfmt = FMT_FLOAT;
    // Bit for bit: a scale that is not a number is still the same scale.
    bool operator==(const RecScale& o) const;
};
// The track's own scale.
RecScale TrackScale(const TRACK& track);

// ---- writers: each returns false as soon as one gzip write fails ----

// The file header with the given bias (seconds, UTC minus local time) and
// program version (byte 0 major, 1 minor, 2 patch).
std::vector<uint8_t> MakeRecordingHeader(double utcOffsetSec, uint32_t programVersion);

// The device description under the given file id (not 0).
bool WriteDevInfoPacket(GZWriter& w, uint32_t deviceId, const DEVICE& device);

// The description of a track under its file id (`tid`, not 0); deviceId is
// the file id of the track's device, 0 for none.
bool WriteTrackInfoPacket(GZWriter& w, const TRACK& track, uint32_t deviceId);
// The same with the scale given instead of the track's.
bool WriteTrackInfoPacket(GZWriter& w, const TRACK& track, uint32_t deviceId, const RecScale& scale);

// A saved file gets a restart point between records once the records since
// the last one span a second (as a recording, which gets one every second)
// or hold this many uncompressed bytes, whichever comes first: damage costs
// at most about that much of any track. Its records come in time order
// across tracks, a wave record in pieces of at most a second.
inline constexpr uint64_t kSavedRestartBytes = 32768;
inline constexpr double kSavedRestartSec = 1.0;

// Whether the reader takes a record at this time, and a wave track of this
// rate: a writer checks what it writes against them, so that what the
// program writes, it reads back.
bool RecordTimeFits(double time);
bool WaveRateFits(float srate);

// The track order: the file ids of the shown tracks, at most kMaxTrackOrderIds.
bool WriteTrackOrderPacket(GZWriter& w, std::span<const uint16_t> ids);

// The check of the stretch written since the last restart point (or the
// open), from the writer's own count and CRC, in a track order of the
// given ids (the bed's display order); call it right before the writer's
// Flush or Close. first/last: see kStretchCheckBytes. Ids of the order
// from kStretchCheckFirstId to kStretchCheckLastId are left out of the
// order the check travels in (they could equal one of its own).
bool WriteStretchCheckPacket(GZWriter& w, std::span<const uint16_t> order, double first, double last);

// The check a packet carries: a track order ending as above.
struct StretchCheck {
    uint32_t crc = 0;
    uint64_t count = 0;
    double first = 0, last = 0;
};
bool ParseStretchCheck(uint8_t type, const uint8_t* body, uint32_t len, StretchCheck& check);

// The command that clears the event track of the reader.
bool WriteResetEventsPacket(GZWriter& w);

// One record packet from an already serialised value.
bool WriteRecPacket(GZWriter& w, double time, uint16_t tid, std::span<const uint8_t> value);

// ---- reading ----

// Wave rates the reader takes, bounds no device or file of ours reaches: the
// importers take rates down to one sample over their longest span (about
// 3.2e-10 Hz, a trend of one sample a century) and devices sample at most
// at 1 MHz. Below them lie only damaged descriptions (0, denormals).
inline constexpr float kMinRecordedWaveRateHz = 1e-10f;
inline constexpr float kMaxRecordedWaveRateHz = 1e6f;

// A record from a record packet's body, for a track of the file's track map;
// nullptr when the body is too short, names an unknown track or the track's
// kind has no record class.
REC* ReadRec(DISPLAY* bed, const uint8_t* body, uint32_t len, const std::map<uint16_t, TRACK*>& trackMap,
             uint32_t version);

// Time of the first record whose time is not 0; 0 when there is none or the
// file is not a recording file.
double FirstRecordTime(const std::string& path);

// What a recording file holds: at least one record; none (a header,
// perhaps with descriptions, read to a clean end); or unknown (not a
// recording file, unreadable, damaged or cut short).
enum class RecordingContent { Records, NoRecord, Unknown };
RecordingContent ScanRecordingContent(const std::string& path);

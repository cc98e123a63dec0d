// The recording file (".medra"): one gzip stream holding a header and typed
// packets (device descriptions, track descriptions, records, commands).
// The writers of each packet live with the bed, the device and the records;
// this header gives the shared pieces and the quick scan.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DISPLAY;
class GZWriter;
class REC;
class TRACK;

// Packet types.
inline constexpr uint8_t PKT_TRKINFO = 0;
inline constexpr uint8_t PKT_REC = 1;
inline constexpr uint8_t PKT_CMD = 6;
inline constexpr uint8_t PKT_DEVINFO = 9;
// Sub-kinds of a command packet.
inline constexpr uint8_t PKT_CMD_ORDER = 5;
inline constexpr uint8_t PKT_CMD_RESET_EVENTS = 6;

inline constexpr uint32_t kRecordingFileVersion = 3;
// Bodies longer than this end the reading of a file.
inline constexpr uint32_t kMaxPacketBody = 1048576;
// Devices one file may bring into a bed; further device descriptions are
// skipped (their tracks are read without a device). A bed has a handful of
// devices, and each added device re-sorts the bed's device list.
inline constexpr size_t kMaxFileDevices = 256;

// The file header with the given bias (seconds, UTC minus local time) and
// program version (byte 0 major, 1 minor, 2 patch).
std::vector<uint8_t> MakeRecordingHeader(double utcOffsetSec, uint32_t programVersion);

// One record packet from an already serialised value.
bool WriteRecPacket(GZWriter& w, double time, uint16_t tid, const std::vector<uint8_t>& value);

// A record from a record packet's body, for a track of the file's track map;
// nullptr when the body is too short, names an unknown track or the track's
// kind has no record class.
REC* ReadRec(DISPLAY* bed, const uint8_t* body, uint32_t len, const std::map<uint16_t, TRACK*>& trackMap,
             uint32_t version);

// Time of the first record whose time is not 0; 0 when there is none or the
// file is not a recording file.
double FirstRecordTime(const std::string& path);

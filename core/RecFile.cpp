// The recording file format: packet writers, the reader and the quick scan.
#include "core/RecFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/ByteOrder.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/GZ.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "platform/Allocator.h"

namespace {
// Record times the reader takes: within this many seconds of 1970 either
// way (about the year 2286), so that one damaged or made-up time cannot
// stretch a bed over centuries.
constexpr double kMaxRecordTimeSec = 1e10;
bool PlausibleRecordTime(double t)
{
    return std::isfinite(t) && std::fabs(t) <= kMaxRecordTimeSec;
}
// Decompressed bytes before the point where damage was noticed that the
// damage may have reached in a stretch without a restart point after it:
// the packets that begin in them are dropped, the ones before are kept. A
// damaged bit makes zlib inflate garbage until it meets something no
// deflate data holds, mostly within a few hundred bytes; a stored block
// read from a damaged header holds at most 64 KiB.
constexpr size_t kDamageReachBytes = size_t(64) << 10;
// Work spent reading stretches from restart candidates that turned out
// damaged, in compressed bytes, before the search goes on only after the
// furthest damage met: so much of it per byte of the file, and at least
// kMinResumeWork. Real damage costs a few stretches; a file made of
// candidates (runs of flush marks) would otherwise be read again from each.
constexpr uint64_t kResumeWorkPerFileByte = 4;
constexpr uint64_t kMinResumeWork = uint64_t(16) << 20;
// File versions a newer program may have written; a header naming one
// further on was damaged.
constexpr uint32_t kNewerVersionsKnown = 16;
// Wave rates the reader takes: see kMinRecordedWaveRateHz. A rate beyond
// them (a damaged description) would make the records of a track span ages
// or nothing at all.
constexpr float kMinWaveRateHz = kMinRecordedWaveRateHz;
constexpr float kMaxWaveRateHz = kMaxRecordedWaveRateHz;
std::string FormatRate(float hz)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(hz));
    return b;
}
bool PlausibleRate(float srate)
{
    return srate >= kMinWaveRateHz && srate <= kMaxWaveRateHz;
}
// A record whose time lies further than this from the previous record of
// its track and outside the span of the file read so far (widened by as
// much) is far off: a file holds one case of at most a few days, and merges
// span at most 48 hours.
constexpr double kMaxTimeJumpSec = 30 * 86400.0;
// Nearer than that, a record more than kOutsideSec outside what the records
// read span, of a track whose pace (known from kMinRunRecords steps) brings
// its records well within that of one another, lies outside the recording.
// A pause of the whole recording, a clock step or a resumed recording gives
// such times, and so does damage that zlib does not notice (a changed time
// byte moves the records that share it by a minute or two). Slower or
// irregular tracks (a blood pressure every few minutes) are read as they
// come.
constexpr double kOutsideSec = 60;
// In a file that shows damage a record held aside for its time is judged
// with its message: the records one device wrote at one time, within
// kMessageSpanSec of one another (one time for the whole message, or each
// value stamped as the driver parses it). A message comes back where its
// device goes on from it at its pace, as a clock set while recording moves a
// device on: a later message of the device continues it on one of its
// tracks (a wave block starting within kRunSlackOfBlock of the previous
// block's length plus kRunSlackSec of its end; a number or text later than
// the one before by at most kMaxRunStepSec, at the pace of the track's
// records read before within a factor kPaceRatio), or a record of its
// track in a later stretch does. Steps of the last kPaceSteps records read
// give a track's pace, known from kMinRunRecords of them. One time repeated
// continues nothing. A message outside the recording but not far off also
// comes back alone with fewer than kManyTracks tracks (a resumed
// recording's last seconds) unless its device's next record lies at other
// times (the device went on at its old times), and with as many where it sits in the file's
// order as its time says (a monitor back for a moment after a pause, a
// track back at another pace): moved by damage, a message lies away from
// the records written around it and from its own device's next ones.
constexpr double kMessageSpanSec = 0.05;
// Messages of a device a record held aside is looked for in, the latest first.
constexpr size_t kRecentMessages = 4;
constexpr size_t kMinRunRecords = 3;
constexpr double kRunSlackOfBlock = 0.25;
constexpr double kRunSlackSec = 0.05;
constexpr double kMaxRunStepSec = 600;
constexpr double kPaceRatio = 1.4;
constexpr size_t kPaceSteps = 32;
constexpr size_t kManyTracks = 3;
// Stretches with records that wait at most for two of them to agree on the
// file's span.
constexpr size_t kSpanStretches = 5;
// Decompressed bytes held at most before they are taken in without waiting
// for the next restart point (a file written without restart points).
constexpr size_t kMaxHeldBytes = size_t(16) << 20;
// Decompressed bytes skipped at a time while the whole stream is checked.
constexpr uint64_t kWholeCheckStepBytes = uint64_t(1) << 20;
// Damaged places described one by one in the log; beyond, only counted.
constexpr size_t kMaxDamageLines = 20;
constexpr size_t kMaxLossTracksListed = 12;

// Decompressed bytes read between two looks at the progress (about 100
// looks for a 1-hour file instead of one per packet).
constexpr uint64_t kProgressStepBytes = uint64_t(4) << 20;

using byte_order::Get;
using byte_order::Put;
using byte_order::PutAt;

// Reads fields one after the other from a body; a field that does not fit
// makes the cursor fail and every later read fail too.
struct Cursor {
    const uint8_t* p;
    size_t len;
    size_t at = 0;
    bool ok = true;

    template <typename T>
    bool Read(T& v)
    {
        if (!ok || len - at < sizeof(T)) {
            ok = false;
            return false;
        }
        v = Get<T>(p + at);
        at += sizeof(T);
        return true;
    }
    bool ReadString(std::string& s)
    {
        uint32_t n = 0;
        size_t save = at;
        if (!Read(n))
            return false;
        if (len - at < n) {
            at = save;
            ok = false;
            return false;
        }
        s.assign(reinterpret_cast<const char*>(p + at), n);
        at += n;
        return true;
    }
};

// Tracks of equal name and unit are the only candidates for merging.
std::string MergeKey(const TRACK& t)
{
    return t.name + '\0' + t.unit;
}

// Memory a record read from a file takes in its track.
uint64_t RecordBytes(const REC& rec)
{
    switch (rec.GetType()) {
    case REC_WAV: return WaveRecordBytes(rec.GetCount());
    case REC_STR: return TextRecordBytes(static_cast<const STR&>(rec).text.size());
    default: return NumRecordBytes();
    }
}

template <typename T, typename Reader>
bool ReadNumber(Reader& r, T& v)
{
    uint8_t b[sizeof(T)];
    if (r.Read(b, sizeof(T)) != sizeof(T))
        return false;
    v = Get<T>(b);
    return true;
}
}  // namespace

// Header, the first 20 bytes of the decompressed stream:
//   "MEDR", u32 version 3, u16 kHeaderRestBytes,
//   i16 bias in minutes (UTC minus local), u32 reserved 0, u32 program version.
std::vector<uint8_t> MakeRecordingHeader(double utcOffsetSec, uint32_t programVersion)
{
    std::vector<uint8_t> h;
    h.reserve(10 + kHeaderRestBytes);
    h.insert(h.end(), {'M', 'E', 'D', 'R'});
    Put<uint32_t>(h, kRecordingFileVersion);
    Put<uint16_t>(h, kHeaderRestBytes);
    double minutes = std::trunc(utcOffsetSec / 60.0);
    Put<int16_t>(h, static_cast<int16_t>(std::clamp(minutes, -32768.0, 32767.0)));
    Put<uint32_t>(h, 0);
    Put<uint32_t>(h, programVersion & 0x00FFFFFFu);
    return h;
}

// Device description, PKT_DEVINFO, L = kDeviceInfoFixedBytes + the bytes of
// the strings:
//   u32 device id, string model, string name (may be empty), string port,
//   string vendor.
static_assert(kDeviceInfoFixedBytes == sizeof(uint32_t) + 4 * sizeof(uint32_t));

namespace {
// A description's string as written: at most kMaxDescriptionTextBytes.
std::string_view DescriptionText(const std::string& text)
{
    return Utf8Prefix(text, kMaxDescriptionTextBytes);
}
}  // namespace

bool WriteDevInfoPacket(GZWriter& w, uint32_t deviceId, const DEVICE& d)
{
    const std::string_view model = DescriptionText(d.model), name = DescriptionText(d.name),
                           port = DescriptionText(d.port), vendor = DescriptionText(d.vendor);
    uint32_t len = kDeviceInfoFixedBytes + uint32_t(model.size() + name.size() + port.size() + vendor.size());
    return w.WriteByte(PKT_DEVINFO) && w.WriteU32(len) && w.WriteU32(deviceId) && w.WriteString(model) &&
           w.WriteString(name) && w.WriteString(port) && w.WriteString(vendor);
}

// Track description, PKT_TRKINFO, L = kTrackInfoFixedBytes + the bytes of
// name and unit:
//   u16 track id, u8 record type, u8 sample format, string name, string unit,
//   f32 display minimum, f32 display maximum, u32 colour 0xAARRGGBB,
//   f32 sampling rate, f64 gain, f64 offset, u8 monitor type,
//   u32 device id (0: no device).
static_assert(kTrackInfoFixedBytes == 2 + 1 + 1 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 8 + 1 + 4);

bool RecScale::operator==(const RecScale& o) const
{
    return std::bit_cast<uint32_t>(srate) == std::bit_cast<uint32_t>(o.srate) &&
           std::bit_cast<uint64_t>(gain) == std::bit_cast<uint64_t>(o.gain) &&
           std::bit_cast<uint64_t>(offset) == std::bit_cast<uint64_t>(o.offset) && recfmt == o.recfmt;
}

RecScale TrackScale(const TRACK& t)
{
    return {t.srate, t.gain, t.offset, t.recfmt};
}

bool WriteTrackInfoPacket(GZWriter& w, const TRACK& t, uint32_t deviceId)
{
    return WriteTrackInfoPacket(w, t, deviceId, TrackScale(t));
}

bool WriteTrackInfoPacket(GZWriter& w, const TRACK& t, uint32_t deviceId, const RecScale& scale)
{
    const std::string_view name = DescriptionText(t.name), unit = DescriptionText(t.unit);
    std::vector<uint8_t> b;
    b.reserve(kPacketFrameBytes + kTrackInfoFixedBytes + name.size() + unit.size());
    b.push_back(PKT_TRKINFO);
    Put<uint32_t>(b, kTrackInfoFixedBytes + static_cast<uint32_t>(name.size() + unit.size()));
    Put<uint16_t>(b, t.tid);
    b.push_back(t.rectype);
    b.push_back(scale.recfmt);
    Put<uint32_t>(b, static_cast<uint32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    Put<uint32_t>(b, static_cast<uint32_t>(unit.size()));
    b.insert(b.end(), unit.begin(), unit.end());
    Put<float>(b, t.mindisp);
    Put<float>(b, t.maxdisp);
    Put<uint32_t>(b, t.colour);
    Put<float>(b, scale.srate);
    Put<double>(b, scale.gain);
    Put<double>(b, scale.offset);
    b.push_back(t.montype);
    Put<uint32_t>(b, deviceId);
    return w.Write(b.data(), b.size());
}

// Track order, PKT_CMD, L = kTrackOrderFixedBytes + 2n:
//   u8 PKT_CMD_ORDER, u16 n, n x u16 track id in display order.
bool WriteTrackOrderPacket(GZWriter& w, std::span<const uint16_t> ids)
{
    size_t n = std::min(ids.size(), kMaxTrackOrderIds);
    std::vector<uint8_t> b;
    b.reserve(kPacketFrameBytes + kTrackOrderFixedBytes + 2 * n);
    b.push_back(PKT_CMD);
    Put<uint32_t>(b, static_cast<uint32_t>(kTrackOrderFixedBytes + 2 * n));
    b.push_back(PKT_CMD_ORDER);
    Put<uint16_t>(b, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i)
        Put<uint16_t>(b, ids[i]);
    return w.Write(b.data(), b.size());
}

bool WriteStretchCheckPacket(GZWriter& w, std::span<const uint16_t> order, double first, double last)
{
    if (!(first <= last) || !PlausibleRecordTime(first) || !PlausibleRecordTime(last))
        first = last = 0;
    uint8_t check[kStretchCheckBytes];
    uint8_t* p = PutAt<uint32_t>(check, w.StretchCrc());
    p = PutAt<uint64_t>(p, w.SinceFlush());
    p = PutAt<double>(p, first);
    PutAt<double>(p, last);
    std::vector<uint16_t> ids;
    ids.reserve(std::min(order.size(), kMaxTrackOrderIds - 1 - kStretchCheckIds) + 1 + kStretchCheckIds);
    for (uint16_t id : order)
        if ((id < kStretchCheckFirstId || id > kStretchCheckLastId) &&
            ids.size() + 1 + kStretchCheckIds < kMaxTrackOrderIds)
            ids.push_back(id);
    ids.push_back(0);
    // The bits of the check, the low bit of each byte first, then the mark.
    const auto bit = [&check](size_t i) {
        return i < kStretchCheckBytes * 8 ? (check[i / 8] >> (i % 8)) & 1u
                                          : (kStretchCheckMark >> (i - kStretchCheckBytes * 8)) & 1u;
    };
    for (size_t k = 0; k < kStretchCheckIds; ++k) {
        unsigned v = 0;
        for (size_t b = 0; b < 10; ++b)
            v |= bit(k * 10 + b) << b;
        ids.push_back(uint16_t(kStretchCheckFirstId | k << 10 | v));
    }
    return WriteTrackOrderPacket(w, ids);
}

bool ParseStretchCheck(uint8_t type, const uint8_t* body, uint32_t len, StretchCheck& out)
{
    constexpr size_t kTail = 1 + kStretchCheckIds;
    if (type != PKT_CMD || len < kTrackOrderFixedBytes || body[0] != PKT_CMD_ORDER)
        return false;
    const size_t n = Get<uint16_t>(body + 1);
    if (n < kTail || n > kMaxTrackOrderIds || len != kTrackOrderFixedBytes + 2 * n)
        return false;
    const uint8_t* ids = body + kTrackOrderFixedBytes + 2 * (n - kTail);
    if (Get<uint16_t>(ids) != 0)
        return false;
    uint8_t check[kStretchCheckBytes] = {};
    unsigned mark = 0;
    for (size_t k = 0; k < kStretchCheckIds; ++k) {
        const uint16_t id = Get<uint16_t>(ids + 2 * (1 + k));
        if ((id >> 10) != ((kStretchCheckFirstId >> 10) | k))
            return false;
        for (size_t b = 0; b < 10; ++b) {
            const size_t i = k * 10 + b;
            const unsigned v = (id >> b) & 1u;
            if (i < kStretchCheckBytes * 8)
                check[i / 8] = uint8_t(check[i / 8] | v << (i % 8));
            else
                mark |= v << (i - kStretchCheckBytes * 8);
        }
    }
    if (mark != kStretchCheckMark)
        return false;
    out.crc = Get<uint32_t>(check);
    out.count = Get<uint64_t>(check + 4);
    out.first = Get<double>(check + 12);
    out.last = Get<double>(check + 20);
    return true;
}

// Reset events, PKT_CMD, L = 1: u8 PKT_CMD_RESET_EVENTS.
bool WriteResetEventsPacket(GZWriter& w)
{
    const uint8_t packet[kPacketFrameBytes + 1] = {PKT_CMD, 1, 0, 0, 0, PKT_CMD_RESET_EVENTS};
    return w.Write(packet, sizeof packet);
}

// Record, PKT_REC, L = kRecordFixedBytes + the value's bytes:
//   u16 kRecordHeaderBytes, f64 time, u16 track id, the value (REC::WriteValue).
static_assert(kRecordHeaderBytes == sizeof(double) + sizeof(uint16_t));

bool WriteRecPacket(GZWriter& w, double time, uint16_t tid, std::span<const uint8_t> value)
{
    // The frame and the record header from a buffer of their own, the value
    // from where it lies: nothing is allocated or copied on the way to zlib.
    uint8_t head[kPacketFrameBytes + kRecordFixedBytes];
    uint8_t* p = head;
    *p++ = PKT_REC;
    p = PutAt<uint32_t>(p, kRecordFixedBytes + static_cast<uint32_t>(value.size()));
    p = PutAt<uint16_t>(p, kRecordHeaderBytes);
    p = PutAt<double>(p, time);
    PutAt<uint16_t>(p, tid);
    return w.Write(head, sizeof head) && w.Write(value);
}

bool REC::Write(GZWriter& w) const
{
    const uint16_t tid = track ? track->tid : 0;
    return WritePieces(
        [&](double time, const std::vector<uint8_t>& value) { return WriteRecPacket(w, time, tid, value); });
}

bool RecordTimeFits(double time)
{
    return PlausibleRecordTime(time);
}

bool WaveRateFits(float srate)
{
    return PlausibleRate(srate);
}

bool TRACK::WriteRecs(GZWriter& w, double t1, double t2) const
{
    auto hold = LockShared();
    auto put = [&](double time, const std::vector<uint8_t>& value) { return WriteRecPacket(w, time, tid, value); };
    // The description before these records carries the track's scale; a
    // block recorded at another rate gets its own description first.
    RecScale described = TrackScale(*this);
    for (const auto& whole : recs) {
        // Only what lies in the range: a wave block that crosses its edge is cut there.
        bool asIs = false;
        const std::unique_ptr<REC> part = PartInRange(*whole, t1, t2, asIs);
        const REC* r = asIs ? whole.get() : part.get();
        if (!r)
            continue;
        const RecScale scale = ScaleOfRecord(*r);
        if (!(scale == described)) {
            if (!WriteTrackInfoPacket(w, *this, device ? device->fileId : 0, scale))
                return false;
            described = scale;
        }
        if (!r->WritePieces(put))
            return false;
    }
    return true;
}

// ---- reading ----

namespace {
// The fields of a track description into info, in the order of the layout;
// the first field that does not fit ends the parsing, and it and the later
// ones keep their values. id and deviceId are set only when read. True when
// every field was read.
bool ParseTrackInfo(const uint8_t* body, size_t len, TRACK_INFO& info, std::optional<uint16_t>& id, uint32_t& deviceId)
{
    Cursor c{body, len};
    uint16_t tid;
    if (!c.Read(tid))
        return false;
    id = tid;
    if (!c.Read(info.rectype) || !c.Read(info.recfmt) || !c.ReadString(info.name) || !c.ReadString(info.unit) ||
        !c.Read(info.mindisp) || !c.Read(info.maxdisp) || !c.Read(info.colour) || !c.Read(info.srate) ||
        !c.Read(info.gain) || !c.Read(info.offset) || !c.Read(info.montype))
        return false;
    return c.Read(deviceId);
}
}  // namespace

void TRACK::ParseInfo(const uint8_t* body, size_t len, uint32_t version, const DeviceIdMap& devices)
{
    std::optional<uint16_t> id;
    uint32_t devId = 0;
    ParseTrackInfo(body, len, *this, id, devId);
    // Every text in memory is UTF-8: a name written elsewhere in Latin-1
    // would otherwise reach the exports' headers as broken UTF-8.
    name = Latin1OrUtf8(name);
    unit = Latin1OrUtf8(unit);
    if (id)
        tid = *id;
    if (devId == 0)
        return;
    auto it = devices.find(devId);
    if (it != devices.end())
        device = it->second;
}

TRACK::TRACK(DISPLAY* owner, const uint8_t* body, size_t len, uint32_t version, const DeviceIdMap& devices)
{
    bed = owner;
    ParseInfo(body, len, version, devices);
    ApplyFileViewDefaults();
}

REC* ReadRec(DISPLAY* bed, const uint8_t* body, uint32_t len, const std::map<uint16_t, TRACK*>& trackMap,
             uint32_t version)
{
    if (!bed || !body || len < kRecordFixedBytes)
        return nullptr;
    uint16_t h = Get<uint16_t>(body);
    double time = Get<double>(body + 2);
    uint16_t id = Get<uint16_t>(body + 2 + sizeof(double));
    // A record header that runs past the body is not read.
    if (size_t(2) + h > len)
        return nullptr;
    auto it = trackMap.find(id);
    if (it == trackMap.end())
        return nullptr;
    TRACK* track = it->second;
    std::unique_ptr<REC> rec;
    switch (track->rectype) {
    case REC_WAV: rec = std::make_unique<WAV>(time, std::vector<float>(), track->srate); break;
    case REC_NUM: rec = std::make_unique<NUM>(time, 0.0f); break;
    case REC_STR: rec = std::make_unique<STR>(time, std::string()); break;
    default: return nullptr;
    }
    rec->track = track;
    rec->ReadValue(body + 2 + h, len - 2 - h);
    return rec.release();
}

void DISPLAY::ReadCommand(const uint8_t* body, uint32_t len, const std::map<uint16_t, TRACK*>& trackMap)
{
    if (!body || len == 0)
        return;
    if (body[0] == PKT_CMD_ORDER) {
        if (len < kTrackOrderFixedBytes)
            return;
        int n = static_cast<int16_t>(Get<uint16_t>(body + 1));
        std::vector<TRACK*> order;
        // Duplicates are found in a set: a list of 32767 ids searched in
        // itself took a tenth of a second per packet.
        std::unordered_set<TRACK*> placed;
        TRACK* ev = eventTrack_.load();
        for (int i = 0; i < n; ++i) {
            size_t at = kTrackOrderFixedBytes + 2 * size_t(i);
            if (at + 2 > len)
                return;
            auto it = trackMap.find(Get<uint16_t>(body + at));
            if (it == trackMap.end() || it->second == ev || !placed.insert(it->second).second)
                continue;
            order.push_back(it->second);
        }
        TakeFileOrder(std::move(order));
    } else if (body[0] == PKT_CMD_RESET_EVENTS) {
        // The events read so far go to their track first, to be cleared with it.
        if (loading && OnLoadingThread())
            PublishLoaded();
        std::shared_lock lock(trackLock_);
        if (TRACK* ev = eventTrack_.load())
            ev->Clear();
    }
}

// Reads one recording file into a bed, step by step: the plain file and its
// gzip magic, the header, then the packets until the data ends; device and
// track descriptions are mapped to the bed's devices and tracks (equal ones
// reused when merging).
class RecordingFileReader {
public:
    RecordingFileReader(DISPLAY& bed, const std::string& path, bool merge) : bed_(bed), path_(path), merge_(merge) {}
    bool Read()
    {
        // The records fill fresh heap: its pages are touched ahead of them.
        HeapPrefault prefault;
        return Open() && ReadHeader() && ReadPackets() && Finish();
    }

private:
    // A file that cannot be read says why, with its name.
    bool Refuse(const std::string& reason);
    // Only a gzip file is opened for reading; its size is kept for the progress.
    bool Open();
    // False when the header is cut short or names a version this program does not read.
    bool ReadHeader();
    // The packets up to the end of the data; false when the file is refused
    // for what it brings into the bed.
    bool ReadPackets();
    // What ended a stretch: a restart point, the end of the data, damage
    // (a packet crossing a restart point, a length no packet has, a spot
    // zlib cannot inflate), a refusal or a stop.
    enum class Stretch { Restart, End, Damaged, Refused, Stopped };
    // Reads the packets of one stretch, from the header or a restart point
    // to the next one, into held_ without handling them yet.
    Stretch ReadStretch();
    // How the data ended, in the middle of a packet or not: a clean end or a
    // cut (what came before is whole), or damage.
    Stretch EndOfData();
    // At a restart point that a packet runs into: whether the data ends
    // right after it (then the packet was cut by the end of the data).
    bool DataEndsAfterRestart();
    // Reads n more bytes of a packet (or of the header) begun, within the
    // stretch, or across restart points where the whole stream reads whole.
    size_t ReadPacketBytes(uint8_t* dest, size_t n);
    // Whether the file inflates whole from its start to its end, its
    // checksum and length matching (found out once, when first asked).
    bool StreamReadsWhole();
    std::optional<bool> streamReadsWhole_;
    // The compressed offset the stretch being read began at.
    uint64_t stretchStart_ = 0;
    // The packets held are handled (or wait until the file's span is
    // chosen); what damage dropped before is counted.
    void Commit();
    void CommitHeld();
    // The middle time of the records held.
    std::optional<double> MiddleTime() const;
    // The file's span is chosen from the stretches that waited, and they
    // are handled in their order.
    void ChooseSpan();
    // The same for the held packets that end before `end` (a place in the
    // decompressed data); the others stay held.
    void CommitBefore(uint64_t end);
    // Decompressed bytes of the file read so far (every inflation's).
    uint64_t DataPosition() const { return inflatedBefore_ + r_.Position() - r_.Unread(); }
    // Where the packet being read began: damage met in it shows from there.
    uint64_t damageAt_ = 0;
    // After damage: what is held is dropped and reading goes on at the next
    // restart point after it; false when there is none.
    bool Resume();
    // Goes on at the next restart point found in the compressed file after
    // `from` whose data starts with a packet (the inflated data is no
    // longer usable).
    bool ResumeAtCandidate(uint64_t from);
    // The next restart point after `from` (and after every candidate
    // looked at before); none when the file has none.
    std::optional<uint64_t> FindRestart(uint64_t from);
    bool OpenRestart(uint64_t from, uint64_t at);
    // Damage without a restart point after it: the packets held are taken
    // in but for those within kDamageReachBytes before the damage.
    void KeepBeforeDamage();
    // Whether the rest of the data inflates whole to the stream's end, its
    // checksum and length matching (then nothing before was damaged either).
    bool RestReadsWhole();
    // Whether the stretch holds `len` more bytes of data, none damaged.
    bool BodyInStretch(uint32_t len);
    // The length of a packet too long to read that ended a stretch (0: none).
    uint32_t overlongLen_ = 0;
    // kDamageReachBytes, or less under a load limit too small to hold it
    // beside what is committed.
    size_t DamageReach() const { return size_t(std::min<uint64_t>(kDamageReachBytes, budget_.Limit() / 16)); }
    void ReadPacket(uint8_t type, const uint8_t* p, uint32_t n);
    void ReadRecord(const uint8_t* p, uint32_t n);
    // A record whose checks passed goes to the bed.
    void Take(std::unique_ptr<REC> rec, bool counted);
    // The record goes on from its track's last record held aside, of an
    // earlier stretch, at the track's pace: the run of records held aside
    // that it continues is taken.
    void TakeBackRun(const REC& rec);
    // At the end: the records held aside are taken when nothing in the file
    // shows damage, else by message: those whose device goes on from them
    // at its pace, and, near the recording, a message alone of few tracks or
    // where the file's order puts it; the others are dropped and counted.
    void SettleHeldAside();
    // Whether anything says a byte of the file may be wrong.
    bool ShowsDamage() const;
    // Files of this program carry a check at the end of every stretch
    // (a track order that carries one, ParseStretchCheck) vouching for the
    // bytes since the check before it:
    // once one is met, what a check vouches for is read as it stands,
    // whatever its records' times, and what it does not is dropped whole.
    // The file's last part without a check (a crash, a file still being
    // recorded) is read where it inflates, but for records far outside the
    // span the checked parts show. Files without checks are read by the
    // rules above.
    //
    // Our writers place each check right before a restart point, so zlib's
    // own count and CRC of the stretch (computed while inflating) verify
    // it. A file compressed again by another program has its flushes
    // elsewhere: there the reader keeps a CRC of the bytes it reads.
    bool HoldsCheck() const;
    // Verifies the checks among the held packets: what each vouches for is
    // taken in, the rest before it dropped. At a restart point or the end
    // of the data (`stretchEnded`), the last check may end the stretch; at
    // the end (`atEnd`) what follows the last check is the file's unchecked
    // last part; elsewhere it stays held for the next check.
    void SettleChecks(bool stretchEnded, bool atEnd);
    // Where the bytes a check (held packet `check`) vouches for begin, when
    // the held packets from `first` on that lie within its count, frames
    // rebuilt, have its CRC.
    std::optional<uint64_t> HeldMatch(size_t first, size_t check, uint32_t crc, uint64_t count) const;
    // A stretch longer than what is held is taken in before its check is
    // met: whether the check that ends it (looked at ahead) matches it, so
    // that its records are read as it stands (asked once per stretch).
    bool StretchVouched();
    std::optional<std::pair<uint64_t, bool>> vouched_;
    // Whether the stretch from the restart point at compressed offset
    // `start` to the next one ends with a check that zlib's sums of it verify.
    bool StretchVouchedAt(uint64_t start);
    // At a restart point within a packet: whether the file's flushes are
    // another program's (then none is looked at again). A stretch after it
    // that its check vouches for makes the packet damage at once. One that
    // is not vouched for may be damaged too (damage that spans two
    // stretches): only a stream that reads whole, checksum and all, shows
    // the flushes are another program's; a damaged one is read on from the
    // next restart point.
    bool OthersFlushes()
    {
        if (!othersFlushes_ && !StretchVouchedAt(r_.RestartAt()) && StreamReadsWhole())
            othersFlushes_ = true;
        return othersFlushes_;
    }
    bool othersFlushes_ = false;
    // Reads held packets [from, to) into the bed in the given way.
    enum class Mode { Judged, Checked, Tail };
    void ReadHeldRange(size_t from, size_t to, Mode mode);
    // Drops held packets [from, to) as damaged, their loss measured once
    // records come again.
    void DropHeldRange(size_t from, size_t to);
    // The bytes read, into the running CRC while it is kept.
    void Consume(const void* p, size_t n)
    {
        if (running_)
            runCrc_ = crc32(runCrc_, static_cast<const Bytef*>(p), uInt(n));
    }
    Mode mode_ = Mode::Judged;
    bool checked_ = false;
    // Checks end at restart points (our writers' layout): known at the
    // first check that matches.
    bool aligned_ = false;
    // The running CRC: of every byte read since runFrom_, kept until the
    // file shows our writers' layout.
    bool running_ = true;
    uint32_t runCrc_ = 0;
    uint64_t runFrom_ = 0;
    // Where the bytes the next check covers begin, and the running CRC there.
    uint64_t spanPos_ = 0;
    uint32_t spanCrc_ = 0;
    // After damage the reading goes on at a restart point: the running CRC
    // and the span start there.
    void StartSpanHere();
    // The span of the checked stretches: their records' times and the times
    // their checks state; and the records of the last stretch refused outside it.
    double checkedLo_ = HUGE_VAL, checkedHi_ = -HUGE_VAL;
    uint64_t tailRefused_ = 0;
    // Those records, until the end shows whether the file was cut; taken
    // when it ends whole, else refused and counted.
    std::vector<std::unique_ptr<REC>> tailAside_;
    void SettleTailAside();
    uint64_t droppedStretches_ = 0;
    // The header's stretch was dropped: the time-zone bias shown is 0, not the file's.
    bool biasLost_ = false;
    // Per track, the seconds lost at the places dropped or damaged.
    std::map<const TRACK*, double> lostSeconds_;
    // The tracks that lost most first, each named as the bed shows it: with
    // its device where tracks of two devices share the name, and the
    // number of tracks in all where not every one is listed.
    std::string LostTracksText(const std::map<const TRACK*, double>& lost) const;
    // The step from a track's previous record read to this one, for its pace.
    void NotePace(const TRACK* track, double time);
    // Whether steps between records of a track keep its pace (their median
    // within kPaceRatio of the steps of its records read, from the shortest
    // to the longest); true while its pace is not known.
    bool KeepsPace(const TRACK* track, std::vector<double> steps) const;
    // How far from its last record a track's next one may come at its
    // pace; none while its pace is not known.
    std::optional<double> PaceReach(const TRACK* track) const;
    // Whether `next` goes on from a record of its track at (prevDt, prevEnd)
    // as a recording does, at the track's own pace.
    bool GoesOn(const TRACK* track, double prevDt, double prevEnd, const REC& next) const;
    struct HeldAside;
    // In a file that shows damage: the records held aside (in the file's
    // order) are cut into messages (each one's `message` set), and whether
    // each message comes back.
    std::vector<bool> JudgeMessages(const std::vector<HeldAside*>& held);
    // Whether a record's time is out of place (held aside): far off from its
    // track's previous record and the file's span, or outside the recording,
    // and not going on from its track's last such record.
    bool OutOfPlace(const REC& rec, bool& farOff);
    void ReadDevice(const uint8_t* p, uint32_t n);
    void ReadTrack(const uint8_t* p, uint32_t n);
    // A repeated description of a track's id: when it describes the same
    // signal (kind, name and unit), the records after it are read in its
    // rate, gain, offset and sample format.
    void Redescribe(TRACK* track, const uint8_t* p, uint32_t n);
    // When merging: a track of the bed that stands for the file's track.
    TRACK* MergeTarget(const TRACK& t);
    void ShowProgress(uint32_t len);
    // Damage after the header is noted and the file kept; true unless nothing was read.
    bool Finish();

    DISPLAY& bed_;
    const std::string& path_;
    const bool merge_;
    // Decompressed on a thread of its own while the packets are parsed.
    GZReadAhead r_;
    uint64_t fileSize_ = 0;
    uint32_t version_ = 0;
    DeviceIdMap deviceMap_;
    std::map<uint16_t, TRACK*> trackMap_;
    std::vector<uint8_t> body_;
    int lastPercent_ = 0;
    uint64_t sinceProgress_ = 0;
    // Whether the file ended in the middle of a packet, on a body too long to
    // be one, or without the end of its gzip stream (a file cut off by a crash).
    bool incomplete_ = false;
    // The data ended inside a packet (its frame or its body).
    bool endedInPacket_ = false;
    // Packets read without a check that vouches for them (a file without
    // checks, what came before its first check, an unchecked last part).
    uint64_t uncheckedPackets_ = 0;
    bool tooManyDevices_ = false;
    // Merging: the bed's tracks by name and unit, in track-list order, so that
    // each track of the file is compared with the few of its name only (a scan
    // of the whole list for each of 65535 tracks held the merge for minutes).
    std::unordered_map<std::string, std::vector<TRACK*>> mergeCandidates_;
    bool mergeIndexed_ = false;
    // What the file brings into the bed, against the load limit; the
    // decompressed bytes too, so that a gzip bomb of packets that add nothing
    // ends at the same limit instead of being parsed for minutes.
    LoadBudget budget_;
    uint64_t packets_ = 0;
    uint64_t recordPackets_ = 0;
    // The packets of the current stretch: their bodies one after the other,
    // and each one's type, place and length.
    struct Held {
        uint8_t type;
        size_t at;
        uint32_t len;
        uint64_t end;  // where it ends in the decompressed data of the file
        // Where its frame begins, and the running CRC there.
        uint64_t start = 0;
        uint32_t crc = 0;
    };
    std::vector<uint8_t> held_;
    std::vector<Held> heldPackets_;
    // Stretches read before the file's span is chosen, and the middle time
    // of the records of each.
    struct Waiting {
        std::vector<uint8_t> bytes;
        std::vector<Held> packets;
        bool afterRestart;
        std::optional<double> middle;
    };
    std::vector<Waiting> waiting_;
    size_t waitingBytes_ = 0;
    size_t waitingMiddles_ = 0;
    bool spanChosen_ = false;
    // Decompressed bytes of the inflations before the current one.
    uint64_t inflatedBefore_ = 0;
    // Damaged places: how many, and the compressed bytes skipped at them.
    uint64_t restarts_ = 0;
    uint64_t skippedBytes_ = 0;
    // The search for restart points: candidates before searchedTo_ were
    // looked at; the furthest compressed offset a damaged read reached, and
    // the compressed bytes read from candidates that proved damaged.
    GZRestartFinder finder_;
    bool finderOpen_ = false;
    uint64_t searchedTo_ = 0;
    uint64_t furthestDamage_ = 0;
    uint64_t resumeWork_ = 0;
    // Something in the file shows damage: a damaged stretch, a checksum
    // that fails.
    bool damageShown_ = false;
    // What the records taken so far span, and where each track's last one ends.
    double spanLo_ = HUGE_VAL, spanHi_ = -HUGE_VAL;
    std::unordered_map<const TRACK*, double> lastEnd_;
    // Per track, the last record out of place: its time and end, the
    // stretch it came in, and whether it was taken (its track went on from
    // the records held aside before it).
    struct OutOfPlaceTail {
        double dt, end;
        uint64_t commit;
        bool taken;
    };
    std::unordered_map<const TRACK*, OutOfPlaceTail> outOfPlaceTail_;
    // The records held aside per track.
    struct HeldAside {
        std::unique_ptr<REC> rec;
        uint64_t commit;  // the stretch it came in
        bool farOff;      // days from its track and the file, not only outside the recording
        // The latest record taken before it in the file.
        double latestBefore;
        // Its place among the records held aside, in the file's order: the
        // index into earliestAfter_ and deviceAfter_.
        size_t order;
        // The message it came in (set when the records held aside are settled).
        size_t message = 0;
    };
    // Per record held aside, in the file's order: the earliest end of the
    // records taken after it and before the next one held aside (once
    // settled, of all taken after it). An end, not a time: a block written
    // when whole after it may start minutes before it and still reach it.
    std::vector<double> earliestAfter_;
    // Per record held aside, in the file's order: the time of the first
    // record of its device taken after it (none: NaN). A clock step moves a
    // device on to other times for good; damage moves some of its messages
    // and the device goes on where it was.
    std::vector<double> deviceAfter_;
    // Per device (nullptr: the tracks without one), the records held aside
    // since its last record taken: their places in deviceAfter_.
    std::unordered_map<const DEVICE*, std::vector<size_t>> awaitingDevice_;
    // Whether a record held aside sits where its time says in the file's
    // order: not before the records taken before it, nor after those taken
    // after it, by more than kOutsideSec (as records written as they come).
    bool InFileOrder(const HeldAside& held) const;
    struct HeldAsideTrack {
        std::vector<HeldAside> recs;
        // The stretch whose records were last compared with these: each
        // stretch takes back at most once per track (a track whose held
        // records stay far is not searched at each record).
        uint64_t looked = UINT64_MAX;
    };
    std::unordered_map<const TRACK*, HeldAsideTrack> heldAside_;
    uint64_t commits_ = 0;
    // Restart points passed between stretches read whole, and whether the
    // stretch being read follows one.
    uint64_t restartsPassed_ = 0;
    bool afterRestart_ = false;
    // Per track, the last record time read and the steps before it.
    struct TrackPace {
        double last = -HUGE_VAL;
        std::vector<double> steps;
        size_t next = 0;
    };
    std::unordered_map<const TRACK*, TrackPace> pace_;
    // A damaged place whose loss is known once records come again: the
    // tracks' ends before it, and the time of the last record before it.
    struct Loss {
        double before = -HUGE_VAL;
        std::unordered_map<const TRACK*, double> ends;
        uint64_t skipped = 0;
    };
    std::vector<Loss> openLosses_;
    // The first record of each track taken since the open losses.
    std::unordered_map<const TRACK*, double> firstAfterLoss_;
    std::vector<std::string> lossLines_;
    uint64_t lossPlaces_ = 0;
    // Once records come again after damage: a line saying what it cost.
    void CloseLosses();
    // Records refused for their time, records refused for their track's or
    // their length, tracks refused for their rate or an unknown record type,
    // and the ids of those tracks.
    uint64_t refusedTimes_ = 0;
    uint64_t refusedRecords_ = 0;
    uint64_t refusedTracks_ = 0;
    std::unordered_set<uint16_t> refusedTrackIds_;
    // Per track id whose records came without a description read (lost to
    // damage, or refused): the name a refused description gave, and the
    // records that could not be placed.
    struct Unplaced {
        std::string name;
        uint64_t records = 0;
    };
    std::map<uint16_t, Unplaced> unplaced_;
    // The tracks of unplaced_ with records, named, and how many records
    // (`records`: their number).
    std::string UnplacedText(uint64_t& records) const;
    // The seconds of each track lost at damaged places, in words.
    std::string LossText() const;
};

bool RecordingFileReader::Refuse(const std::string& reason)
{
    std::string text = "Cannot open " + path_ + ": " + reason;
    AddLog(text);
    GetUiHooks().MessageBox(&bed_, text);
    return false;
}

bool RecordingFileReader::Open()
{
    FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f)
        return Refuse(std::strerror(errno));
    unsigned char magic[2] = {};
    size_t got = std::fread(magic, 1, 2, f);
    struct stat st {};
    if (fstat(fileno(f), &st) == 0)
        fileSize_ = static_cast<uint64_t>(st.st_size);
    std::fclose(f);
    if (got != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
        AddLog("Cannot open " + path_ + ": not a medra file");
        GetUiHooks().MessageBox(&bed_, "Not a medra file");
        return false;
    }
    if (!r_.Open(path_))
        return Refuse(std::strerror(errno));
    bed_.SetStatus("Parsing", 0);
    return true;
}

bool RecordingFileReader::ReadHeader()
{
    // The header could not be read whole: the file is cut or damaged there.
    // Damage (not a cut) costs only its stretch when a restart point
    // follows: the file is read from there as a version-3 file whose
    // time-zone bias is unknown (0).
    auto goOnAfterHeader = [&] {
        version_ = kRecordingFileVersion;
        bed_.utcOffset.store(0);
        ++restarts_;
        incomplete_ = true;
        openLosses_.push_back({});
        // From the file's start: a damaged header may have been read past
        // its own restart point.
        if (!ResumeAtCandidate(0))
            return false;
        AddLog(path_ + ": the header is damaged" + (r_.Damage().empty() ? "" : " (" + r_.Damage() + ")") +
               "; the file is read from its next restart point, with a time-zone bias of 0");
        return true;
    };
    auto headerLost = [&] {
        if (!r_.Damage().empty() && !r_.EndedCut() && !r_.EndedAtTrailer() && goOnAfterHeader())
            return true;
        return Refuse(r_.Damage().empty() || r_.EndedCut()
                          ? "the file ends before its header is complete"
                          : "the file is damaged near its start (" + r_.Damage() + ")");
    };
    // The header's bytes are the first a check covers.
    const auto readField = [this](auto& v) {
        uint8_t b[sizeof v];
        if (r_.Read(b, sizeof b) != sizeof b)
            return false;
        Consume(b, sizeof b);
        v = Get<std::remove_reference_t<decltype(v)>>(b);
        return true;
    };
    char magic[4];
    if (r_.Read(magic, 4) != 4)
        return headerLost();
    Consume(magic, 4);
    if (std::memcmp(magic, "MEDR", 4) != 0) {
        // A recording whose first bytes were damaged still has its restart
        // points; another gzip file has none that starts with a packet.
        if (std::memcmp(magic, "MEDR", 4) != 0 && GZRestartCandidate(path_, 0) != UINT64_MAX && goOnAfterHeader())
            return true;
        AddLog("Cannot open " + path_ + ": not supported file format");
        GetUiHooks().MessageBox(&bed_, "Not supported file format");
        return false;
    }
    if (!readField(version_))
        return headerLost();
    if (version_ > kRecordingFileVersion) {
        // A version far beyond any newer program's is a damaged header, not
        // a newer file: the data is read from the next restart point.
        if (const uint32_t read = version_; read > kRecordingFileVersion + kNewerVersionsKnown) {
            if (goOnAfterHeader())
                return true;
            return Refuse("the file is damaged near its start (its version reads " + std::to_string(read) + ")");
        }
        GetUiHooks().MessageBox(&bed_, "Newer File Format!\nPlease upgrade MedraRecorder!");
        return false;
    }
    if (version_ < kRecordingFileVersion) {
        GetUiHooks().MessageBox(&bed_, "Very old File Format!\nPlease downgrade MedraRecorder to 1.7.3!");
        return false;
    }
    uint16_t headerLen;
    if (!readField(headerLen))
        return headerLost();
    uint32_t rest = headerLen;
    if (rest >= 2) {
        int16_t bias;
        if (!readField(bias))
            return headerLost();
        bed_.utcOffset.store(bias * 60.0);
        rest -= 2;
    } else {
        bed_.utcOffset.store(0);
    }
    for (int i = 0; i < 2 && rest >= 4; ++i) {
        uint32_t reserved;
        if (!readField(reserved))
            return headerLost();
        rest -= 4;
    }
    // The header's own restart point follows it: a length that runs into it
    // was damaged, and the data after it is read from there.
    while (rest > 0) {
        uint8_t sink[256];
        const size_t want = std::min<size_t>(rest, sizeof sink);
        const size_t got = ReadPacketBytes(sink, want);
        Consume(sink, got);
        rest -= uint32_t(got);
        if (got < want) {
            if (r_.AtRestart() && goOnAfterHeader())
                return true;
            return headerLost();
        }
    }
    return true;
}

bool RecordingFileReader::ReadPackets()
{
    for (;;) {
        switch (ReadStretch()) {
        case Stretch::Refused: return false;
        case Stretch::Stopped: return true;
        case Stretch::End:
            if (checked_ || HoldsCheck())
                SettleChecks(true, true);
            else
                Commit();
            return true;
        case Stretch::Restart:
            if (checked_ || HoldsCheck())
                SettleChecks(true, false);
            else
                Commit();
            r_.PassRestart();
            afterRestart_ = true;
            break;
        case Stretch::Damaged:
            if (!Resume()) {
                incomplete_ = true;
                return true;
            }
            break;
        }
    }
}

RecordingFileReader::Stretch RecordingFileReader::EndOfData()
{
    // A clean end, a cut (a crash, a full disk), a trailer that does not
    // match or a read that failed (memory ran out): the data before is what
    // was written. Anything else is damage.
    if (r_.Damage().empty())
        return Stretch::End;
    if (r_.EndedCut() || r_.EndedAtTrailer() || r_.EndedInFailure()) {
        incomplete_ = true;
        return Stretch::End;
    }
    return Stretch::Damaged;
}

size_t RecordingFileReader::ReadPacketBytes(uint8_t* dest, size_t n)
{
    size_t got = r_.ReadInStretch(dest, n);
    // A restart point inside a packet is damage only where the stream does
    // not read whole: another writer may flush anywhere, and a stream whose
    // checksum matches holds what was written, flush marks or not. Checks
    // that end at restart points (our writers') make one there damage
    // where the stretch after it is one of theirs (it ends with the check
    // zlib's sums of it verify): a look at that stretch, not a second
    // inflation of the whole file. Another program may have flushed right
    // after a check once and elsewhere after: its restart point within a
    // packet is read across, and the check after it says whether the
    // packets up to it are whole.
    while (got < n && r_.AtRestart() && (checked_ ? !aligned_ || OthersFlushes() : StreamReadsWhole())) {
        r_.PassRestart();
        const size_t more = r_.ReadInStretch(dest + got, n - got);
        if (more == 0 && !r_.AtRestart())
            break;
        got += more;
    }
    return got;
}

bool RecordingFileReader::StreamReadsWhole()
{
    if (!streamReadsWhole_) {
        // The whole file inflated once more from its start, its checksum and
        // length checked at the end; asked only when a packet meets a
        // restart point, which the program's own writers never place there.
        auto whole = std::make_unique<GZReader>();
        bool ended = false;
        if (whole->Open(path_))
            while (!bed_.cancel && !bed_.IsStopping() && !ended && whole->Position() <= budget_.Limit())
                ended = !whole->Skip(kWholeCheckStepBytes);
        streamReadsWhole_ = ended && whole->Damage().empty();
    }
    return *streamReadsWhole_;
}

bool RecordingFileReader::DataEndsAfterRestart()
{
    // The writer's closing flush leaves the same bytes as a restart point:
    // data that ends in a packet just before it was cut there, not damaged.
    r_.PassRestart();
    uint8_t next;
    return r_.ReadInStretch(&next, 1) == 0 && !r_.AtRestart();
}

RecordingFileReader::Stretch RecordingFileReader::ReadStretch()
{
    stretchStart_ = r_.StretchStart();
    overlongLen_ = 0;
    while (!bed_.cancel && !bed_.IsStopping()) {
        if (inflatedBefore_ + r_.Position() > budget_.Limit()) {
            Refuse("the file decompresses to more than " + ByteSizeText(budget_.Limit()) +
                   ", more than this program may keep in memory");
            return Stretch::Refused;
        }
        if (budget_.Over()) {
            Refuse(budget_.Refusal());
            return Stretch::Refused;
        }
        // A packet never crosses a restart point: the writer places them
        // between whole packets, so a packet running into one is damaged.
        // Damage met in a packet shows from the packet's start on: a
        // damaged length makes a packet of what follows, up to where zlib
        // notices.
        damageAt_ = DataPosition();
        const uint32_t crcAtFrame = runCrc_;
        uint8_t frame[kPacketFrameBytes];
        size_t framed = r_.ReadInStretch(frame, kPacketFrameBytes);
        if (framed == 0)
            return r_.AtRestart() ? Stretch::Restart : EndOfData();
        framed += ReadPacketBytes(frame + framed, kPacketFrameBytes - framed);
        Consume(frame, framed);
        if (framed < kPacketFrameBytes) {
            if (r_.AtRestart() && !DataEndsAfterRestart())
                return Stretch::Damaged;
            endedInPacket_ = true;
            return EndOfData();
        }
        const uint8_t type = frame[0];
        const uint32_t len = Get<uint32_t>(frame + 1);
        if (len > kMaxPacketBody) {
            overlongLen_ = len;
            return Stretch::Damaged;
        }
        const size_t at = held_.size();
        held_.resize(at + len);
        const size_t got = ReadPacketBytes(held_.data() + at, len);
        Consume(held_.data() + at, got);
        if (got < len) {
            held_.resize(at + got);
            if (r_.AtRestart() && !DataEndsAfterRestart())
                return Stretch::Damaged;
            endedInPacket_ = true;
            const Stretch end = EndOfData();
            // A body cut short by the end of the file is handled with what it
            // holds, except a record's: half a number would read as a
            // made-up value (0 for a numeric).
            if (end == Stretch::End && type != PKT_REC && got > 0)
                heldPackets_.push_back({type, at, uint32_t(got), DataPosition(), damageAt_, crcAtFrame});
            incomplete_ = true;
            return end;
        }
        heldPackets_.push_back({type, at, len, DataPosition(), damageAt_, crcAtFrame});
        // A file written without restart points is taken in piece by piece
        // (within what the load may take, so that its limit speaks of
        // records), but for the last kDamageReachBytes of data: damage
        // noticed after them may have reached them.
        if (held_.size() > std::min<uint64_t>(kMaxHeldBytes, budget_.Limit() / 8) + DamageReach()) {
            // A stretch longer than what may be held: the checks in it are
            // settled; what no check vouches for within that much waits no
            // longer.
            if (checked_ || HoldsCheck())
                SettleChecks(false, false);
            if (held_.size() > std::min<uint64_t>(kMaxHeldBytes, budget_.Limit() / 8) + DamageReach()) {
                if (checked_)
                    mode_ = aligned_ && StretchVouched() ? Mode::Checked : Mode::Tail;
                CommitBefore(DataPosition() - DamageReach());
            }
        }
    }
    return Stretch::Stopped;
}

void RecordingFileReader::CommitBefore(uint64_t end)
{
    size_t n = 0;
    while (n < heldPackets_.size() && heldPackets_[n].end <= end)
        ++n;
    if (n == 0)
        return;
    std::vector<Held> rest(heldPackets_.begin() + ptrdiff_t(n), heldPackets_.end());
    const size_t from = rest.empty() ? held_.size() : rest.front().at;
    std::vector<uint8_t> tail(held_.begin() + ptrdiff_t(from), held_.end());
    heldPackets_.resize(n);
    Commit();
    for (Held& h : rest)
        h.at -= from;
    held_ = std::move(tail);
    heldPackets_ = std::move(rest);
}

std::optional<double> RecordingFileReader::MiddleTime() const
{
    std::vector<double> times;
    for (const Held& h : heldPackets_)
        if (h.type == PKT_REC && h.len >= kRecordFixedBytes)
            if (const double t = Get<double>(held_.data() + h.at + 2); PlausibleRecordTime(t))
                times.push_back(t);
    if (times.empty())
        return std::nullopt;
    std::nth_element(times.begin(), times.begin() + ptrdiff_t(times.size() / 2), times.end());
    return times[times.size() / 2];
}

void RecordingFileReader::Commit()
{
    if (spanChosen_) {
        CommitHeld();
        return;
    }
    // Until the file's span is chosen, stretches wait, in their order.
    const std::optional<double> middle = MiddleTime();
    waitingBytes_ += held_.size();
    waiting_.push_back({std::move(held_), std::move(heldPackets_), afterRestart_, middle});
    held_.clear();
    heldPackets_.clear();
    afterRestart_ = false;
    if (middle)
        ++waitingMiddles_;
    if (waitingMiddles_ >= kSpanStretches || waitingBytes_ > kMaxHeldBytes)
        ChooseSpan();
    else if (middle)
        for (size_t i = 0; i + 1 < waiting_.size() && !spanChosen_; ++i)
            if (waiting_[i].middle && std::fabs(*waiting_[i].middle - *middle) <= kMaxTimeJumpSec)
                ChooseSpan();
}

void RecordingFileReader::ChooseSpan()
{
    if (spanChosen_)
        return;
    spanChosen_ = true;
    // The file's span starts at the middle time of its first stretch with
    // records that a later one agrees with (the first one otherwise), so
    // that neither one damaged time nor one stretch whose times damage moved
    // as one can set it.
    std::optional<double> first;
    for (size_t i = 0; i < waiting_.size() && !first; ++i)
        for (size_t j = i + 1; j < waiting_.size() && !first; ++j)
            if (waiting_[i].middle && waiting_[j].middle &&
                std::fabs(*waiting_[i].middle - *waiting_[j].middle) <= kMaxTimeJumpSec)
                first = waiting_[i].middle;
    for (size_t i = 0; i < waiting_.size() && !first; ++i)
        first = waiting_[i].middle;
    if (first)
        spanLo_ = spanHi_ = *first;
    std::vector<Waiting> waiting = std::move(waiting_);
    waiting_.clear();
    std::vector<uint8_t> bytes = std::move(held_);
    std::vector<Held> packets = std::move(heldPackets_);
    const bool after = afterRestart_;
    for (Waiting& w : waiting) {
        held_ = std::move(w.bytes);
        heldPackets_ = std::move(w.packets);
        afterRestart_ = w.afterRestart;
        CommitHeld();
    }
    held_ = std::move(bytes);
    heldPackets_ = std::move(packets);
    afterRestart_ = after;
}

void RecordingFileReader::CommitHeld()
{
    // Without a span chosen from the stretches that waited (none held a
    // record), the first stretch with records sets it.
    if (spanLo_ > spanHi_)
        if (const std::optional<double> middle = MiddleTime())
            spanLo_ = spanHi_ = *middle;
    // A restart point counts once a stretch with packets follows it (the
    // closing flush of a file of one stream leaves one before its end).
    if (afterRestart_ && !heldPackets_.empty())
        ++restartsPassed_;
    afterRestart_ = false;
    ReadHeldRange(0, heldPackets_.size(), mode_);
    held_.clear();
    heldPackets_.clear();
}

void RecordingFileReader::CloseLosses()
{
    // Per track, the time from its last record before the damage to its
    // first after it: the seconds of it that are lost (a number or a text
    // track also counts its usual spacing).
    std::map<const TRACK*, double> lost;
    uint64_t skipped = 0;
    for (const Loss& loss : openLosses_) {
        skipped += loss.skipped;
        for (const auto& [track, end] : loss.ends) {
            auto after = firstAfterLoss_.find(track);
            if (after == firstAfterLoss_.end())
                continue;
            double& l = lost[track];
            l = std::max(l, after->second - end);
        }
        // A track whose first records were lost, back in the first stretch
        // after the damage: from where the records read before it ended.
        if (std::isfinite(loss.before))
            for (const auto& [track, first] : firstAfterLoss_)
                if (!loss.ends.count(track)) {
                    double& l = lost[track];
                    l = std::max(l, first - loss.before);
                }
    }
    for (const auto& [track, seconds] : lost)
        lostSeconds_[track] += std::max(0.0, seconds);
    lossPlaces_ += openLosses_.size();
    openLosses_.clear();
    firstAfterLoss_.clear();
    if (lossLines_.size() >= kMaxDamageLines)
        return;
    const std::string text = LostTracksText(lost);
    lossLines_.push_back(path_ + ": damaged data skipped (" + std::to_string(skipped) + " compressed bytes); lost: " +
                         (text.empty() ? std::string("records of tracks described only there") : text));
}

namespace {
bool KnownPacketType(uint8_t type)
{
    return type == PKT_TRKINFO || type == PKT_REC || type == PKT_CMD || type == PKT_DEVINFO;
}

// Bytes of a packet looked at after a restart candidate.
constexpr size_t kPacketLookBytes = 64;

// Whether the data inflated from a restart candidate starts as a packet our
// writers put after a restart point does: a true restart point lies between
// two packets, and what follows it is a description, a record or a command
// whose first fields agree with its length. Only its first bytes are
// inflated, so that a file made of candidates is looked through quickly.
bool StartsWithPacket(GZRestartFinder& finder, uint64_t at)
{
    uint8_t b[kPacketFrameBytes + kPacketLookBytes];
    const size_t got = finder.Peek(at, b, kPacketFrameBytes);
    if (got != kPacketFrameBytes || !KnownPacketType(b[0]))
        return false;
    const uint32_t len = Get<uint32_t>(b + 1);
    if (len > kMaxPacketBody)
        return false;
    const size_t look = std::min<size_t>(len, kPacketLookBytes);
    if (finder.Peek(at, b, kPacketFrameBytes + look) != kPacketFrameBytes + look)
        return false;
    const uint8_t* p = b + kPacketFrameBytes;
    switch (b[0]) {
    case PKT_REC: return len >= kRecordFixedBytes && Get<uint16_t>(p) == kRecordHeaderBytes;
    case PKT_TRKINFO: {
        if (len < kTrackInfoFixedBytes)
            return false;
        const uint32_t name = Get<uint32_t>(p + 4);
        if (name > len - kTrackInfoFixedBytes)
            return false;
        // The unit's length, when it lies within the bytes looked at.
        return 12 + size_t(name) > look || Get<uint32_t>(p + 8 + name) == len - kTrackInfoFixedBytes - name;
    }
    case PKT_DEVINFO: return len >= kDeviceInfoFixedBytes && Get<uint32_t>(p + 4) <= len - kDeviceInfoFixedBytes;
    default:  // PKT_CMD
        return (p[0] == PKT_CMD_RESET_EVENTS && len == 1) ||
               (p[0] == PKT_CMD_ORDER && len >= kTrackOrderFixedBytes &&
                len == kTrackOrderFixedBytes + 2 * size_t(Get<uint16_t>(p + 1)));
    }
}
}  // namespace

bool RecordingFileReader::HoldsCheck() const
{
    StretchCheck check;
    for (const Held& h : heldPackets_)
        if (ParseStretchCheck(h.type, held_.data() + h.at, h.len, check))
            return true;
    return false;
}

void RecordingFileReader::StartSpanHere()
{
    spanPos_ = runFrom_ = DataPosition();
    spanCrc_ = runCrc_ = 0;
}

void RecordingFileReader::SettleChecks(bool stretchEnded, bool atEnd)
{
    if (!checked_) {
        // The first check met: what waited for the file's span is read by
        // the rules for files without checks (it came before any check).
        checked_ = true;
        std::vector<uint8_t> bytes = std::move(held_);
        std::vector<Held> packets = std::move(heldPackets_);
        held_.clear();
        heldPackets_.clear();
        ChooseSpan();
        held_ = std::move(bytes);
        heldPackets_ = std::move(packets);
    }
    size_t first = 0;  // the first held packet the next check covers
    for (size_t i = 0; i < heldPackets_.size(); ++i) {
        const Held& check = heldPackets_[i];
        const uint8_t* body = held_.data() + check.at;
        StretchCheck vouch;
        if (!ParseStretchCheck(check.type, body, check.len, vouch))
            continue;
        const uint32_t crc = vouch.crc;
        const uint64_t count = vouch.count;
        // The check's own packet: its frame and body.
        uint8_t frame[kPacketFrameBytes];
        frame[0] = check.type;
        PutAt<uint32_t>(frame + 1, check.len);
        const uint32_t own = crc32(crc32(0, frame, sizeof frame), body, check.len);
        const uint64_t ownBytes = sizeof frame + uint64_t(check.len);
        // Where what it vouches for begins: nothing of what came before.
        std::optional<uint64_t> from;
        // A check that ends the stretch zlib inflated: zlib's count and CRC
        // of the stretch are those of what it vouches for and itself.
        const GZStretchSum& sum = r_.StretchSum();
        if (stretchEnded && i + 1 == heldPackets_.size() && check.end == DataPosition() &&
            sum.bytes == count + ownBytes && crc32_combine(crc, own, z_off_t(ownBytes)) == sum.crc) {
            from = check.end - sum.bytes;
            if (!aligned_) {
                // Our writers' layout: zlib's sums verify the checks from
                // here on, and the reader's own CRC is no longer kept.
                aligned_ = true;
                running_ = false;
            }
        } else if (running_ && runFrom_ <= spanPos_ && check.start - spanPos_ == count &&
                   crc32_combine(spanCrc_, check.crc, z_off_t(count)) == crc) {
            // The reader's own CRC of the bytes since the check before.
            from = spanPos_;
        } else {
            // Neither: another program's flushes lie elsewhere than ours
            // (once or all along). The packets held before the check,
            // frames rebuilt, are the bytes it vouches for where they run
            // on without a gap to it.
            from = HeldMatch(first, i, crc, count);
        }
        // The packets from `first` that begin where the vouched bytes do
        // are taken in, those before dropped; nothing vouched: all dropped.
        size_t vouched = i + 1;
        if (from)
            for (vouched = first; vouched < i && heldPackets_[vouched].start < *from; ++vouched) {}
        if (vouched > first)
            DropHeldRange(first, vouched);
        if (from) {
            ReadHeldRange(vouched, i + 1, Mode::Checked);
            const double t0 = vouch.first, t1 = vouch.last;
            if (t0 != 0 && t0 <= t1 && PlausibleRecordTime(t0) && PlausibleRecordTime(t1)) {
                checkedLo_ = std::min(checkedLo_, t0);
                checkedHi_ = std::max(checkedHi_, t1);
            }
        }
        // The next check covers what follows this one.
        spanPos_ = check.end;
        spanCrc_ = running_ ? crc32(crc32(check.crc, frame, sizeof frame), body, check.len) : 0;
        first = i + 1;
    }
    const size_t n = heldPackets_.size();
    if (first < n) {
        if (atEnd && r_.EndedAtTrailer()) {
            // The stream ended whole, as a closed file does, but its
            // checksum fails: the writer's last check, which ends every file
            // it closes, was lost to the damage with what it vouched for
            // (a damaged length in a copy compressed as one stream frames
            // everything after it wrong).
            DropHeldRange(first, n);
        } else if (atEnd) {
            // The file's last part, without a check of its own.
            ReadHeldRange(first, n, Mode::Tail);
        } else {
            // Covered by the next check, which drops it where it vouches
            // only for what follows (our writers' next stretch after a
            // damaged check), or the file's last part: held on.
            std::vector<Held> rest(heldPackets_.begin() + ptrdiff_t(first), heldPackets_.end());
            const size_t base = rest.front().at;
            std::vector<uint8_t> bytes(held_.begin() + ptrdiff_t(base), held_.end());
            for (Held& h : rest)
                h.at -= base;
            held_ = std::move(bytes);
            heldPackets_ = std::move(rest);
            return;
        }
    }
    held_.clear();
    heldPackets_.clear();
}

bool RecordingFileReader::StretchVouched()
{
    if (vouched_ && vouched_->first == stretchStart_)
        return vouched_->second;
    // (Our writers' layout is known at a restart point: the stretch
    // begins at one.)
    const bool ok = stretchStart_ != 0 && StretchVouchedAt(stretchStart_);
    vouched_ = {stretchStart_, ok};
    return ok;
}

bool RecordingFileReader::StretchVouchedAt(uint64_t start)
{
    // The stretch inflated once more from its restart point to the next
    // one, packet by packet; its last packet must be the check that zlib's
    // sums verify.
    bool ok = false;
    auto ahead = std::make_unique<GZReader>();
    if (ahead->OpenAt(path_, start)) {
        uint8_t frame[kPacketFrameBytes];
        std::vector<uint8_t> body;
        bool whole = false;
        size_t framed = 0;
        while (!bed_.cancel && !bed_.IsStopping() && ahead->Position() <= budget_.Limit()) {
            const size_t got = ahead->ReadInStretch(frame, sizeof frame);
            if (got == 0) {
                whole = true;
                break;
            }
            const uint32_t len = got == sizeof frame ? Get<uint32_t>(frame + 1) : 0;
            if (got != sizeof frame || len > kMaxPacketBody)
                break;
            body.resize(len);
            if (ahead->ReadInStretch(body.data(), len) != len)
                break;
            ++framed;
        }
        StretchCheck check;
        if (whole && framed != 0 && (ahead->AtRestart() || ahead->Damage().empty()) &&
            ParseStretchCheck(frame[0], body.data(), uint32_t(body.size()), check)) {
            const uint64_t own = sizeof frame + body.size();
            const uint32_t ownCrc = crc32_z(crc32(0, frame, sizeof frame), body.data(), body.size());
            const GZStretchSum& sum = ahead->StretchSum();
            ok = sum.bytes == check.count + own && crc32_combine(check.crc, ownCrc, z_off_t(own)) == sum.crc;
        }
    }
    return ok;
}

std::optional<uint64_t> RecordingFileReader::HeldMatch(size_t first, size_t check, uint32_t crc, uint64_t count) const
{
    const uint64_t end = heldPackets_[check].start;
    if (count > end)
        return std::nullopt;
    // Packets held before where it begins (of a stretch whose check was
    // lost) are not among them.
    const uint64_t begin = end - count;
    size_t k = first;
    while (k < check && heldPackets_[k].start < begin)
        ++k;
    uint32_t sum = 0;
    for (size_t j = k; j < check; ++j) {
        const Held& h = heldPackets_[j];
        uint8_t frame[kPacketFrameBytes];
        frame[0] = h.type;
        PutAt<uint32_t>(frame + 1, h.len);
        sum = crc32(sum, frame, sizeof frame);
        sum = crc32_z(sum, held_.data() + h.at, h.len);
    }
    if (sum != crc)
        return std::nullopt;
    return begin;
}

void RecordingFileReader::ReadHeldRange(size_t from, size_t to, Mode mode)
{
    mode_ = mode;
    ++commits_;
    for (size_t i = from; i < to && !bed_.cancel && !bed_.IsStopping(); ++i) {
        const Held& h = heldPackets_[i];
        ReadPacket(h.type, held_.data() + h.at, h.len);
        ++packets_;
        uncheckedPackets_ += mode != Mode::Checked;
        ShowProgress(h.len);
    }
    if (!firstAfterLoss_.empty())
        CloseLosses();
    mode_ = Mode::Judged;
}

void RecordingFileReader::DropHeldRange(size_t from, size_t to)
{
    // The header lay in the file's first stretch: its time-zone bias may be
    // what damage made of it.
    if (from == 0 && from < to && spanPos_ == 0 && inflatedBefore_ == 0) {
        bed_.utcOffset.store(0);
        AddLog(path_ + ": the file's first stretch, which holds its header, does not match its check: its time-zone "
                       "bias is taken as 0");
        biasLost_ = true;
    }
    ++droppedStretches_;
    damageShown_ = true;
    incomplete_ = true;
    ++restarts_;
    // Before any record, the loss runs from the earliest time the checks
    // stated (a recording's start).
    const double before = spanHi_ > -HUGE_VAL ? spanHi_ : checkedLo_ < HUGE_VAL ? checkedLo_ : spanHi_;
    if (openLosses_.empty() || !openLosses_.back().ends.empty() || openLosses_.back().before != before)
        openLosses_.push_back({before, lastEnd_, 0});
}

bool RecordingFileReader::Resume()
{
    incomplete_ = true;
    if (bed_.cancel || bed_.IsStopping())
        return false;
    // What a check held before the damage vouches for is whole: zlib may
    // meet damage only after a stretch inflated whole (a damaged flush mark
    // after it), and that stretch is read.
    if (checked_ || HoldsCheck())
        SettleChecks(false, false);
    // The work spent on stretches read from a candidate that proved damaged.
    const uint64_t reached = r_.CompressedOffset();
    furthestDamage_ = std::max(furthestDamage_, reached);
    if (stretchStart_ != 0 && reached > stretchStart_)
        resumeWork_ += reached - stretchStart_;
    // Reading goes on at the first restart point after the damaged
    // stretch's start, found in the compressed bytes. zlib's own view is not
    // trusted for it: damage (a deleted flush mark, a flipped bit) can leave
    // zlib inflating garbage across several restart points without meeting
    // their block boundaries. A file that is really cut has no restart point
    // after the stretch's start. Once the work of such reads passes its
    // bound, the search starts after the furthest damage met instead, so
    // that opening stays linear in the file's size.
    const uint64_t workBound = std::max(kMinResumeWork, kResumeWorkPerFileByte * fileSize_);
    const uint64_t from = resumeWork_ > workBound ? std::max(stretchStart_, furthestDamage_) : stretchStart_;
    const std::optional<uint64_t> next = FindRestart(from);
    if (!next) {
        // A packet too long to read in a stream whose checksum matches was
        // written so: reading stops there, and everything before it is whole.
        if (overlongLen_ != 0 && !checked_ && RestReadsWhole()) {
            Commit();
            AddLog(path_ + ": a packet of " + std::to_string(overlongLen_) + " bytes, more than the " +
                   std::to_string(kMaxPacketBody) + " a packet may hold, ends the reading; what was before it is read");
            return false;
        }
        // No restart point after the damage: the packets decoded before it
        // are kept, but for those the damage may have reached.
        if (checked_)
            mode_ = Mode::Tail;
        KeepBeforeDamage();
        return false;
    }
    // A packet too long to read whose body the stretch holds whole, with
    // nothing damaged up to its end, was written so (by another program):
    // the packets before it are whole and read. A length made by damage
    // finds no megabyte of sound data after it in a stretch of a second.
    if (overlongLen_ != 0 && !checked_ && BodyInStretch(overlongLen_)) {
        Commit();
        AddLog(path_ + ": a packet of " + std::to_string(overlongLen_) + " bytes, more than the " +
               std::to_string(kMaxPacketBody) +
               " a packet may hold, ends its stretch; what was before it is read, and the file from its next "
               "restart point on");
    }
    // What the damaged stretch held is dropped: none of it is taken in.
    held_.clear();
    heldPackets_.clear();
    // A loss is measured from the records before it: those that wait are
    // handled first.
    ChooseSpan();
    ++restarts_;
    if (openLosses_.empty() || !openLosses_.back().ends.empty() || openLosses_.back().before != spanHi_)
        openLosses_.push_back({spanHi_, lastEnd_, 0});
    return OpenRestart(from, *next);
}

bool RecordingFileReader::RestReadsWhole()
{
    uint8_t sink[16384];
    while (!bed_.cancel && !bed_.IsStopping()) {
        if (r_.ReadInStretch(sink, sizeof sink) != 0)
            continue;
        if (!r_.AtRestart())
            return r_.Damage().empty();
        r_.PassRestart();
    }
    return false;
}

bool RecordingFileReader::BodyInStretch(uint32_t len)
{
    uint8_t sink[16384];
    while (len > 0 && !bed_.cancel && !bed_.IsStopping()) {
        const size_t want = std::min<size_t>(len, sizeof sink);
        if (r_.ReadInStretch(sink, want) != want)
            return false;
        len -= uint32_t(want);
    }
    return len == 0 && r_.Damage().empty();
}

void RecordingFileReader::KeepBeforeDamage()
{
    // Every held packet that ends before the damage's reach (in the
    // decompressed data, packet frames included) is whole and was decoded
    // before anything noticed the damage.
    const uint64_t noticed = std::min(damageAt_, DataPosition());
    const uint64_t cutoff = noticed > DamageReach() ? noticed - DamageReach() : 0;
    size_t kept = 0;
    while (kept < heldPackets_.size() && heldPackets_[kept].end <= cutoff)
        ++kept;
    const size_t dropped = heldPackets_.size() - kept;
    heldPackets_.resize(kept);
    Commit();
    damageShown_ = true;
    AddLog(path_ + ": the file's checksum fails: it is damaged after " + std::to_string(noticed) +
           " bytes of data with no restart point after the damage; what was before is read but for the last " +
           std::to_string(dropped) + (dropped == 1 ? " packet" : " packets") + " (" +
           std::to_string(DamageReach() >> 10) + " KiB) before the damage, which it may have reached");
}

bool RecordingFileReader::ResumeAtCandidate(uint64_t from)
{
    const std::optional<uint64_t> next = FindRestart(from);
    return next && OpenRestart(from, *next);
}

std::optional<uint64_t> RecordingFileReader::FindRestart(uint64_t from)
{
    // The damage lies after `from`, and the next restart point too. Each
    // candidate is looked at once: the finder goes on where it stopped.
    if (!finderOpen_) {
        if (!finder_.Open(path_))
            return std::nullopt;
        finderOpen_ = true;
    }
    for (uint64_t at = std::max(from, searchedTo_);;) {
        at = finder_.Next(at);
        if (at == UINT64_MAX)
            return std::nullopt;
        searchedTo_ = at;
        if (StartsWithPacket(finder_, at))
            return at;
    }
}

bool RecordingFileReader::OpenRestart(uint64_t from, uint64_t at)
{
    inflatedBefore_ += r_.Position();
    if (!r_.OpenAt(path_, at))
        return false;
    StartSpanHere();
    skippedBytes_ += at - from;
    if (!openLosses_.empty())
        openLosses_.back().skipped += at - from;
    return true;
}

void RecordingFileReader::ReadPacket(uint8_t type, const uint8_t* p, uint32_t n)
{
    switch (type) {
    case PKT_DEVINFO: ReadDevice(p, n); break;
    case PKT_TRKINFO: ReadTrack(p, n); break;
    case PKT_CMD:
        // Events held aside are cleared with the event track.
        if (n != 0 && p[0] == PKT_CMD_RESET_EVENTS)
            heldAside_.erase(bed_.eventTrack_.load());
        bed_.ReadCommand(p, n, trackMap_);
        break;
    case PKT_REC: ReadRecord(p, n); break;
    default: break;
    }
}

bool RecordingFileReader::OutOfPlace(const REC& rec, bool& farOff)
{
    const TRACK* track = rec.track;
    const double time = rec.dt;
    // From its track's previous record, and from what the records taken
    // span (0 within it, and before the first stretch set it).
    const auto last = lastEnd_.find(track);
    const double fromTrack = last == lastEnd_.end() ? HUGE_VAL : std::fabs(time - last->second);
    const double fromSpan = spanLo_ > spanHi_ ? 0.0 : std::max({spanLo_ - time, time - spanHi_, 0.0});
    farOff = fromTrack > kMaxTimeJumpSec && fromSpan > kMaxTimeJumpSec;
    if (!farOff) {
        // Near what the records span: in line; and the records of a track
        // without a known pace or slower than that (a new one, numbers
        // minutes or hours apart), wherever they lie.
        const std::optional<double> reach = PaceReach(track);
        if (fromSpan <= kOutsideSec || !reach || *reach > kOutsideSec)
            return false;
    }
    // A device whose clock was set while recording moves its tracks on at
    // their own rate: a record that goes on from its track's last record
    // out of place is taken, once a later stretch confirms the records held
    // aside (damage that zlib does not notice moves the records of a
    // stretch alike, and those of many in a file whose flushes keep the
    // dictionary: a run of one time there, or a time off the track's pace,
    // is damage). The records held aside that it goes on from are then
    // taken with it (TakeBackRun).
    OutOfPlaceTail next{time, rec.GetEndTime(), commits_, false};
    auto [tail, first] = outOfPlaceTail_.try_emplace(track, next);
    if (!first) {
        const OutOfPlaceTail& prev = tail->second;
        next.taken = (prev.taken || prev.commit != commits_) && GoesOn(track, prev.dt, prev.end, rec);
        tail->second = next;
    }
    return !next.taken;
}

void RecordingFileReader::ReadRecord(const uint8_t* p, uint32_t n)
{
    ++recordPackets_;
    if (n >= kRecordFixedBytes) {
        const uint16_t id = Get<uint16_t>(p + 2 + sizeof(double));
        if (refusedTrackIds_.count(id)) {
            ++refusedRecords_;
            ++unplaced_[id].records;
            return;
        }
        if (!trackMap_.count(id)) {
            ++unplaced_[id].records;
            return;
        }
    }
    std::unique_ptr<REC> rec(ReadRec(&bed_, p, n, trackMap_, version_));
    if (!rec)
        return;
    // A wave whose own count disagrees with its packet's length is damaged
    // (a short numeric reads as 0, as it always has).
    const size_t valueBytes = n - 2 - Get<uint16_t>(p);
    if (rec->GetType() == REC_WAV && valueBytes != 4 + rec->GetCount() * GetFormatSize(rec->track->recfmt)) {
        ++refusedRecords_;
        return;
    }
    if (!PlausibleRecordTime(rec->dt) || !PlausibleRecordTime(rec->GetEndTime())) {
        ++refusedTimes_;
        return;
    }
    if (mode_ == Mode::Checked) {
        // Vouched for by its stretch's check: as it stands.
        if (rec->dt != 0) {
            checkedLo_ = std::min(checkedLo_, rec->dt);
            checkedHi_ = std::max(checkedHi_, rec->dt);
        }
        Take(std::move(rec), false);
        return;
    }
    if (mode_ == Mode::Tail) {
        // Far outside what the checked stretches show, a record of the
        // unchecked last stretch was moved by damage; with nothing checked
        // to go by, it is read as it stands.
        // Held until the end: a file that ends whole (its stream's checksum
        // matching, nothing damaged) was not cut, whatever its checks, and
        // such a record is taken there.
        if (checkedLo_ <= checkedHi_ && !(rec->dt >= checkedLo_ - kOutsideSec && rec->dt <= checkedHi_ + kOutsideSec)) {
            budget_.Take(RecordBytes(*rec));
            tailAside_.push_back(std::move(rec));
            return;
        }
        Take(std::move(rec), false);
        return;
    }
    // A time only unlikely is held aside: taken when the file shows no
    // damage, or when the track goes on from it.
    bool farOff = false;
    if (OutOfPlace(*rec, farOff)) {
        budget_.Take(RecordBytes(*rec));
        TRACK* track = rec->track;
        earliestAfter_.push_back(HUGE_VAL);
        deviceAfter_.push_back(NAN);
        awaitingDevice_[track->device].push_back(deviceAfter_.size() - 1);
        heldAside_[track].recs.push_back({std::move(rec), commits_, farOff, spanHi_, earliestAfter_.size() - 1});
        return;
    }
    if (!heldAside_.empty())
        TakeBackRun(*rec);
    Take(std::move(rec), false);
}

void RecordingFileReader::Take(std::unique_ptr<REC> rec, bool counted)
{
    TRACK* track = rec->track;
    const double time = rec->dt, end = rec->GetEndTime();
    // The first records after a damaged place tell what it cost.
    if (!openLosses_.empty())
        firstAfterLoss_.try_emplace(track, time);
    spanLo_ = std::min(spanLo_, time);
    spanHi_ = std::max(spanHi_, time);
    auto [it, first] = lastEnd_.try_emplace(track, end);
    if (!first)
        it->second = std::max(it->second, end);
    if (!counted) {
        budget_.Take(RecordBytes(*rec));
        if (!earliestAfter_.empty())
            earliestAfter_.back() = std::min(earliestAfter_.back(), end);
        if (auto awaiting = awaitingDevice_.empty() ? awaitingDevice_.end() : awaitingDevice_.find(track->device);
            awaiting != awaitingDevice_.end()) {
            for (size_t order : awaiting->second)
                deviceAfter_[order] = time;
            awaitingDevice_.erase(awaiting);
        }
    }
    NotePace(track, time);
    bed_.AddRec(nullptr, track, rec.release(), false);
}

namespace {
// Whether a record at `next` continues one at (prevDt, prevEnd) on a track
// as a recording does: a wave block starts where the one before ended (a
// clock scaled by damage leaves gaps or overlaps of a block's length), a
// number or text comes later by at most kMaxRunStepSec. One time repeated
// continues nothing.
bool Continues(double prevDt, double prevEnd, bool wave, double next)
{
    if (!(next > prevDt))
        return false;
    if (wave)
        return std::fabs(next - prevEnd) <= kRunSlackOfBlock * (prevEnd - prevDt) + kRunSlackSec;
    return next - prevDt <= kMaxRunStepSec;
}
bool Continues(const REC& prev, const REC& next)
{
    return Continues(prev.dt, prev.GetEndTime(), prev.GetType() == REC_WAV, next.dt);
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

bool RecordingFileReader::KeepsPace(const TRACK* track, std::vector<double> steps) const
{
    auto pace = pace_.find(track);
    if (steps.empty() || pace == pace_.end() || pace->second.steps.size() < kMinRunRecords)
        return true;
    const auto [shortest, longest] = std::minmax_element(pace->second.steps.begin(), pace->second.steps.end());
    const double step = Median(std::move(steps));
    return step >= *shortest / kPaceRatio && step <= *longest * kPaceRatio;
}

std::optional<double> RecordingFileReader::PaceReach(const TRACK* track) const
{
    auto pace = pace_.find(track);
    if (pace == pace_.end() || pace->second.steps.size() < kMinRunRecords)
        return std::nullopt;
    return *std::max_element(pace->second.steps.begin(), pace->second.steps.end()) * kPaceRatio;
}

bool RecordingFileReader::GoesOn(const TRACK* track, double prevDt, double prevEnd, const REC& next) const
{
    const bool wave = next.GetType() == REC_WAV;
    // A wave's pace is its rate: its blocks follow one another.
    return Continues(prevDt, prevEnd, wave, next.dt) && (wave || KeepsPace(track, {next.dt - prevDt}));
}

void RecordingFileReader::TakeBackRun(const REC& rec)
{
    const TRACK* track = rec.track;
    auto held = heldAside_.find(track);
    if (held == heldAside_.end() || held->second.looked == commits_)
        return;
    held->second.looked = commits_;
    // Only records of earlier stretches: damage may move a whole stretch.
    auto& recs = held->second.recs;
    const HeldAside& last = recs.back();
    if (last.commit == commits_ || !GoesOn(track, last.rec->dt, last.rec->GetEndTime(), rec))
        return;
    size_t from = recs.size() - 1;
    while (from > 0 && Continues(*recs[from - 1].rec, *recs[from].rec))
        --from;
    for (size_t i = from; i < recs.size(); ++i)
        Take(std::move(recs[i].rec), true);
    recs.resize(from);
    if (recs.empty())
        heldAside_.erase(held);
}

bool RecordingFileReader::ShowsDamage() const
{
    // A checksum that fails anywhere says some byte may be wrong, also at
    // the trailer after whole packets (zlib inflates a changed literal or
    // match without noticing). A cut (a crash, a full disk) or a read that
    // failed for memory says nothing about the bytes before it.
    return damageShown_ || restarts_ != 0 || (!r_.Damage().empty() && !r_.EndedCut() && !r_.EndedInFailure());
}

void RecordingFileReader::NotePace(const TRACK* track, double time)
{
    TrackPace& pace = pace_[track];
    if (pace.last > -HUGE_VAL && time > pace.last && time - pace.last <= kMaxRunStepSec) {
        if (pace.steps.size() < kPaceSteps)
            pace.steps.push_back(time - pace.last);
        else
            pace.steps[pace.next++ % kPaceSteps] = time - pace.last;
    }
    pace.last = time;
}

bool RecordingFileReader::InFileOrder(const HeldAside& held) const
{
    const double time = held.rec->dt;
    return held.latestBefore <= time + kOutsideSec && earliestAfter_[held.order] >= time - kOutsideSec;
}

std::vector<bool> RecordingFileReader::JudgeMessages(const std::vector<HeldAside*>& held)
{
    // The messages: a device's records held aside one after the other
    // within kMessageSpanSec of the first. Per message: its device, first
    // time, latest end, the reach of its tracks' pace, its tracks, the
    // stretches it came in and its last place in the file's order; whether
    // it lies far off, and whether every record of it sits in the file's
    // order.
    struct Message {
        const DEVICE* device;
        double first, lo, hi, reach = 0;
        size_t group;  // the messages that go on from one another share one
        // Its first tracks, up to kManyTracks of them: all that is asked.
        std::vector<const TRACK*> tracks;
        uint64_t firstCommit, lastCommit;
        size_t lastOrder;
        bool farOff = false, inOrder = true;
    };
    std::vector<Message> messages;
    // Per device, its last kRecentMessages messages: a value written after
    // another message's (a driver's own order) still joins its own.
    std::unordered_map<const DEVICE*, std::vector<size_t>> recent;
    for (HeldAside* h : held) {
        const TRACK* track = h->rec->track;
        std::vector<size_t>& mine = recent[track->device];
        auto at = std::find_if(mine.rbegin(), mine.rend(),
                               [&](size_t m) { return std::fabs(h->rec->dt - messages[m].first) <= kMessageSpanSec; });
        if (at != mine.rend()) {
            h->message = *at;
        } else {
            if (mine.size() == kRecentMessages)
                mine.erase(mine.begin());
            mine.push_back(messages.size());
            h->message = messages.size();
            messages.push_back({track->device,
                                h->rec->dt,
                                h->rec->dt,
                                h->rec->GetEndTime(),
                                0,
                                messages.size(),
                                {},
                                h->commit,
                                h->commit,
                                h->order});
        }
        Message& m = messages[h->message];
        m.lo = std::min(m.lo, h->rec->dt);
        m.hi = std::max(m.hi, h->rec->GetEndTime());
        m.reach = std::max(m.reach, PaceReach(track).value_or(0));
        if (m.tracks.size() < kManyTracks && std::find(m.tracks.begin(), m.tracks.end(), track) == m.tracks.end())
            m.tracks.push_back(track);
        m.firstCommit = std::min(m.firstCommit, h->commit);
        m.lastCommit = std::max(m.lastCommit, h->commit);
        m.lastOrder = h->order;
        m.farOff |= h->farOff;
        m.inOrder &= InFileOrder(*h);
    }
    const auto groupOf = [&](size_t m) {
        while (messages[m].group != m)
            m = messages[m].group = messages[messages[m].group].group;
        return m;
    };
    // A message goes on from another where a track of both continues its
    // record there at its pace.
    for (auto& [track, recs] : heldAside_)
        for (size_t i = 1; i < recs.recs.size(); ++i) {
            const HeldAside &prev = recs.recs[i - 1], &next = recs.recs[i];
            if (prev.message != next.message && GoesOn(track, prev.rec->dt, prev.rec->GetEndTime(), *next.rec))
                messages[groupOf(next.message)].group = groupOf(prev.message);
        }
    // A group of messages comes back where its device goes on from them (in
    // a file with restart points, across one: damage changes the bytes of
    // one stretch only) and does not go back to other times after them
    // (the device's next record taken lies at their times, or none comes).
    struct Group {
        size_t messages = 0;
        uint64_t firstCommit = UINT64_MAX, lastCommit = 0;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        size_t lastOrder = 0;
    };
    std::unordered_map<size_t, Group> groups;
    for (const Message& m : messages) {
        Group& g = groups[groupOf(m.group)];
        ++g.messages;
        g.firstCommit = std::min(g.firstCommit, m.firstCommit);
        g.lastCommit = std::max(g.lastCommit, m.lastCommit);
        g.lo = std::min(g.lo, m.lo);
        g.hi = std::max(g.hi, m.hi);
        g.lastOrder = std::max(g.lastOrder, m.lastOrder);
    }
    const bool restartPoints = restartsPassed_ != 0 || restarts_ != 0;
    std::vector<bool> keep(messages.size(), false);
    for (size_t m = 0; m < messages.size(); ++m) {
        const Group& g = groups[groupOf(m)];
        if (g.messages < 2 || (restartPoints && g.firstCommit == g.lastCommit))
            continue;
        const double after = deviceAfter_[g.lastOrder];
        keep[m] = std::isnan(after) || (after >= g.lo - kOutsideSec && after <= g.hi + kOutsideSec);
    }
    // The others come back where they lie among their device's records
    // (taken, or of the groups above), within their tracks' pace: a
    // message whose device's other tracks were continued at their pace, in
    // a later stretch, before the end. Per device, the reaches of those
    // messages merged where they overlap, and whether a record of the
    // device lies in each.
    struct Reach {
        double lo, hi;
        bool hit = false;
    };
    std::unordered_map<const DEVICE*, std::vector<Reach>> reaches;
    for (size_t m = 0; m < messages.size(); ++m)
        if (!keep[m])
            reaches[messages[m].device].push_back(
                {messages[m].lo - messages[m].reach, messages[m].hi + messages[m].reach});
    for (auto& [device, list] : reaches) {
        std::sort(list.begin(), list.end(), [](const Reach& a, const Reach& b) { return a.lo < b.lo; });
        size_t merged = 0;
        for (const Reach& r : list) {
            if (merged != 0 && r.lo <= list[merged - 1].hi)
                list[merged - 1].hi = std::max(list[merged - 1].hi, r.hi);
            else
                list[merged++] = r;
        }
        list.resize(merged);
    }
    const auto hitBy = [&](const DEVICE* device, double lo, double hi) {
        auto list = reaches.find(device);
        if (list == reaches.end())
            return;
        // The first reach that ends at or after `lo`.
        auto r = std::lower_bound(list->second.begin(), list->second.end(), lo,
                                  [](const Reach& a, double t) { return a.hi < t; });
        if (r != list->second.end() && r->lo <= hi)
            r->hit = true;
    };
    for (TRACK* t : bed_.GetTracks()) {
        if (!reaches.count(t->device))
            continue;
        auto hold = t->LockShared();
        for (const auto& rec : t->recs)
            hitBy(t->device, rec->dt, rec->GetEndTime());
    }
    for (HeldAside* h : held)
        if (keep[h->message])
            hitBy(h->rec->track->device, h->rec->dt, h->rec->GetEndTime());
    for (size_t m = 0; m < messages.size(); ++m) {
        const Message& msg = messages[m];
        if (keep[m])
            continue;
        const auto& list = reaches[msg.device];
        auto in = std::upper_bound(list.begin(), list.end(), msg.lo - msg.reach,
                                   [](double t, const Reach& a) { return t < a.lo; });
        // Else a message alone, near the recording: where the file's order
        // puts it, or of few tracks unless its device's next record lies at
        // other times (the device went on at its old times: damage moved the
        // message, not a clock step).
        const double after = deviceAfter_[msg.lastOrder];
        const bool deviceGoesOnElsewhere = msg.device != nullptr && !std::isnan(after) &&
                                           (after < msg.lo - kOutsideSec || after > msg.hi + kOutsideSec);
        keep[m] = (in != list.begin() && std::prev(in)->hit) ||
                  (!msg.farOff && (msg.inOrder || (msg.tracks.size() < kManyTracks && !deviceGoesOnElsewhere)));
    }
    return keep;
}

void RecordingFileReader::SettleHeldAside()
{
    // Nothing shows damage: every record held aside for its time alone was
    // written so (a device or computer clock set while recording, devices
    // on different clocks, a pause), and all are taken. Where damage shows,
    // the records are judged by message: what one device wrote at one time
    // (its values within kMessageSpanSec; a driver may stamp each value as
    // it parses it) comes back or stays out whole. A device's messages that
    // go on from one another at its pace come back, as a clock set while
    // recording moves a device on (across restart points in a file that has
    // them: damage changes the bytes of one stretch only), unless the device
    // then goes on at its old times (damage moved some of its messages). A
    // message alone comes back near the recording with fewer than
    // kManyTracks tracks (unless its device's next record lies at other
    // times), or where it sits in the file's order as its time
    // says (a recording resumed for a moment after a pause). The others are
    // dropped and counted.
    const bool damaged = ShowsDamage();
    uint64_t taken = 0;
    // The earliest end taken after each record held aside, of all after it.
    for (size_t i = earliestAfter_.size(); i > 1; --i)
        earliestAfter_[i - 2] = std::min(earliestAfter_[i - 2], earliestAfter_[i - 1]);
    // Every record held aside, in the file's order.
    std::vector<HeldAside*> held;
    for (auto& [track, recs] : heldAside_)
        for (HeldAside& h : recs.recs)
            held.push_back(&h);
    std::sort(held.begin(), held.end(), [](const HeldAside* a, const HeldAside* b) { return a->order < b->order; });
    if (!damaged) {
        for (HeldAside* h : held)
            Take(std::move(h->rec), true);
        taken = held.size();
    } else {
        const std::vector<bool> keep = JudgeMessages(held);
        for (HeldAside* h : held) {
            if (keep[h->message]) {
                Take(std::move(h->rec), true);
                ++taken;
            } else {
                ++refusedTimes_;
            }
        }
    }
    if (taken != 0)
        AddLog(path_ + ": " + std::to_string(taken) + (taken == 1 ? " record lies" : " records lie") +
               " outside what the file's other records span, away from its track's previous one; " +
               (damaged ? "the file shows damage, but they go on from one another as a device's messages after a "
                          "clock step do, or sit where the file's order puts them as a recording resumed does"
                        : "the file shows no damage") +
               ", so they are read");
    heldAside_.clear();
    earliestAfter_.clear();
    deviceAfter_.clear();
    awaitingDevice_.clear();
}

void RecordingFileReader::ReadDevice(const uint8_t* p, uint32_t n)
{
    // A repeat of a device's description (after every restart point) is
    // known by its id before a device is built for it.
    Cursor c{p, n};
    uint32_t id = 0;
    if (n < 4 || !c.Read(id) || deviceMap_.count(id))
        return;
    auto dev = std::make_unique<DEVICE>();
    if (!c.ReadString(dev->model) || !c.ReadString(dev->name))
        return;
    if (deviceMap_.size() >= kMaxFileDevices) {
        if (!tooManyDevices_)
            AddLog(path_ + ": more than " + std::to_string(kMaxFileDevices) + " devices; the others are left out\n");
        tooManyDevices_ = true;
        return;
    }
    c.ReadString(dev->port) && c.ReadString(dev->vendor);
    // The device gets a new id when it is written to another file.
    dev->fileId = 0;
    dev->bed = &bed_;
    DEVICE* used = nullptr;
    if (merge_) {
        for (DEVICE* d : bed_.GetAllDevices())
            if (d->name == dev->name && d->model == dev->model) {
                used = d;
                break;
            }
    }
    if (!used) {
        used = dev.release();
        bed_.AddDevice(used);
    }
    deviceMap_[id] = used;
}

void RecordingFileReader::ReadTrack(const uint8_t* p, uint32_t n)
{
    // A description of an id already seen builds no track: found before a
    // track is built for it.
    auto known = trackMap_.find(n >= 2 ? Get<uint16_t>(p) : uint16_t(0));
    if (known != trackMap_.end()) {
        Redescribe(known->second, p, n);
        return;
    }
    auto t = std::make_unique<TRACK>(&bed_, p, n, version_, deviceMap_);
    uint16_t id = t->tid;
    t->tid = 0;
    if (trackMap_.count(id))
        return;
    // A wave track without a usable rate, or a track of no record type this
    // program writes (a damaged description), is not built; its records are
    // refused until a description of its id brings a usable one (the repeat
    // after the next restart point).
    const bool knownType = t->rectype == REC_WAV || t->rectype == REC_NUM || t->rectype == REC_STR;
    if (!knownType || (t->rectype == REC_WAV && !PlausibleRate(t->srate))) {
        if (refusedTrackIds_.insert(id).second)
            ++refusedTracks_;
        unplaced_[id].name = t->name;
        return;
    }
    refusedTrackIds_.erase(id);
    TRACK* used = nullptr;
    if (t->name == DISPLAY::kEventTrackName && !t->device)
        used = bed_.eventTrack_.load();
    else if (merge_)
        used = MergeTarget(*t);
    if (!used) {
        used = t.release();
        bed_.AddTrack(used);
        if (mergeIndexed_)
            mergeCandidates_[MergeKey(*used)].push_back(used);
    }
    trackMap_[id] = used;
}

void RecordingFileReader::Redescribe(TRACK* track, const uint8_t* p, uint32_t n)
{
    TRACK_INFO info;
    std::optional<uint16_t> id;
    uint32_t devId = 0;
    if (!ParseTrackInfo(p, n, info, id, devId))
        return;
    // Only a whole description of the same signal changes the scale; any
    // other repeated description is ignored.
    if (info.rectype != track->rectype || info.name != track->name || info.unit != track->unit)
        return;
    // A track read without its device (its first description named one
    // whose description was damaged or missing) gets it from a whole repeat.
    if (!track->device && devId != 0)
        if (auto dev = deviceMap_.find(devId); dev != deviceMap_.end()) {
            std::unique_lock own(track->lock);
            track->device = dev->second;
        }
    const RecScale scale{info.srate, info.gain, info.offset, info.recfmt};
    // A wave's new rate that is not a usable number: the records after it
    // are refused until the next description.
    if (track->rectype == REC_WAV && !PlausibleRate(scale.srate)) {
        if (refusedTrackIds_.insert(*id).second)
            ++refusedTracks_;
        unplaced_[*id].name = track->name;
        return;
    }
    refusedTrackIds_.erase(*id);
    std::unique_lock own(track->lock);
    if (scale == TrackScale(*track))
        return;
    track->srate = scale.srate;
    track->gain = scale.gain;
    track->offset = scale.offset;
    track->recfmt = scale.recfmt;
}

TRACK* RecordingFileReader::MergeTarget(const TRACK& t)
{
    std::shared_lock lock(bed_.trackLock_);
    if (!mergeIndexed_) {
        for (TRACK* o : bed_.trackList_)
            mergeCandidates_[MergeKey(*o)].push_back(o);
        mergeIndexed_ = true;
    }
    auto bucket = mergeCandidates_.find(MergeKey(t));
    if (bucket == mergeCandidates_.end())
        return nullptr;
    for (TRACK* o : bucket->second) {
        if (o->rectype == t.rectype && o->recfmt == t.recfmt && o->name == t.name && o->unit == t.unit &&
            o->srate == t.srate && o->gain == t.gain && o->offset == t.offset &&
            (o->device == t.device || !o->device || !t.device))
            return o;
    }
    return nullptr;
}

void RecordingFileReader::ShowProgress(uint32_t len)
{
    // Looked at once per kProgressStepBytes of packets, not at every packet.
    sinceProgress_ += kPacketFrameBytes + uint64_t(len);
    if (fileSize_ == 0 || sinceProgress_ < kProgressStepBytes)
        return;
    sinceProgress_ = 0;
    const uint64_t pos = r_.CompressedOffset();
    int percent = static_cast<int>(std::min<uint64_t>(pos * 100 / fileSize_, 100));
    if (percent != lastPercent_) {
        lastPercent_ = percent;
        bed_.SetStatus("Parsing", percent);
    }
}

void RecordingFileReader::SettleTailAside()
{
    const bool whole = !incomplete_ && r_.Damage().empty() && !ShowsDamage();
    for (std::unique_ptr<REC>& rec : tailAside_) {
        if (whole) {
            Take(std::move(rec), true);
        } else {
            ++refusedTimes_;
            ++tailRefused_;
        }
    }
    tailAside_.clear();
}

bool RecordingFileReader::Finish()
{
    ChooseSpan();
    SettleTailAside();
    SettleHeldAside();
    for (const std::string& line : lossLines_)
        AddLog(line);
    if (restarts_ != 0)
        AddLog(path_ + ": the file is damaged; " + std::to_string(skippedBytes_) + " bytes of it were skipped at " +
               std::to_string(restarts_) + (restarts_ == 1 ? " place" : " places") +
               " and the records in them are lost; the rest is read");
    if (refusedTimes_ != 0)
        AddLog(path_ + ": " + std::to_string(refusedTimes_) + (refusedTimes_ == 1 ? " record" : " records") +
               " refused for a time that is not a number, lies beyond " + std::to_string(int64_t(kMaxRecordTimeSec)) +
               " s from 1970 (or ends there) or, in a file that shows damage, lies outside the recording in a message "
               "that its device does not go on from (a message away from its device's records and from where the "
               "file's order puts it, of many tracks or followed by its device's records at other times)");
    if (refusedRecords_ != 0 || refusedTracks_ != 0)
        AddLog(path_ + ": " + std::to_string(refusedRecords_) + (refusedRecords_ == 1 ? " record" : " records") +
               " refused for a wave whose count disagrees with its length, or for a wave track's rate outside " +
               FormatRate(kMinWaveRateHz) + " to " + FormatRate(kMaxWaveRateHz) +
               " Hz or a record type no recording has (" + std::to_string(refusedTracks_) +
               (refusedTracks_ == 1 ? " track" : " tracks") + ")");
    if (droppedStretches_ != 0)
        AddLog(path_ + ": " + std::to_string(droppedStretches_) +
               (droppedStretches_ == 1 ? " stretch does" : " stretches do") +
               " not match the check written at its end, or has none: dropped whole");
    if (tailRefused_ != 0)
        AddLog(path_ + ": " + std::to_string(tailRefused_) + (tailRefused_ == 1 ? " record" : " records") +
               " of the file's last stretch, which has no check of its own (the file was cut short or is being "
               "recorded), lie more than " +
               std::to_string(int(kOutsideSec)) + " s outside the span the checked stretches show: refused");
    // Every packet read was vouched for by its stretch's check.
    const bool allChecked = checked_ && uncheckedPackets_ == 0;
    if (r_.EndedAtTrailer() && restarts_ == 0)
        AddLog(path_ + (allChecked ? ": the file's checksum does not match its data, but every stretch matches its "
                                     "own check: the damage lies in the checksum"
                                   : ": the file's checksum does not match its data: damage that left the packets "
                                     "whole may have changed values in it"));
    // Only the stream's checksum failed: the data inflated to its end, ending
    // between packets, and nothing was dropped for damage (a part dropped for
    // its check shows damage; after damage zlib notices, reading goes on
    // from a restart point, where the stream's checksum is not checked). The
    // load says that, not that the file was incomplete.
    bed_.readChecksumOnly = !r_.EndedAtTrailer() || damageShown_ || endedInPacket_ ? ChecksumOnly::No
                            : allChecked                                           ? ChecksumOnly::StretchesChecked
                                                                                   : ChecksumOnly::Unchecked;
    if (recordPackets_ == 0 && !bed_.cancel && !merge_ && !ShowsDamage()) {
        // A header (perhaps with descriptions) and no record: a recording
        // that ended before its first record came, cut short or not.
        const std::string text = path_ + " holds no records: it is an empty recording";
        AddLog(text);
        GetUiHooks().MessageBox(&bed_, text);
    }
    if (!r_.Damage().empty()) {
        // Damage right after the header leaves nothing to show; a cut there
        // left an empty recording (said above).
        if (packets_ == 0 && !bed_.cancel && !r_.EndedCut())
            return Refuse("the file is damaged near its start (" + r_.Damage() + ")");
        // A file that ends early was cut (a crash, a full disk), not damaged.
        AddLog(r_.EndedInFailure() ? path_ + ": " + r_.Damage() + " after " + std::to_string(r_.Position()) +
                                         " bytes of data; what was before is read"
               : r_.EndedCut()
                   ? path_ + ": the file is cut short after " + std::to_string(r_.Position()) +
                         " bytes of data (as by a crash or a full disk while recording); what was before is read"
                   : path_ + ": the file is damaged after " + std::to_string(r_.Position()) + " bytes of data (" +
                         r_.Damage() + "); what was before the damage is read");
    }
    // Records of tracks whose description could not be read are missing
    // from what is shown: the load names the tracks and counts them.
    const std::string losses = LossText(), unplaced = UnplacedText(bed_.readUnplacedRecords);
    bed_.readLostDescriptions = losses + (!losses.empty() && !unplaced.empty() ? "; " : "") + unplaced;
    if (!bed_.readLostDescriptions.empty()) {
        AddLog(path_ + ": " + bed_.readLostDescriptions);
        incomplete_ = true;
    }
    // Records refused for their time are missing from what is shown: the
    // load says so, with their number.
    bed_.readIncomplete.store(incomplete_ || refusedTimes_ != 0);
    bed_.readRefusedTimes.store(refusedTimes_);
    bed_.ShowMessage(std::string(), 1000);
    return true;
}

std::string RecordingFileReader::LossText() const
{
    if (restarts_ == 0)
        return {};
    std::string text = "damaged data dropped at " + std::to_string(restarts_) + (restarts_ == 1 ? " place" : " places");
    if (biasLost_)
        text += " (the header among them: times are shown with a time-zone bias of 0)";
    if (lostSeconds_.empty())
        return text;
    return text + ", lost: " + LostTracksText(lostSeconds_);
}

std::string RecordingFileReader::LostTracksText(const std::map<const TRACK*, double>& lost) const
{
    if (lost.empty())
        return {};
    // A name that tracks of two devices carry (in the file or among those
    // that lost records) is said with its device.
    std::map<std::string, std::set<const DEVICE*>> devicesOfName;
    for (const auto& [id, t] : trackMap_)
        devicesOfName[t->name].insert(t->device);
    for (const auto& [t, seconds] : lost)
        devicesOfName[t->name].insert(t->device);
    struct Line {
        std::string name;
        double seconds;
    };
    std::vector<Line> lines;
    lines.reserve(lost.size());
    for (const auto& [t, seconds] : lost) {
        std::string name = t->name;
        if (t->device && devicesOfName[t->name].size() > 1)
            name += " (" + t->device->GetName() + ")";
        lines.push_back({std::move(name), std::max(0.0, seconds)});
    }
    // The tracks that lost most first; equal losses by name.
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.seconds != b.seconds ? a.seconds > b.seconds : a.name < b.name;
    });
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == kMaxLossTracksListed) {
            text += " and " + std::to_string(lines.size() - i) + " more tracks (" + std::to_string(lines.size()) +
                    " tracks lost records)";
            break;
        }
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f s", lines[i].seconds);
        text += (i == 0 ? "" : ", ") + lines[i].name + " " + secs;
    }
    return text;
}

std::string RecordingFileReader::UnplacedText(uint64_t& records) const
{
    records = 0;
    size_t tracks = 0;
    std::string names;
    for (const auto& [id, u] : unplaced_) {
        if (u.records == 0)
            continue;
        records += u.records;
        if (tracks++ < kMaxLossTracksListed)
            names += (names.empty() ? "" : ", ") + (u.name.empty()
                                                        ? "track " + std::to_string(id)
                                                        : "\"" + u.name + "\" (track " + std::to_string(id) + ")");
    }
    if (tracks == 0)
        return {};
    if (tracks > kMaxLossTracksListed)
        names += " and " + std::to_string(tracks - kMaxLossTracksListed) + " more";
    return "the description of " + std::to_string(tracks) + (tracks == 1 ? " track" : " tracks") + " (" + names +
           ") could not be read: " + std::to_string(records) + (records == 1 ? " record" : " records") +
           " could not be placed";
}

bool DISPLAY::ReadRecordingFile(const std::string& path, bool merge)
{
    return RecordingFileReader(*this, path, merge).Read();
}

double FirstRecordTime(const std::string& path)
{
    GZReader r;
    if (!r.Open(path))
        return 0;
    char magic[4];
    if (r.Read(magic, 4) != 4 || std::memcmp(magic, "MEDR", 4) != 0)
        return 0;
    uint16_t headerLen;
    // The version is not looked at.
    if (!r.Skip(sizeof(uint32_t)) || !ReadNumber(r, headerLen) || !r.Skip(headerLen))
        return 0;
    for (;;) {
        uint8_t type;
        uint32_t len;
        if (!ReadNumber(r, type) || !ReadNumber(r, len))
            return 0;
        if (type != PKT_REC) {
            if (!r.Skip(len))
                return 0;
            continue;
        }
        uint16_t h;
        if (len < 2 || !ReadNumber(r, h))
            return 0;
        if (len - 2 < sizeof(double))
            return 0;
        double t;
        if (!ReadNumber(r, t))
            return 0;
        if (t != 0 && PlausibleRecordTime(t))
            return t;
        if (!r.Skip(len - 2 - sizeof(double)))
            return 0;
    }
}

RecordingContent ScanRecordingContent(const std::string& path)
{
    GZReader r;
    if (!r.Open(path))
        return RecordingContent::Unknown;
    char magic[4];
    if (r.Read(magic, 4) != 4 || std::memcmp(magic, "MEDR", 4) != 0)
        return RecordingContent::Unknown;
    uint16_t headerLen;
    if (!r.Skip(sizeof(uint32_t)) || !ReadNumber(r, headerLen) || !r.Skip(headerLen))
        return RecordingContent::Unknown;
    for (;;) {
        uint8_t type;
        const size_t got = r.Read(&type, 1);
        if (got == 0)  // the end of the data, or a cut between packets: nothing was damaged
            return r.Damage().empty() || r.EndedCut() ? RecordingContent::NoRecord : RecordingContent::Unknown;
        uint32_t len;
        if (!ReadNumber(r, len))
            return RecordingContent::Unknown;
        if (type == PKT_REC)
            return RecordingContent::Records;
        if (len > kMaxPacketBody || !r.Skip(len))
            return RecordingContent::Unknown;
    }
}

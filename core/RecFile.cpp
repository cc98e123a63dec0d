// The recording file format: packet writers and the reader.
#include "core/RecFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/AppState.h"
#include "core/Display.h"
#include "core/GZ.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"

namespace {
// Decompressed bytes read between two looks at the progress (about 100
// looks for a 1-hour file instead of one per packet).
constexpr uint64_t kProgressStepBytes = uint64_t(4) << 20;

template <typename T>
void Put(std::vector<uint8_t>& out, T v)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(b, b + sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

template <typename T>
T Get(const uint8_t* p)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(b, b + sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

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

template <typename T>
bool ReadNumber(GZReader& r, T& v)
{
    uint8_t b[sizeof(T)];
    if (r.Read(b, sizeof(T)) != sizeof(T))
        return false;
    v = Get<T>(b);
    return true;
}
}  // namespace

std::vector<uint8_t> MakeRecordingHeader(double utcOffsetSec, uint32_t programVersion)
{
    std::vector<uint8_t> h;
    h.reserve(20);
    h.insert(h.end(), {'M', 'E', 'D', 'R'});
    Put<uint32_t>(h, kRecordingFileVersion);
    Put<uint16_t>(h, 10);
    double minutes = std::trunc(utcOffsetSec / 60.0);
    Put<int16_t>(h, static_cast<int16_t>(std::clamp(minutes, -32768.0, 32767.0)));
    Put<uint32_t>(h, 0);
    Put<uint32_t>(h, programVersion & 0x00FFFFFFu);
    return h;
}

bool WriteRecPacket(GZWriter& w, double time, uint16_t tid, const std::vector<uint8_t>& value)
{
    // The header and the value go out in one gzip write.
    uint32_t len = 12 + static_cast<uint32_t>(value.size());
    std::vector<uint8_t> buf;
    buf.reserve(17 + value.size());
    buf.push_back(PKT_REC);
    Put<uint32_t>(buf, len);
    Put<uint16_t>(buf, 10);
    Put<double>(buf, time);
    Put<uint16_t>(buf, tid);
    buf.insert(buf.end(), value.begin(), value.end());
    return w.Write(buf.data(), buf.size());
}

std::vector<uint8_t> DISPLAY::WriteHeader() const
{
    return MakeRecordingHeader(utcOffset.load(), GetAppState().programVersion);
}

bool REC::Write(GZWriter& w) const
{
    std::vector<uint8_t> value;
    WriteValue(value);
    return WriteRecPacket(w, dt, track ? track->tid : 0, value);
}

bool TRACK::WriteInfo(GZWriter& w)
{
    if (tid == 0 && bed)
        tid = static_cast<uint16_t>(bed->TrackIdPool().Take());
    if (tid == 0)
        return false;
    std::vector<uint8_t> b;
    b.reserve(64 + name.size() + unit.size());
    b.push_back(PKT_TRKINFO);
    Put<uint32_t>(b, 49 + static_cast<uint32_t>(name.size() + unit.size()));
    Put<uint16_t>(b, tid);
    b.push_back(rectype);
    b.push_back(recfmt);
    Put<uint32_t>(b, static_cast<uint32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    Put<uint32_t>(b, static_cast<uint32_t>(unit.size()));
    b.insert(b.end(), unit.begin(), unit.end());
    Put<float>(b, mindisp);
    Put<float>(b, maxdisp);
    Put<uint32_t>(b, colour);
    Put<float>(b, srate);
    Put<double>(b, gain);
    Put<double>(b, offset);
    b.push_back(montype);
    Put<uint32_t>(b, device ? device->fileId : 0);
    if (!w.Write(b.data(), b.size()))
        return false;
    return bed ? bed->WriteTrackOrder(w) : true;
}

bool TRACK::WriteRecs(GZWriter& w, double t1, double t2) const
{
    auto hold = LockShared();
    std::vector<uint8_t> value;
    for (const auto& r : recs) {
        if (r->dt != 0 && ((t1 != 0 && r->GetEndTime() < t1) || (t2 != 0 && r->dt > t2)))
            continue;
        value.clear();
        r->WriteValue(value);
        if (!WriteRecPacket(w, r->dt, tid, value))
            return false;
    }
    return true;
}

bool DISPLAY::WriteTrackOrder(GZWriter& w)
{
    if (!w.IsOpen())
        return false;
    std::vector<uint8_t> b;
    {
        std::shared_lock lock(trackLock_);
        size_t n = std::min<size_t>(trackOrder_.size(), 0x7FFF);
        b.push_back(PKT_CMD);
        Put<uint32_t>(b, static_cast<uint32_t>(3 + 2 * n));
        b.push_back(PKT_CMD_ORDER);
        Put<uint16_t>(b, static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i)
            Put<uint16_t>(b, trackOrder_[i]->tid);
    }
    return w.Write(b.data(), b.size());
}

bool DISPLAY::WriteResetEvents()
{
    TRACK* ev = eventTrack_.load();
    if (!ev || !fileOpen_)
        return false;
    std::lock_guard wl(writerMutex_);
    if (!writer_.IsOpen() || !fileOpen_)
        return false;
    const uint8_t packet[6] = {PKT_CMD, 1, 0, 0, 0, PKT_CMD_RESET_EVENTS};
    tracksInFile_.insert(ev);
    if (writer_.Write(packet, sizeof packet) && ev->WriteInfo(writer_) && ev->WriteRecs(writer_, 0, 0))
        return true;
    FileFailedLocked("cannot write", false);
    return false;
}

// ---- reading ----

void TRACK::ParseInfo(const uint8_t* body, size_t len, uint32_t version, const DEVICE_ID_MAP& devices)
{
    Cursor c{body, len};
    uint16_t id;
    if (!c.Read(id))
        return;
    tid = id;
    if (!c.Read(rectype) || !c.Read(recfmt) || !c.ReadString(name) || !c.ReadString(unit) || !c.Read(mindisp) ||
        !c.Read(maxdisp) || !c.Read(colour) || !c.Read(srate) || !c.Read(gain) || !c.Read(offset) ||
        !c.Read(montype))
        return;
    uint32_t devId;
    if (!c.Read(devId) || devId == 0)
        return;
    auto it = devices.find(devId);
    if (it != devices.end())
        device = it->second;
}

TRACK::TRACK(DISPLAY* owner, const uint8_t* body, size_t len, uint32_t version, const DEVICE_ID_MAP& devices)
{
    bed = owner;
    ParseInfo(body, len, version, devices);
    ApplyFileViewDefaults();
}

REC* ReadRec(DISPLAY* bed, const uint8_t* body, uint32_t len, const std::map<uint16_t, TRACK*>& trackMap,
             uint32_t version)
{
    if (!bed || !body || len < 12)
        return nullptr;
    uint16_t h = Get<uint16_t>(body);
    double time = Get<double>(body + 2);
    uint16_t id = Get<uint16_t>(body + 10);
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
        if (len < 3)
            return;
        int n = static_cast<int16_t>(Get<uint16_t>(body + 1));
        std::vector<TRACK*> order;
        // Duplicates are found in a set: a list of 32767 ids searched in
        // itself took a tenth of a second per packet.
        std::unordered_set<TRACK*> placed;
        TRACK* ev = eventTrack_.load();
        for (int i = 0; i < n; ++i) {
            size_t at = 3 + 2 * size_t(i);
            if (at + 2 > len)
                return;
            auto it = trackMap.find(Get<uint16_t>(body + at));
            if (it == trackMap.end() || it->second == ev || !placed.insert(it->second).second)
                continue;
            order.push_back(it->second);
        }
        SetTrackOrder(std::move(order));
    } else if (body[0] == PKT_CMD_RESET_EVENTS) {
        std::shared_lock lock(trackLock_);
        if (TRACK* ev = eventTrack_.load())
            ev->Clear();
    }
}

bool DISPLAY::ReadRecordingFile(const std::string& path, bool merge)
{
    // A file that cannot be read says why, with its name.
    auto refuse = [&](const std::string& reason) {
        std::string text = "Cannot open " + path + ": " + reason;
        AddLog(text);
        GetUiHooks().MessageBox(this, text);
        return false;
    };
    uint64_t fileSize = 0;
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return refuse(std::strerror(errno));
        unsigned char magic[2] = {};
        size_t got = std::fread(magic, 1, 2, f);
        struct stat st {};
        if (fstat(fileno(f), &st) == 0)
            fileSize = static_cast<uint64_t>(st.st_size);
        std::fclose(f);
        if (got != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
            AddLog("Cannot open " + path + ": not a medra file");
            GetUiHooks().MessageBox(this, "Not a medra file");
            return false;
        }
    }
    GZReader r;
    if (!r.Open(path))
        return refuse(std::strerror(errno));
    SetStatus("Parsing", 0);
    // The header could not be read whole: the file is cut or damaged there.
    auto headerLost = [&] {
        return refuse(r.Damage().empty() ? "the file ends before its header is complete"
                                         : "the file is damaged near its start (" + r.Damage() + ")");
    };

    char magic[4];
    if (r.Read(magic, 4) != 4)
        return headerLost();
    if (std::memcmp(magic, "MEDR", 4) != 0) {
        AddLog("Cannot open " + path + ": not supported file format");
        GetUiHooks().MessageBox(this, "Not supported file format");
        return false;
    }
    uint32_t version;
    if (!ReadNumber(r, version))
        return headerLost();
    if (version >= 4) {
        GetUiHooks().MessageBox(this, "Newer File Format!\nPlease upgrade MedraRecorder!");
        return false;
    }
    if (version <= 2) {
        GetUiHooks().MessageBox(this, "Very old File Format!\nPlease downgrade MedraRecorder to 1.7.3!");
        return false;
    }
    uint16_t headerLen;
    if (!ReadNumber(r, headerLen))
        return headerLost();
    uint32_t rest = headerLen;
    if (rest >= 2) {
        int16_t bias;
        if (!ReadNumber(r, bias))
            return headerLost();
        utcOffset.store(bias * 60.0);
        rest -= 2;
    } else {
        utcOffset.store(0);
    }
    for (int i = 0; i < 2 && rest >= 4; ++i) {
        uint32_t reserved;
        if (!ReadNumber(r, reserved))
            return headerLost();
        rest -= 4;
    }
    if (rest > 0 && !r.Skip(rest))
        return headerLost();

    DEVICE_ID_MAP deviceMap;
    std::map<uint16_t, TRACK*> trackMap;
    std::vector<uint8_t> body;
    int lastPercent = 0;
    uint64_t sinceProgress = 0;
    // Whether the file ended in the middle of a packet, on a body too long to
    // be one, or without the end of its gzip stream (a file cut off by a crash).
    bool incomplete = false;
    bool tooManyDevices = false;
    // Merging: the bed's tracks by name and unit, in track-list order, so that
    // each track of the file is compared with the few of its name only (a scan
    // of the whole list for each of 65535 tracks held the merge for minutes).
    std::unordered_map<std::string, std::vector<TRACK*>> mergeCandidates;
    bool mergeIndexed = false;
    // What the file brings into the bed, against the load limit; the
    // decompressed bytes too, so that a gzip bomb of packets that add nothing
    // ends at the same limit instead of being parsed for minutes.
    LoadBudget budget;
    uint64_t packets = 0;
    while (!cancel && !IsStopping()) {
        if (r.Position() > budget.Limit())
            return refuse("the file decompresses to more than " + ByteSizeText(budget.Limit()) +
                          ", more than this program may keep in memory");
        if (budget.Over())
            return refuse(budget.Refusal());
        uint8_t type;
        uint32_t len;
        if (r.Read(&type, 1) != 1) {
            int err = Z_OK;
            gzerror(r.Handle(), &err);
            incomplete = err != Z_OK || !r.Damage().empty();
            break;
        }
        if (!ReadNumber(r, len) || len > kMaxPacketBody) {
            incomplete = true;
            break;
        }
        if (body.size() < len)
            body.resize(len);
        size_t got = r.Read(body.data(), len);
        if (got < len)
            incomplete = true;
        if (got == 0 && len != 0)
            break;
        // A body cut short by the end of the file is handled with what it holds.
        const uint8_t* p = body.data();
        uint32_t n = static_cast<uint32_t>(got);
        switch (type) {
        case PKT_DEVINFO: {
            auto dev = std::make_unique<DEVICE>();
            Cursor c{p, n};
            uint32_t id = 0;
            if (n < 4 || !c.Read(id) || !c.ReadString(dev->model) || !c.ReadString(dev->name) ||
                deviceMap.count(id))
                break;
            if (deviceMap.size() >= kMaxFileDevices) {
                if (!tooManyDevices)
                    AddLog(path + ": more than " + std::to_string(kMaxFileDevices) +
                           " devices; the others are left out\n");
                tooManyDevices = true;
                break;
            }
            c.ReadString(dev->port) && c.ReadString(dev->vendor);
            dev->fileId = 0;
            dev->bed = this;
            DEVICE* used = nullptr;
            if (merge) {
                for (DEVICE* d : GetAllDevices())
                    if (d->name == dev->name && d->model == dev->model) {
                        used = d;
                        break;
                    }
            }
            if (!used) {
                used = dev.release();
                AddDevice(used);
            }
            deviceMap[id] = used;
            break;
        }
        case PKT_TRKINFO: {
            // A description of an id already seen is ignored: found before a
            // track is built for it.
            if (trackMap.count(n >= 2 ? Get<uint16_t>(p) : uint16_t(0)))
                break;
            auto t = std::make_unique<TRACK>(this, p, n, version, deviceMap);
            uint16_t id = t->tid;
            t->tid = 0;
            if (trackMap.count(id))
                break;
            TRACK* used = nullptr;
            if (t->name == kEventTrackName && !t->device) {
                used = eventTrack_.load();
            } else if (merge) {
                std::shared_lock lock(trackLock_);
                if (!mergeIndexed) {
                    for (TRACK* o : trackList_)
                        mergeCandidates[MergeKey(*o)].push_back(o);
                    mergeIndexed = true;
                }
                static const std::vector<TRACK*> kNoCandidates;
                auto bucket = mergeCandidates.find(MergeKey(*t));
                const auto& candidates = bucket == mergeCandidates.end() ? kNoCandidates : bucket->second;
                for (TRACK* o : candidates) {
                    if (o->rectype == t->rectype && o->recfmt == t->recfmt && o->name == t->name &&
                        o->unit == t->unit && o->srate == t->srate && o->gain == t->gain &&
                        o->offset == t->offset && (o->device == t->device || !o->device || !t->device)) {
                        used = o;
                        break;
                    }
                }
            }
            if (!used) {
                used = t.release();
                AddTrack(used);
                if (mergeIndexed)
                    mergeCandidates[MergeKey(*used)].push_back(used);
            }
            trackMap[id] = used;
            break;
        }
        case PKT_CMD: ReadCommand(p, n, trackMap); break;
        case PKT_REC:
            if (REC* rec = ReadRec(this, p, n, trackMap, version)) {
                budget.Take(RecordBytes(*rec));
                AddRec(nullptr, rec->track, rec, false);
            }
            break;
        default: break;
        }
        ++packets;
        // The compressed offset costs a system call: it is asked for once
        // per kProgressStepBytes of packets, not at every packet.
        sinceProgress += 5 + uint64_t(len);
        if (fileSize > 0 && sinceProgress >= kProgressStepBytes) {
            sinceProgress = 0;
            auto pos = static_cast<uint64_t>(std::max<z_off_t>(gzoffset(r.Handle()), 0));
            int percent = static_cast<int>(std::min<uint64_t>(pos * 100 / fileSize, 100));
            if (percent != lastPercent) {
                lastPercent = percent;
                SetStatus("Parsing", percent);
            }
        }
        if (got < len)
            break;
    }
    if (!r.Damage().empty()) {
        // Damage right after the header leaves nothing to show.
        if (packets == 0 && !cancel)
            return refuse("the file is damaged near its start (" + r.Damage() + ")");
        AddLog(path + ": the file is damaged after " + std::to_string(r.Position()) + " bytes of data (" +
               r.Damage() + "); what was before the damage is read");
    }
    readIncomplete.store(incomplete);
    ShowMessage(std::string(), 1000);
    return true;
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
    if (!r.Skip(4) || !ReadNumber(r, headerLen) || !r.Skip(headerLen))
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
        if (len - 2 < 8)
            return 0;
        double t;
        if (!ReadNumber(r, t))
            return 0;
        if (t != 0)
            return t;
        if (!r.Skip(len - 10))
            return 0;
    }
}

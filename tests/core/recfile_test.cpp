// The recording file: bytes of the header and packets, the independent
// python reader/writer in both directions, hostile files, merge, quick scan.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/AppState.h"
#include "core/Cmd.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

namespace {
const std::string kPeer = std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py";

std::string Hex(const std::string& bytes)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Runs a python check with the peer module imported as m; "OK" on success.
std::string PyCheck(const std::string& body, const std::vector<std::string>& args)
{
    std::string script = "import sys, math, json\nsys.path.insert(0, '" + std::string(MEDRA_TEST_DIR) +
                         "/peers')\nimport medra_file as m\n" + body + "\nprint('OK')\n";
    auto r = RunPython(script, args);
    return r.exitCode == 0 ? r.out : r.out + r.err;
}

class MessageCatcher : public UiHooks {
public:
    void MessageBox(DISPLAY*, const std::string& text) override { last = text; }
    std::string last;
};

struct Recorder {
    TempDir dir;
    FakeClock clock{1709647629.0};
    Recorder()
    {
        SetConfig("SAVEDIR", dir.path().string());
        SetConfig("FILENAME_TEMPLATE", "%r");
    }
    ~Recorder() { ReplaceConfigMap({}); }
};

// A monitor in the bed with one heart-rate track, "ECG_HR".
FakeDevice* HeartRateMonitor(DISPLAY& bed)
{
    auto* d = new FakeDevice("Mon");
    d->bed = &bed;
    bed.AddDevice(d);
    d->AddTrack(REC_NUM, "ECG_HR", "/min", 0, 200, 0, 2);
    return d;
}

// The check that ends a stretch, laid out field by field: a track order of
// the given ids, then 0 and 23 ids 0x8000 | index << 10 | 10 bits carrying
// the CRC-32 and count of the stretch's bytes (bytes from `from` on) and the
// two times, the low bit first, and the mark 101101.
std::string CheckPacket(const std::string& bytes, size_t from, std::vector<uint16_t> order, double first, double last)
{
    std::string check;
    auto num = [&check](auto v) { check.append(reinterpret_cast<const char*>(&v), sizeof v); };
    num(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), uInt(bytes.size() - from))));
    num(uint64_t(bytes.size() - from));
    num(first);
    num(last);
    std::vector<int> bits;
    for (unsigned char c : check)
        for (int b = 0; b < 8; ++b)
            bits.push_back((c >> b) & 1);
    for (int b = 0; b < 6; ++b)
        bits.push_back((0x2D >> b) & 1);
    order.push_back(0);
    for (int k = 0; k < 23; ++k) {
        int v = 0;
        for (int b = 0; b < 10; ++b)
            v |= bits[size_t(k * 10 + b)] << b;
        order.push_back(uint16_t(0x8000 | k << 10 | v));
    }
    std::string p(1, char(PKT_CMD));
    auto put = [&p](auto v) { p.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(uint32_t(3 + 2 * order.size()));
    p += char(PKT_CMD_ORDER);
    put(uint16_t(order.size()));
    for (uint16_t id : order)
        put(id);
    return p;
}

void WriteGz(const std::string& path, const std::string& bytes)
{
    gzFile f = gzopen(path.c_str(), "wb1");
    gzwrite(f, bytes.data(), unsigned(bytes.size()));
    gzclose(f);
}
}  // namespace

TEST(RecFile, HeaderBytes)
{
    auto h = MakeRecordingHeader(-540 * 60.0, 0x00090901);
    std::string bytes(h.begin(), h.end());
    EXPECT_EQ(Hex(bytes), "4d454452"
                          "03000000"
                          "0a00"
                          "e4fd"
                          "00000000"
                          "01090900");
    // The bias is truncated toward zero in minutes.
    auto h2 = MakeRecordingHeader(-90.0, 0);
    EXPECT_EQ(h2[10], 0xFF);  // -1 minute
    EXPECT_EQ(h2[11], 0xFF);
}

TEST(RecFile, FirstPacketsOfARecordingByteForByte)
{
    Recorder rec;
    GetAppState().programVersion = 0x00090901;
    {
        DISPLAY bed("OR1", {});
        bed.SetUtcOffset(-540 * 60.0);
        auto* d = new FakeDevice("Mon", "Acme");
        d->bed = &bed;
        d->port = "COM1";
        bed.AddDevice(d);
        TRACK* hr = d->AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFF00FF00, 2, 0, FMT_SHORT, 1, 0);
        bed.StartRecording();
        d->PutNum("HR", 1000.5, -1.4f);
        d->PutNum("HR", 1001.5, 72);
        (void)hr;
        bed.StopRecording();
    }
    std::string raw = Gunzip(rec.dir.file("OR1.medra"));
    std::string expect;
    auto put = [&](const std::string& hex) {
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            expect += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    };
    const double now = 1709647629.0;
    put("4d454452030000000a00e4fd0000000001090900");
    // The header's stretch ends with its check: the recorder's clock is all
    // it knows of the file's times.
    expect += CheckPacket(expect, 0, {}, now, now);
    const size_t second = expect.size();
    // device description: type 9, L = 20 + 3 + 0 + 4 + 4 = 31, id 1
    put("09"
        "1f000000"
        "01000000"
        "03000000"
        "4d6f6e"
        "00000000"
        "04000000"
        "434f4d31"
        "04000000"
        "41636d65");
    // track description: type 0, L = 49 + 2 + 4 = 55
    put("00"
        "37000000"
        "0100"
        "02"
        "05"
        "02000000"
        "4852"
        "04000000"
        "2f6d696e");
    put("00000000"
        "00004843"
        "00ff00ff"
        "00000000"
        "000000000000f03f"
        "0000000000000000"
        "02"
        "01000000");
    // track order: one track, id 1
    put("06"
        "05000000"
        "05"
        "0100"
        "0100");
    // record: -1.4 in an int16 numeric is trunc(-0.9) = 0
    put("01"
        "0e000000"
        "0a00"
        "0000000000448f40"
        "0100"
        "0000");
    put("01"
        "0e000000"
        "0a00"
        "00000000004c8f40"
        "0100"
        "4800");
    // The last stretch's check at the close: from the first record to the clock.
    expect += CheckPacket(expect, second, {1}, 1000.5, now);
    EXPECT_EQ(Hex(raw), Hex(expect));
}

namespace {
// Packets built field by field from the file's layout, to compare written
// files with.
struct Bytes {
    std::string out;
    template <typename T>
    Bytes& Num(T v)
    {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));  // the file is little-endian, as this machine
        out.append(b, sizeof(T));
        return *this;
    }
    Bytes& Text(const std::string& s)
    {
        Num<uint32_t>(uint32_t(s.size()));
        out += s;
        return *this;
    }
    Bytes& Packet(uint8_t type, const Bytes& body)
    {
        Num<uint8_t>(type).Num<uint32_t>(uint32_t(body.out.size()));
        out += body.out;
        return *this;
    }
    // The check ending the stretch since the last one (or the start).
    size_t stretch = 0;
    Bytes& Check(std::vector<uint16_t> order, double first, double last)
    {
        out += CheckPacket(out, stretch, std::move(order), first, last);
        stretch = out.size();
        return *this;
    }
};

Bytes WaveTrackInfo()
{
    Bytes b;
    b.Num<uint16_t>(1).Num<uint8_t>(REC_WAV).Num<uint8_t>(FMT_FLOAT).Text("W").Text("mV");
    b.Num<float>(-1).Num<float>(1).Num<uint32_t>(0xFF0000FF).Num<float>(4).Num<double>(1).Num<double>(0);
    return b.Num<uint8_t>(0).Num<uint32_t>(1);
}

Bytes EventTrackInfo()
{
    Bytes b;
    b.Num<uint16_t>(2).Num<uint8_t>(REC_STR).Num<uint8_t>(FMT_FLOAT).Text("EVENT").Text("");
    b.Num<float>(0).Num<float>(0).Num<uint32_t>(0xFFFFFFFF).Num<float>(0).Num<double>(1).Num<double>(0);
    return b.Num<uint8_t>(0).Num<uint32_t>(0);
}

Bytes WaveRecord(double time)
{
    Bytes b;
    return b.Num<uint16_t>(10).Num<double>(time).Num<uint16_t>(1).Num<uint32_t>(2).Num<float>(0.5f).Num<float>(-0.5f);
}

Bytes EventRecord(double time, const std::string& text)
{
    Bytes b;
    return b.Num<uint16_t>(10).Num<double>(time).Num<uint16_t>(2).Num<uint32_t>(0).Text(text);
}

// A bed at bias 0 recording the wave "W" of a device "Mon" by "Acme", whose
// first block (0.5, -0.5 at 4 Hz, time 1000) is in the file.
TRACK* RecordFirstWaveBlock(DISPLAY& bed, FakeDevice*& d)
{
    bed.SetUtcOffset(0);
    d = new FakeDevice("Mon", "Acme");
    d->bed = &bed;
    bed.AddDevice(d);
    TRACK* w = d->AddTrack(REC_WAV, "W", "mV", -1, 1, 0xFF0000FF, 0, 4, FMT_FLOAT);
    bed.StartRecording();
    d->AddWav(w, 1000, {0.5f, -0.5f});
    return w;
}
}  // namespace

TEST(RecFile, ResetEventsAndASavedFileByteForByte)
{
    Recorder rec;
    GetAppState().programVersion = 0x00090901;
    const double now = 1709647629.0;
    const std::string saved = rec.dir.file("saved.medra");
    {
        DISPLAY bed("OR2", {});
        FakeDevice* d = nullptr;
        TRACK* w = RecordFirstWaveBlock(bed, d);
        bed.AddEvent("a");
        ASSERT_TRUE(bed.WriteResetEvents());
        bed.StopRecording();
        ASSERT_TRUE(bed.Save(saved, {w}, 0, 0));
        bed.WaitFileThreads();
        ASSERT_FALSE(bed.SaveFailed());
    }
    Bytes order, reset, device;
    order.Num<uint8_t>(PKT_CMD_ORDER).Num<uint16_t>(1).Num<uint16_t>(1);
    reset.Num<uint8_t>(PKT_CMD_RESET_EVENTS);
    device.Num<uint32_t>(1).Text("Mon").Text("").Text("").Text("Acme");
    const std::string header("\x4d\x45\x44\x52\x03\x00\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x01\x09\x09\x00", 20);

    // Recording: the wave track with its device and order, the event, then
    // the reset-events group (the event track described again with its
    // order, and its records).
    Bytes recorded;
    recorded.out = header;
    recorded.Check({}, now, now);
    recorded.Packet(PKT_DEVINFO, device).Packet(PKT_TRKINFO, WaveTrackInfo()).Packet(PKT_CMD, order);
    recorded.Packet(PKT_REC, WaveRecord(1000));
    recorded.Packet(PKT_TRKINFO, EventTrackInfo()).Packet(PKT_CMD, order).Packet(PKT_REC, EventRecord(now, "a"));
    recorded.Packet(PKT_CMD, reset).Packet(PKT_TRKINFO, EventTrackInfo()).Packet(PKT_CMD, order);
    recorded.Packet(PKT_REC, EventRecord(now, "a")).Check({1}, 1000, now);
    EXPECT_EQ(Hex(Gunzip(rec.dir.file("OR2.medra"))), Hex(recorded.out));

    // Saving keeps the ids of the bed and writes the records in time order:
    // the wave record, then (more than a second later, after a restart
    // point that describes the young wave track again with its device and
    // the order) the event track and its event.
    // Each stretch's check states the span of what is saved.
    Bytes save;
    save.out = header;
    save.Packet(PKT_DEVINFO, device).Packet(PKT_TRKINFO, WaveTrackInfo()).Packet(PKT_CMD, order);
    save.Packet(PKT_REC, WaveRecord(1000)).Check({1}, 1000, now);
    save.Packet(PKT_DEVINFO, device).Packet(PKT_TRKINFO, WaveTrackInfo()).Packet(PKT_CMD, order);
    save.Packet(PKT_TRKINFO, EventTrackInfo()).Packet(PKT_CMD, order).Packet(PKT_REC, EventRecord(now, "a"));
    save.Check({1}, 1000, now);
    EXPECT_EQ(Hex(Gunzip(saved)), Hex(save.out));
}

// After a restart point, a track described within the last ten restart
// points is described again (its device, its description, the track order)
// in the same packets as the first time, and the file stays one gzip stream
// that Python reads whole.
TEST(RecFile, DescriptionsRepeatAfterARestartPointByteForByte)
{
    Recorder rec;
    GetAppState().programVersion = 0x00090901;
    {
        DISPLAY bed("OR3", {});
        FakeDevice* d = nullptr;
        TRACK* w = RecordFirstWaveBlock(bed, d);
        bed.PlaceRestartPoint();
        d->AddWav(w, 1000.5, {0.5f, -0.5f});
        bed.StopRecording();
    }
    Bytes order, device;
    order.Num<uint8_t>(PKT_CMD_ORDER).Num<uint16_t>(1).Num<uint16_t>(1);
    device.Num<uint32_t>(1).Text("Mon").Text("").Text("").Text("Acme");
    Bytes expected;
    const double now = 1709647629.0;
    expected.out = std::string("\x4d\x45\x44\x52\x03\x00\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x01\x09\x09\x00", 20);
    expected.Check({}, now, now);
    expected.Packet(PKT_DEVINFO, device).Packet(PKT_TRKINFO, WaveTrackInfo()).Packet(PKT_CMD, order);
    expected.Packet(PKT_REC, WaveRecord(1000)).Check({1}, 1000, now);
    expected.Packet(PKT_DEVINFO, device).Packet(PKT_TRKINFO, WaveTrackInfo()).Packet(PKT_CMD, order);
    expected.Packet(PKT_REC, WaveRecord(1000.5)).Check({1}, 1000, now);
    EXPECT_EQ(Hex(Gunzip(rec.dir.file("OR3.medra"))), Hex(expected.out));
    EXPECT_EQ(PyCheck("import gzip\nassert gzip.open(sys.argv[1]).read().hex() == sys.argv[2]",
                      {rec.dir.file("OR3.medra"), Hex(expected.out)}),
              "OK\n");
}

TEST(RecFile, PythonReaderSeesEveryFormatAndThePacketOrder)
{
    Recorder rec;
    {
        DISPLAY bed("ALL", {});
        auto* d1 = new FakeDevice("Mon");
        auto* d2 = new FakeDevice("Pump");
        for (auto* d : {d1, d2}) {
            d->bed = &bed;
            bed.AddDevice(d);
        }
        bed.StartRecording();
        for (uint8_t fmt = 1; fmt <= 8; ++fmt) {
            std::string n = std::to_string(fmt);
            TRACK* w = d1->AddTrack(REC_WAV, "W" + n, "", 0, 1, 0, 0, 100, fmt, 0.5, 1);
            d2->AddTrack(REC_NUM, "N" + n, "", 0, 1, 0, 0, 0, fmt, 0.5, 1);
            d1->AddWav(w, 100, {1.0f, 2.2f, -3.7f, 1e6f, -1e6f});
            d2->PutNum("N" + n, 101, 3.3f);
        }
        d2->AddTrack(REC_STR, "TXT", "", 0, 0, 0, 0);
        d2->PutStr("TXT", 102, "Sevo \xc3\xa9");
        bed.AddEvent("EVT #1");
        bed.StopRecording();
    }
    std::string check = R"(
d = m.dump(sys.argv[1])
ps = d['packets']
seen_dev, seen_trk = set(), {}
tracks = {}
for i, p in enumerate(ps):
    if p['type'] == 9:
        assert p['id'] not in seen_dev
        seen_dev.add(p['id'])
    if p['type'] == 0:
        assert p['dev'] == 0 or p['dev'] in seen_dev, p
        assert ps[i+1]['type'] == 6 and ps[i+1]['sub'] == 5 and p['id'] in ps[i+1]['ids'] or p['name'] == 'EVENT', p
        tracks[p['id']] = p
    if p['type'] == 1:
        assert p['tid'] in tracks
tn = {t['name']: t for t in tracks.values()}
def recs(name):
    return [p for p in ps if p['type'] == 1 and p['tid'] == tn[name]['id']]
def f32(x): return m.f32(x)
for fmt in range(1, 9):
    w = recs('W%d' % fmt)[0]['value']
    n = recs('N%d' % fmt)[0]['value']
    if fmt == 1:
        exp = [f32(v) for v in (1.0, 2.2, -3.7, 1e6, -1e6)]; expn = f32(3.3)
    elif fmt == 2:
        exp = [f32(v) * 0.5 + 1 for v in (1.0, 2.2, -3.7, 1e6, -1e6)]; expn = f32(3.3)
    else:
        lo, hi = m.RANGE[fmt]
        exp = [f32(min(max(math.floor((f32(v) - 1) / 0.5 + 0.5), lo), hi) * 0.5 + 1) for v in (1.0, 2.2, -3.7, 1e6, -1e6)]
        raw = m.num_value(f32(3.3), fmt, 0.5, 1)
        expn = m.read_sample(raw, fmt, 0.5, 1, False)
    assert all(abs(a - b) < 1e-6 * max(1, abs(b)) for a, b in zip(w, exp)), (fmt, w, exp)
    assert abs(n - expn) < 1e-6, (fmt, n, expn)
assert recs('TXT')[0]['value'] == 'Sevo \u00e9'
assert recs('EVENT')[0]['value'] == 'EVT #1'
assert d['version'] == 3
)";
    EXPECT_EQ(PyCheck(check, {rec.dir.file("ALL.medra")}), "OK\n");
}

TEST(RecFile, ReaderTakesWhatThePythonWriterWrites)
{
    TempDir dir;
    std::string spec = R"({"bias_min": -540, "program": 1, "packets": [
      {"kind": "dev", "id": 7, "model": "Mon", "name": "Bed 3", "port": "COM2", "vendor": "Acme"},
      {"kind": "trk", "id": 1, "rectype": 1, "fmt": 5, "name": "ECG", "unit": "mV", "mindisp": -1, "maxdisp": 1,
       "colour": 4278255360, "srate": 100, "gain": 0.01, "offset": 0, "montype": 1, "dev": 7},
      {"kind": "trk", "id": 2, "rectype": 2, "fmt": 8, "name": "HR", "unit": "/min", "mindisp": 0, "maxdisp": 200,
       "colour": 4294967295, "srate": 0, "gain": 1, "offset": 0, "montype": 2, "dev": 7},
      {"kind": "trk", "id": 3, "rectype": 5, "fmt": 1, "name": "EVENT", "unit": "", "mindisp": 0, "maxdisp": 0,
       "colour": 4294967295, "srate": 0, "gain": 1, "offset": 0, "montype": 0, "dev": 0},
      {"kind": "order", "ids": [2, 1, 3, 2]},
      {"kind": "rec", "tid": 1, "time": 100.0, "value": [0.5, -0.25, 1.0]},
      {"kind": "rec", "tid": 2, "time": 100.5, "value": 72.0},
      {"kind": "rec", "tid": 3, "time": 101.0, "value": "old"},
      {"kind": "reset"},
      {"kind": "rec", "tid": 3, "time": 102.0, "value": "A"},
      {"kind": "rec", "tid": 3, "time": 103.0, "value": "B"},
      {"kind": "raw", "type": 1, "body_hex": "0a000000000000005940020000000000"},
      {"kind": "raw", "type": 1, "body_hex": "0a0000000000000059400100640000000100"},
      {"kind": "raw", "type": 1, "body_hex": "0a0000000000000059400200"},
      {"kind": "raw", "type": 77, "body_hex": "ffff"}
    ]})";
    WriteFile(dir.file("spec.json"), spec);
    auto r = RunProcess({MEDRA_PYTHON, kPeer, "write", dir.file("spec.json"), dir.file("in.medra")});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("in.medra"), false));
    EXPECT_EQ(bed.UtcOffset(), -540 * 60.0);
    auto ecg = TrackValues(bed, "ECG");
    ASSERT_EQ(ecg.size(), 1u);  // the wave claiming 100 samples with one is dropped
    EXPECT_EQ(ecg[0].time, 100.0);
    ASSERT_EQ(ecg[0].samples.size(), 3u);
    EXPECT_FLOAT_EQ(ecg[0].samples[0], 0.5f);
    EXPECT_FLOAT_EQ(ecg[0].samples[1], -0.25f);
    auto hr = TrackValues(bed, "HR");
    ASSERT_EQ(hr.size(), 3u);
    EXPECT_FLOAT_EQ(hr[0].samples[0], 72.0f);
    EXPECT_FLOAT_EQ(hr[1].samples[0], 0.0f);
    EXPECT_FLOAT_EQ(hr[2].samples[0], 0.0f);  // L = 12 numeric: value 0, accepted
    auto ev = TrackValues(bed, "EVENT");
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].text, "A");
    EXPECT_EQ(ev[1].text, "B");
    auto order = bed.GetTrackOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->name, "HR");
    EXPECT_EQ(order[1]->name, "ECG");
    auto devs = bed.GetDevices();
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(devs[0]->name, "Bed 3");
    EXPECT_EQ(devs[0]->vendor, "Acme");
    EXPECT_EQ(order[1]->device, devs[0]);
    EXPECT_EQ(order[1]->colour, 4278255360u);
    EXPECT_FLOAT_EQ(static_cast<float>(order[1]->gain), 0.01f);
}

// Every sample format written by the python writer, for waves and numerics,
// reads back in the C++ reader as the python reader decodes it.
TEST(RecFile, EveryFormatFromThePythonWriterDecodesAlike)
{
    TempDir dir;
    std::string gen = R"(
import json
pk = []
tid = 1
vals = [0.0, 1.26, -1.26, 99.7, -300.2, 1e9, -1e9]
for fmt in range(1, 9):
    for rt in (1, 2):
        pk.append({"kind": "trk", "id": tid, "rectype": rt, "fmt": fmt, "name": "%s%d" % ("W" if rt == 1 else "N", fmt),
                   "unit": "", "mindisp": 0, "maxdisp": 1, "colour": 0, "srate": 10, "gain": 0.5, "offset": -2,
                   "montype": 0, "dev": 0})
        if rt == 1:
            pk.append({"kind": "rec", "tid": tid, "time": 10.0, "value": vals})
        else:
            for i, v in enumerate(vals):
                pk.append({"kind": "rec", "tid": tid, "time": 10.0 + i, "value": v})
        tid += 1
m.write({"packets": pk}, sys.argv[1])
for p in m.dump(sys.argv[1])["packets"]:
    if p["type"] == 0:
        names = getattr(m, "_names", {})
        names[p["id"]] = p["name"]
        m._names = names
    if p["type"] == 1:
        v = p["value"] if isinstance(p["value"], list) else [p["value"]]
        print(m._names[p["tid"]], " ".join("%.9g" % x for x in v))
)";
    std::string out = PyCheck(gen, {dir.file("all.medra")});
    ASSERT_NE(out.find("OK"), std::string::npos) << out;
    std::map<std::string, std::vector<float>> expect;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string name;
        if (!(in >> name) || name == "OK")
            continue;
        float v;
        while (in >> v)
            expect[name].push_back(v);
    }
    ASSERT_EQ(expect.size(), 16u);
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("all.medra"), false));
    for (auto& [name, values] : expect) {
        std::vector<float> got;
        for (auto& r : TrackValues(bed, name))
            got.insert(got.end(), r.samples.begin(), r.samples.end());
        ASSERT_EQ(got.size(), values.size()) << name;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], values[i], 1e-6 * std::max(1.0f, std::fabs(values[i]))) << name << " " << i;
    }
}

TEST(RecFile, HostileHeadersGiveTheirMessages)
{
    TempDir dir;
    auto catcher = std::make_shared<MessageCatcher>();
    SetUiHooks(catcher);
    struct Case {
        std::string name, bytes, message;
        bool gz;
    };
    std::string v3 = std::string("MEDR\x03\x00\x00\x00", 8);
    std::vector<Case> cases = {
        {"plain", "MEDR not gzip", "Not a medra file", false},
        {"magic", "MEDX0000", "Not supported file format", true},
        {"v2", std::string("MEDR\x02\x00\x00\x00\x00\x00", 10),
         "Very old File Format!\nPlease downgrade MedraRecorder to 1.7.3!", true},
        {"v4", std::string("MEDR\x04\x00\x00\x00\x00\x00", 10), "Newer File Format!\nPlease upgrade MedraRecorder!",
         true},
        // A version no newer program has: damaged, and nothing to read after it.
        {"v-damaged", std::string("MEDR\x03\x00\x00\x07\x00\x00", 10),
         "Cannot open %: the file is damaged near its start (its version reads 117440515)", true},
        // Cut inside the header: the reason, with the file's name.
        {"cut", v3 + "\x0a", "Cannot open %: the file ends before its header is complete", true},
    };
    for (auto& c : cases) {
        catcher->last.clear();
        std::string path = dir.file(c.name);
        if (c.gz)
            WriteGz(path, c.bytes);
        else
            WriteFile(path, c.bytes);
        DISPLAY bed("", {});
        EXPECT_FALSE(bed.ReadRecordingFile(path, false)) << c.name;
        std::string expected = c.message;
        if (size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, path);
        EXPECT_EQ(catcher->last, expected) << c.name;
    }
    DISPLAY bed("", {});
    EXPECT_FALSE(bed.ReadRecordingFile(dir.file("missing"), false));
    EXPECT_EQ(catcher->last, "Cannot open " + dir.file("missing") + ": No such file or directory");
    SetUiHooks(nullptr);
}

TEST(RecFile, ShortHeadersAndOversizedPackets)
{
    TempDir dir;
    // Header length 2: the bias only. Then a packet longer than 1 MiB ends reading.
    std::string bytes = std::string("MEDR\x03\x00\x00\x00\x02\x00\x88\xff", 12);
    bytes += std::string("\x06\x01\x00\x00\x00\x06", 6);
    bytes += std::string("\x01\x01\x00\x10\x00", 5);
    WriteGz(dir.file("a"), bytes);
    DISPLAY bed("", {});
    EXPECT_TRUE(bed.ReadRecordingFile(dir.file("a"), false));
    EXPECT_EQ(bed.UtcOffset(), -120 * 60.0);
    WriteGz(dir.file("b"), std::string("MEDR\x03\x00\x00\x00\x00\x00", 10));
    bed.SetUtcOffset(5);
    EXPECT_TRUE(bed.ReadRecordingFile(dir.file("b"), false));
    EXPECT_EQ(bed.UtcOffset(), 0);
}

TEST(RecFile, TrackOrderPacketRules)
{
    DISPLAY bed("", {});
    std::map<uint16_t, TRACK*> map;
    for (uint16_t id : {7, 9}) {
        auto* t = new TRACK(&bed, nullptr, REC_NUM, "T" + std::to_string(id), "", 0, 1, 0, 0);
        bed.AddTrack(t);
        map[id] = t;
    }
    map[3] = bed.GetEventTrack();
    const uint8_t order[] = {5, 4, 0, 7, 0, 7, 0, 3, 0, 9, 0};
    bed.ReadCommand(order, sizeof order, map);
    EXPECT_EQ(bed.GetTrackOrder(), (std::vector<TRACK*>{map[7], map[9]}));
    const uint8_t shortOrder[] = {5, 3, 0, 9, 0, 7, 0, 7};
    bed.ReadCommand(shortOrder, sizeof shortOrder, map);  // one byte short: ignored
    EXPECT_EQ(bed.GetTrackOrder(), (std::vector<TRACK*>{map[7], map[9]}));
    const uint8_t none[] = {5, 0, 0};
    bed.ReadCommand(none, sizeof none, map);
    EXPECT_TRUE(bed.GetTrackOrder().empty());
}

TEST(RecFile, MergeOfTwoFilesJoinsEqualTracks)
{
    Recorder rec;
    for (const char* name : {"M1", "M2"}) {
        DISPLAY bed(name, {});
        FakeDevice* d = HeartRateMonitor(bed);
        bed.StartRecording();
        d->PutNum("ECG_HR", std::string(name) == "M1" ? 10 : 20, 60);
        bed.StopRecording();
    }
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(rec.dir.file("M1.medra"), true));
    ASSERT_TRUE(bed.ReadRecordingFile(rec.dir.file("M2.medra"), true));
    int hrTracks = 0;
    for (TRACK* t : bed.GetTracks())
        hrTracks += t->name == "ECG_HR";
    EXPECT_EQ(hrTracks, 1);
    EXPECT_EQ(TrackValues(bed, "ECG_HR").size(), 2u);
    EXPECT_EQ(bed.GetAllDevices().size(), 1u);
}

// A recording that ends before its first record came leaves no file: it
// would be an empty recording. One that got a record keeps its file.
TEST(RecFile, ARecordingEndedBeforeItsFirstRecordLeavesNoFile)
{
    Recorder rec;
    for (bool record : {false, true}) {
        SCOPED_TRACE(record);
        DISPLAY bed(record ? "R" : "E", {});
        FakeDevice* d = HeartRateMonitor(bed);
        bed.StartRecording();
        const std::string path = rec.dir.file(record ? "R.medra" : "E.medra");
        EXPECT_TRUE(std::filesystem::exists(path));
        if (record)
            d->PutNum("ECG_HR", 60, 60);
        bed.StopRecording();
        EXPECT_EQ(std::filesystem::exists(path), record);
    }
}

// A hand-over taken back (the new instance was ended before it recorded):
// the files it began in the bed's folder that hold no record are removed;
// a file with records and the bed's own files stay.
TEST(RecFile, AHandOverTakenBackRemovesTheEmptyFilesOfTheNewInstance)
{
    Recorder rec;
    DISPLAY bed("B", {});
    FakeDevice* d = HeartRateMonitor(bed);
    bed.StartRecording();
    d->PutNum("ECG_HR", 60, 60);
    bed.PauseForHandOver();
    const std::string empty = rec.dir.file("successor.medra"), full = rec.dir.file("full.medra");
    {
        const std::vector<uint8_t> header = MakeRecordingHeader(0, 0x00090901);
        GZWriter w;
        ASSERT_TRUE(w.Open(rec.dir.file("open.medra")));
        ASSERT_TRUE(w.Write(header.data(), header.size()));
        ASSERT_TRUE(w.Flush());
        WriteFile(empty, ReadFile(rec.dir.file("open.medra")));
    }
    std::filesystem::remove(rec.dir.file("open.medra"));
    WriteFile(full, ReadFile(rec.dir.file("B.medra")));
    bed.ResumeAfterHandOver();
    EXPECT_FALSE(std::filesystem::exists(empty));
    EXPECT_TRUE(std::filesystem::exists(full));
    EXPECT_TRUE(std::filesystem::exists(rec.dir.file("B.medra")));
    d->PutNum("ECG_HR", 61, 60);
    bed.StopRecording();
}

TEST(RecFile, FirstRecordTimeSkipsZeroTimes)
{
    TempDir dir;
    std::string spec = R"({"packets": [
      {"kind": "trk", "id": 1, "rectype": 2, "fmt": 1, "name": "HR", "unit": "", "mindisp": 0, "maxdisp": 1,
       "colour": 0, "srate": 0, "gain": 1, "offset": 0, "montype": 0, "dev": 0},
      {"kind": "order", "ids": [1]},
      {"kind": "rec", "tid": 1, "time": 0, "value": 1},
      {"kind": "rec", "tid": 1, "time": 1234.5, "value": 2},
      {"kind": "rec", "tid": 1, "time": 99, "value": 3}]})";
    WriteFile(dir.file("spec.json"), spec);
    ASSERT_EQ(RunProcess({MEDRA_PYTHON, kPeer, "write", dir.file("spec.json"), dir.file("f.medra")}).exitCode, 0);
    EXPECT_EQ(FirstRecordTime(dir.file("f.medra")), 1234.5);
    EXPECT_EQ(FirstRecordTime(dir.file("missing.medra")), 0);
    WriteGz(dir.file("g"), std::string("MEDR\x03\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00", 15));
    EXPECT_EQ(FirstRecordTime(dir.file("g")), 0);
}

TEST(RecFile, RandomAndMutatedInputsNeverCrashTheReader)
{
    Recorder rec;
    {
        DISPLAY bed("FZ", {});
        auto* d = new FakeDevice("Mon");
        d->bed = &bed;
        bed.AddDevice(d);
        TRACK* w = d->AddTrack(REC_WAV, "W", "", 0, 1, 0, 0, 50, FMT_SHORT, 0.1, 0);
        d->AddTrack(REC_NUM, "N", "", 0, 1, 0, 0, 0, FMT_DWORD);
        bed.StartRecording();
        for (int i = 0; i < 20; ++i) {
            d->AddWav(w, 100 + i, std::vector<float>(50, float(i)));
            d->PutNum("N", 100 + i, float(i));
            bed.AddEvent("E" + std::to_string(i));
        }
        bed.StopRecording();
    }
    std::string good = Gunzip(rec.dir.file("FZ.medra"));
    std::mt19937 gen(12345);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        int edits = 1 + int(gen() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = gen() % bytes.size();
            switch (gen() % 3) {
            case 0: bytes[at] = char(gen()); break;
            case 1: bytes.resize(at); break;
            default: bytes.insert(at, std::string(1 + gen() % 8, char(gen()))); break;
            }
            if (bytes.empty())
                bytes = "M";
        }
        if (round % 10 == 0) {
            bytes.assign(200 + gen() % 800, '\0');
            for (char& c : bytes)
                c = char(gen());
            if (round % 20 == 0)
                bytes.replace(0, 8, std::string("MEDR\x03\x00\x00\x00", 8));
        }
        std::string path = rec.dir.file("fuzz");
        WriteGz(path, bytes);
        DISPLAY bed("", {});
        bed.ReadRecordingFile(path, round % 2 == 0);
        FirstRecordTime(path);
    }
}

// Edits of the events and deleted tracks while recording reach the file as a
// reset-events group and a new track order.
TEST(RecFile, ResetEventsAndTrackOrderWhileRecording)
{
    Recorder rec;
    {
        DISPLAY bed("EV", {});
        auto* d = new FakeDevice("Mon");
        d->bed = &bed;
        bed.AddDevice(d);
        TRACK* hr = d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
        TRACK* sp = d->AddTrack(REC_NUM, "SPO2", "", 0, 1, 0, 10);
        bed.StartRecording();
        d->AddNum(hr, 100, 60);
        d->AddNum(sp, 100, 98);
        bed.AddEvent("first");
        bed.AddEvent("second");
        {
            TRACK* ev = bed.GetEventTrack();
            double lastTime = 0;
            const REC* last = nullptr;
            {
                auto held = ev->LockShared();
                last = ev->recs.back().get();
                lastTime = last->dt;
            }
            EXPECT_NE(ev->TakeRecord(last, lastTime), nullptr);
        }
        EXPECT_TRUE(bed.WriteResetEvents());
        bed.DeleteTrack(sp);
        d->AddNum(hr, 101, 61);
        bed.StopRecording();
    }
    std::string check = R"(
d = m.dump(sys.argv[1])
ps = d['packets']
orders = [p['ids'] for p in ps if p['type'] == 6 and p['sub'] == 5]
trk = {p['name']: p['id'] for p in ps if p['type'] == 0}
# A reader skips ids that name no track (the check that ends each stretch).
assert [i for i in orders[-1] if i in trk.values()] == [trk['HR']], orders
assert any(p['type'] == 6 and p['sub'] == 6 for p in ps)
)";
    EXPECT_EQ(PyCheck(check, {rec.dir.file("EV.medra")}), "OK\n");
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(rec.dir.file("EV.medra"), false));
    auto hold = bed.GetEventTrack()->LockShared();
    ASSERT_EQ(bed.GetEventTrack()->recs.size(), 1u);
    EXPECT_EQ(static_cast<const STR&>(*bed.GetEventTrack()->recs[0]).text, "first");
    EXPECT_EQ(bed.GetTrackOrder().size(), 1u);
}

// A track whose rate, gain, offset or sample format changes while the bed
// records (an EEG whose rate the monitor switches, a ventilator curve whose
// scale the device sends anew) is described again before its first record in
// the new scale: every block reads back at the rate and scale it was recorded
// in, from the recording and from a copy saved from the bed.
TEST(RecFile, AChangedRateOrScaleReadsBackAsRecorded)
{
    struct Case {
        const char* what;
        RecScale before, after;
        float from, to;  // values recorded after the change (before it: 0 .. 100)
    };
    const Case cases[] = {
        {"EEG rate", {128, 0.05, 0, FMT_SHORT}, {256, 0.05, 0, FMT_SHORT}, -100, 100},
        {"curve gain and offset", {25, 0.01, 0, FMT_WORD}, {25, 0.1, -100, FMT_WORD}, 1000, 5000},
        {"sample format", {100, 1, 0, FMT_SHORT}, {100, 1, 0, FMT_FLOAT}, 0.25f, 0.75f},
    };
    struct Block {
        double time;
        float rate;
        std::vector<float> samples;
        double tolerance;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        const std::string saved = rec.dir.file("saved.medra");
        std::vector<Block> expected;
        {
            DISPLAY bed("SCALE", {});
            auto* d = new FakeDevice("Mon");
            d->bed = &bed;
            bed.AddDevice(d);
            TRACK* w = d->AddTrack(REC_WAV, "W", "uV", 0, 100, 0, 0, c.before.srate, c.before.recfmt, c.before.gain,
                                   c.before.offset);
            bed.StartRecording();
            double t = 1000;
            auto Quantum = [](const RecScale& s) { return s.recfmt == FMT_FLOAT ? 0.0 : s.gain / 2 + 1e-3; };
            auto put = [&](const RecScale& s, float from, float to) {
                for (int b = 0; b < 3; ++b) {
                    std::vector<float> v(8);
                    for (size_t i = 0; i < v.size(); ++i)
                        v[i] = from + (to - from) * float(b * 8 + int(i)) / 24.0f;
                    d->AddWav(w, t, v);
                    expected.push_back({t, s.srate, v, Quantum(s)});
                    t += 8.0 / s.srate;
                }
            };
            put(c.before, 0, 100);
            {
                std::unique_lock own(w->lock);
                w->srate = c.after.srate;
                w->gain = c.after.gain;
                w->offset = c.after.offset;
                w->recfmt = c.after.recfmt;
            }
            put(c.after, c.from, c.to);
            bed.StopRecording();
            ASSERT_TRUE(bed.Save(saved, {w}, 0, 0));
            bed.WaitFileThreads();
            ASSERT_FALSE(bed.SaveFailed());
        }
        // The recording and a saved copy read back as recorded, each block
        // in its own scale.
        auto read = [](DISPLAY& bed, const std::string& path) -> TRACK* {
            if (!ReadIntoBed(bed, path))
                return nullptr;
            for (TRACK* t : bed.GetTracks())
                if (t->name == "W")
                    return t;
            return nullptr;
        };
        for (const std::string& path : {rec.dir.file("SCALE.medra"), saved}) {
            SCOPED_TRACE(path);
            DISPLAY bed("", {});
            TRACK* w = read(bed, path);
            ASSERT_NE(w, nullptr);
            auto own = w->LockShared();
            ASSERT_EQ(w->recs.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                const auto& got = static_cast<const WAV&>(*w->recs[i]);
                const Block& want = expected[i];
                EXPECT_DOUBLE_EQ(got.dt, want.time) << "block " << i;
                EXPECT_EQ(got.srate, want.rate) << "block " << i;
                ASSERT_EQ(got.samples.size(), want.samples.size());
                for (size_t k = 0; k < want.samples.size(); ++k)
                    EXPECT_NEAR(got.samples[k], want.samples[k], want.tolerance) << "block " << i << " sample " << k;
            }
        }
        // The saved copy opened, cropped inside blocks on both sides of the
        // change and saved again reads back value for value.
        const std::string again = rec.dir.file("again.medra");
        std::vector<float> kept;
        double t1 = expected[1].time + 2 / expected[1].rate, t2 = expected[4].time + 3 / expected[4].rate;
        {
            DISPLAY bed("", {});
            TRACK* w = read(bed, saved);
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(bed.DoCommand(std::make_unique<CMD_CROP_RANGE>(&bed, std::vector<TRACK*>{w}, t1, t2)));
            {
                auto own = w->LockShared();
                for (const auto& r : w->recs)
                    for (float v : static_cast<const WAV&>(*r).samples)
                        kept.push_back(v);
            }
            ASSERT_TRUE(bed.Save(again, {w}, 0, 0));
            bed.WaitFileThreads();
            ASSERT_FALSE(bed.SaveFailed());
        }
        ASSERT_GT(kept.size(), 16u);
        DISPLAY back("", {});
        TRACK* w = read(back, again);
        ASSERT_NE(w, nullptr);
        std::vector<float> got;
        {
            auto own = w->LockShared();
            for (const auto& r : w->recs)
                for (float v : static_cast<const WAV&>(*r).samples)
                    got.push_back(v);
        }
        EXPECT_EQ(got, kept);
    }
}

// A repeated description of a track id changes the scale of the records after
// it only when it describes the same signal; one of another kind or unit is
// ignored, as is one cut short.
TEST(RecFile, ARepeatedDescriptionOfAnotherSignalIsIgnored)
{
    TempDir dir;
    const std::string path = dir.file("r.medra");
    auto info = [](const char* unit, uint8_t kind, double gain) {
        Bytes b;
        b.Num<uint16_t>(1).Num<uint8_t>(kind).Num<uint8_t>(FMT_SHORT).Text("HR").Text(unit);
        b.Num<float>(0).Num<float>(1).Num<uint32_t>(0).Num<float>(0).Num<double>(gain).Num<double>(0);
        return b.Num<uint8_t>(0).Num<uint32_t>(0);
    };
    auto num = [](double time, int16_t raw) {
        Bytes b;
        return b.Num<uint16_t>(10).Num<double>(time).Num<uint16_t>(1).Num<int16_t>(raw);
    };
    Bytes cut;
    cut.out = info("/min", REC_NUM, 10).out.substr(0, 30);
    Bytes file;
    file.out = std::string("MEDR\x03\0\0\0\x0a\0\0\0\0\0\0\0\0\0\0\0", 20);
    file.Packet(PKT_TRKINFO, info("/min", REC_NUM, 1)).Packet(PKT_REC, num(1, 60));
    file.Packet(PKT_TRKINFO, info("mmHg", REC_NUM, 10)).Packet(PKT_TRKINFO, info("/min", REC_WAV, 10));
    file.Packet(PKT_TRKINFO, cut).Packet(PKT_REC, num(2, 61));
    file.Packet(PKT_TRKINFO, info("/min", REC_NUM, 0.5)).Packet(PKT_REC, num(3, 125));
    WriteGz(path, file.out);
    DISPLAY bed("", {});
    ASSERT_TRUE(ReadIntoBed(bed, path));
    auto values = TrackValues(bed, "HR");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].samples.at(0), 60);
    EXPECT_EQ(values[1].samples.at(0), 61);
    EXPECT_EQ(values[2].samples.at(0), 62.5f);
}

// Times that are not numbers or lie centuries away, wave rates that are not
// positive numbers and record types no recording has are refused and counted
// in the log, the times also in what the load says; the bed
// holds the 10 s of good data exactly, and the quick look at a file's start
// skips a first time that is not a number.
TEST(RecFile, ImpossibleTimesAndRatesAreRefusedAndCounted)
{
    TempDir dir;
    std::string packets = R"(
      {"kind": "trk", "id": 1, "rectype": 1, "fmt": 1, "name": "ECG", "unit": "mV", "mindisp": -1, "maxdisp": 1,
       "colour": 0, "srate": 10, "gain": 1, "offset": 0, "montype": 0},
      {"kind": "trk", "id": 2, "rectype": 2, "fmt": 1, "name": "HR", "unit": "/min", "mindisp": 0, "maxdisp": 200,
       "colour": 0, "srate": 0, "gain": 1, "offset": 0, "montype": 0},
      {"kind": "trk", "id": 3, "rectype": 1, "fmt": 1, "name": "INF", "unit": "mV", "mindisp": -1, "maxdisp": 1,
       "colour": 0, "srate": Infinity, "gain": 1, "offset": 0, "montype": 0},
      {"kind": "trk", "id": 4, "rectype": 1, "fmt": 1, "name": "NEG", "unit": "mV", "mindisp": -1, "maxdisp": 1,
       "colour": 0, "srate": -100, "gain": 1, "offset": 0, "montype": 0},
      {"kind": "trk", "id": 5, "rectype": 63, "fmt": 1, "name": "DMG", "unit": "mV", "mindisp": -1, "maxdisp": 1,
       "colour": 0, "srate": 10, "gain": 1, "offset": 0, "montype": 0},
      {"kind": "rec", "tid": 5, "time": 1000, "value": "x"},
      {"kind": "trk", "id": 5, "rectype": 1, "fmt": 1, "name": "DMG", "unit": "mV", "mindisp": -1, "maxdisp": 1,
       "colour": 0, "srate": 10, "gain": 1, "offset": 0, "montype": 0},
      {"kind": "rec", "tid": 5, "time": 1001, "value": [1, 2]},
      {"kind": "rec", "tid": 2, "time": NaN, "value": 1},
      {"kind": "rec", "tid": 3, "time": 1000, "value": [1, 2]},
      {"kind": "rec", "tid": 4, "time": 1000, "value": [1, 2]})";
    for (int s = 0; s < 10; ++s)
        packets += R"(, {"kind": "rec", "tid": 1, "time": )" + std::to_string(1000 + s) +
                   R"(, "value": [0,1,2,3,4,5,6,7,8,9]}, {"kind": "rec", "tid": 2, "time": )" +
                   std::to_string(1000 + s) + R"(, "value": 60})";
    packets += R"(, {"kind": "rec", "tid": 2, "time": 1e300, "value": 2},
      {"kind": "rec", "tid": 1, "time": -Infinity, "value": [1]},
      {"kind": "rec", "tid": 1, "time": 2e10, "value": [1]})";
    WriteFile(dir.file("spec.json"), R"({"packets": [)" + packets + "]}");
    auto r = RunProcess({MEDRA_PYTHON, kPeer, "write", dir.file("spec.json"), dir.file("in.medra")});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    LogCapture log;
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("in.medra"), false));
    EXPECT_TRUE(log.Contains(": 4 records refused for a time that is not a number, lies beyond 10000000000 s from "
                             "1970 (or ends there) or, in a file that shows damage, lies outside the recording in a "
                             "message that its device does not go on from"));
    EXPECT_TRUE(log.Contains(": 3 records refused for a wave whose count disagrees with its length, or for a wave "
                             "track's rate outside 1e-10 to 1e+06 Hz or a record type no recording has (3 tracks)"));
    // What is shown lacks them: the load says so, with their number.
    EXPECT_TRUE(bed.ReadIncomplete());
    EXPECT_EQ(bed.ReadRefusedTimes(), 4u);
    // A track first described with a record type no recording has (damaged)
    // is built from the next description of its id, which brings one.
    EXPECT_EQ(TrackValues(bed, "DMG").size(), 1u);
    EXPECT_EQ(bed.GetStartTime(), 1000.0);
    EXPECT_EQ(bed.GetEndTime(), 1010.0);
    EXPECT_EQ(TrackValues(bed, "ECG").size(), 10u);
    EXPECT_EQ(TrackValues(bed, "HR").size(), 10u);
    for (const TRACK* t : bed.GetTracks())
        EXPECT_TRUE(t->name == "ECG" || t->name == "HR" || t->name == "DMG" || t->name == "EVENT") << t->name;
    EXPECT_EQ(FirstRecordTime(dir.file("in.medra")), 1000.0);
}

// A saved file splits wave records longer than a second into pieces of at
// most a second, each at its record's start + i / rate exactly, writes the
// records of all tracks in time order, reads back sample for sample, and
// gives the same bytes when saved again.
TEST(RecFile, ASavedFileSplitsLongWavesAtExactTimesInTimeOrder)
{
    Recorder rec;
    const double t0 = 1709647629.1;
    struct Wave {
        const char* name;
        float rate;
        double start;
        size_t count;
    };
    const Wave waves[] = {{"A", 256, t0, 1000}, {"B", 1000.05f, t0 + 0.3, 2500}, {"C", 0.5f, t0 + 0.2, 4}};
    const std::string saved = rec.dir.file("split.medra");
    std::map<std::string, std::vector<float>> samples;
    {
        DISPLAY bed("SPLIT", {});
        std::vector<TRACK*> order;
        for (const Wave& w : waves) {
            auto* t = new TRACK(&bed, nullptr, REC_WAV, w.name, "mV", -1, 1, 0xFFFFFFFF, 0);
            t->srate = w.rate;
            std::vector<float> v(w.count);
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = float(i % 97) * 0.25f - 3;
            samples[w.name] = v;
            t->AddRec(std::make_unique<WAV>(w.start, std::move(v), w.rate), false);
            bed.AddTrack(t);
            order.push_back(t);
        }
        auto* n = new TRACK(&bed, nullptr, REC_NUM, "N", "/min", 0, 200, 0xFFFFFFFF, 0);
        for (int k = 0; k < 8; ++k)
            n->AddRec(std::make_unique<NUM>(t0 + 0.5 * k, float(60 + k)), false);
        bed.AddTrack(n);
        order.push_back(n);
        bed.SetTrackOrder(order);
        bed.SaveRange(saved, 0, 0);
        bed.WaitFileThreads();
        ASSERT_FALSE(bed.SaveFailed());
        // The same bed saved again gives the same bytes.
        bed.SaveRange(rec.dir.file("again.medra"), 0, 0);
        bed.WaitFileThreads();
        ASSERT_FALSE(bed.SaveFailed());
        EXPECT_EQ(ReadFile(rec.dir.file("again.medra")), ReadFile(saved));
    }
    std::map<uint16_t, std::string> names;
    std::map<std::string, std::vector<std::pair<double, uint32_t>>> pieces;
    double last = 0;
    for (const FilePacket& p : FilePackets(saved)) {
        if (p.type == PKT_TRKINFO) {
            uint16_t id;
            uint32_t n;
            std::memcpy(&id, p.body.data(), 2);
            std::memcpy(&n, p.body.data() + 4, 4);
            names[id] = p.body.substr(8, n);
        } else if (p.type == PKT_REC) {
            double t;
            uint16_t id;
            uint32_t count = 1;
            std::memcpy(&t, p.body.data() + 2, 8);
            std::memcpy(&id, p.body.data() + 10, 2);
            EXPECT_GE(t, last) << "records in time order across tracks";
            last = t;
            if (names[id] != "N")
                std::memcpy(&count, p.body.data() + 12, 4);
            pieces[names[id]].emplace_back(t, count);
        }
    }
    for (const Wave& w : waves) {
        SCOPED_TRACE(w.name);
        const size_t perPiece = w.rate >= 1 ? size_t(w.rate) : 1;
        const auto& got = pieces[w.name];
        ASSERT_EQ(got.size(), (w.count + perPiece - 1) / perPiece);
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].first, w.start + double(k * perPiece) / double(w.rate)) << "piece " << k;
            EXPECT_EQ(got[k].second, std::min(perPiece, w.count - k * perPiece)) << "piece " << k;
        }
    }
    EXPECT_EQ(pieces["N"].size(), 8u);
    DISPLAY back("", {});
    ASSERT_TRUE(ReadIntoBed(back, saved));
    for (const Wave& w : waves) {
        std::vector<float> read;
        for (const RecValue& v : TrackValues(back, w.name))
            read.insert(read.end(), v.samples.begin(), v.samples.end());
        EXPECT_EQ(read, samples[w.name]) << w.name;
    }
}

// A save never writes what the reader would refuse or the format cannot
// hold (a record time or a wave rate beyond the reader's bounds, a sample
// format without samples): the save fails, naming the track, the target is
// left as it was, and "Saving completed" is not shown.
TEST(RecFile, ASaveOfWhatTheReaderRefusesFailsNamingTheTrack)
{
    struct Case {
        const char* what;
        const char* track;
        double time;
        float rate;
        uint8_t fmt;
        const char* says;
    };
    const Case cases[] = {
        {"a time beyond the reader's bound", "LATE", 2e10, 100, FMT_FLOAT, "a time a recording file cannot hold"},
        {"a time that is not a number", "NAN", std::nan(""), 100, FMT_FLOAT, "a time a recording file cannot hold"},
        {"a wave ending beyond the reader's bound", "ENDS", 1e10 - 0.05, 100, FMT_FLOAT,
         "a time a recording file cannot hold"},
        {"a rate beyond the reader's bound", "FAST", 1709647629.0, 2e7f, FMT_FLOAT,
         "which a recording file cannot hold"},
        {"a sample format no file has", "ODD", 1709647629.0, 100, 0, "a sample format (0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        const std::string saved = rec.dir.file("refused.medra");
        WriteFile(saved, "before");
        DISPLAY bed("REFUSE", {});
        auto* ok = new TRACK(&bed, nullptr, REC_NUM, "HR", "/min", 0, 200, 0xFFFFFFFF, 0);
        ok->AddRec(std::make_unique<NUM>(1709647629.0, 60), false);
        bed.AddTrack(ok);
        auto* t = new TRACK(&bed, nullptr, REC_WAV, c.track, "mV", -1, 1, 0xFFFFFFFF, 0);
        t->srate = c.rate;
        t->recfmt = c.fmt;
        t->AddRec(std::make_unique<WAV>(c.time, std::vector<float>(10, 1.0f), c.rate), false);
        bed.AddTrack(t);
        bed.SetTrackOrder({ok, t});
        LogCapture log;
        bed.SaveRange(saved, 0, 0);
        bed.WaitFileThreads();
        EXPECT_TRUE(bed.SaveFailed());
        EXPECT_TRUE(log.Contains(std::string("Saving failed: ") + c.track));
        EXPECT_TRUE(log.Contains(c.says));
        EXPECT_NE(bed.GetStatus().text, "Saving completed");
        EXPECT_EQ(ReadFile(saved), "before");
    }
}

// A save while the track changes (records taken from its front as a waiting
// bed prunes, records appended as a recording bed adds them) writes each
// record at most once and nothing the track never held, and its file reads
// back in time order.
TEST(RecFile, ASaveWhileTheTrackChangesWritesEachRecordOnce)
{
    Recorder rec;
    const double t0 = 1709647629.0;
    constexpr int kRecords = 3000, kRate = 100;
    auto block = [&](int s) {
        std::vector<float> v(kRate);
        for (int k = 0; k < kRate; ++k)
            v[size_t(k)] = float(s) + float(k) / kRate;
        return std::make_unique<WAV>(t0 + s, std::move(v), float(kRate));
    };
    DISPLAY bed("MOVING", {});
    auto* t = new TRACK(&bed, nullptr, REC_WAV, "W", "mV", -1, 1, 0xFFFFFFFF, 0);
    t->srate = kRate;
    for (int s = 0; s < kRecords; ++s)
        t->AddRec(block(s), false);
    bed.AddTrack(t);
    bed.SetTrackOrder({t});
    const std::string saved = rec.dir.file("moving.medra");
    bed.SaveRange(saved, 0, 0);
    int next = kRecords;
    for (int s = 0; bed.IsSaving() && s < kRecords; s += 7) {
        RecList gone = t->TakeBefore(t0 + s);
        t->AddRec(block(next++), false);
        std::this_thread::yield();  // lets the saving thread take its looks in between
    }
    bed.WaitFileThreads();
    ASSERT_FALSE(bed.SaveFailed());
    DISPLAY back("", {});
    ASSERT_TRUE(ReadIntoBed(back, saved));
    std::set<double> times;
    for (const RecValue& v : TrackValues(back, "W")) {
        const int s = int(std::lround(v.time - t0));
        ASSERT_EQ(v.time, t0 + s);
        ASSERT_TRUE(s >= 0 && s < next) << s;
        EXPECT_TRUE(times.insert(v.time).second) << "record " << s << " written twice";
        ASSERT_EQ(v.samples.size(), size_t(kRate));
        EXPECT_EQ(v.samples[1], float(s) + 1.0f / kRate) << s;
    }
    EXPECT_FALSE(times.empty());
}

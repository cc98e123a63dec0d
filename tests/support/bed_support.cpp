#include "support/bed_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Clock.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/Track.h"

namespace medra::test {

FakeDevice::FakeDevice(std::string m, std::string v)
{
    model = std::move(m);
    vendor = std::move(v);
}

bool FakeDevice::Open()
{
    DEVICE::Open();
    ++opens;
    return openResult.load();
}

void FakeDevice::Close()
{
    DEVICE::Close();
    ++closes;
}

std::vector<RecValue> TrackValues(const TRACK* track)
{
    std::vector<RecValue> out;
    auto hold = track->LockShared();
    for (const auto& r : track->recs) {
        RecValue v;
        v.time = r->dt;
        if (auto* w = dynamic_cast<const WAV*>(r.get()))
            v.samples = w->samples;
        else if (auto* n = dynamic_cast<const NUM*>(r.get()))
            v.samples = {n->value};
        else if (auto* s = dynamic_cast<const STR*>(r.get()))
            v.text = s->text;
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<RecValue> TrackValues(DISPLAY& bed, const std::string& trackName)
{
    for (TRACK* t : bed.GetTracks())
        if (t->name == trackName)
            return TrackValues(t);
    return {};
}

bool ReadIntoBed(DISPLAY& bed, const std::string& path)
{
    return bed.ReadRecordingFile(path, false);
}

std::map<std::string, size_t> RecordsPerTrack(DISPLAY& bed)
{
    std::map<std::string, size_t> n;
    for (TRACK* t : bed.GetTracks()) {
        auto hold = t->LockShared();
        if (!t->recs.empty())
            n[t->name] += t->recs.size();
    }
    return n;
}

std::map<std::string, size_t> RecordsPerTrack(const std::string& path)
{
    DISPLAY bed("", {});
    EXPECT_TRUE(bed.ReadRecordingFile(path, false)) << path;
    return RecordsPerTrack(bed);
}

std::string Gunzip(const std::string& path)
{
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

std::vector<FilePacket> FilePackets(const std::string& path)
{
    std::vector<FilePacket> out;
    GZReader r;
    uint64_t at = 20;
    if (!r.Open(path) || !r.Skip(at))
        return out;
    for (;;) {
        FilePacket p;
        if (r.AtRestart()) {
            r.PassRestart();
            p.afterRestart = true;
        }
        p.at = at;
        uint8_t frame[5];
        size_t got = r.ReadInStretch(frame, sizeof frame);
        if (got == 0 && r.AtRestart()) {
            r.PassRestart();
            p.afterRestart = true;
            got = r.ReadInStretch(frame, sizeof frame);
        }
        if (got != sizeof frame)
            return out;
        uint32_t len;
        std::memcpy(&len, frame + 1, sizeof len);
        p.type = frame[0];
        p.body.resize(len);
        if (r.ReadInStretch(p.body.data(), len) != len)
            return out;
        at += sizeof frame + len;
        out.push_back(std::move(p));
    }
}

std::string FlippedAtPlace(const std::string& bytes, int i, int n, size_t& at)
{
    std::string b = bytes;
    at = 20 + size_t(double(b.size() - 40) * (i + 0.5) / n);
    b[at] = char(b[at] ^ 0xFF);
    return b;
}

std::string MedianAndWorst(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    const size_t n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    char text[64];
    std::snprintf(text, sizeof text, "median %.2f s, worst %.2f s", median, seconds.back());
    return text;
}

}  // namespace medra::test

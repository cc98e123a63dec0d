#include "support/bed_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/Clock.h"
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

}  // namespace medra::test

// Helpers for tests that run devices inside a bed: a device whose data and
// open result the test controls, a fake clock, and a bed's records as values.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Display.h"
#include "devices/Device.h"
#include "support/FakeClock.h"

namespace medra::test {

// A device without a port: Open succeeds unless told otherwise; the test
// feeds values through the DEVICE value functions.
class FakeDevice : public DEVICE {
public:
    explicit FakeDevice(std::string model = "FAKE", std::string vendor = "");
    bool Open() override;
    void Close() override;
    std::atomic<bool> openResult{true};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
};

// One record of a bed as plain values.
struct RecValue {
    double time = 0;
    std::vector<float> samples;  // wave samples or the one numeric value
    std::string text;
};
// The records of the bed's track of that name (the first such track).
std::vector<RecValue> TrackValues(DISPLAY& bed, const std::string& trackName);
// The records of one track.
std::vector<RecValue> TrackValues(const TRACK* track);
// Reads a recording file into a fresh bed.
bool ReadIntoBed(DISPLAY& bed, const std::string& path);
// The decompressed bytes of a gzip file.
std::string Gunzip(const std::string& path);
// One packet of a recording file as written: its type, its body, its offset
// in the decompressed data and whether a restart point comes right before it.
struct FilePacket {
    uint8_t type = 0;
    std::string body;
    uint64_t at = 0;
    bool afterRestart = false;
};
// The packets after the header of an undamaged recording file, to its end.
std::vector<FilePacket> FilePackets(const std::string& path);
// The bytes with one byte flipped: the one at place i of n places spread
// evenly between the first and the last 20 bytes (its offset in `at`).
std::string FlippedAtPlace(const std::string& bytes, int i, int n, size_t& at);
// "median M s, worst W s" of losses in seconds (at least two).
std::string MedianAndWorst(std::vector<double> seconds);
// The records of each track of the bed that has any, by track name.
std::map<std::string, size_t> RecordsPerTrack(DISPLAY& bed);
// The same of a recording file read into a fresh bed (a failed read fails the test).
std::map<std::string, size_t> RecordsPerTrack(const std::string& path);

}  // namespace medra::test

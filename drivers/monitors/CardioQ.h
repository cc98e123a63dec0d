// CardioQ: the Deltex oesophageal Doppler monitor. It sends text lines: "#"
// lines carry eleven numerics, "$" lines carry flow;pressure sample pairs at
// 180 Hz. The driver only listens.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devices/DropLog.h"
#include "devices/SerialFramed.h"

class TRACK;

// One received line, decoded. A line is taken only whole: a "#" line of at
// most eleven number fields, a "$" line of "flow;pressure" sample sets.
// A field holding digits with anything else beside them, a sample set of
// more than two parts, or a marker inside the line (a cut line joined to
// the next) makes the line Damaged, and nothing of it is recorded. A field
// without any digit is no value (a missing sample in a "$" line).
struct CardioQLine {
    enum class Status : uint8_t { Ignored, Damaged, Numerics, Samples };
    Status status = Status::Ignored;
    std::vector<std::pair<const char*, float>> numerics;
    std::vector<float> flow, abp;
    uint64_t sets = 0;
};
CardioQLine DecodeCardioQLine(const std::string& line);

class CardioQ : public SerialFramed {
public:
    static constexpr float kWaveRate = 180;
    static constexpr size_t kMinLineBytes = 10;
    // A line starting within this many seconds of where the previous one
    // ended continues it; otherwise the clock places it again.
    static constexpr double kJoinSec = 4.0;

    CardioQ();
    void InitTracks() override;
    // One line. A line that begins at a marker found inside another (a
    // line cut and run into the next, or a digit changed into a marker) is
    // read only when its own form is whole: its marker field the marker
    // alone and its fields as many, each of as many parts, as the last
    // line of its kind read whole (before any, eleven numbers or sets of a
    // flow and a pressure); the two readings leave nothing else.
    void OnFrame(const std::string& line) override;

    // Start of the previous samples line and its samples per track.
    double previousStart = 0;
    uint64_t previousCount = 0;

private:
    // Whether a line begun at a marker inside another has a whole line's form.
    bool InnerLineWhole(const std::string& line) const;

    TRACK* flow_ = nullptr;
    TRACK* abp_ = nullptr;
    // The form of the last "#" and "$" line read whole (empty: none yet).
    std::string numericsForm_, samplesForm_;
    DropLog badLines_{*this, "damaged lines"};
};

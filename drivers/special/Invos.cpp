#include "drivers/special/Invos.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Covidien : Invos", Invos);

namespace {

// The value that starts at position p: leading blanks skipped, cut before
// the first space that follows. Text that does not start as a number (a
// word, "--") holds no value; damaged is a value that is not a whole number
// ("4r", "42LEFT" of a line run into the next). A position inside a number
// ("S1 75" read four characters on) cuts it in two: no value, and *cut set.
DeviceField InvosValueAt(const std::string& line, size_t p, bool* cut = nullptr)
{
    const auto inNumber = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    std::string text = LTrim(SubstrOrEmpty(line, p), kFieldBlanks);
    text = text.substr(0, text.find(' '));
    if (text.empty() || !(inNumber(text[0]) || text[0] == '-' || text[0] == '+'))
        return {};
    if (p > 0 && p <= line.size() && inNumber(line[p - 1])) {
        if (cut)
            *cut = true;
        return {std::nullopt, !cut};
    }
    return ReadWholeField(text);
}

bool InRange(const DeviceField& v)
{
    return v.value && *v.value > 0 && *v.value <= 100;
}

// "dd.dd.dd" (separator '.') or "dd:dd:dd" (separator ':').
bool IsTriple(const std::string& text, char separator)
{
    if (text.size() != 8)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        bool sep = i == 2 || i == 5;
        if (sep ? text[i] != separator : (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

// How often a label letter stands as a word of its own in the line (no
// letter before or after it): "L 55 R 60" holds one 'L' and one 'R'.
size_t LabelCount(const std::string& line, char label)
{
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    size_t count = 0;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == label && (i == 0 || !letter(line[i - 1])) && (i + 1 == line.size() || !letter(line[i + 1])))
            ++count;
    return count;
}

}  // namespace

Invos::Invos()
{
    TakeDeviceTypeDefaults(this, "Covidien : Invos");
}

void Invos::InitTracks()
{
    AddTrack(REC_NUM, "SCO2_L", "%", 0, 100, 0xFFFFFFFF, 42, 1);
    AddTrack(REC_NUM, "SCO2_R", "%", 0, 100, 0xFFFFFFFF, 43, 1);
    for (const char* name : {"SCO2_S1", "SCO2_S2", "SCO2_S3", "SCO2_S4"})
        AddTrack(REC_NUM, name, "%", 0, 100, 0xFFFFFFFF, 0, 1);
}

void Invos::OnFrame(const std::string& line)
{
    // Each layout reads all its values first: one damaged value drops the
    // line, so that no part of a damaged line is recorded.
    std::vector<std::pair<std::string, DeviceField>> values;
    // A somatic value written without '=' ("S1 75") is cut in two where its
    // layout reads it: no value for that sensor, the others kept.
    auto read = [&](const std::string& track, size_t p, bool* cut = nullptr) {
        values.emplace_back(track, InvosValueAt(line, p, cut));
        return !values.back().second.damaged;
    };
    auto post = [&](bool ranged) {
        for (const auto& [track, v] : values)
            if (ranged ? InRange(v) : v.value.has_value())
                PutNumNow(track, *v.value);
    };
    size_t left = line.find("LEFT");
    size_t right = line.find("RIGHT");
    if (left != std::string::npos && right != std::string::npos) {
        if (!read("SCO2_L", left + 4) || !read("SCO2_R", right + 5))
            return DropMalformed();
        return post(true);
    }
    left = line.find('L');
    right = line.find('R');
    if (left != std::string::npos && right != std::string::npos) {
        // A second L or R label is a line cut and run into the next one:
        // the first of each would pair values of two lines.
        if (LabelCount(line, 'L') > 1 || LabelCount(line, 'R') > 1)
            return DropMalformed();
        if (!read("SCO2_L", left + 1) || !read("SCO2_R", right + 1))
            return DropMalformed();
        for (int i = 1; i <= 4; ++i) {
            std::string label = "S" + std::to_string(i);
            size_t at = line.find(label);
            bool cut = false;
            if (at != std::string::npos && !read("SCO2_" + label, at + 4, &cut))
                return DropMalformed();
        }
        return post(true);
    }
    std::string collapsed = line;
    while (collapsed.find("  ") != std::string::npos)
        collapsed = ReplaceAll(collapsed, "  ", " ");
    auto fields = SplitString(collapsed, ' ');
    if (fields.size() < 10)
        return;
    if (!IsTriple(Trim(fields[0], kFieldBlanks), '.') || !IsTriple(Trim(fields[1], kFieldBlanks), ':'))
        return;
    // A second date or time is the next line's head, run into this one
    // after its end was lost: its columns after it belong to the other line.
    for (size_t i = 2; i < fields.size(); ++i) {
        const std::string field = Trim(fields[i], kFieldBlanks);
        if (IsTriple(field, '.') || IsTriple(field, ':'))
            return DropMalformed();
    }
    // Columns carry no range test: any number the monitor prints is taken.
    for (auto [track, column] : {std::pair{"SCO2_L", 2}, std::pair{"SCO2_R", 9}}) {
        values.emplace_back(track, ReadWholeField(fields[size_t(column)]));
        if (values.back().second.damaged)
            return DropMalformed();
    }
    post(false);
}

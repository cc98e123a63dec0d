#include "devices/SerialFramed.h"

#include <algorithm>
#include <vector>

#include "core/Clock.h"
#include "core/Log.h"

namespace {
constexpr size_t kCutChunkBytes = 4096;

bool Is(int16_t marker, uint8_t b)
{
    return marker >= 0 && uint8_t(marker & 0xFF) == b;
}

// Printable ASCII, TAB, CR, LF and the protocol's blanks: what a text
// protocol's line holds.
bool IsTextLine(const std::string& line, const std::string& blanks)
{
    return std::all_of(line.begin(), line.end(), [&](char c) {
        const auto b = uint8_t(c);
        return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n' || blanks.find(c) != std::string::npos;
    });
}
}  // namespace

SerialFramed::SerialFramed() = default;

bool SerialFramed::Open()
{
    StartFramingAtOpen();
    return Serial::Open();
}

void SerialFramed::StartFramingAtOpen()
{
    frame.clear();
    dropping_ = false;
    // A text protocol's first line may come without the line end before it
    // (see the header); a start byte lost later is damage again.
    opened_ = textFrames && StartEndsTheLineBefore();
    stray_ = false;
    atOpen_ = true;
    DropHeldLine();
}

void SerialFramed::OnClosing()
{
    DropHeldLine();
}

void SerialFramed::DropHeldLine()
{
    if (held_) {
        unconfirmed_.Add(GetName());
        held_.reset();
    }
}

bool SerialFramed::StartEndsTheLineBefore() const
{
    return Is(startByte, '\n') || Is(startByte, '\r');
}

void SerialFramed::OnFrame(const std::string&) {}

bool SerialFramed::FirstFrameWhole(const std::string&) const
{
    return true;
}

std::vector<SerialFramed::ArrivedLine> SerialFramed::TakeByForm(const std::string& line, std::string form,
                                                                bool wholeByForm)
{
    std::vector<ArrivedLine> take;
    if (held_) {
        if (form == heldForm_)
            take.push_back(std::move(*held_));
        else
            begunBefore_.Add(GetName());
        held_.reset();
    }
    const double now = ClockNow();
    if (atOpen_ && !wholeByForm && form != lastForm_) {
        held_ = ArrivedLine{line, now};
        heldForm_ = std::move(form);
        return take;
    }
    lastForm_ = std::move(form);
    take.push_back({line, now});
    return take;
}

void SerialFramed::ProcessInput()
{
    uint8_t chunk[kCutChunkBytes];
    for (;;) {
        size_t n = std::min(BytesWaiting(), sizeof chunk);
        if (n == 0 || !Read(n, chunk))
            return;
        CutFrames(chunk, n);
    }
}

void SerialFramed::OnReceiveGap()
{
    frame.clear();
    dropping_ = true;
    opened_ = false;
    stray_ = false;
    atOpen_ = false;  // what comes after the next end is whole
}

void SerialFramed::CutFrames(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (Is(startByte, b)) {
            // A frame still open at the next start lost its end: it is
            // thrown away, never joined to the next. Bytes between frames
            // (no start seen since the last end) are no frame cut short.
            if (endByte >= 0 && opened_ && !frame.empty() && !dropping_)
                cutFrames_.Add(GetName());
            frame.clear();
            dropping_ = false;
            opened_ = true;
            stray_ = false;
            atOpen_ = false;
        } else if (Is(skipByte, b)) {
            continue;
        } else if (Is(endByte, b)) {
            EndFrame();
        } else if (OutsideFrame()) {
            stray_ = true;  // never collected
        } else if (!dropping_) {
            if (frame.size() >= maxFrameBytes) {
                // A frame this long is no frame of the device's: drop it up
                // to its end instead of growing without limit.
                AddLog(GetName() + ": frame longer than " + std::to_string(maxFrameBytes) + " bytes dropped\n");
                frame.clear();
                dropping_ = true;
                continue;
            }
            frame.push_back(char(b));
        }
    }
}

void SerialFramed::EndFrame()
{
    if (OutsideFrame()) {
        // The end of a frame whose start was not seen: what came before it
        // may be the tail of anything (noise, the gap between frames), so
        // its columns cannot be trusted. First after an open it is the
        // tail of a frame the device began before the port opened.
        if (stray_ && !dropping_)
            (atOpen_ ? begunBefore_ : startLost_).Add(GetName());
    } else if (!dropping_ && textFrames && !IsTextLine(frame, textBlanks)) {
        // A byte changed on the line, or one from elsewhere: the columns
        // around it cannot be trusted either.
        notText_.Add(GetName());
    } else if (!dropping_ && atOpen_ && !frame.empty() && !FirstFrameWhole(frame)) {
        begunBefore_.Add(GetName());
    } else if (!dropping_) {
        OnFrame(frame);
    }
    frame.clear();
    dropping_ = false;
    opened_ = false;
    stray_ = false;
    atOpen_ = false;
}

#include "devices/SerialFramed.h"

#include <algorithm>
#include <vector>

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
    inside_ = false;
    AwaitFirstBytes();
    SettleHeldLine();
}

void SerialFramed::OnClosing()
{
    // A text protocol's lines are cut here alone (drivers of other framings
    // parse in their own ways); what waits was received whole.
    if (textFrames)
        SerialFramed::ProcessInput();
    SettleHeldLine();
}

void SerialFramed::SettleHeldLine()
{
    if (!held_)
        return;
    const std::string line = std::move(*held_);
    held_.reset();
    if (!heldAlone_) {
        unconfirmed_.Add(GetName());
        return;
    }
    lastForm_ = heldForm_;
    ReadByForm(line, heldTime_);
}

bool SerialFramed::MayBeTail() const
{
    if (inside_)
        return true;
    // Bytes that came after a local line had been quiet since the open for
    // longer than a byte takes on it began there: no open cut them. Over a
    // network the quiet is not known (see QuietBeforeFirstBytes).
    return atOpen_ && !(QuietBeforeFirstBytes() > ByteSec());
}

void SerialFramed::FirstUnitEnded()
{
    atOpen_ = false;
    inside_ = false;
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

void SerialFramed::ReadByForm(const std::string&, double) {}

void SerialFramed::TakeByForm(const std::string& line, std::string form, bool wholeByForm, bool legalAlone)
{
    if (held_) {
        const std::string before = std::move(*held_);
        held_.reset();
        if (form == heldForm_)
            ReadByForm(before, heldTime_);
        else
            begunBefore_.Add(GetName());
    }
    // Placed by its bytes' arrival: a line read at the close came before it.
    const double now = ReceivedWall();
    // A line begun at a start byte inside another is read at once when its
    // form alone is a whole line's; after an open a line of another form
    // waits for the next, which may show it to be a tail.
    if (MayBeTail() && !wholeByForm && !(inside_ && legalAlone) && form != lastForm_) {
        held_ = line;
        heldTime_ = now;
        heldForm_ = std::move(form);
        heldAlone_ = legalAlone;
        return;
    }
    lastForm_ = std::move(form);
    ReadByForm(line, now);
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
    inside_ = false;
}

void SerialFramed::CutFrames(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (Is(startByte, b)) {
            // A frame still open at the next start lost its end: it is
            // thrown away, never joined to the next. Bytes between frames
            // (no start seen since the last end) are no frame cut short.
            const bool inside = opened_ && !frame.empty() && !dropping_;
            if (endByte >= 0 && inside)
                cutFrames_.Add(GetName());
            frame.clear();
            dropping_ = false;
            opened_ = true;
            stray_ = false;
            atOpen_ = false;
            // A start byte inside a frame may be a changed byte of it: what
            // follows may be the rest of that frame, read only when whole.
            inside_ = inside;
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
            (MayBeTail() ? begunBefore_ : startLost_).Add(GetName());
    } else if (!dropping_ && textFrames && !IsTextLine(frame, textBlanks)) {
        // A byte changed on the line, or one from elsewhere: the columns
        // around it cannot be trusted either.
        notText_.Add(GetName());
    } else if (!dropping_ && MayBeTail() && !frame.empty() && !FirstFrameWhole(frame)) {
        begunBefore_.Add(GetName());
    } else if (!dropping_) {
        OnFrame(frame);
    }
    frame.clear();
    dropping_ = false;
    opened_ = false;
    stray_ = false;
    atOpen_ = false;
    inside_ = false;
}

// SerialFramed: the Serial for protocols whose messages are cut by marker
// bytes (a line feed, or a start and an end byte). Each complete frame goes
// to the driver's OnFrame, without its marker bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class SerialFramed : public Serial {
public:
    // Longest frame kept by default; a longer one is dropped (drivers of
    // bigger messages, such as HL7, raise maxFrameBytes).
    static constexpr size_t kDefaultMaxFrameBytes = 64 * 1024;

    SerialFramed();
    // Empties the frame buffer, then opens the port. For a text protocol
    // whose start byte is the end of the line before (a line feed after the
    // CR) the open counts as a seen start: the first line after it comes
    // without that byte when the device sent it before the port opened, or
    // was switched on or set up again since. A protocol whose every frame
    // begins with a start byte of its own waits for it.
    // On a local serial port an open cuts a frame only where bytes were
    // already on their way as it opened: a first frame whose first byte
    // came after the line had been quiet since the open for longer than a
    // byte takes on it (Serial::QuietBeforeFirstBytes, ByteSec) is whole,
    // read as any other. Over a network (a TCP server or client, the
    // wireless bridge) the first bytes after a connect may be the tail of a
    // line the connect cut however late they come: a first frame there is
    // always judged as one whose bytes flowed as the port opened.
    bool Open() override;
    // The frame cutter; for each byte the first rule that applies wins:
    // start byte: a new frame begins (a frame in progress is thrown away
    // and counted);
    // skip byte: dropped; end byte: the frame is delivered; else it is kept.
    // Where the protocol has a start byte, only bytes after one (or, for a
    // text protocol whose lines begin at the end of the line before, after
    // the open) make a frame: bytes up to an end byte without a start before
    // them are the tail of a frame whose start was lost (or that began
    // before the port opened), dropped and counted, never delivered.
    // The first frame after an open that no start byte began, its bytes
    // flowing as the port opened, may be the tail of one the device was
    // sending then; so may a frame begun at a start byte found inside
    // another (a changed byte may have made it). Such a frame goes to
    // OnFrame only when FirstFrameWhole says so, else it is counted.
    void ProcessInput() override;
    // Received bytes were dropped: the frame in progress is thrown away and
    // the bytes up to the next start or end byte are skipped.
    void OnReceiveGap() override;
    // One complete frame, on the processing thread.
    virtual void OnFrame(const std::string& frame);
    // Whether a frame that may be a tail (MayBeTail) is whole by the
    // protocol's form rather than the tail of one begun before the port
    // opened, whose fields would stand in other places. By default it is
    // taken; a protocol that can tell overrides it. Not asked for an empty
    // frame, which carries nothing and shows the next one begins whole.
    virtual bool FirstFrameWhole(const std::string& frame) const;

    // Marker bytes, compared by their low 8 bits; -1 for none.
    int16_t skipByte = -1;
    int16_t startByte = -1;
    int16_t endByte = -1;
    // The protocol's frames are lines of text: a frame holding a byte that
    // is no printable ASCII, TAB, CR or LF, nor one of textBlanks, is
    // dropped and counted.
    bool textFrames = false;
    // The blanks the protocol trims around its fields (beyond space, TAB, CR
    // and LF: VT, NUL): a line padded with them is text.
    std::string textBlanks;
    // Bytes of the frame being collected.
    std::string frame;
    size_t maxFrameBytes = kDefaultMaxFrameBytes;

    // Feeds bytes to the cutter as if they had been received (protocol tests).
    void CutFrames(const uint8_t* data, size_t length);

protected:
    // At the close a text protocol's bytes that came are cut into lines
    // still (the transport's threads have ended), and a
    // line still held to see its form is settled (see TakeByForm): a
    // device that sent one line and then went silent, or the program's
    // end, loses no whole line.
    void OnClosing() override;

    // The framing as an open leaves it: no frame in progress, and the next
    // may have begun before the port opened (see Open). Open calls it
    // before the port opens. A driver that keeps more of its own framing
    // (words and lines) starts that anew here too.
    virtual void StartFramingAtOpen();
    // Whether the frame being cut may be the tail of another: it is the
    // first after an open and its bytes were flowing as the port opened
    // (or it is not known that they were not: always over a network), or
    // it began at a start byte found inside another frame.
    bool MayBeTail() const;
    // For a driver that cuts its units itself rather than by CutFrames (a
    // protocol of words): the first unit after the open ended, so what
    // follows began after the open and no longer may be a tail.
    void FirstUnitEnded();
    // Whether TakeByForm holds a line to see the next one's form.
    bool HoldsALine() const { return held_.has_value(); }

    // For a text protocol whose lines all have one form (a count of columns,
    // the shape of the fields that head them), the way OnFrame tells the
    // tail of a line begun before the port opened from a whole line: the
    // tail has lost its first fields, and its values would be read from
    // their neighbours' places. Given each line the driver reads with its
    // form, hands the lines to read to ReadByForm, in order, each with the
    // time it came. A line that may not be a tail (MayBeTail), or is whole
    // by what it holds (wholeByForm), is read at once, and so is one begun
    // at a start byte inside another whose form alone is a whole line's
    // (legalAlone). One that may be a tail is
    // read at once when its form is the last line read's; else it is held
    // until the next line shows the form of a line, and read before it
    // when the two forms are one, else counted as begun before the port
    // opened. A line still held at the close or at the next open is read
    // at its time when its form alone is a whole line's (legalAlone: no
    // tail has it), else counted as unconfirmed: a line is never dropped
    // only because no line followed it.
    void TakeByForm(const std::string& line, std::string form, bool wholeByForm = false, bool legalAlone = false);
    // A line TakeByForm hands on, with the time it came.
    virtual void ReadByForm(const std::string& line, double time);
    // Counts a frame that is whole but not in the protocol's form (a field
    // too many or too few, a value field that is no number): nothing of it
    // is recorded.
    void DropMalformed() { malformed_.Add(GetName()); }

private:
    // A line held by TakeByForm that no line followed: read when its form
    // alone is a whole line's, else counted; forgotten either way.
    void SettleHeldLine();
    // At the end byte: the frame goes to OnFrame, or is dropped and counted.
    void EndFrame();
    // The protocol has a start byte and none came since the last end: the
    // bytes are no frame's.
    bool OutsideFrame() const { return startByte >= 0 && !opened_; }
    // The start byte ends the line before (a line feed or a CR): a line
    // after the open may come without it.
    bool StartEndsTheLineBefore() const;

    bool dropping_ = false;  // an overlong frame is being skipped up to its end
    bool opened_ = false;    // a start byte (or the open) came since the last end: a frame is open
    bool stray_ = false;     // bytes came without a start before them (start-byte protocols)
    bool atOpen_ = false;    // no start or end byte came since the open: the frame may have begun before it
    bool inside_ = false;    // the frame began at a start byte found inside another frame
    // TakeByForm: the line held, its form, and the form of the last line
    // read (none yet: empty; kept across a close and an open).
    std::optional<std::string> held_;
    double heldTime_ = 0;  // when it came
    std::string heldForm_;
    bool heldAlone_ = false;
    std::optional<std::string> lastForm_;
    DropLog cutFrames_{*this, "frames cut short by the next frame's start"};
    DropLog startLost_{*this, "frames whose start was lost"};
    DropLog notText_{*this, "lines holding a byte that is no text"};
    DropLog begunBefore_{*this, "frames begun before the port opened"};
    DropLog unconfirmed_{*this, "first lines after an open that no line followed to show them whole"};
    DropLog malformed_{*this, "lines not in the device's form"};
};

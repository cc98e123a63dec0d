// SerialFramed: the Serial for protocols whose messages are cut by marker
// bytes (a line feed, or a start and an end byte). Each complete frame goes
// to the driver's OnFrame, without its marker bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class SerialFramed : public Serial {
public:
    // Longest frame kept by default; a longer one is dropped (drivers of
    // bigger messages, such as HL7, raise maxFrameBytes).
    static constexpr size_t kDefaultMaxFrameBytes = 64 * 1024;

    SerialFramed();
    // Empties the frame buffer, then opens the port. For a text protocol the
    // open counts as a seen start: the first line after it comes without a
    // start byte before it when the device sent that byte before the port
    // opened, or ends each line with it (a line feed after the CR) and was
    // switched on or set up again since.
    bool Open() override;
    // The frame cutter; for each byte the first rule that applies wins:
    // start byte: a new frame begins (a frame in progress is thrown away
    // and counted);
    // skip byte: dropped; end byte: the frame is delivered; else it is kept.
    // Where the protocol has a start byte, only bytes after one (or, for a
    // text protocol, after the open) make a frame: bytes up to an end byte
    // without a start before them are the tail of a frame whose start was
    // lost, dropped and counted, never delivered.
    void ProcessInput() override;
    // Received bytes were dropped: the frame in progress is thrown away and
    // the bytes up to the next start or end byte are skipped.
    void OnReceiveGap() override;
    // One complete frame, on the processing thread.
    virtual void OnFrame(const std::string& frame);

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
    // Counts a frame that is whole but not in the protocol's form (a field
    // too many or too few, a value field that is no number): nothing of it
    // is recorded.
    void DropMalformed() { malformed_.Add(GetName()); }

private:
    // At the end byte: the frame goes to OnFrame, or is dropped and counted.
    void EndFrame();
    // The protocol has a start byte and none came since the last end: the
    // bytes are no frame's.
    bool OutsideFrame() const { return startByte >= 0 && !opened_; }

    bool dropping_ = false;  // an overlong frame is being skipped up to its end
    bool opened_ = false;    // a start byte (or the open) came since the last end: a frame is open
    bool stray_ = false;     // bytes came without a start before them (start-byte protocols)
    DropLog cutFrames_{*this, "frames cut short by the next frame's start"};
    DropLog startLost_{*this, "frames whose start was lost"};
    DropLog notText_{*this, "lines holding a byte that is no text"};
    DropLog malformed_{*this, "lines not in the device's form"};
};

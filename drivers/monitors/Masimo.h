// Masimo: the text output of the Masimo Root monitor and of the Radical-7
// pulse CO-oximeter: words separated by blanks and line ends, each value a
// KEY=value word, plus the device's date (mm/dd/yy) and time (hh:mm:ss)
// words. The driver only listens.
#pragma once
#include <string>

#include "devices/DeviceText.h"
#include "devices/DropLog.h"
#include "devices/Registry.h"
#include "devices/Serial.h"

class Masimo : public Serial {
public:
    // A longer word is no word of this protocol: it is dropped.
    static constexpr size_t kMaxWordBytes = 256;

    Masimo();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // Handles one complete word.
    void OnToken(const std::string& word);
    // Feeds bytes to the word splitter as if received (protocol tests).
    void SplitWords(const char* data, size_t length);

    uint64_t DroppedWords() const { return drops_.Total() + damaged_.Total(); }

private:
    std::string word_;
    bool overlong_ = false;  // the word in progress is being skipped
    DropLog drops_{*this, "overlong words"};
    DropLog damaged_{*this, "words with a damaged value"};
};

class Radical7 : public Masimo {
public:
    Radical7() { TakeDeviceTypeDefaults(this, "Masimo : Radical7"); }
};

// Masimo: the text output of the Masimo Root monitor and of the Radical-7
// pulse CO-oximeter: words separated by blanks and line ends, each value a
// KEY=value word, plus the device's date (mm/dd/yy) and time (hh:mm:ss)
// words. The driver only listens.
//
// The first word after an open may be the tail of one the device was
// sending as the port opened: a key cut at its front can read as another
// key ("RPVI=12" as "PVI=12"). The word is judged as the framed text
// drivers judge their first line (SerialFramed::MayBeTail, TakeByForm): on
// a local port after a quiet it is whole; else a first word whose key is
// the end of another key waits for the next line, and is read when that
// line has the same words (keys in the same order) as the line it began,
// else counted as begun before the port opened. The rest of the first line
// is whole words and is read at once.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceText.h"
#include "devices/DropLog.h"
#include "devices/Registry.h"
#include "devices/SerialFramed.h"

class Masimo : public SerialFramed {
public:
    // A longer word is no word of this protocol: it is dropped.
    static constexpr size_t kMaxWordBytes = 256;
    // The longest form of a line kept to compare (its keys in order); a
    // longer line compares by its first keys.
    static constexpr size_t kMaxLineFormBytes = 4096;
    // The most words of the line after a held first word that wait for its
    // end (to be read after the held word); more end the wait.
    static constexpr size_t kMaxWaitingWords = 512;

    Masimo();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // Handles one complete word.
    void OnToken(const std::string& word);
    // Feeds bytes to the word splitter as if received (protocol tests).
    void SplitWords(const char* data, size_t length);
    // Whether a word read first after an open could be the tail of another
    // word of the protocol that yields a value: its key is the end of a
    // longer key ("PVI" of "RPVI").
    static bool MayBeCutWord(const std::string& word);

    uint64_t DroppedWords() const { return drops_.Total() + damaged_.Total(); }

protected:
    // The word and the line start anew, the next word the first.
    void StartFramingAtOpen() override;
    // Words are split here, then the first word held to see its line's form
    // is settled.
    void OnClosing() override;
    // A first word held to see its line's form, now read (an empty one:
    // the line's words were read as they came; only its form counted).
    void ReadByForm(const std::string& word, double time) override;

private:
    // A word at its separator; lineEnd: the separator ends the line.
    void EndWord();
    void EndLine();
    // The word's values, stamped `time`.
    void TakeWord(const std::string& word, double time);
    // The line after a held first word ended (or no more of it waits): its
    // form settles the held word, then its own words are read.
    void ShowLineForm();
    // A first word whose line did not end (a close, an open again): judged
    // by the words that came; then what waited is settled and read.
    void TakeDoubtfulWord();
    void ReadWaitingWords();

    std::string word_;
    bool overlong_ = false;  // the word in progress is being skipped
    // The line in progress: the form of its words so far, whether a gap
    // broke it, whether it is the first line after the open.
    std::string lineForm_;
    bool lineBroken_ = false;
    bool firstLine_ = true;
    // No byte yet came after the open: the next word is the first, and may
    // be a tail.
    bool firstWord_ = true;
    // The first word after the open, kept until its line's form is seen.
    std::string doubtful_;
    // The words of the line after a held first word, with when they came:
    // read after it, so that every track keeps its order.
    std::vector<std::pair<std::string, double>> waiting_;
    DropLog gapDoubtful_{*this, "first words after an open whose line lost bytes"};
    DropLog drops_{*this, "overlong words"};
    DropLog damaged_{*this, "words with a damaged value"};
};

class Radical7 : public Masimo {
public:
    Radical7() { TakeDeviceTypeDefaults(this, "Masimo : Radical7"); }
};

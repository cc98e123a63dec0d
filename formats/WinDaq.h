// WinDaq (CODAS) data files of the DATAQ acquisition software: a 1156-byte
// header block (110-byte header, 29 channel entries of 36 bytes, the
// separator word 0x8001), scans of one signed 16-bit word per channel, an
// event-marker trailer and a trailer of channel names. Little-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DISPLAY;
class ImportTarget;
class TRACK;

constexpr size_t kWdqHeaderBytes = 110;
constexpr size_t kWdqEntryBytes = 36;
constexpr size_t kWdqMaxChannels = 29;
constexpr size_t kWdqHeaderBlockBytes = 1156;
constexpr uint16_t kWdqSeparator = 0x8001;
// Header byte 100: a packed file (refused), and whether the two low bits of
// each sample word belong to the value.
constexpr uint8_t kWdqPackedBit = 0x40;
constexpr uint8_t kWdqFullWordBit = 0x02;
// Samples per wave record handed to the bed.
constexpr size_t kWdqRecordSamples = 100;

// The scaling of one exported channel: a sample word w stands for
// (w >> 2) x step + centre, so a channel spans 16383 steps.
struct WdqScale {
    double step = 4;    // value of one 14-bit step (M, four times the gain)
    double centre = 0;  // value of the word 0 (B, the offset)
};
// The scaling that spreads [lo, hi] (the values a track writes, or its
// display range) over the words; a single value or none gets a unit step.
WdqScale WdqScaleFor(double lo, double hi);
// The word written for a value: the nearest step, limited to the words;
// a missing value is 0.
int16_t WdqWord(double value, const WdqScale& scale);

// Fills the target with one wave track per used channel. False with the
// reason in `error` when the file cannot be opened or is refused.
bool ImportWdqTo(ImportTarget& target, const std::string& path, std::string& error);
bool ImportWdq(DISPLAY* bed, const std::string& path);

// Writes the wave tracks among `tracks` (at most 29) into a WinDaq file
// beside the target, renamed over it only when complete, each at the
// highest rate among its blocks; the notes of the export's plan (tracks
// left out, units cut) go to `notes`. False with the reason in `error`,
// naming the track whose values the file's reader would refuse.
bool ExportWdqTo(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, std::string& error,
                 std::vector<std::string>* notes = nullptr);
bool ExportWdq(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks);

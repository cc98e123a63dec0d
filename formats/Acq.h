// AcqKnowledge data files (Windows layout, file revision 30 or later): a
// graph header, one header per channel, a foreign data block, the channels'
// sample types and the samples of all channels interleaved, each channel at
// its own fraction of the base rate. Little-endian.
#pragma once
#include <cstddef>
#include <string>

class DISPLAY;
class ImportTarget;

constexpr int kAcqMinRevision = 30;
constexpr size_t kAcqGraphHeaderBytes = 88;
constexpr size_t kAcqChannelHeaderBytes = 112;
// Samples per wave record handed to the bed.
constexpr size_t kAcqRecordSamples = 100;
// Most channels read: far more than any acquisition unit has, and a bound
// on the work each base slot costs.
constexpr int kAcqMaxChannels = 1024;

// Fills the target with one wave track per channel. False with the reason in
// `error` when the file cannot be opened or is refused; a revision below 30
// is also told through the target's message ("expecting version > 2.0").
bool ImportAcqTo(ImportTarget& target, const std::string& path, std::string& error);
bool ImportAcq(DISPLAY* bed, const std::string& path);

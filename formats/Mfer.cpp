/*
 * Loads an MFER file in one pass: the whole file is read into memory, decoded by ParseMfer, and
 * the result handed to an ImportTarget. Every refusal comes before the target gets a track, so a
 * false return leaves only a status text behind. A file that breaks off part way still loads what
 * was decoded, with a message saying how much is lacking. ImportMfer runs the same code against a
 * bed through ImportIntoBed.
 */
#include "formats/Mfer.h"

#include <cstdio>
#include <vector>

#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "formats/BedImportTarget.h"
#include "formats/Formats.h"
#include "formats/ImportTarget.h"
#include "formats/InputFile.h"

bool ImportMferTo(ImportTarget& target, const std::string& path, std::string& error)
{
    InputFile in;
    if (!OpenInputFile(path, in, error))
        return false;
    const int64_t size = in.size;
    if (size == 0) {
        error = "the file is empty";
        return false;
    }
    LoadBudget budget;
    // The file's size is charged before the buffer is allocated, so an oversized file is refused
    // without taking the memory.
    if (!budget.Take(uint64_t(size))) {
        error = budget.Refusal();
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), in.file.get()) != bytes.size()) {
        error = "File read error";
        return false;
    }
    in.file.reset();
    target.SetStatus("Reading Data", 0);
    MferResult r;
    // The decoder may use only what the budget has left after the file's own bytes.
    ParseMfer(bytes.data(), bytes.size(), r, budget.Limit() - budget.Held());
    bytes = {};
    if (r.overLimit) {
        error = budget.Refusal();
        return false;
    }
    if (r.waves.empty()) {
        error = "the file holds no waveform that can be read";
        if (r.stoppedAt < uint64_t(size))
            error += " (the item at byte " + std::to_string(r.stoppedAt) + " runs past the data)";
        return false;
    }
    // What the items did not hold whole, and where the decoding stopped
    // short of the end, is said with the samples read.
    uint64_t read = 0;
    for (const MferWave& w : r.waves)
        read += w.samples.size();
    // With 900 samples read and 100 cut off, the target is told to expect 1000.
    target.ExpectSamples(read + r.cutSamples);
    std::string shortfall;
    if (r.cutSamples > 0)
        shortfall = "its wave data ends inside a block: " + std::to_string(read) + " of the " +
                    std::to_string(read + r.cutSamples) + " samples its blocks state were read";
    if (r.stoppedAt < uint64_t(size))
        shortfall += std::string(shortfall.empty() ? "" : "; ") + "the item at byte " + std::to_string(r.stoppedAt) +
                     " of " + std::to_string(size) + " runs past the data (or is empty): the " +
                     std::to_string(uint64_t(size) - r.stoppedAt) + " bytes from there on were not read";
    if (!shortfall.empty()) {
        const std::string text = path + ": " + shortfall;
        AddLog(text);
        target.Message(text);
        target.ShortfallSaid();
    }
    // Maps the decoder's track numbers to the indices AddTrack returns, so all tracks are added
    // before the first wave.
    std::vector<int> tracks;
    for (const MferTrack& t : r.tracks) {
        ImportTrackSpec spec;
        spec.kind = REC_WAV;
        spec.name = t.name;
        spec.unit = t.unit;
        spec.rate = t.rate;
        tracks.push_back(target.AddTrack(spec));
    }
    // Moves the samples out, so anything counted from r.waves must be counted before this loop.
    for (MferWave& w : r.waves)
        target.AddWave(tracks[w.track], w.time, std::move(w.samples));
    target.SetStatus("Reading Data", 100);
    return true;
}

bool ImportMfer(DISPLAY* bed, const std::string& path)
{
    return ImportIntoBed(bed, path, &ImportMferTo);
}

#include "formats/Mfer.h"

#include <cstdio>
#include <vector>

#include "core/LoadLimits.h"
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
    ParseMfer(bytes.data(), bytes.size(), r, budget.Limit() - budget.Held());
    bytes = {};
    if (r.overLimit) {
        error = budget.Refusal();
        return false;
    }
    if (r.waves.empty()) {
        error = "the file holds no waveform that can be read";
        return false;
    }
    std::vector<int> tracks;
    for (const MferTrack& t : r.tracks) {
        ImportTrackSpec spec;
        spec.kind = REC_WAV;
        spec.name = t.name;
        spec.unit = t.unit;
        spec.rate = t.rate;
        tracks.push_back(target.AddTrack(spec));
    }
    for (MferWave& w : r.waves)
        target.AddWave(tracks[w.track], w.time, std::move(w.samples));
    target.SetStatus("Reading Data", 100);
    return true;
}

bool ImportMfer(DISPLAY* bed, const std::string& path)
{
    return ImportIntoBed(bed, path, &ImportMferTo);
}

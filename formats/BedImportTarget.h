// ImportTarget for a bed: unbound tracks added with DISPLAY::AddTrack,
// records handed to DISPLAY::AddRec unsorted (the loading thread sorts).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/ImportTarget.h"

class DEVICE;
class DISPLAY;
class TRACK;

class BedImportTarget : public ImportTarget {
public:
    explicit BedImportTarget(DISPLAY* bed) : bed_(bed) {}
    int AddTrack(const ImportTrackSpec& spec) override;
    void AddWave(int track, double time, std::vector<float> samples) override;
    void AddWaveAtRate(int track, double time, std::vector<float> samples, float rate) override;
    void AddNum(int track, double time, float value) override;
    void AddStr(int track, double time, const std::string& text) override;
    void AddEvent(double time, const std::string& text) override;
    void ShowTracks() override;
    void SetStatus(const std::string& text, int percent) override;
    bool StopRequested() override;
    double Bias() override;
    void SetBias(double bias) override;
    void Message(const std::string& text) override;
    void ExpectSamples(uint64_t samples) override { expected_ = samples; }
    void ShortfallSaid() override { shortfallSaid_ = true; }

    // After a reading that succeeded: a header whose samples none came
    // refuses the load (false with the reason in `error`); fewer than it
    // states are said to the user (unless the importer said so) and to the
    // log, as is a span absurd for the signal (NoteAbsurdSpan). A load the
    // user stopped is neither.
    bool Conclude(const std::string& path, std::string& error);

    // After the reading: a bed whose span is absurd for the signal it
    // holds (records years apart) says so, to the log and to the user, so
    // that a window opened at "10950 d" has its reason.
    void NoteAbsurdSpan(const std::string& path);

private:
    DISPLAY* bed_;
    std::vector<TRACK*> tracks_;
    std::vector<double> waveSeconds_;         // per track: the seconds its samples stand for
    std::map<std::string, DEVICE*> devices_;  // the devices the file names, by name
    uint64_t expected_ = 0;                   // samples the header states
    uint64_t samples_ = 0;                    // samples handed over
    bool shortfallSaid_ = false;
};

// A file that could not be opened: "Cannot open PATH: REASON" to the log and
// to the user (the target's message).
void ReportImportFailure(ImportTarget& target, const std::string& path, const std::string& reason);

// Runs a reader that fills an ImportTarget on the bed; a refusal is
// reported with ReportImportFailure. False without a bed.
using TargetReader = bool (*)(ImportTarget& target, const std::string& path, std::string& error);
bool ImportIntoBed(DISPLAY* bed, const std::string& path, TargetReader read);

// FILTER: a filter running on a bed. It owns one output track per declared
// output and one worker thread that, window after window, collects the data
// of its input tracks, posts it gzip-compressed to the filter server the
// filter list came from and turns the reply into records of its output
// tracks (written to the recording file like every record of the bed).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/FilterServer.h"
#include "core/FilterBase.h"
#include "core/WaitFlag.h"
#include "platform/Thread.h"

class DISPLAY;
class TRACK;

class FILTER : public FilterBase, public FILTER_INFO {
public:
    // A reply's announced inflated size is refused above this.
    static constexpr size_t kMaxInflatedBytes = size_t(64) << 20;
    // A compressed reply larger than this is refused while it arrives.
    static constexpr size_t kMaxReplyBytes = size_t(16) << 20;
    // An output's element holding more samples (numbers, texts, literals,
    // arrays and objects at any depth, besides kOutputFrameValues) is left
    // out unparsed, and a waveform record never holds more samples.
    static constexpr size_t kMaxOutputValues = 1000000;
    // What an output's element holds besides its samples: its own object or
    // array, the rate and the array of the samples, a few more keys. The
    // bound on an element before it is parsed is kMaxOutputValues samples
    // and this many more; a waveform with more samples than kMaxOutputValues
    // is left out after its parse.
    static constexpr size_t kOutputFrameValues = 8;
    // Most records one numeric or text output takes from one window; the
    // rest of the element is cut.
    static constexpr size_t kMaxRecordsPerWindow = 100000;
    // A filter request that has not ended after this is ended.
    static constexpr long kRequestTimeoutMs = 120000;
    // Waveforms are sent at this rate at most, ECG tracks excepted.
    static constexpr float kMaxSentRate = 100;
    // A window longer than this (a day) is not run.
    static constexpr double kMaxIntervalSec = 86400;
    static constexpr int kNoDataPollMs = 1000;

    // Makes the output tracks and adds them to the bed's track list.
    FILTER(DISPLAY* bed, const FILTER_INFO& info);
    ~FILTER() override;

    void Start() override;
    void Stop() override;
    void RequestStop() override { stopSignal_.Set(); }
    bool IsRunning() const override { return running_.load(); }
    std::string ModuleName() const override { return modname; }
    std::string DisplayName() const override { return name.empty() ? modname : name; }
    std::vector<Port> Inputs() const override;
    std::vector<Port> Outputs() const override;
    double Interval() const override { return interval; }
    double Overlap() const override { return overlap; }

    // Where requests go: the filter server's address when the worker starts
    // (FilterServerAddress); tests point it elsewhere.
    std::string server;

    DISPLAY* const bed;
    // One per declared input: the track the last request used (or null).
    std::vector<TRACK*> inputTracks;
    // One per declared output; the bed's track list owns them.
    std::vector<TRACK*> outputTracks;

    // One window: the request for [from, to) and what its reply did. Used by
    // the worker; tests run windows one by one.
    void RunWindow(uint32_t invokeId, const std::string& address, double from, double to);

private:
    void Run();

    std::atomic<bool> running_{false};
    GuardedThread worker_;
    WaitFlag stopSignal_;
};

// The inputs object of a request for [from, to): one member per declared
// input, or the empty text when an input has no track. Stores the chosen
// tracks in filter.inputTracks.
std::string FilterInputJson(DISPLAY& bed, FILTER& filter, double from, double to);
// The whole request body (before compression).
std::string FilterRequestBody(const FILTER& filter, uint32_t invokeId, const std::string& inputs, const DISPLAY& bed);
// Turns a reply (a JSON array, one element per output) into records of the
// filter's output tracks for the window [from, to). False when the text is
// not a JSON array. Elements beyond the filter's outputs are not read; a
// waveform reply at another rate than the track's is resampled to the
// track's; NaN and infinite values are gaps of their output only.
bool ApplyFilterOutput(DISPLAY& bed, FILTER& filter, std::string text, double from, double to);
// The inflated text of a gzip reply. False (text empty) when the reply is
// not gzip, announces more than FILTER::kMaxInflatedBytes or more than its
// compressed bytes can hold, or does not inflate to exactly the size it
// announces.
bool FilterReplyText(const std::vector<uint8_t>& reply, std::string& text);

// A filter of the application's filter list on a bed; null when the list is
// not there yet (it is never fetched here: a bed is made without waiting for
// the filter server) or does not offer that module.
FilterBase* CreateListedFilter(DISPLAY* bed, const std::string& modname);

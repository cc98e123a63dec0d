#include "drivers/demo/Demo.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Random.h"
#include "core/Resample.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "devices/NumTracks.h"
#include "devices/Registry.h"
#include "drivers/demo/DemoTemplates.h"

MEDRA_REGISTER_DRIVER("Demo", Demo);

namespace {

constexpr int kPassMs = 100;
constexpr uint32_t kNumericEveryPasses = 20;  // 2 s
constexpr uint32_t kEventEveryPasses = 600;   // 1 min
constexpr uint32_t kFirstEventPass = 100;     // 10 s after the start
constexpr int kSkipCycleMin = 30;             // skip window: minutes 25..29 of every 30
constexpr int kSkipFromMin = 25;
constexpr size_t kWorkingLength = 4452 / 10;  // 1000 Hz templates reduced to 100 Hz
// How far the waveforms may fall behind the clock (a stalled generator
// thread) and still be caught up without a gap; further behind, or the
// clock stepped back by as much, they start over at the clock.
constexpr double kMaxCatchUpSec = 10;

std::atomic<int32_t> infusionTotal{0};

enum WaveIndex { kEcg, kPleth, kArt, kCvp, kEeg, kCo2 };

// In declaration order. The numeric central venous pressure has a track of
// its own: under the waveform's name its values would be refused.
const TrackRow kTracks[] = {
    {1, "ECG", "mV", -1, 2.5f, 0xFF00FF00, 1},
    {1, "PLETH", "", 0, 100, 0xFF87CEFA, 8},
    {1, "ART", "mmHg", 0, 200, 0xFFFF0000, 4},
    {1, "CVP", "cmH2O", 0, 30, 0xFFFFA500, 20},
    {1, "EEG", "uV", -100, 100, 0xFFDDA0DD, 95},
    {1, "CO2", "mmHg", 0, 50, 0xFFFFFF00, 13},
    {2, "BT", "C", 20, 40, 0xFFD2B48C, 19},
    {2, "HR", "/min", 30, 150, 0xFF00FF00, 2},
    {2, "PVC", "/min", 0, 10, 0xFF00FF00, 0},
    {2, "NIBP_SBP", "mmHg", 0, 160, 0xFFFFFFFF, 16},
    {2, "NIBP_DBP", "mmHg", 0, 160, 0xFFFFFFFF, 17},
    {2, "NIBP_MBP", "mmHg", 0, 160, 0xFFFFFFFF, 18},
    {2, "PLETH_SPO2", "", 90, 100, 0xFF87CEFA, 10},
    {2, "PLETH_HR", "", 50, 150, 0xFF87CEFA, 9},
    {2, "RR_CO2", "/min", 0, 50, 0xFFFFFF00, 14},
    {2, "ETCO2", "mmHg", 0, 50, 0xFFFFFF00, 15},
    {2, "TV", "mL", 0, 50, 0xFF87CEFA, 23},
    {2, "RR", "/min", 0, 50, 0xFF87CEFA, 12},
    {2, "PIP", "mbar", 0, 50, 0xFF87CEFA, 25},
    {2, "PEEP", "mbar", 0, 50, 0xFF87CEFA, 38},
    {2, "ART_SBP", "mmHg", 0, 160, 0xFFFF0000, 5},
    {2, "ART_MBP", "mmHg", 0, 160, 0xFFFF0000, 7},
    {2, "ART_DBP", "mmHg", 0, 160, 0xFFFF0000, 6},
    {2, "CVP_CVP", "mmHg", 0, 30, 0xFFFFA500, 21},
    {5, "GAS1_AGENT", "", 0, 0, 0xFFFFA500, 26},
    {2, "GAS1_EXPIRED", "%", 0, 10, 0xFFFFA500, 27},
    {5, "DRUG1_AGENT", "", 0, 0, 0xFF9ACD32, 30},
    {2, "DRUG1_CONC", "%", 0, 10, 0xFF9ACD32, 31},
    {2, "CO", "L/min", 1, 15, 0xFFFFC0CB, 34},
    {2, "TOTAL_VOL", "mL", 0, 10000, 0xFF808080, 46},
    {2, "FLOW_RATE", "mL/min", 0, 500, 0xFF808080, 45},
    {2, "SEFL", "Hz", 0, 30, 0xFFDDA0DD, 82},
    {2, "PSI", "", 0, 50, 0xFFDDA0DD, 70},
    {2, "SO2_1", "%", 40, 100, 0xFFFFFFFF, 42},
    {2, "SO2_2", "%", 40, 100, 0xFFFFFFFF, 43},
    {2, "PVI", "%", 0, 50, 0xFFFF0000, 71},
    {2, "SPHB", "g/dL", 5, 15, 0xFFFF0000, 72},
    {5, "ALARM_LEVEL", "", 0, 0, 0xFFFFFFFF, 0},
    {5, "ALARM_MSG", "", 0, 0, 0xFFFFFFFF, 94},
};

float Trunc(float v)
{
    return std::trunc(v);
}

std::vector<float> Reduce(const std::vector<float>& src)
{
    std::vector<float> out(kWorkingLength);
    ResampleFloat(src.data(), src.size(), out.data(), out.size());
    return out;
}

}  // namespace

float RandInRange(int32_t lo, int32_t hi)
{
    // The draw is 15 bits wide (0 to 32767) whatever the C library's RAND_MAX.
    return float(std::rand() & 0x7FFF) / 32767.0f * float(hi - lo) + float(lo);
}

int32_t DemoInfusionTotal()
{
    return infusionTotal.load();
}

Demo::Demo()
{
    TakeDeviceTypeDefaults(this, "Demo");
}

Demo::~Demo()
{
    // The owner closes a device before deleting it; a thread still attached
    // here would outlive its device, so stop it rather than crash.
    if (thread_.joinable()) {
        Demo::Close();
    }
}

void Demo::InitTracks()
{
    for (const auto& r : kTracks) {
        TrackRow row = r;
        row.rate = r.kind == REC_WAV ? kWaveRate : 1;
        AddTrackRow(*this, row);
    }
    waveTracks_ = {FindTrack("EEG"),   FindTrack("CO2"), FindTrack("ECG"),
                   FindTrack("PLETH"), FindTrack("ART"), FindTrack("CVP")};
}

DeviceSettings Demo::SaveSettings()
{
    DeviceSettings s = DEVICE::SaveSettings();
    s["skip"] = skipFlag ? "1" : "0";
    s["event"] = eventFlag ? "1" : "0";
    return s;
}

void Demo::LoadSettings(const DeviceSettings& settings)
{
    DEVICE::LoadSettings(settings);
    auto on = [&](const char* key) {
        auto it = settings.find(key);
        return it != settings.end() && it->second == "1";
    };
    skipFlag = on("skip") ? 1 : 0;
    eventFlag = on("event") ? 1 : 0;
}

bool Demo::Open()
{
    DEVICE::Open();
    std::srand(unsigned(std::time(nullptr)));
    thread_ = GuardedThread(GetName() + ": the generator thread", [this] { Run(); });
    return true;
}

void Demo::Close()
{
    DEVICE::Close();
    if (thread_.joinable())
        thread_.join();  // from the generator thread itself this throws, as it must
}

void Demo::BeginRun(double)
{
    startSteady_ = SteadyNow();
    const auto& t = GetDemoTemplates();
    ecg100_ = Reduce(t.ecg);
    pleth100_ = Reduce(t.pleth);
    art100_ = Reduce(t.art);
    last_ = 0;
    pass_ = 0;
    clock_.Reset();
}

void Demo::Run()
{
    BeginRun(ClockNow());
    // A pass that fails loses its samples; the next pass takes up the
    // waveforms where the clock stands.
    GuardedPasses passes(GetName() + ": the generator thread");
    while (!WaitStop(kPassMs)) {
        passes.Run([this] {
            if (passForTests)
                passForTests(*this);
            Pass(ClockNow());
        });
    }
}

void Demo::Pass(double now)
{
    // The pass counter advances on every pass, whatever the pass produced.
    struct Advance {
        uint32_t& pass;
        ~Advance() { ++pass; }
    } advance{pass_};

    if (last_ == 0) {
        last_ = now;
        return;
    }
    SetLastRecvTime(now);
    // The samples due since the end of the previous block: the blocks tile
    // whenever the pass comes, early or late.
    const double next = clock_.Next() != 0 ? clock_.Next() : last_;
    double due = std::floor((now - next) * kWaveRate);
    if (due < -kMaxCatchUpSec * kWaveRate) {
        clock_.Reset();  // the clock stepped back: start over from now
        last_ = now;
        return;
    }
    if (due <= 0)
        return;  // no whole sample yet, or the clock went back a little
    if (due > kMaxCatchUpSec * kWaveRate)
        due = std::floor(double(kPassMs) / 1000.0 * kWaveRate);  // the stream starts over at now
    const auto n = static_cast<int32_t>(due);
    last_ = now;
    const double start = clock_.Stamp(size_t(n), now);

    if (skipFlag) {
        const int64_t minutes = int64_t(SteadyNow() - startSteady_) / 60;
        if (minutes % kSkipCycleMin >= kSkipFromMin) {
            if (pass_ % kNumericEveryPasses == 0)
                PutNumNow("BT", Trunc(RandInRange(360, 380)) / 10.0f);
            if (GetRandom() % 1000 == 0)
                PutNumNow("PLETH_SPO2", Trunc(RandInRange(80, 85)));
            return;
        }
    }

    const auto& t = GetDemoTemplates();
    // ECG, PLETH, ART, CVP, EEG, CO2 with their sources and tracks.
    const std::vector<float>* sources[6] = {&ecg100_, &pleth100_, &art100_, &t.cvp, &t.eeg, &t.co2};
    TRACK* tracks[6] = {waveTracks_[2], waveTracks_[3], waveTracks_[4], waveTracks_[5], waveTracks_[0], waveTracks_[1]};
    std::vector<float> buffer(static_cast<size_t>(n));
    for (int w = kEcg; w <= kCo2; ++w) {
        const auto& src = *sources[w];
        uint64_t& pos = positions_[size_t(w)];
        for (auto& v : buffer) {
            v = src[pos % src.size()];
            ++pos;
        }
        if (pos >= src.size())
            pos -= src.size();
        pos %= src.size();  // a pass longer than a whole loop still leaves a valid position
        if (tracks[w])
            AddWav(tracks[w], start, buffer);
    }

    if (eventFlag && pass_ % kEventEveryPasses == kFirstEventPass) {
        ++eventCounter_;
        if (DISPLAY* d = GetDisplay())
            d->AddEvent("EVT #" + std::to_string(eventCounter_));
    }
    if (pass_ % kNumericEveryPasses == 0)
        NumericsPass();
}

void Demo::NumericsPass()
{
    PutNumNow("HR", Trunc(RandInRange(50, 70)));
    PutNumNow("PVC", Trunc(RandInRange(0, 5)));
    PutNumNow("NIBP_SBP", Trunc(RandInRange(110, 150)));
    PutNumNow("NIBP_DBP", Trunc(RandInRange(50, 70)));
    PutNumNow("NIBP_MBP", Trunc(RandInRange(80, 90)));
    // SpO2 swings with wall-clock time (period 300 * pi / 3.14 s).
    float s = float(10.0 * std::sin(ClockNow() / 300.0 * 3.14 * 2.0));
    PutNumNow("PLETH_SPO2", 90.0f + s * RandInRange(97, 100) / 100.0f);
    PutNumNow("PLETH_HR", Trunc(RandInRange(50, 70)));
    PutNumNow("RR_CO2", Trunc(RandInRange(10, 12)));
    PutNumNow("ETCO2", Trunc(RandInRange(32, 35)));
    PutNumNow("ART_SBP", Trunc(RandInRange(110, 150)));
    PutNumNow("ART_DBP", Trunc(RandInRange(50, 70)));
    PutNumNow("ART_MBP", Trunc(RandInRange(80, 90)));
    PutNumNow("CVP_CVP", Trunc(RandInRange(50, 100)) / 10.0f);
    PutNumNow("BT", Trunc(RandInRange(360, 380)) / 10.0f);
    PutStrNow("GAS1_AGENT", "Desflurane");
    PutNumNow("GAS1_EXPIRED", Trunc(RandInRange(40, 80)) / 10.0f);
    PutNumNow("CO", Trunc(RandInRange(30, 70)) / 10.0f);
    PutNumNow("TV", Trunc(RandInRange(350, 400)));
    PutNumNow("RR", Trunc(RandInRange(10, 20)));
    PutNumNow("PEEP", Trunc(RandInRange(40, 60)) / 10.0f);
    PutNumNow("PIP", Trunc(RandInRange(120, 200)) / 10.0f);
    int32_t rate = int32_t(Trunc(RandInRange(40, 60))) / 10;
    int32_t total = infusionTotal.fetch_add(rate) + rate;
    PutNumNow("TOTAL_VOL", float(total));
    PutNumNow("FLOW_RATE", float(rate));
    PutNumNow("PVI", Trunc(RandInRange(5, 20)));
    float p = Trunc(RandInRange(20, 70));
    PutNumNow("PSI", p);
    PutNumNow("SEFL", p / 3.0f);
    PutNumNow("SO2_1", Trunc(RandInRange(30, 60)));
    PutNumNow("SO2_2", Trunc(RandInRange(30, 60)));
    PutNumNow("SPHB", Trunc(RandInRange(100, 150)) / 10.0f);
}

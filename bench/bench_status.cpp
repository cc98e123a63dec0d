// The web-monitoring status of 8 beds with 40 tracks each (8 waveforms at
// 500 Hz, 32 numbers), once a second: each iteration adds one second of data
// to every track, then builds every bed's document and compresses the
// message as the connection sends it. The time per iteration over one
// second is the share of a core the status costs.
#include "core/Compression.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kStatusBeds = 8;
constexpr int kWaveTracks = 8;
constexpr int kNumberTracks = 32;

struct StatusBench {
    std::vector<std::unique_ptr<DISPLAY>> beds;
    std::vector<DISPLAY::StatusSentTable> sent;
    double now = 1.7e9;

    StatusBench()
    {
        for (int b = 0; b < kStatusBeds; ++b) {
            auto bed = std::make_unique<DISPLAY>("Bed " + std::to_string(b), SectionMap());
            std::vector<TRACK*> order;
            for (int i = 0; i < kWaveTracks + kNumberTracks; ++i) {
                const bool wave = i < kWaveTracks;
                auto* t = new TRACK(bed.get(), nullptr, wave ? REC_WAV : REC_NUM, "T" + std::to_string(i), "mV", -1, 2,
                                    0xFF00FF00, uint8_t(wave ? 1 : 2));
                t->srate = wave ? 500 : 0;
                bed->AddTrack(t);
                order.push_back(t);
            }
            bed->SetTrackOrder(order);
            beds.push_back(std::move(bed));
        }
        sent.resize(beds.size());
    }

    void AddSecond()
    {
        for (auto& bed : beds)
            for (TRACK* t : bed->GetTrackOrder()) {
                if (t->rectype == REC_WAV) {
                    for (int k = 0; k < 4; ++k)  // 0.25 s blocks, a little late
                        t->AddRec(std::make_unique<WAV>(now + k * 0.25 + 0.0007, std::vector<float>(125, 0.5f), 500.f),
                                  false);
                } else {
                    t->AddRec(std::make_unique<NUM>(now + 0.3, 72.f), false);
                }
            }
        now += 1;
    }
};

void BM_StatusMessageOf8BedsWith40Tracks(benchmark::State& state)
{
    StatusBench b;
    b.AddSecond();
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.AddSecond();
        state.ResumeTiming();
        std::string msg = "{\"rooms\":[";
        for (size_t i = 0; i < b.beds.size(); ++i) {
            if (i)
                msg += ',';
            msg += b.beds[i]->StatusJson(b.now - 2, b.now, b.sent[i], true, 0);
        }
        msg += "]}";
        const auto z = ZlibCompressString(msg);
        bytes = z.size();
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["compressed_bytes"] = double(bytes);
}
BENCHMARK(BM_StatusMessageOf8BedsWith40Tracks)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

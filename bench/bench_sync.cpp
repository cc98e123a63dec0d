// MedraSync's listing: a 10,000-entry file list (gzip JSON) unpacked, parsed,
// laid out and grouped into the folder tree; and the selection counted
// against the disk for all of it.
#include "sync/core/Cloud.h"
#include "sync/core/FolderTree.h"
#include "sync/core/Selection.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>

namespace {

constexpr int kEntries = 10000;

// 40 beds, recordings spread over a year, a few per day.
std::string ListJson()
{
    std::string json = "[";
    for (int i = 0; i < kEntries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "ICU_%d_%02d%02d%02d_%02d%02d00.medra", i % 40, 24 + i / 5000,
                      1 + i / 417 % 12, 1 + i / 14 % 28, i % 24, i % 60);
        json += std::string(i ? "," : "") + "{\"filename\":\"" + name +
                "\",\"filesize\":" + std::to_string(1000000 + i * 37) + ",\"uploaded\":\"2026-01-01T00:00:00Z\"}";
    }
    return json + "]";
}

std::vector<uint8_t> Gzip(const std::string& text)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, uLong(text.size())) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_SyncListParsedAndGrouped(benchmark::State& state)
{
    const std::vector<uint8_t> reply = Gzip(ListJson());
    size_t nodes = 0;
    for (auto _ : state) {
        std::string json;
        std::vector<REMOTE_FILE> files;
        uint32_t skipped = 0;
        if (!FileListText(reply, json) || !ParseFileList(json, files, skipped) || files.size() != kEntries)
            state.SkipWithError("the list did not parse");
        const FolderTree tree = BuildFolderTree(AssignFolders(files, int(state.range(0))));
        nodes = tree.nodes.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["entries"] = kEntries;
    state.counters["nodes"] = double(nodes);
    state.counters["gzip_bytes"] = double(reply.size());
}
BENCHMARK(BM_SyncListParsedAndGrouped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SyncSelectionCounted(benchmark::State& state)
{
    std::string json = ListJson();
    std::vector<REMOTE_FILE> files;
    uint32_t skipped = 0;
    ParseFileList(json, files, skipped);
    std::set<std::string> checked = AssignFolders(files, kLayoutMonthBedDay);
    const std::string target = (std::filesystem::temp_directory_path() / "medra-sync-bench-none").string();
    for (auto _ : state) {
        SelectionTotals totals;
        benchmark::DoNotOptimize(CollectSelection(files, checked, target, totals).size());
    }
}
BENCHMARK(BM_SyncSelectionCounted)->Unit(benchmark::kMillisecond);

}  // namespace

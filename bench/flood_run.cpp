// The garbage/flood run: every registry type (or the labels given) opens a
// pseudo-terminal that sends it random bytes at 1 MB/s, each type in a
// process of its own so that its peak memory is its own. Per type it prints
// the resident memory after the open, at the end of the flood and at its
// peak, the bytes the bed's records hold at the end (what the recording
// keeps; growth beyond it is the driver's own), the CPU the process used
// per second of flood, and how long the close took once the flood had
// stopped.
//
//   flood_run [--seconds S] [--rate BYTES_PER_SEC] [label ...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "support/DeviceBed.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long ResidentKb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Bytes the bed's records hold (samples as stored, and each record itself):
// what a recording rightly keeps, beside the process's growth.
long HeldKb(medra::test::DeviceBed& bed)
{
    size_t bytes = 0;
    for (TRACK* t : bed.Bed().GetTracks()) {
        auto hold = t->LockShared();
        for (const auto& r : t->recs)
            bytes += (r->GetType() == REC_WAV ? sizeof(WAV) + r->GetCount() * sizeof(float) : sizeof(NUM)) + sizeof(r);
    }
    return long(bytes / 1024);
}

// One type, in the calling (child) process; prints one result line.
int RunType(const std::string& label, double seconds, double rate)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::printf("%-40s no pseudo-terminal\n", label.c_str());
        return 1;
    }
    const std::string slave = ptsname(master);
    medra::test::DeviceBed bed;
    DEVICE* device = bed.Create(label);
    if (!device) {
        std::printf("%-40s no driver\n", label.c_str());
        return 0;
    }
    device->port = slave;
    std::thread opener([&] { bed.Connect(device); });
    const auto openStart = Clock::now();
    // Some drivers wait for an answer inside Open: the flood starts at once.
    uint32_t x = 2463534242u;
    std::vector<uint8_t> chunk(size_t(rate / 100));
    std::vector<uint8_t> sink(65536);
    uint64_t sent = 0;
    long rssOpen = -1, rssEnd = 0, rssPeak = 0;
    const double cpuStart = CpuSeconds();
    const auto start = Clock::now();
    bool opened = false;
    for (int tick = 0; Seconds(start) < seconds; ++tick) {
        for (auto& b : chunk) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x);
        }
        ssize_t n = write(master, chunk.data(), chunk.size());
        if (n > 0)
            sent += uint64_t(n);
        while (read(master, sink.data(), sink.size()) > 0) {}
        if (!opened && device->GetState() == DEVICE::STATE_OPEN) {
            opened = true;
            rssOpen = ResidentKb();
        }
        if (tick % 10 == 0)
            rssPeak = std::max(rssPeak, ResidentKb());
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
    }
    const double cpu = CpuSeconds() - cpuStart;
    rssEnd = ResidentKb();
    const long held = HeldKb(bed);
    // The close under the flood's backlog: the watchdog's step.
    const auto closeStart = Clock::now();
    opener.join();
    const double openSec = std::chrono::duration<double>(closeStart - openStart).count();
    if (device->GetState() >= DEVICE::STATE_OPENING)
        bed.Disconnect(device);
    const double closeSec = Seconds(closeStart);
    close(master);
    rssPeak = std::max(rssPeak, rssEnd);
    std::printf("%-28s %-6s sent %5.1f MB  rss open %6ld kB  end %6ld kB  peak %6ld kB  records %6ld kB  cpu %5.1f %%  "
                "close %.2f s%s\n",
                label.c_str(), opened ? "open" : "closed", double(sent) / 1e6, rssOpen, rssEnd, rssPeak, held,
                100.0 * cpu / seconds, closeSec, openSec > seconds + 1 ? "  (open outlasted the flood)" : "");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 30;
    double rate = 1e6;
    std::vector<std::string> labels;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else
            labels.push_back(a);
    }
    if (labels.empty())
        for (const auto& c : GetDeviceCatalogue().categories)
            labels.insert(labels.end(), c.labels.begin(), c.labels.end());
    for (const std::string& label : labels) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
            _exit(RunType(label, seconds, rate));
        if (child < 0)
            return 1;
        // A type that never closes is ended after a bound, and said so.
        const auto start = Clock::now();
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (Seconds(start) > seconds + 60) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                std::printf("%-40s did not close within 60 s of the flood's end\n", label.c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return 0;
}

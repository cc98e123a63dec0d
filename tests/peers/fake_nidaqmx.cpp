// A stand-in for the NI-DAQmx C library, built as libnidaqmx.so for the
// driver's tests: one task at a time, a thread that raises the every-N-samples
// event at the configured rate, and reads that return per channel c the
// constant voltage (c + 1) / 4. FAKE_NIDAQMX_FAIL names a function that fails
// with the error text "fake failure in <name>".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using EveryN = int32_t (*)(void*, int32_t, uint32_t, void*);
using Done = int32_t (*)(void*, int32_t, void*);

// The setters fill the plain fields before DAQmxStartTask creates the pump thread, which then only
// reads them. Only running changes while the pump lives, hence the atomic.
struct FakeTask {
    double rate = 0;
    uint32_t perEvent = 0;
    EveryN callback = nullptr;
    void* data = nullptr;
    std::atomic<bool> running{false};
    std::thread pump;
};

// Guards lastError, which a failing call may write while another thread fetches the text.
std::mutex errorMutex;
std::string lastError;

// Each call looks at the environment afresh, so a test can switch the failing function between
// calls. The text is stored only on a match; a call refused for its arguments leaves lastError as
// it was.
bool Fails(const char* name)
{
    const char* which = std::getenv("FAKE_NIDAQMX_FAIL");
    if (!which || std::strcmp(which, name) != 0)
        return false;
    std::lock_guard hold(errorMutex);
    lastError = std::string("fake failure in ") + name;
    return true;
}

constexpr int32_t kError = -200077;

}  // namespace

extern "C" {

int32_t DAQmxCreateTask(const char*, void** task)
{
    if (Fails("DAQmxCreateTask"))
        return kError;
    *task = new FakeTask;
    return 0;
}

int32_t DAQmxCreateAIVoltageChan(void*, const char* physical, const char*, int32_t terminal, double min, double max,
                                 int32_t units, const char*)
{
    if (Fails("DAQmxCreateAIVoltageChan") || std::strcmp(physical, "Dev1/ai0:7") != 0 || terminal != 10083 ||
        min != -10.0 || max != 10.0 || units != 10348)
        return kError;
    return 0;
}

int32_t DAQmxSetReadOverWrite(void*, int32_t mode)
{
    return Fails("DAQmxSetReadOverWrite") || mode != 10159 ? kError : 0;
}

int32_t DAQmxCfgSampClkTiming(void* task, const char*, double rate, int32_t edge, int32_t mode, uint64_t samples)
{
    // Writing the test as !(rate > 0) refuses NaN as well as zero and negatives, so the pump's
    // division gets a usable rate.
    if (Fails("DAQmxCfgSampClkTiming") || edge != 10280 || mode != 10123 || samples != 50 || !(rate > 0))
        return kError;
    static_cast<FakeTask*>(task)->rate = rate;
    return 0;
}

int32_t DAQmxRegisterEveryNSamplesEvent(void* task, int32_t type, uint32_t samples, uint32_t, EveryN callback,
                                        void* data)
{
    if (Fails("DAQmxRegisterEveryNSamplesEvent") || type != 1)
        return kError;
    auto* t = static_cast<FakeTask*>(task);
    t->perEvent = samples;
    t->callback = callback;
    t->data = data;
    return 0;
}

int32_t DAQmxRegisterDoneEvent(void*, uint32_t, Done, void*)
{
    return Fails("DAQmxRegisterDoneEvent") ? kError : 0;
}

// Needs the rate and the event registered first: the period is perEvent / rate, so 50 samples at
// 1000 per second give an event every 0.05 s.
int32_t DAQmxStartTask(void* task)
{
    if (Fails("DAQmxStartTask"))
        return kError;
    auto* t = static_cast<FakeTask*>(task);
    t->running = true;
    t->pump = std::thread([t] {
        const auto period = std::chrono::duration<double>(double(t->perEvent) / t->rate);
        auto next = std::chrono::steady_clock::now();
        while (t->running) {
            // Advancing the deadline from the previous one, not from now, keeps callback time from
            // adding up as drift; after a slow callback the next events follow at once until
            // caught up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
            // A stop may have come during the sleep; checking again suppresses that last event.
            if (t->running && t->callback)
                t->callback(t, 1, t->perEvent, t->data);
        }
    });
    return 0;
}

// Waits for the pump to end, up to one period plus a running callback, so it must not be called
// from the callback itself.
int32_t DAQmxStopTask(void* task)
{
    auto* t = static_cast<FakeTask*>(task);
    t->running = false;
    // Not joinable when never started or already stopped, which makes a repeated stop harmless.
    if (t->pump.joinable())
        t->pump.join();
    return 0;
}

int32_t DAQmxClearTask(void* task)
{
    // The pump uses the task until it is joined, and destroying a joinable std::thread would
    // terminate the process.
    DAQmxStopTask(task);
    delete static_cast<FakeTask*>(task);
    return 0;
}

int32_t DAQmxReadAnalogF64(void*, int32_t perChannel, double, uint32_t fillMode, double* buffer, uint32_t size,
                           int32_t* read, uint32_t*)
{
    // The test for perChannel <= 0 comes first, so the remainder never divides by zero.
    if (fillMode != 0 || perChannel <= 0 || size % uint32_t(perChannel) != 0)
        return kError;
    const uint32_t channels = size / uint32_t(perChannel);
    for (uint32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < perChannel; ++j)
            buffer[c * uint32_t(perChannel) + uint32_t(j)] = double(c + 1) / 4;
    *read = perChannel;
    return 0;
}

int32_t DAQmxGetExtendedErrorInfo(char* text, uint32_t size)
{
    std::lock_guard hold(errorMutex);
    std::strncpy(text, lastError.c_str(), size);
    // strncpy leaves no terminator when the text fills the buffer, so the last byte is forced; a
    // size of 0 writes nothing.
    if (size > 0)
        text[size - 1] = '\0';
    return 0;
}
}

#include "drivers/acquisition/NI.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("NI : USB-6008", NI);

namespace {

// Values of the library's C interface.
constexpr int32_t kReferencedSingleEnded = 10083;
constexpr int32_t kVolts = 10348;
constexpr int32_t kOverwriteUnread = 10159;
constexpr int32_t kRisingEdge = 10280;
constexpr int32_t kContinuous = 10123;
constexpr int32_t kAcquiredIntoBuffer = 1;
constexpr int32_t kGroupByChannel = 0;
constexpr double kReadTimeoutSec = 15.0;

using EveryNCallback = int32_t (*)(void* task, int32_t eventType, uint32_t samples, void* data);
using DoneCallback = int32_t (*)(void* task, int32_t status, void* data);

// The library's error text, printable and on one line.
std::string Printable(const char* text)
{
    std::string out;
    for (const char* p = text; *p && out.size() < 400; ++p)
        out += (*p >= 0x20 && *p < 0x7F) ? *p : ' ';
    return out;
}

int32_t OnEveryNSamples(void*, int32_t, uint32_t, void* data)
{
    return static_cast<NI*>(data)->OnSamples();
}

int32_t OnDone(void*, int32_t status, void*)
{
    return status < 0 ? -1 : 0;
}

}  // namespace

struct NI::Api {
    int32_t (*CreateTask)(const char* name, void** task);
    int32_t (*CreateAIVoltageChan)(void* task, const char* physical, const char* name, int32_t terminal, double min,
                                   double max, int32_t units, const char* scale);
    int32_t (*SetReadOverWrite)(void* task, int32_t mode);
    int32_t (*CfgSampClkTiming)(void* task, const char* source, double rate, int32_t edge, int32_t mode,
                                uint64_t samples);
    int32_t (*RegisterEveryNSamplesEvent)(void* task, int32_t type, uint32_t samples, uint32_t options,
                                          EveryNCallback callback, void* data);
    int32_t (*RegisterDoneEvent)(void* task, uint32_t options, DoneCallback callback, void* data);
    int32_t (*StartTask)(void* task);
    int32_t (*StopTask)(void* task);
    int32_t (*ClearTask)(void* task);
    int32_t (*ReadAnalogF64)(void* task, int32_t perChannel, double timeout, uint32_t fillMode, double* buffer,
                             uint32_t bufferSize, int32_t* read, uint32_t* reserved);
    int32_t (*GetExtendedErrorInfo)(char* text, uint32_t size);
};

namespace {

// Binds every function by name; false when one is missing.
bool Bind(void* library, NI::Api& api)
{
    auto get = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
        return fn != nullptr;
    };
    return get(api.CreateTask, "DAQmxCreateTask") && get(api.CreateAIVoltageChan, "DAQmxCreateAIVoltageChan") &&
           get(api.SetReadOverWrite, "DAQmxSetReadOverWrite") && get(api.CfgSampClkTiming, "DAQmxCfgSampClkTiming") &&
           get(api.RegisterEveryNSamplesEvent, "DAQmxRegisterEveryNSamplesEvent") &&
           get(api.RegisterDoneEvent, "DAQmxRegisterDoneEvent") && get(api.StartTask, "DAQmxStartTask") &&
           get(api.StopTask, "DAQmxStopTask") && get(api.ClearTask, "DAQmxClearTask") &&
           get(api.ReadAnalogF64, "DAQmxReadAnalogF64") && get(api.GetExtendedErrorInfo, "DAQmxGetExtendedErrorInfo");
}

}  // namespace

NI::NI()
{
    TakeDeviceTypeDefaults(this, "NI : USB-6008");
}

NI::~NI()
{
    Close();
    delete api_;
    if (library_)
        dlclose(library_);
}

void NI::SetChannelGain(uint32_t n, const std::string& trackName, double unitsPerVolt)
{
    SetChannel(n, trackName, unitsPerVolt);
    if (n < unitsPerVolt_.size())
        unitsPerVolt_[n] = std::isfinite(unitsPerVolt) ? unitsPerVolt : 0;
}

DeviceSettings NI::SaveSettings()
{
    DeviceSettings s = DEVICE::SaveSettings();
    for (uint32_t n = 0; n < channelCount && n < channelTracks.size() && n < unitsPerVolt_.size(); ++n)
        if (channelTracks[n] && !channelTracks[n]->name.empty())
            s["gain" + std::to_string(n + 1)] = DoubleToString(unitsPerVolt_[n]);
    return s;
}

void NI::LoadSettings(const DeviceSettings& settings)
{
    DEVICE::LoadSettings(settings);
    for (uint32_t n = 0; n < channelCount && n < unitsPerVolt_.size(); ++n) {
        auto it = settings.find("gain" + std::to_string(n + 1));
        if (it == settings.end())
            continue;
        const double g = StrToDouble(it->second);
        unitsPerVolt_[n] = std::isfinite(g) ? g : 0;
    }
}

bool NI::Fail(const char* step)
{
    char text[2048] = {};
    if (api_->GetExtendedErrorInfo)
        api_->GetExtendedErrorInfo(text, sizeof text);
    text[sizeof text - 1] = '\0';
    AddLog(GetName() + ": " + step + " failed: " + Printable(text) + "\n");
    EndTask();
    return false;
}

void NI::EndTask()
{
    if (task_ && api_) {
        api_->StopTask(task_);
        api_->ClearTask(task_);
    }
    task_ = nullptr;
}

bool NI::Open()
{
    DEVICE::Open();
    if (!library_) {
        library_ = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            if (!loggedMissing_)
                AddLog(GetName() + ": the NI-DAQmx library (" + kLibrary + ") is not installed; nothing is recorded\n");
            loggedMissing_ = true;
            return false;
        }
        auto* api = new Api{};
        if (!Bind(library_, *api)) {
            delete api;
            dlclose(library_);
            library_ = nullptr;
            if (!loggedMissing_)
                AddLog(GetName() + ": " + kLibrary + " lacks NI-DAQmx functions; nothing is recorded\n");
            loggedMissing_ = true;
            return false;
        }
        api_ = api;
    }
    loggedMissing_ = false;
    const double r = rate > 0 ? rate : 100;
    if (api_->CreateTask("", &task_) < 0)
        return Fail("creating the task");
    if (api_->CreateAIVoltageChan(task_, "Dev1/ai0:7", "", kReferencedSingleEnded, -10.0, 10.0, kVolts, nullptr) < 0)
        return Fail("adding the voltage channels");
    if (api_->SetReadOverWrite(task_, kOverwriteUnread) < 0)
        return Fail("setting overwrite");
    if (api_->CfgSampClkTiming(task_, "", r, kRisingEdge, kContinuous, kBlockSamples) < 0)
        return Fail("setting the sample clock");
    if (api_->RegisterEveryNSamplesEvent(task_, kAcquiredIntoBuffer, kBlockSamples, 0, OnEveryNSamples, this) < 0)
        return Fail("registering the sample callback");
    if (api_->RegisterDoneEvent(task_, 0, OnDone, this) < 0)
        return Fail("registering the done callback");
    newData_ = false;
    clock_.SetRate(r);
    clock_.Reset();
    {
        std::lock_guard hold(queueMutex_);
        queue_.clear();
    }
    worker_ = GuardedThread(GetName() + ": the worker thread", [this] { WorkerThread(); });
    if (api_->StartTask(task_) < 0) {
        RequestStop();
        if (worker_.joinable())
            worker_.join();
        return Fail("starting the task");
    }
    return true;
}

void NI::Close()
{
    RequestStop();
    if (worker_.joinable())
        worker_.join();
    // The task ends after the worker: no callback runs once it is cleared.
    EndTask();
}

int32_t NI::OnSamples()
{
    if (!api_ || !task_)
        return -1;
    Block block;
    block.volts.assign(size_t(channelCount) * kBlockSamples, 0.0);
    int32_t read = 0;
    if (api_->ReadAnalogF64(task_, int32_t(kBlockSamples), kReadTimeoutSec, kGroupByChannel, block.volts.data(),
                            uint32_t(block.volts.size()), &read, nullptr) < 0 ||
        read <= 0)
        return -1;
    block.perChannel = std::min<int32_t>(read, int32_t(kBlockSamples));
    // The blocks follow one another on the device's own clock; the system
    // clock only re-anchors them when the two drift apart.
    const StreamClock::Step step = clock_.Arrive(size_t(block.perChannel), ArrivalNow());
    block.time = clock_.At(0);
    clock_.Advance(step.keep);
    {
        std::lock_guard hold(queueMutex_);
        queue_.push_back(std::move(block));
    }
    newData_ = true;
    wake_.notify_all();
    return 0;
}

void NI::WorkerThread()
{
    // A block that fails is lost alone: the next one is processed.
    GuardedPasses passes(GetName() + ": the worker thread");
    for (;;) {
        const uint8_t s = GetState();
        if ((s != STATE_OPENING && s != STATE_OPEN) || IsStopSet())
            return;
        if (!newData_) {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return newData_.load() || IsStopSet(); });
            continue;
        }
        newData_ = false;
        for (;;) {
            Block block;
            {
                std::lock_guard hold(queueMutex_);
                if (queue_.empty())
                    break;
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            passes.Run([&] { ProcessBlock(block); });
        }
    }
}

void NI::ProcessBlock(const Block& block)
{
    const auto n = size_t(block.perChannel);
    std::vector<float> values(n);
    for (uint32_t c = 0; c < channelCount && c < channelTracks.size(); ++c) {
        TRACK* track = channelTracks[c];
        if (!track)
            continue;
        const double k = c < unitsPerVolt_.size() ? unitsPerVolt_[c] : 1;
        for (size_t j = 0; j < n; ++j) {
            const double v = block.volts[c * n + j];
            values[j] = std::isfinite(v) ? float(k * v) : std::numeric_limits<float>::quiet_NaN();
        }
        AddWav(track, block.time, values);
    }
}

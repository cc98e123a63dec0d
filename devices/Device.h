// DEVICE: the base of every device driver. A device belongs to one bed
// (DISPLAY), declares the tracks it feeds and hands every decoded value to
// its bed through the value functions below. The bed's watchdog drives the
// four-state open/close state machine.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DISPLAY;
class DropLogGroup;
class TRACK;
class REC;

// A device's own configuration ("type", "readonly", "srate", "parname1", ...).
using DeviceSettings = std::map<std::string, std::string>;

class DEVICE {
public:
    enum State : uint8_t { STATE_CLOSED = 0, STATE_CLOSING = 1, STATE_OPENING = 2, STATE_OPEN = 3 };
    // Setting page of the analog channels.
    static constexpr int kAnalogChannelPage = 212;
    static constexpr double kDefaultNoDataTimeoutSec = 10.0;

    DEVICE();
    DEVICE(const DEVICE&) = delete;
    DEVICE& operator=(const DEVICE&) = delete;

    // --- the sixteen virtual operations, in this order ---
    // Does not close the device: the owner disconnects it (joining the
    // driver's threads) before deleting it.
    virtual ~DEVICE();
    virtual std::string GetName() const;  // the name, or the model when empty
    virtual std::string GetPort() const;
    virtual double GetLastRecvTime() const;
    virtual double GetLastSendTime() const;
    virtual double GetLastDataTime() const;
    virtual void InitTracks();  // drivers declare their tracks here
    virtual void DetectPort();
    virtual DeviceSettings SaveSettings();
    virtual void LoadSettings(const DeviceSettings& settings);
    virtual float GetSampleRate(uint32_t channel) const;
    // From closed only: Open(); open on success, closed on failure. Once the
    // bed is stopping no open begins: false at once.
    virtual bool Connect();
    // From opening or open only: Close(), then closed.
    virtual void Disconnect();
    // Base: state opening, receive/send times 0, stop flag cleared (left set
    // while the bed is stopping); true. A driver runs this first, then opens
    // its port and starts its threads.
    virtual bool Open();
    // Base: state closing, receive/send times 0, stop flag set and waiters
    // woken. A driver runs this first, then joins its threads, then closes.
    virtual void Close();
    // Appends the pages its type's row names; a device of no type, its
    // base's (port, analog channels).
    virtual void GetSettingPages(std::vector<int>& pages);

    // --- identity and bed ---
    DISPLAY* GetDisplay() const { return bed; }
    std::string GetFullName() const;  // "vendor : model" or the model

    // --- time stamps (seconds since 1970; the bed's watchdog reads them) ---
    void SetLastRecvTime(double t) { lastRecvTime_.store(t); }
    void SetLastSendTime(double t) { lastSendTime_.store(t); }
    // Steady-clock seconds of the last bytes received and sent (0: none since
    // the last open or close): a pace or time-out of a driver measures from
    // these, so that a step of the wall clock neither stalls nor hurries it.
    double GetLastRecvSteady() const { return lastRecvSteady_.load(); }
    double GetLastSendSteady() const { return lastSendSteady_.load(); }
    uint8_t GetState() const { return state_.load(); }
    double GetStateTime() const { return stateTime_.load(); }
    // Steady-clock seconds of the last value and state change; the watchdog
    // measures silence with these so a wall-clock step cannot close a device.
    double GetLastDataSteady() const { return lastDataSteady_.load(); }
    double GetStateSteady() const { return stateSteady_.load(); }

    // --- stop flag of the driver's threads ---
    // True at once on a closed or closing device; otherwise waits at most ms
    // and returns true when the stop flag is set.
    bool WaitStop(int ms);
    bool IsStopSet() const { return stopFlag_.load(); }
    // Sets the stop flag and wakes the waiters without closing anything, so
    // that an Open still waiting (a TCP server waiting for its peer) gives up.
    void RequestStop();
    // True when an open in progress is to give up: the stop flag is set or
    // the bed is stopping. Every wait of an open (a connect, an accept)
    // asks it at least every 100 ms.
    bool OpenCancelled() const;

    // --- a connection the other end closed ---
    // True once the device's peer ended the connection of this open: the
    // bed's watchdog then closes the device and opens it again without
    // waiting for the no-data time-out. Cleared by Open.
    bool IsConnectionLost() const { return connectionLost_.load(); }

    // --- counts of dropped input (devices/DropLog.h) ---
    DropLogGroup& DropLogs() { return *dropLogs_; }

    // --- tracks ---
    TRACK* FindTrack(const std::string& name) const;
    // Returns the existing track of that name unchanged, else a new track of
    // the bed (not yet shown; its first record places it).
    TRACK* AddTrack(uint8_t kind, const std::string& name, const std::string& unit, float mindisp, float maxdisp,
                    uint32_t colour, uint8_t montype, float srate = 0, uint8_t recfmt = 1, double gain = 1,
                    double offset = 0);
    // Binds analog channel n (from 0) to a track; an empty name switches it off.
    void SetChannel(uint32_t n, const std::string& trackName, double unitsPerVolt);

    // --- value intake (any driver thread) ---
    void PutNumNow(const std::string& name, float value);
    void PutStrNow(const std::string& name, const std::string& text);
    void PutNum(const std::string& name, double time, float value);
    void PutStr(const std::string& name, double time, const std::string& text);
    void AddNum(TRACK* track, double time, float value);
    void AddStr(TRACK* track, double time, const std::string& text);
    void AddWav(TRACK* track, double time, const std::vector<float>& samples);
    void AddWav(TRACK* track, double time, const float* samples, size_t count);
    // 0x7FFF is a missing sample. A source rate other than -1 that differs
    // from the track's rate resamples the block to the track's rate first.
    void AddWavInt16(TRACK* track, double time, const int16_t* samples, size_t count, int sourceRate = -1);
    void AddWavUInt16(TRACK* track, double time, const uint16_t* samples, size_t count);  // 0xFFFF missing
    void AddWavInt32(TRACK* track, double time, const int32_t* samples, size_t count);    // 0x7FFFFFFF missing

    // --- fields (drivers set them in their constructors) ---
    std::map<std::string, TRACK*> tracks;  // declared tracks by name (not owned)
    uint32_t fileId = 0;                   // id in the bed's recording files; 0 until the bed describes it
    std::string model;
    std::string name;  // user-given; may be empty
    std::string port;
    std::string vendor;
    uint32_t colour = 0xFF808080;
    uint8_t hidden = 0;
    uint8_t readonly = 0;
    double noDataTimeout = kDefaultNoDataTimeoutSec;  // seconds
    DISPLAY* bed = nullptr;
    // Analog input boards only.
    uint32_t channelCount = 0;
    std::vector<TRACK*> channelTracks;  // channelCount entries; null = switched off
    float maxRate = 1000;
    float minRate = 10;
    float rate = 500;
    uint8_t channelFormat = 1;
    double voltMin = 0;
    double voltMax = 5;
    int32_t rawMin = 0;
    int32_t rawMax = 0;

protected:
    // Stamps the last data time (wall and steady) and hands the record over.
    void StampData();
    // Stamps the receive or send time, by both clocks.
    void StampReceived();
    void StampSent();
    // Stamps the data time and hands the record to the bed, which owns it
    // from then on (a device without a bed drops it).
    void Deliver(TRACK* track, REC* rec);
    void SetState(uint8_t state);
    // The transport tells that the peer ended the connection (once what it
    // sent before is parsed): marks it and wakes the bed's watchdog.
    void LostConnection();

private:
    std::atomic<double> lastRecvTime_{0};
    std::atomic<double> lastSendTime_{0};
    std::atomic<double> lastRecvSteady_{0};
    std::atomic<double> lastSendSteady_{0};
    std::atomic<double> lastDataTime_{0};
    std::atomic<double> lastDataSteady_{0};
    std::atomic<uint8_t> state_{STATE_CLOSED};
    std::atomic<double> stateTime_{0};
    std::atomic<double> stateSteady_{0};
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> connectionLost_{false};
    // Tracks declared while the device had no bed (nobody else owns them).
    std::vector<std::unique_ptr<TRACK>> ownTracks_;
    std::mutex stopMutex_;
    std::condition_variable stopCond_;
    std::unique_ptr<DropLogGroup> dropLogs_;
};

// A random opaque device colour drawn from the table of pleasant hues.
uint32_t RandomDeviceColour();

// The device catalogue (built by the device registry) tells the bed where a
// device's type stands in the catalogue and creates devices from stored
// settings. Until it is installed every device sorts as unknown (-1) and no
// device can be created from settings.
using DeviceTypeIndexFunction = std::function<int(const DEVICE*)>;
using DeviceFromSettingsFunction =
    std::function<DEVICE*(DISPLAY* bed, const std::string& name, const DeviceSettings& settings)>;
void SetDeviceCatalogueHooks(DeviceTypeIndexFunction typeIndex, DeviceFromSettingsFunction fromSettings);
// 1-based catalogue position, -1 when unknown (sorts after every position).
int DeviceTypeIndex(const DEVICE* device);
DEVICE* DeviceFromSettings(DISPLAY* bed, const std::string& name, const DeviceSettings& settings);

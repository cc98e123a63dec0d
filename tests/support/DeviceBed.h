// The driver test kit: runs a device inside a bed (not recording, no bed
// threads) and collects the records it hands to the bed.
//
//   DeviceBed bed;
//   DEVICE* d = bed.Create("Philips : Intellivue");  // or bed.Add(new MyDriver)
//   d->port = peer.Endpoint();
//   ASSERT_TRUE(bed.Connect(d));
//   ASSERT_TRUE(bed.WaitUntil([&] { return bed.Numbers("HR").size() >= 3; }));
//   EXPECT_EQ(bed.Numbers("HR")[0].value, 72);
//   bed.Disconnect(d);                                // also done by the destructor
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class DISPLAY;
class DEVICE;
class TRACK;

namespace medra::test {

struct NumValue {
    double time;
    float value;
};
struct TextValue {
    double time;
    std::string text;
};
struct WaveBlock {
    double time;
    float rate;
    std::vector<float> samples;
};

class DeviceBed {
public:
    DeviceBed();
    ~DeviceBed();  // disconnects every device, then deletes the bed with them
    DeviceBed(const DeviceBed&) = delete;
    DeviceBed& operator=(const DeviceBed&) = delete;

    DISPLAY& Bed() { return *bed_; }
    // A device of a catalogue type, created for this bed and added to it;
    // none when the type cannot be created.
    DEVICE* Create(const std::string& label);
    // Adopts a device built by the test: sets its bed, declares its tracks,
    // sizes its channel list and adds it to the bed.
    DEVICE* Add(DEVICE* device);
    // Hands the bed a device already created for it (CreateDeviceFromSettings).
    DEVICE* Adopt(DEVICE* device);
    // The watchdog's steps: open / close through the device's state machine.
    bool Connect(DEVICE* device);
    void Disconnect(DEVICE* device);
    // Runs the bed's watchdog thread, as a recorder's bed does, until the
    // bed is deleted: each device's watcher opens it at once, then visits
    // it every watchdog pass (tests lengthen it,
    // DisplayProbe::SetWatchdogPassMs, to show what does not wait for it).
    // The pass given here holds while it runs.
    void RunWatchdog(int passMs);

    // Polls the condition every 20 ms until it holds (true) or the time is up.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000);
    // Runs the bed's watchdog every 20 ms until it has closed the device
    // (silent past its no-data time-out) and `resumed`, asked on every
    // pass, holds (the device, opened again, delivers); false when the time
    // is up first.
    bool WatchdogReopens(DEVICE* device, const std::function<bool()>& resumed, int timeoutMs = 40000);
    // Moves a fake clock (`advance`) to `silence` seconds after the device's
    // last value (or its opening, if later) and runs one watchdog pass.
    // Values the driver still hands over after the clock moved count as new
    // data, as in a real recording; WatchdogCloses therefore moves the clock
    // again from the newest value until a pass closes the device.
    void WatchdogAfterSilence(DEVICE* device, const std::function<void(double)>& advance, double silence);
    bool WatchdogCloses(DEVICE* device, const std::function<void(double)>& advance, int timeoutMs = 20000);

    // What reached the bed's track of that name (empty when there is none),
    // copied under the track's lock.
    TRACK* FindTrack(const std::string& name) const;
    std::vector<NumValue> Numbers(const std::string& track) const;
    std::vector<float> NumberValues(const std::string& track) const;  // the values of Numbers
    std::vector<TextValue> Texts(const std::string& track) const;
    std::vector<WaveBlock> Waves(const std::string& track) const;
    std::vector<float> Samples(const std::string& track) const;  // all wave samples in order
    std::vector<std::string> TrackNames() const;

private:
    std::unique_ptr<DISPLAY> bed_;
    std::thread watchdog_;
};

}  // namespace medra::test

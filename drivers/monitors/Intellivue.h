// Intellivue: Philips IntelliVue patient monitors through their data-export
// protocol on a serial line (or a TCP connection to a serial bridge). The
// recorder is the client: it asks for an association, answers the monitor's
// MDS create event report and then polls every 3 s in turn for waves,
// numerics, labels and patient demographics. Every message travels in a
// frame C0 11 01 <length> <data> <FCS-16> C1 with 0xC0, 0xC1 and 0x7D escaped
// as 0x7D, byte ^ 0x20; all fields are big-endian.
//
// VueLink is the same driver under its own model name; only the scaling of
// four of its waves differs.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Registry.h"
#include "devices/SerialWorker.h"
#include "devices/StreamClock.h"
#include "drivers/monitors/IntellivueTables.h"

// A read cursor over bytes it owns. A read that finds too few bytes fails and
// leaves the position where it was; a skip of more than remains does nothing.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ByteReader(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

    bool Read8(uint8_t& v);
    bool Read16(uint16_t& v);
    bool Read32(uint32_t& v);
    // A run of n bytes (n > 0) as a new reader at position 0.
    bool ReadRun(size_t n, ByteReader& run);
    void Skip(size_t n);

    size_t Position() const { return position_; }
    size_t Size() const { return bytes_.size(); }
    size_t Remaining() const { return bytes_.size() - position_; }
    bool AtEnd() const { return position_ == bytes_.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const uint8_t* Here() const { return bytes_.data() + position_; }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

// Appends the source bytes to the destination and leaves the source empty.
void AppendBytes(std::vector<uint8_t>& destination, std::vector<uint8_t>& source);

class Intellivue : public SerialWorker {
public:
    // A frame that grows beyond this before its end byte is dropped.
    static constexpr size_t kMaxFrameBytes = 65536;
    static constexpr double kStepPeriodSec = 3.0;
    static constexpr int kWakeMs = 1000;
    static constexpr int kPrioritySleepMs = 200;
    static constexpr int kAssociationDelayMs = 500;
    // A poll reply whose relative time lies this far (1/8 ms) from the
    // reference sets a new reference: one hour.
    static constexpr uint32_t kClockJumpUnits = 28800000;
    static constexpr double kBlockSec = 0.256;

    // Attribute ids and requests of the protocol.
    static constexpr uint16_t kAttrLabel = 0x0924;
    static constexpr uint16_t kAttrCompoundNumeric = 0x094B;
    static constexpr uint16_t kAttrNumeric = 0x0950;
    static constexpr uint16_t kAttrPatientId = 0x095A;
    static constexpr uint16_t kAttrCompoundSamples = 0x0967;
    static constexpr uint16_t kAttrSamples = 0x096E;
    static constexpr uint16_t kActionPoll = 0x0C16;
    static constexpr uint16_t kActionExtendedPoll = 0xF13B;
    static constexpr uint16_t kEventMdsCreate = 0x0D06;
    static constexpr uint16_t kAttrPriorityList = 0xF23A;
    static constexpr uint16_t kAttrPollPeriod = 0xF13E;

    // An attribute list: count, length, then (id, length, value) items in
    // ascending id order.
    struct AttributeList {
        AttributeList() = default;
        // The first value given for an id wins.
        AttributeList(std::initializer_list<std::pair<uint16_t, ByteReader>> pairs);
        virtual std::vector<uint8_t> Encode() const;
        virtual uint16_t Length() const;
        uint16_t TotalLength() const;
        // Reads a list; false when a field is missing, a value is empty or
        // the declared length differs from the items read (a repeated id among
        // them). The items read so far stay.
        bool Decode(ByteReader& reader);

        std::map<uint16_t, ByteReader> items;
    };

    // The argument of a SET: each item carries the modify operator 0 first.
    struct ModificationList : AttributeList {
        using AttributeList::AttributeList;
        std::vector<uint8_t> Encode() const override;
        uint16_t Length() const override;
    };

    struct TextIdList {
        TextIdList() = default;
        explicit TextIdList(std::vector<uint32_t> list) : ids(std::move(list)) {}
        virtual std::vector<uint8_t> Encode() const;
        virtual bool Decode(ByteReader& reader);
        std::vector<uint32_t> ids;
    };

    struct NumericObservation {
        uint16_t physio = 0;
        uint16_t state = 0;
        uint16_t unit = 0;
        uint32_t value = 0;
    };
    struct SampleObservation {
        uint16_t physio = 0;
        std::vector<uint16_t> samples;
    };

    Intellivue();
    void InitTracks() override;
    DeviceSettings SaveSettings() override;
    void LoadSettings(const DeviceSettings& settings) override;
    // Close is the worker's: the poll thread ends before the port closes.
    bool Open() override;
    void ProcessInput() override;
    // The monitor's own time runs on through a step of the computer's
    // clock: a step ahead, or back farther than a stream refuses its length
    // of, re-bases the reference at the step, so that the values after it
    // are stamped by the clock they come in by, not by the one before it.
    void OnClockStep(double step) override;
    void OnReceiveGap() override;

    // --- the protocol's pieces (bytes in, values out) ---
    // The whole frame of a message, escaped; empty for an empty message.
    static std::vector<uint8_t> Frame(const std::vector<uint8_t>& userData);
    static const std::vector<uint8_t>& AssociationRequest();
    static std::vector<uint8_t> MdsCreateResult(uint16_t invokeId);
    // mantissa x 10^exponent; NaN for the three codes that mean no value.
    static float DecodeFloat(uint32_t code);
    static bool ParseNuObsValue(ByteReader& reader, NumericObservation& out);
    static bool ParseSaObsValue(ByteReader& reader, SampleObservation& out);
    static std::string LabelName(uint32_t label, uint16_t unit);
    static void ScaleFromRange(double loValue, double hiValue, uint16_t loCount, uint16_t hiCount, double* offset,
                               double* gain);

    // --- receiving (the processing thread) ---
    void OnMessage(ByteReader message);
    bool OnPollResult(ByteReader& reader, bool extended);
    TRACK* WaveTrackFor(uint16_t code, size_t samples) const;

    // --- sending ---
    void SendFrame(const std::vector<uint8_t>& userData);
    void SendAssociationRequest() { SendFrame(AssociationRequest()); }
    // Runs the poll cycle's next step at 'now' (seconds since 1970); the poll
    // thread calls it once the step is due.
    void RunCycleStep(double now);
    void SendWavePriorityList(double now);
    // The waves of the priority list that SendWavePriorityList sends at 'now'.
    std::vector<uint32_t> WavePriorityList(double now) const;

    // Settings: the waves chosen on the wave page ("wavs").
    std::vector<uint32_t> chosenWaves;
    bool vueLink = false;

    // Kinds whose last value the poll thread weighs, in this order.
    enum Seen : size_t { kArt, kAbp, kCvp, kSpo2, kStI, kStII, kStIII, kIcp, kPipCmh2o, kAwayCo2, kSeenKinds };
    double LastSeen(Seen kind) const { return lastSeen_[kind].load(); }
    void SetLastSeen(Seen kind, double t) { lastSeen_[kind].store(t); }
    bool LabelsNeeded() const { return labelsNeeded_.load(); }
    double LastRequestTime() const { return lastRequest_.load(); }
    uint32_t HandleLabel(uint16_t handle) const;
    uint64_t BadFrames() const { return badChecks_.Total() + badFrames_.Total() + badReplies_.Total(); }

protected:
    // Hands one whole frame to the transport (tests capture it here).
    virtual void Transmit(const std::vector<uint8_t>& frame);

private:
    void PollThread();
    void OnFrameEnd();
    void OnEventReport(ByteReader& r);
    void OnLinkedResult(ByteReader& r);
    // Counts a message or poll reply whose lengths do not add up; false.
    bool DropReply();
    void OnAttribute(uint16_t handle, uint16_t id, ByteReader value, double t);
    void PostNumeric(uint16_t handle, ByteReader& value, double t);
    void PostCompoundNumeric(ByteReader& value, double t);
    void PostPatientId(ByteReader& value);
    void PostSamples(TRACK* track, const SampleObservation& obs, double t);
    void SendInvoke(const std::vector<uint8_t>& operation);
    void SendSet(const ModificationList& list);
    void SendAction(uint16_t action, const std::vector<uint8_t>& argument);
    void SendPoll(uint16_t pollNumber, uint16_t objectCode, uint16_t group, bool extended);
    uint16_t TakePollNumber();

    std::array<TRACK*, intellivue::kWaveSlots> waveSlots_{};
    // The poll thread's own.
    uint16_t pollNumber_ = 1;
    uint16_t invokeId_ = 1;
    uint32_t cycleStep_ = 0;
    uint32_t statusStep_ = 0;
    // The processing thread's own.
    double referenceWall_ = 0;
    uint32_t referenceRelative_ = 0;
    bool escape_ = false;
    bool overlong_ = false;
    bool inFrame_ = false;  // a start byte came since the last end byte
    std::vector<uint8_t> frame_;
    std::map<uint16_t, uint32_t> handleLabels_;
    DropLog badChecks_{*this, "frames with a bad check sequence"};
    DropLog badFrames_{*this, "frames with a bad header or length"};
    DropLog badReplies_{*this, "messages whose lengths do not add up"};
    // Shared between the two threads.
    std::atomic<double> lastRequest_{0};
    std::atomic<bool> labelsNeeded_{true};
    std::array<std::atomic<double>, kSeenKinds> lastSeen_{};
};

class VueLink : public Intellivue {
public:
    VueLink()
    {
        TakeDeviceTypeDefaults(this, "Philips : VueLink");
        vueLink = true;
    }
};

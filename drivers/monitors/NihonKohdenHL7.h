// Nihon Kohden HL7 gateway: the recorder is the client of two TCP
// connections to the gateway. On the query connection (port 9007) it asks
// once for the patients of every bed (QRY^R02) and takes the patient id of
// its bed from the reply lines; on the main connection (the port setting) it
// orders the waveforms of that patient (OML^O21), and the gateway sends
// waveform results (ORU^R01), each acknowledged (ACK^R01), whose WAVE
// observations carry 30 s of one channel as Base64-encoded MFER data.
// Messages end with FS (0x1C); segments with CR.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/SerialFramed.h"
#include "platform/Thread.h"

class NIHONKOHDEN_HL7GW : public SerialFramed {
public:
    static constexpr uint16_t kQueryPort = 9007;
    // A result covers the 30 s before its arrival; one arriving within 5 s
    // of the rhythm continues the previous one.
    static constexpr double kResultSpanSec = 30.0;
    static constexpr double kRhythmToleranceSec = 5.0;
    // Results that arrive within this of each other (none of them can be
    // on its own 30-s slot) are a backlog the gateway held: they are kept
    // until no further one followed for this long, then placed back to back.
    static constexpr double kBacklogGapSec = kRhythmToleranceSec;
    // A result followed by the next one sooner than this (its span less the
    // rhythm's tolerance) did not cover the 30 s before its arrival: the
    // gateway held it. A batch that may be such a backlog (several results
    // together, or the first ones after an open) and is off the chain waits
    // this long after its last result for the next one, which tells.
    static constexpr double kHeldFollowSec = kResultSpanSec - kRhythmToleranceSec;
    // Two results on the gateway's rhythm, each within its tolerance of its
    // slot, come at least this far apart: a result followed sooner was held
    // whatever the chain shows. One followed between this and
    // kHeldFollowSec may be a live one late before an early one (the
    // gateway keeps its rhythm while the connection is down): it is taken
    // as held where it came off every slot of the chain, or where the held
    // results then reach the next one's start (within the tolerance), so
    // that a live result is never moved back into the gap before it.
    static constexpr double kSurelyHeldSec = kResultSpanSec - 2 * kRhythmToleranceSec;
    // Most samples held for a backlog (hours of results); a backlog that
    // would hold more is placed as it stands first.
    static constexpr size_t kMaxHeldSamples = 4 * 1024 * 1024;
    // Most results held for a backlog (more than eight hours of them), so
    // that a flood of results that bring no samples holds no more.
    static constexpr size_t kMaxHeldResults = 1024;
    // How long the bed's status line says that results were trimmed.
    static constexpr int kTrimmedMessageMs = 10000;
    // Longest message kept on the main connection (a result of several
    // channels of 30 s each is a few hundred KiB); longer ones are dropped.
    static constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
    // Longest reply line kept on the query connection.
    static constexpr size_t kMaxQueryLineBytes = 64 * 1024;
    // Sampling rates outside this range are no waveform of a bedside monitor.
    static constexpr float kMinRateHz = 1, kMaxRateHz = 10000;

    NIHONKOHDEN_HL7GW();
    ~NIHONKOHDEN_HL7GW() override;

    void InitTracks() override;
    DeviceSettings SaveSettings() override;
    void LoadSettings(const DeviceSettings& settings) override;
    bool Open() override;
    void Close() override;
    void OnFrame(const std::string& frame) override;
    // The results held for a backlog are placed once none followed the
    // last one for kBacklogGapSec (or, for one that waits for the next
    // result, kHeldFollowSec), and at the close.
    void OnProcessTick() override;
    void OnClosing() override;
    // The computer's clock stepped: the chain of results is re-based at the
    // step, so that the results after it are stamped by the clock they come
    // in by. A step back of up to kRhythmToleranceSec costs its length at
    // the head of the next result (never laid over the previous one); one
    // farther back lays the results after it before those recorded before
    // it, as every stream does.
    void OnClockStep(double step) override;

    // One reply line of the query connection (without its CR or FS): an OBX
    // line that names this bed makes its patient id the bed's and, when the
    // id changed, orders its waveforms. False when the order could not be
    // written (the query connection is then given up).
    bool OnQueryLine(const std::string& line);

    // The local wall-clock time as YYYYMMDDhhmmss.
    std::string Hl7Time() const;
    // The messages the recorder sends, each ending with CR, FS, CR.
    static std::string QueryMessage(const std::string& time);
    static std::string OrderMessage(const std::string& patientId, const std::string& time);
    // The acknowledgement: AA, or AE with the text notTaken when it is not
    // empty (part of the result was not taken).
    static std::string AckMessage(const std::string& controlId, const std::string& time,
                                  const std::string& notTaken = {});
    // HL7's escape sequences for the field, component, repetition, escape
    // and subcomponent characters (\F\ \S\ \R\ \E\ \T\), and back.
    static std::string Hl7Escape(const std::string& text);
    static std::string Hl7Unescape(const std::string& text);

    // The gateway's name for the bed ("bedname"; its default is the type's
    // row's); empty: the bed's own name.
    std::string bedName;
    // Port of the query connection on the gateway's host.
    uint16_t queryPort = kQueryPort;

private:
    void QueryThread();
    bool NamesThisBed(const std::string& gatewayBed) const;

    // A wave of a result taken, for its track.
    struct TakenWave {
        TRACK* track;
        std::vector<float> samples;
        float rate;
    };
    // A result taken and answered, held until its backlog ends: when its
    // last bytes came in, and its waves (none when none could be taken: it
    // still takes its 30 s).
    struct HeldResult {
        Arrival at;
        std::vector<TakenWave> waves;
    };
    // Holds a result answered; one that comes kBacklogGapSec or more after
    // the last one held, or would hold more than the bounds, places those
    // first.
    void HoldResult(Arrival at, std::vector<TakenWave> waves);
    // True when the results held may be a backlog whose place the next
    // result decides: the chain of results exists, they are several or the
    // first since an open, and they are off the chain.
    bool MayBeBacklog() const;
    // Places the results held back to back. `next`: when the result after
    // them came in (none: none came in time, or the device closes).
    // Off the chain, the results shown held (every one but the last, and
    // the last when the next came sooner than kSurelyHeldSec after it, or
    // sooner than kHeldFollowSec where it came off the chain's slots or
    // they then reach the next one's start)
    // continue the chain where they fit before the first live result's
    // start (its arrival - 30 s); where they do not, the last of them ends
    // there and their head gives way. A live result covers the 30 s before
    // its arrival, or continues the chain when within the rhythm's
    // tolerance of it. What lies over results recorded before is trimmed,
    // and said.
    void PlaceHeld(const Arrival* next);
    // Tells the user (status line and log) how much of the results just
    // placed was trimmed where it lay over those recorded before.
    void SayTrimmed(double seconds, size_t results);
    // Hands the wave over from start, less the trimSec at its head; false
    // when nothing of it is left.
    bool DeliverWave(TakenWave& w, double start, double trimSec);

    // A result taken: its control id, what follows its header (its length
    // and a hash) and the answer it was given.
    struct TakenResult {
        std::string controlId;
        size_t bodyBytes = 0;
        uint64_t bodyHash = 0;
        std::string notTaken;
    };
    // The results a gateway may still send again (it did not hear the
    // answer, or tries again after an AE): answered again, recorded once.
    static constexpr size_t kTakenResultsKept = 8;

    // Processing thread only: the start expected for the next result, and
    // where the last result that recorded anything ends (a result that
    // comes early is trimmed there rather than laid over it).
    double nextWaveStart_ = 0;
    double recordedEnd_ = 0;
    // Processing thread only, kept across opens: the latest results taken.
    std::vector<TakenResult> taken_;
    // Processing thread only: the results of a backlog still coming in.
    std::vector<HeldResult> held_;
    size_t heldSamples_ = 0;
    // The results held are whole and wait for the next one (kHeldFollowSec).
    bool waitingNext_ = false;
    // Set by an open (before the processing thread starts), then processing
    // thread only: no live result came since, so the results that come may
    // be a backlog the gateway held while the connection was down.
    bool sinceOpen_ = false;
    // Query thread only: the patient whose waveforms were last ordered.
    std::string currentPatientId_;
    bool havePatient_ = false;
    GuardedThread queryThread_;
    DropLog badWaves_{*this, "waveforms that hold no single MFER channel or name another track"};
    DropLog cutResults_{*this, "results cut short by the next message's start"};
    DropLog repeated_{*this, "results the gateway sent again (answered, recorded once)"};
};

// Nihon Kohden HL7 gateway: the recorder is the client of two TCP
// connections to the gateway. On the query connection (port 9007) it asks
// once for the patients of every bed (QRY^R02) and takes the patient id of
// its bed from the reply lines; on the main connection (the port setting) it
// orders the waveforms of that patient (OML^O21), and the gateway sends
// waveform results (ORU^R01), each acknowledged (ACK^R01), whose WAVE
// observations carry a stretch (30 s) of one channel as Base64-encoded MFER
// data.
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
    // A result covers the time its samples take (their count over their
    // rate) up to its arrival; one arriving within 5 s of the chain of
    // results continues it exactly. A result that brings no samples takes
    // the length of the last one that did (30 s before any did).
    static constexpr double kRhythmToleranceSec = 5.0;
    static constexpr double kDefaultResultSec = 30.0;
    // A result that arrives off the chain is held until the next result
    // shows where it belongs: for up to twice its length and the tolerance
    // after it (the next result on the old rhythm comes within that), also
    // across a reconnect, and no longer than kMaxHeldAgeSec after the first
    // one held.
    static double HeldWaitSec(double lengthSec) { return 2 * lengthSec + kRhythmToleranceSec; }
    static constexpr double kMaxHeldAgeSec = 600;
    // Most samples held (hours of results); a result that would hold more
    // has those held placed first.
    static constexpr size_t kMaxHeldSamples = 4 * 1024 * 1024;
    // Most results held, so that a flood of results that bring no samples
    // holds no more.
    static constexpr size_t kMaxHeldResults = 1024;
    // A held result placed this much before its own end (its arrival) was
    // moved to make room for the result after it: that is said.
    static constexpr double kMovedSec = 1.0;
    // How long the bed's status line says that held results were moved.
    static constexpr int kMovedMessageMs = 10000;
    // Waves of one result whose lengths differ by more than this disagree
    // on the time the result covers: the longest decides it, every wave
    // starts at its start, and that is said.
    static constexpr double kWaveLengthsAgreeSec = 1.0;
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
    // A device already closed is closed for the last time only when it is
    // removed or its bed stops (the watchdog opens a closed device again):
    // results still held from a connection the gateway ended, or from an
    // open that failed since, are placed then, none lost.
    void Disconnect() override;
    void OnFrame(const std::string& frame) override;
    // The results held are placed once the next one did not come in time.
    void OnProcessTick() override;
    // At the device's close the results held are placed where their own
    // arrival puts them; a connection the gateway ended keeps them for the
    // results after the reconnect.
    void OnClosing() override;
    // The computer's clock stepped: the chain of results is re-based at the
    // step, so that the results after it are stamped by the clock they come
    // in by. A step back within the rhythm's tolerance keeps the chain
    // (its results stay within the tolerance of the clock, and none is laid
    // over the one before).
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
    // A result taken and answered: when its last bytes came in, how long
    // its samples take, and its waves (none when none could be taken).
    struct HeldResult {
        Arrival at;
        double length = 0;
        std::vector<TakenWave> waves;
    };
    // Takes a result answered: on the chain it is recorded at once; off it,
    // it waits for the next one, which places it (PlaceHeld): on the chain
    // back to back when the next keeps the chain's rhythm, at its own
    // arrival when the next follows it.
    void TakeResult(HeldResult result);
    // Places the results held: the last at its own arrival less its length
    // (on the chain when it is within the tolerance of it), those before it
    // on the chain where they fit before it, else back to back ending where
    // it begins. Each is recorded whole; a move and a place over results
    // recorded before are said.
    void PlaceHeld();
    // Hands the wave's samples to its track from the start given; false
    // when it has none.
    bool HandWave(TakenWave& w, double wallStart);
    // How long the longest of the waves takes; `otherwise` when none has
    // samples.
    static double LengthOf(const std::vector<TakenWave>& waves, double otherwise);
    // Records the result from the start given (by the steady clock, which
    // places it among the others, and by the wall clock, which stamps it),
    // every sample of it.
    void Record(HeldResult& result, double startSteady, double startWall);
    // Tells the user (status line and log) of held results moved before the
    // next one, and of results laid over those recorded before.
    void SayPlaced(size_t moved, double overSec);
    // The last held result waited past its bound.
    bool HeldWaitedOut(double steadyNow) const;
    // Tells the user of a result whose waves disagree on its length: the
    // first of a connection on the status line and in the log, the count of
    // the others in the log at the close.
    void SayUnequalWaves(const std::vector<TakenWave>& waves);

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

    // Processing thread only (and Open and Close, while it does not run),
    // kept across opens: the end of the chain of results (where the next
    // result on its rhythm starts; by the steady clock, which decides, and
    // by the wall clock, which stamps), where the results recorded end, the
    // length of the last result that brought samples, and the results held.
    bool chained_ = false;
    double chainEndSteady_ = 0;
    double chainEndWall_ = 0;
    bool recorded_ = false;
    double recordedEndSteady_ = 0;
    double lastLength_ = kDefaultResultSec;
    std::vector<HeldResult> held_;
    size_t heldSamples_ = 0;
    // Results of this connection whose waves disagreed on their length.
    size_t unequalResults_ = 0;
    // Processing thread only, kept across opens: the latest results taken.
    std::vector<TakenResult> taken_;
    // Set by Close: the gateway ended the connection, and the device opens
    // again, so the results held wait for those after the reconnect.
    bool keepHeldOverClose_ = false;
    // Query thread only: the patient whose waveforms were last ordered.
    std::string currentPatientId_;
    bool havePatient_ = false;
    GuardedThread queryThread_;
    DropLog badWaves_{*this, "waveforms that hold no single MFER channel or name another track"};
    DropLog cutResults_{*this, "results cut short by the next message's start"};
    DropLog repeated_{*this, "results the gateway sent again (answered, recorded once)"};
};

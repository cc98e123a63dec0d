#include "drivers/monitors/NihonKohdenHL7.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/Mfer.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"
#include "platform/Fd.h"
#include "platform/Net.h"
#include "platform/Socket.h"

MEDRA_REGISTER_DRIVER("Nihon Kohden : HL7GW", NIHONKOHDEN_HL7GW);

namespace {

constexpr char kHl7Cr = '\r';
constexpr char kHl7Fs = 0x1C;
constexpr char kHl7Vt = 0x0B;
const char* const kHl7Trailer = "\r\x1C\r";
// The decoded MFER data of one observation may not hold more than this.
constexpr uint64_t kHl7MaxWaveBytes = 64ull * 1024 * 1024;
constexpr size_t kHl7QueryReceiveBytes = 4095;
constexpr int kHl7QueryWaitMs = 100;

// The MSH segment of a message the recorder sends, up to its control id.
std::string Hl7Header(const char* application, const char* receiver, const std::string& time, const char* type)
{
    return std::string("MSH|^~\\&|") + application + "|HIS Send TEST|" + receiver + "|RCV TEST|" + time + "||" + type +
           "|";
}

std::string Hl7WaveHeader(const std::string& time, const char* type)
{
    return Hl7Header("NealTime Wave Test Client", "NealTime Wave Data Server", time, type);
}

bool Hl7HasPrefix(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

NIHONKOHDEN_HL7GW::NIHONKOHDEN_HL7GW()
{
    TakeDeviceTypeDefaults(this, "Nihon Kohden : HL7GW");
    maxFrameBytes = kMaxMessageBytes;
}

NIHONKOHDEN_HL7GW::~NIHONKOHDEN_HL7GW()
{
    // The owner closes the device before deleting it; a query thread still
    // running here would use a freed device, so it is stopped first.
    if (queryThread_.joinable()) {
        AddLog(GetName() + ": deleted while its query thread ran\n");
        RequestStop();
        queryThread_.join();
    }
    if (!held_.empty())
        AddLog(GetName() + ": deleted while " + std::to_string(held_.size()) +
               " results waited for the next one; they were not recorded\n");
}

void NIHONKOHDEN_HL7GW::InitTracks()
{
    AddTrack(REC_WAV, "ECG_II", "V", -0.001f, 0.003f, 0xFF00FF00, 1, 250, FMT_FLOAT, 1, 0);
    AddTrack(REC_WAV, "PLETH", "", -2, 2, 0xFF87CEFA, 8, 125, FMT_FLOAT, 1, 0);
}

DeviceSettings NIHONKOHDEN_HL7GW::SaveSettings()
{
    DeviceSettings s = Serial::SaveSettings();
    s["bedname"] = bedName;
    return s;
}

void NIHONKOHDEN_HL7GW::LoadSettings(const DeviceSettings& settings)
{
    Serial::LoadSettings(settings);
    const auto it = settings.find("bedname");
    bedName = it == settings.end() ? std::string() : it->second;
}

bool NIHONKOHDEN_HL7GW::Open()
{
    badWaves_.Reset();
    cutResults_.Reset();
    repeated_.Reset();
    unequalResults_ = 0;
    // Results held over a reconnect that waited out their bound meanwhile
    // are placed before the results of this connection come.
    keepHeldOverClose_ = false;
    if (!held_.empty() && HeldWaitedOut(ArrivalNow().steady))
        PlaceHeld();
    if (!SerialFramed::Open())
        return false;
    currentPatientId_.clear();
    havePatient_ = false;
    queryThread_ = GuardedThread(GetName() + ": the patient query thread", [this] { QueryThread(); });
    return true;
}

void NIHONKOHDEN_HL7GW::Close()
{
    // A connection the gateway ended (and no stop asked for: the device is
    // opened again) keeps the results held for those after the reconnect.
    keepHeldOverClose_ = IsConnectionLost() && !IsStopSet() && !(bed && bed->IsStopping());
    // The query thread writes orders on the main connection: it ends before
    // the connection closes.
    RequestStop();
    if (queryThread_.joinable())
        queryThread_.join();
    SerialFramed::Close();
    if (unequalResults_ > 1)
        AddLog(GetName() + ": " + std::to_string(unequalResults_ - 1) +
               " more results whose waves differ in length were placed by their longest wave\n");
    unequalResults_ = 0;
}

void NIHONKOHDEN_HL7GW::Disconnect()
{
    const bool closedBefore = GetState() == STATE_CLOSED;
    SerialFramed::Disconnect();
    if (closedBefore && !held_.empty()) {
        keepHeldOverClose_ = false;
        PlaceHeld();
    }
}

// --- messages ----------------------------------------------------------------

std::string NIHONKOHDEN_HL7GW::Hl7Time() const
{
    const double utcOffset = bed ? bed->UtcOffset() : 0;
    return FormatTime(std::floor(ClockNow() - utcOffset), 0, "", "", "");
}

std::string NIHONKOHDEN_HL7GW::QueryMessage(const std::string& time)
{
    return Hl7Header("AdmitPatInfo Test Client", "AdmitPatInfoServer", time, "QRY^R02^QRY_R02") + time +
           "|P|2.4|||NE|AL||ASCII||\rQRD|" + time + "|R|I|Directory^Patients|||RD^1|*|APN|||\rQRF|||||||||" +
           kHl7Trailer;
}

std::string NIHONKOHDEN_HL7GW::OrderMessage(const std::string& patientId, const std::string& time)
{
    return Hl7WaveHeader(time, "OML^O21^OML_O21") + time + "|P|2.4|||NE|AL||ASCII||\rPID|||" + Hl7Escape(patientId) +
           "|||||\rORC|RE\rTQ1|1|||||||\rOBR|1|||WAVE^ECGII^SPO2IRAC|||||||||||||||||||||A" + kHl7Trailer;
}

std::string NIHONKOHDEN_HL7GW::AckMessage(const std::string& controlId, const std::string& time,
                                          const std::string& notTaken)
{
    const std::string msa =
        notTaken.empty() ? "MSA|AA|" + controlId : "MSA|AE|" + controlId + "|" + Hl7Escape(notTaken);
    return Hl7WaveHeader(time, "ACK^R01^ACK") + controlId + "|P|2.4|||NE|AL||ASCII||ASCII\r" + msa + kHl7Trailer;
}

std::string NIHONKOHDEN_HL7GW::Hl7Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '|': out += "\\F\\"; break;
        case '^': out += "\\S\\"; break;
        case '~': out += "\\R\\"; break;
        case '\\': out += "\\E\\"; break;
        case '&': out += "\\T\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string NIHONKOHDEN_HL7GW::Hl7Unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size() && text[i + 2] == '\\') {
            const char* plain = nullptr;
            switch (text[i + 1]) {
            case 'F': plain = "|"; break;
            case 'S': plain = "^"; break;
            case 'R': plain = "~"; break;
            case 'E': plain = "\\"; break;
            case 'T': plain = "&"; break;
            default: break;
            }
            if (plain) {
                out += plain;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// --- the main connection -------------------------------------------------------

namespace {

// The track an observation identifier names ("WAVE^ECGII", "WAVE^SPO2IRAC"),
// or an MFER lead name given as "WAVE^<lead>"; none when it names no wave
// kind the driver knows.
const char* Hl7NamedTrack(const std::string& identifier)
{
    const std::vector<std::string> c = SplitString(identifier, '^');
    if (c.size() < 2)
        return nullptr;
    const std::string kind = ToUpper(c[1]);
    if (kind.rfind("ECG", 0) == 0)
        return "ECG_II";
    if (kind.rfind("SPO2", 0) == 0 || kind.rfind("PLETH", 0) == 0)
        return "PLETH";
    return nullptr;
}

// FNV-1a over the bytes: tells a result sent again from another one with
// the same control id.
uint64_t Hl7Hash(const std::string& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (char c : bytes) {
        h ^= uint8_t(c);
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

void NIHONKOHDEN_HL7GW::OnClockStep(double step)
{
    // The results held move with the chain, so that they are stamped by one
    // clock with the result that comes after the step.
    for (HeldResult& h : held_)
        h.at.wall += step;
    if (step > 0 || step < -kRhythmToleranceSec)
        chainEndWall_ += step;
}

bool NIHONKOHDEN_HL7GW::HeldWaitedOut(double steadyNow) const
{
    return steadyNow - held_.back().at.steady >= HeldWaitSec(held_.back().length) ||
           steadyNow - held_.front().at.steady >= kMaxHeldAgeSec;
}

void NIHONKOHDEN_HL7GW::OnProcessTick()
{
    // Bytes that came within the wait but still wait to be parsed (a busy
    // pass) are waited for: they may be the result that tells.
    if (held_.empty() || !HeldWaitedOut(ArrivalNow().steady))
        return;
    if (BytesWaiting() != 0 && !HeldWaitedOut(ReceivedAt().steady))
        return;
    PlaceHeld();
}

void NIHONKOHDEN_HL7GW::OnClosing()
{
    if (!keepHeldOverClose_)
        PlaceHeld();
}

void NIHONKOHDEN_HL7GW::TakeResult(HeldResult result)
{
    size_t samples = 0;
    for (const TakenWave& w : result.waves)
        samples += w.samples.size();
    if (!held_.empty() && (heldSamples_ + samples > kMaxHeldSamples || held_.size() >= kMaxHeldResults ||
                           HeldWaitedOut(result.at.steady)))
        PlaceHeld();
    const double ownStart = result.at.steady - result.length;
    if (held_.empty()) {
        if (chained_ && std::fabs(ownStart - chainEndSteady_) < kRhythmToleranceSec) {
            Record(result, chainEndSteady_, chainEndWall_);
            return;
        }
        // Off the chain (or none yet): the next result tells where it goes.
        heldSamples_ = samples;
        held_.push_back(std::move(result));
        return;
    }
    // The next result keeps the chain's rhythm when it continues the chain
    // with the held results back to back on it; it follows the last held
    // one when it continues that one's own place (its arrival).
    double heldLength = 0;
    for (const HeldResult& h : held_)
        heldLength += h.length;
    const double offOld = chained_ ? std::fabs(ownStart - (chainEndSteady_ + heldLength)) : HUGE_VAL;
    const double offHeld = std::fabs(ownStart - held_.back().at.steady);
    const bool keepsOld = offOld < kRhythmToleranceSec;
    const bool followsHeld = offHeld < kRhythmToleranceSec;
    if (keepsOld && followsHeld)
        AddLog(GetName() + ": a result fits both the chain of results and the one held before it; placed by the " +
               (offOld <= offHeld ? "chain" : "held one") + ", the closer\n");
    if (keepsOld && (!followsHeld || offOld <= offHeld)) {
        // Placed with it: the held results go on the chain, this one after them.
        heldSamples_ += samples;
        held_.push_back(std::move(result));
        PlaceHeld();
    } else if (followsHeld) {
        PlaceHeld();
        TakeResult(std::move(result));
    } else {
        // It too may be one the gateway held: the next one tells.
        heldSamples_ += samples;
        held_.push_back(std::move(result));
    }
}

bool NIHONKOHDEN_HL7GW::HandWave(TakenWave& w, double wallStart)
{
    if (w.samples.empty())
        return false;
    // A wave at another rate than its track's (a monitor set to another ECG
    // rate): the track keeps what it recorded and takes the rate the wave
    // arrives with from here on.
    if (w.track->srate != w.rate) {
        std::unique_lock hold(w.track->lock);
        w.track->srate = w.rate;
    }
    Deliver(w.track, new WAV(wallStart, std::move(w.samples), w.rate));
    return true;
}

double NIHONKOHDEN_HL7GW::LengthOf(const std::vector<TakenWave>& waves, double otherwise)
{
    double length = 0;
    for (const TakenWave& w : waves)
        length = std::max(length, double(w.samples.size()) / w.rate);
    return length > 0 ? length : otherwise;
}

void NIHONKOHDEN_HL7GW::SayUnequalWaves(const std::vector<TakenWave>& waves)
{
    double shortest = HUGE_VAL, longest = 0;
    for (const TakenWave& w : waves) {
        if (w.samples.empty())
            continue;
        const double length = double(w.samples.size()) / w.rate;
        shortest = std::min(shortest, length);
        longest = std::max(longest, length);
    }
    if (longest - shortest <= kWaveLengthsAgreeSec || ++unequalResults_ > 1)
        return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: a result's waves differ in length (%.1f s and %.1f s); each starts where the longest does",
                  GetName().c_str(), shortest, longest);
    AddLog(std::string(text) + "\n");
    if (bed)
        bed->ShowMessage(text, kMovedMessageMs);
}

void NIHONKOHDEN_HL7GW::Record(HeldResult& result, double startSteady, double startWall)
{
    bool recorded = false;
    for (TakenWave& w : result.waves)
        recorded = HandWave(w, startWall) || recorded;
    chained_ = true;
    chainEndSteady_ = startSteady + result.length;
    chainEndWall_ = startWall + result.length;
    if (recorded) {
        recordedEndSteady_ = recorded_ ? std::max(recordedEndSteady_, chainEndSteady_) : chainEndSteady_;
        recorded_ = true;
    }
}

void NIHONKOHDEN_HL7GW::SayPlaced(size_t moved, double overSec)
{
    std::string text = GetName() + ":";
    if (moved)
        text += " " + std::to_string(moved) + (moved == 1 ? " result" : " results") +
                " the gateway held placed to end where the result after " + (moved == 1 ? "it" : "them") + " begins";
    if (overSec > 0) {
        char over[120];
        std::snprintf(over, sizeof over, "%s %.1f s of results laid over those recorded before, every sample kept",
                      moved ? ";" : "", overSec);
        text += over;
    }
    AddLog(text + "\n");
    if (bed)
        bed->ShowMessage(text, kMovedMessageMs);
}

void NIHONKOHDEN_HL7GW::PlaceHeld()
{
    if (held_.empty())
        return;
    const size_t n = held_.size();
    HeldResult& last = held_.back();
    double runLength = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        runLength += held_[i].length;
    // The last one at its own arrival less its length, or on the chain
    // after the others when within the tolerance of it.
    double anchorSteady = last.at.steady - last.length;
    double anchorWall = last.at.wall - last.length;
    if (chained_ && std::fabs(anchorSteady - (chainEndSteady_ + runLength)) < kRhythmToleranceSec) {
        anchorSteady = chainEndSteady_ + runLength;
        anchorWall = chainEndWall_ + runLength;
    }
    // Those before it: a backlog the gateway held continues the chain where
    // it fits before the last one; where it does not (or there is no
    // chain) each ends where the one after it begins, and never after its
    // own arrival.
    std::vector<double> startSteady(n), startWall(n);
    startSteady[n - 1] = anchorSteady;
    startWall[n - 1] = anchorWall;
    size_t moved = 0;
    if (chained_ && chainEndSteady_ + runLength <= anchorSteady) {
        double at = 0;
        for (size_t i = 0; i + 1 < n; ++i) {
            startSteady[i] = chainEndSteady_ + at;
            startWall[i] = chainEndWall_ + at;
            at += held_[i].length;
        }
    } else {
        double end = anchorSteady;
        for (size_t i = n - 1; i-- > 0;) {
            const double ownEnd = held_[i].at.steady;
            if (ownEnd - end > kMovedSec && !held_[i].waves.empty())
                ++moved;
            end = std::min(end, ownEnd);
            startSteady[i] = end - held_[i].length;
            startWall[i] = anchorWall - (anchorSteady - startSteady[i]);
            end = startSteady[i];
        }
    }
    // What lies over the results recorded before stays: it is said.
    double overSec = 0;
    if (recorded_)
        for (size_t i = 0; i < n; ++i)
            if (!held_[i].waves.empty())
                overSec = std::max(overSec, recordedEndSteady_ - startSteady[i]);
    for (size_t i = 0; i < n; ++i)
        Record(held_[i], startSteady[i], startWall[i]);
    held_.clear();
    heldSamples_ = 0;
    if (moved || overSec > kMovedSec)
        SayPlaced(moved, overSec > kMovedSec ? overSec : 0);
}

void NIHONKOHDEN_HL7GW::OnFrame(const std::string& frame)
{
    // The parse starts again at every message start (its MSH segment; VT
    // before it where the gateway frames as MLLP): what comes before the
    // last one is a result whose end was lost, or noise, and is dropped
    // whole, so that none of its waves shifts the next result's waves to
    // other tracks and the whole result that follows is acknowledged.
    const size_t start = frame.rfind("MSH|");
    const bool cutAfter = start == std::string::npos || frame.find(kHl7Vt, start) != std::string::npos;
    const size_t kept = cutAfter ? frame.size() : start;
    if (frame.find_first_not_of("\r\n\x0b\x1c", 0) < kept)
        cutResults_.Add(GetName());
    if (cutAfter)
        return;
    const std::string message = frame.substr(start);
    // A result the gateway sends again (the same control id and the same
    // segments after its header): it did not hear the answer, or tries
    // again after an AE. It gets the answer it got before and is not
    // recorded twice, nor moves the chain of results.
    const size_t headerEnd = std::min(message.find(kHl7Cr), message.size());
    const std::vector<std::string> header = SplitString(message.substr(0, headerEnd), '|');
    const bool isResult = header.size() >= 10 && Hl7HasPrefix(header[8], "ORU");
    TakenResult self;
    if (isResult) {
        self.controlId = CleanDeviceText(header[9], 64);
        const std::string body = message.substr(headerEnd);
        self.bodyBytes = body.size();
        self.bodyHash = Hl7Hash(body);
        for (const TakenResult& r : taken_)
            if (r.controlId == self.controlId && r.bodyBytes == self.bodyBytes && r.bodyHash == self.bodyHash) {
                repeated_.Add(GetName());
                WriteString(AckMessage(r.controlId, Hl7Time(), r.notTaken));
                return;
            }
    }
    // Placed by when its last bytes came in, not by when it is parsed.
    Arrival at = ReceivedAt();
    if (at.wall == 0)
        at = ArrivalNow();
    int waves = 0;
    // A result's answer goes out once every segment was read, so that it
    // says what was taken; the waves reach their tracks only once it went.
    std::vector<TakenWave> taken;
    // The track each wave of this result was placed on, and its identifier.
    std::vector<std::pair<std::string, std::string>> claimed;
    bool repeated = false;
    int notTaken = 0;
    for (const std::string& raw : SplitString(message, kHl7Cr)) {
        // A gateway that frames as MLLP starts its message with VT; the CR
        // that followed the previous FS (and any LF) belongs to no segment.
        size_t from = 0;
        while (from < raw.size() && (raw[from] == kHl7Vt || raw[from] == '\n'))
            ++from;
        const std::string segment = raw.substr(from);
        if (segment.size() <= 2)
            continue;
        if (Hl7HasPrefix(segment, "OBX")) {
            // Observations are read by their identifier (field 3) and value
            // (field 5) alone; their set ids (field 1), which gateways count
            // through a message, restart in each OBR group or leave at 1,
            // place nothing.
            const std::vector<std::string> f = SplitString(segment, '|');
            if (f.size() < 6 || !Hl7HasPrefix(f[3], "WAVE"))
                continue;
            ++waves;
            // An identifier that names the wave places it, in any order;
            // one that names none, the wave's place in the result (the
            // first the ECG, the second the pleth).
            const char* named = Hl7NamedTrack(f[3]);
            const char* name = named ? named : waves == 1 ? "ECG_II" : waves == 2 ? "PLETH" : nullptr;
            // One result brings one wave a track: a second one for a track
            // is discarded. One whose identifier repeats an observation of
            // this result (a result cut and run into the next one's tail)
            // shows that it and every wave after it are not this result's;
            // another lead of the same kind is discarded alone.
            const std::string identifier = f[3];
            if (!repeated && std::any_of(claimed.begin(), claimed.end(), [&](const auto& c) {
                    return c.second == identifier && (named || c.first == (name ? name : ""));
                }))
                repeated = true;
            const bool filled =
                name && std::any_of(claimed.begin(), claimed.end(), [&](const auto& c) { return c.first == name; });
            if (repeated || filled) {
                badWaves_.Add(GetName());
                continue;
            }
            claimed.emplace_back(name ? name : "", identifier);
            const std::vector<std::string> c = SplitString(f[5], '^');
            if (c.size() < 5) {
                if (name) {
                    ++notTaken;
                    badWaves_.Add(GetName());
                }
                continue;
            }
            const std::vector<uint8_t> bytes = Base64Decode(c[4]);
            MferResult mfer;
            ParseMfer(bytes.data(), bytes.size(), mfer, kHl7MaxWaveBytes);
            const float rate = mfer.tracks.size() == 1 ? mfer.tracks[0].rate : 0;
            if (mfer.tracks.size() != 1 || mfer.waves.size() != 1 || !(rate >= kMinRateHz && rate <= kMaxRateHz)) {
                notTaken += name ? 1 : 0;
                badWaves_.Add(GetName());
                continue;
            }
            // The MFER data's lead, where it names one ("ECG_II"), must name
            // the wave the observation is placed as: an ECG is never filed
            // as a pleth (the place of a wave after a result cut and run
            // into the next one's tail).
            const char* lead = Hl7NamedTrack("WAVE^" + mfer.tracks[0].name);
            if (name && lead && std::string(lead) != name) {
                ++notTaken;
                badWaves_.Add(GetName());
                continue;
            }
            if (TRACK* track = name ? FindTrack(name) : nullptr)
                taken.push_back({track, std::move(mfer.waves[0].samples), rate});
        }
    }
    // Answered as the gateway asks (AA), or, when a wave the result brought
    // for a track could not be taken, as an application error that says how
    // many (AE), so that the gateway is never told a result was taken whole
    // when part of it was dropped. A result whose answer cannot be written
    // is not recorded, as before: the gateway never heard it was taken.
    if (isResult) {
        self.notTaken =
            notTaken ? std::to_string(notTaken) + (notTaken == 1 ? " wave" : " waves") + " not taken" : std::string();
        if (!WriteString(AckMessage(self.controlId, Hl7Time(), self.notTaken)))
            return;
        if (taken_.size() >= kTakenResultsKept)
            taken_.erase(taken_.begin());
        taken_.push_back(std::move(self));
        SayUnequalWaves(taken);
        const double length = LengthOf(taken, lastLength_);
        if (!taken.empty())
            lastLength_ = length;
        TakeResult({at, length, std::move(taken)});
        return;
    }
    // The waves of a message that is no result cover the time before its
    // arrival that they take, outside the chain of results.
    for (TakenWave& w : taken)
        HandWave(w, at.wall - double(w.samples.size()) / w.rate);
}

// --- the query connection --------------------------------------------------------

bool NIHONKOHDEN_HL7GW::NamesThisBed(const std::string& gatewayBed) const
{
    if (!bedName.empty())
        return gatewayBed == bedName;
    return bed && gatewayBed == bed->GetName();
}

bool NIHONKOHDEN_HL7GW::OnQueryLine(const std::string& line)
{
    const std::vector<std::string> f = SplitString(line, '|');
    if (f.size() < 6)
        return true;
    const std::vector<std::string> c = SplitString(f[5], '^');
    if (c.size() < 3 || !bed || !NamesThisBed(Hl7Unescape(c[0])))
        return true;
    const std::string patient = CleanDeviceText(Hl7Unescape(c[2]));
    if (patient.empty())
        return true;  // an empty id never replaces a known one
    if (!havePatient_ || patient != currentPatientId_) {
        currentPatientId_ = patient;
        havePatient_ = true;
        if (!WriteString(OrderMessage(patient, Hl7Time())))
            return false;
    }
    bed->SetPatientId(patient);
    return true;
}

void NIHONKOHDEN_HL7GW::QueryThread()
{
    const std::string host = port.substr(0, port.find(':'));
    // Closed however the query ends; a close of the device cuts the connect short.
    const UniqueFd owned(TcpConnect(host, queryPort, kTcpTimeoutMs, [this] { return OpenCancelled(); }));
    const int sock = owned.Get();
    if (!owned.Valid()) {
        if (!OpenCancelled())
            AddLog(GetName() + ": no patient query: " + host + ":" + std::to_string(queryPort) + " did not answer\n");
        return;
    }
    const std::string query = QueryMessage(Hl7Time());
    if (!SendAll(sock, reinterpret_cast<const uint8_t*>(query.data()), query.size()))
        return;
    // A reply line that fails unexpectedly is dropped alone.
    GuardedPasses lines(GetName() + ": the patient query thread");
    std::string line;
    bool overlong = false;
    uint8_t chunk[kHl7QueryReceiveBytes];
    while (GetState() >= STATE_OPENING) {
        if (WaitStop(0))
            break;
        // Waits for bytes a tenth of a second at most, so that a close is
        // noticed at once.
        if (WaitReadable(sock, kHl7QueryWaitMs) != 1)
            continue;
        const long n = ReceiveSome(sock, chunk, sizeof chunk);
        if (n == 0)
            break;  // the gateway closed the query connection
        if (n < 0) {
            WaitStop(kHl7QueryWaitMs);
            continue;
        }
        for (long i = 0; i < n; ++i) {
            const char b = char(chunk[i]);
            if (line.empty() && (b == kHl7Vt || b == '\n'))
                continue;  // MLLP's start byte, or the LF of a CR LF
            if (b == kHl7Cr || b == kHl7Fs) {
                bool goOn = true;
                if (!overlong && Hl7HasPrefix(line, "OBX") && lines.Run([&] { goOn = OnQueryLine(line); }) && !goOn)
                    return;
                line.clear();
                overlong = false;
            } else if (line.size() >= kMaxQueryLineBytes) {
                overlong = true;  // dropped up to its end
            } else {
                line += b;
            }
        }
    }
}

#include "app/Filter.h"

#include "app/BoundedJson.h"
#include "app/Http.h"
#include "core/Clock.h"
#include "core/Compression.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/Random.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "core/UiHooks.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr uint32_t kFilterOutputColour = 0xFF99D9EA;
constexpr double kTimeSlack = 0.001;
// Reply texts longer than this are cut in the log.
constexpr size_t kLoggedReplyChars = 200;
// Highest sampling rate a reply may state.
constexpr double kMaxReplyRate = 100000;
// Deepest nesting of a reply that is read.
constexpr size_t kMaxReplyDepth = 256;
// Deflate cannot expand more than about 1032 to 1.
constexpr uint64_t kMaxDeflateRatio = 1032;

std::string Fmt(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string Shortened(std::string_view text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size() && i < kLoggedReplyChars; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (text.size() > kLoggedReplyChars)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// ---- reading a reply without building it whole ----

// One element of the reply's top-level array: its bytes and how many
// values (numbers, texts, literals, arrays and objects; not member names)
// it holds, itself included.
struct ReplyElement {
    size_t begin = 0;
    size_t end = 0;
    size_t values = 0;
};

class ReplyScanner {
public:
    explicit ReplyScanner(std::string& text) : p_(text.data()), n_(text.size()) {}

    // The first `keep` elements of a top-level array and the number of all
    // of them; false when the text is no well-formed JSON array. Numbers a
    // double cannot hold are rewritten in place: too large ones become NaN
    // (a gap), too small ones 0.
    bool Array(size_t keep, std::vector<ReplyElement>& elements, size_t& count)
    {
        count = 0;
        SkipBlanks();
        if (!Take('['))
            return false;
        SkipBlanks();
        if (Take(']'))
            return true;
        for (;;) {
            ReplyElement e;
            SkipBlanks();
            e.begin = i_;
            if (!Value(e.values))
                return false;
            e.end = i_;
            if (count++ < keep)
                elements.push_back(e);
            SkipBlanks();
            if (Take(']'))
                return true;
            if (!Take(','))
                return false;
        }
    }

private:
    bool Take(char c)
    {
        if (i_ < n_ && p_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void SkipBlanks()
    {
        while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\t' || p_[i_] == '\n' || p_[i_] == '\r'))
            ++i_;
    }
    bool Word(const char* w)
    {
        const size_t len = std::strlen(w);
        if (n_ - i_ < len || std::memcmp(p_ + i_, w, len) != 0)
            return false;
        i_ += len;
        return true;
    }
    bool String()
    {
        if (!Take('"'))
            return false;
        while (i_ < n_) {
            const char c = p_[i_++];
            if (c == '"')
                return true;
            if (c == '\\') {
                if (i_ >= n_)
                    return false;
                ++i_;  // the escaped byte; the parser checks \u digits
            }
        }
        return false;
    }
    bool Number()
    {
        char* p = p_;
        const size_t start = i_;
        Take('-');
        if (Word("Infinity"))
            return true;
        const size_t digits = i_;
        while (i_ < n_ && std::isdigit(static_cast<unsigned char>(p[i_])))
            ++i_;
        if (i_ == digits)
            return false;
        bool scaled = false;
        if (Take('.')) {
            const size_t d = i_;
            while (i_ < n_ && std::isdigit(static_cast<unsigned char>(p[i_])))
                ++i_;
            if (i_ == d)
                return false;
        }
        if (i_ < n_ && (p[i_] == 'e' || p[i_] == 'E')) {
            scaled = true;
            ++i_;
            if (!Take('+'))
                Take('-');
            const size_t d = i_;
            while (i_ < n_ && std::isdigit(static_cast<unsigned char>(p[i_])))
                ++i_;
            if (i_ == d)
                return false;
        }
        if (scaled || i_ - start > 300) {
            const std::string token(p + start, i_ - start);
            errno = 0;
            const double v = std::strtod(token.c_str(), nullptr);
            if (errno == ERANGE || !std::isfinite(v)) {
                // Same length, so the element's bytes stay where they are.
                const char* with = std::isfinite(v) ? "0" : "NaN";
                std::memset(p + start, ' ', i_ - start);
                std::memcpy(p + start, with, std::strlen(with));
            }
        }
        return true;
    }
    bool Scalar(size_t& values)
    {
        ++values;
        if (i_ >= n_)
            return false;
        const char c = p_[i_];
        if (c == '"')
            return String();
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c)))
            return Number();
        return Word("true") || Word("false") || Word("null") || Word("NaN") || Word("Infinity");
    }
    // One value, its containers walked with a stack of their kinds rather
    // than by recursion.
    bool Value(size_t& values)
    {
        std::vector<char> open;
        for (;;) {
            SkipBlanks();
            if (i_ < n_ && (p_[i_] == '[' || p_[i_] == '{')) {
                const char kind = p_[i_++];
                ++values;  // a container costs as much to build as a value
                if (open.size() >= kMaxReplyDepth)
                    return false;
                SkipBlanks();
                if (Take(kind == '[' ? ']' : '}')) {
                    if (open.empty())
                        return true;
                } else {
                    open.push_back(kind);
                    if (kind == '{' && !Key())
                        return false;
                    continue;
                }
            } else if (!Scalar(values)) {
                return false;
            }
            // After a value: the next one of its container, or the ends
            // of containers.
            for (;;) {
                if (open.empty())
                    return true;
                SkipBlanks();
                if (Take(',')) {
                    if (open.back() == '{' && !Key())
                        return false;
                    break;
                }
                if (!Take(open.back() == '[' ? ']' : '}'))
                    return false;
                open.pop_back();
            }
        }
    }
    bool Key()
    {
        SkipBlanks();
        if (!String())
            return false;
        SkipBlanks();
        return Take(':');
    }

    char* p_;
    size_t n_;
    size_t i_ = 0;
};

// Parses one element of a reply (NaN and Infinity allowed: they become gaps).
bool ParseReplyElement(const std::string& text, const ReplyElement& e, Json::Value& out)
{
    JsonBounds bounds;  // the reply's size is bounded where it is read
    bounds.maxBytes = SIZE_MAX;
    bounds.maxElements = FILTER::kMaxOutputValues + FILTER::kOutputFrameValues;
    bounds.allowSpecialFloats = true;
    return ParseBoundedJson(std::string_view(text).substr(e.begin, e.end - e.begin), out, nullptr, bounds);
}

// Samples at rate `from` as samples at rate `to` over the same time: bins of
// several samples are averaged (their finite values; NaN when none), fewer
// samples are interpolated linearly (NaN next to a gap stays a gap).
std::vector<float> Resampled(const std::vector<float>& in, double from, double to, size_t n)
{
    std::vector<float> out(n, NAN);
    if (in.empty())
        return out;
    const double step = from / to;  // input samples per output sample
    for (size_t j = 0; j < n; ++j) {
        if (step > 1) {
            // The bin is centred on the output sample's time.
            const size_t a = std::min(in.size() - 1, size_t(std::ceil(std::max(0.0, (double(j) - 0.5) * step))));
            const size_t b = std::min(in.size(), std::max(a + 1, size_t(std::ceil((double(j) + 0.5) * step))));
            double sum = 0;
            size_t used = 0;
            for (size_t i = a; i < b; ++i)
                if (std::isfinite(in[i])) {
                    sum += in[i];
                    ++used;
                }
            if (used)
                out[j] = float(sum / double(used));
        } else {
            const double x = double(j) * step;
            const size_t i0 = std::min(in.size() - 1, size_t(x));
            const size_t i1 = std::min(in.size() - 1, i0 + 1);
            const double f = x - double(i0);
            out[j] = f <= 0 ? in[i0] : float(in[i0] * (1 - f) + in[i1] * f);
        }
    }
    return out;
}

// A number, or a string of digits, '-' and '.' only; false otherwise.
bool ReplyNumber(const Json::Value& v, double& out)
{
    if (v.isNumeric()) {
        out = v.asDouble();
        return true;
    }
    if (v.isString()) {
        const std::string s = v.asString();
        if (s.empty() || s.find_first_not_of("0123456789-.") != std::string::npos)
            return false;
        out = std::strtod(s.c_str(), nullptr);
        return true;
    }
    return false;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The track an input takes: its own name, else a name part, else a monitor type.
TRACK* FindInputTrack(const std::vector<TRACK*>& order, const FILTER_INPUT& input)
{
    const std::string want = ToUpper(input.name);
    auto first = [&](auto&& match) -> TRACK* {
        for (TRACK* t : order)
            if (t->rectype == input.type && match(t))
                return t;
        return nullptr;
    };
    if (TRACK* t = first([&](TRACK* t) { return t->name == want; }))
        return t;
    const bool art = want == "ART" || want == "ABP";
    const bool mbp = want == "ART_MBP" || want == "ABP_MBP";
    TRACK* byPart = nullptr;
    if (want == "EEG" || want == "ECG")
        byPart = first([&](TRACK* t) { return Contains(t->name, want.c_str()); });
    else if (art)
        byPart = first([&](TRACK* t) { return Contains(t->name, "ART") || Contains(t->name, "ABP"); });
    else if (mbp)
        byPart = first([&](TRACK* t) {
            return (Contains(t->name, "ART") || Contains(t->name, "ABP")) && Contains(t->name, "MBP");
        });
    if (byPart)
        return byPart;
    int type = 0, type2 = 0;
    if (want == "ECG")
        type = 1;
    else if (want == "EEG")
        type = 44;
    else if (art)
        type = 4;
    else if (mbp)
        type = 7;
    else if (Contains(want, "SCO2"))
        type = 42, type2 = 43;
    if (type == 0)
        return nullptr;
    return first([&](TRACK* t) { return t->montype == type || (type2 != 0 && t->montype == type2); });
}

std::string WaveJson(const TRACK& t, double from, double to)
{
    float rate = t.srate;
    if (rate > FILTER::kMaxSentRate && t.name.rfind("ECG", 0) != 0)
        rate = FILTER::kMaxSentRate;
    std::vector<float> vals;
    {
        auto lock = t.LockShared();
        vals = t.GetResampled(from, to, rate);
    }
    if (vals.empty())
        return "{\"srate\":1,\"vals\":[]}";
    std::string out = "{\"srate\":" + Fmt("%f", rate) + ",\"vals\":[";
    out.reserve(out.size() + vals.size() * 8);
    for (size_t i = 0; i < vals.size(); ++i) {
        if (i)
            out += ',';
        out += std::isfinite(vals[i]) ? Fmt("%g", vals[i]) : std::string("null");
    }
    return out + "]}";
}

std::string RecordsJson(const TRACK& t, double from, double to)
{
    std::string out = "[";
    bool first = true;
    auto lock = t.LockShared();
    for (size_t i = t.LowerBound(from); i < t.recs.size(); ++i) {
        const REC& r = *t.recs[i];
        if (r.dt >= to)
            break;
        if (r.dt < from)
            continue;
        std::string val;
        if (t.rectype == REC_NUM) {
            const float v = static_cast<const NUM&>(r).value;
            if (!std::isfinite(v) || v == kGapMarker)
                continue;
            val = Fmt("%g", v);
        } else {
            const std::string& text = static_cast<const STR&>(r).text;
            if (text.empty())
                continue;
            val = "\"" + JsonEscape(AnsiToUtf8(text)) + "\"";
        }
        if (!first)
            out += ',';
        first = false;
        out += "{\"dt\":" + Fmt("%f", r.dt - from) + ",\"val\":" + val + "}";
    }
    return out + "]";
}

// Puts an output track right after the anchor in the shown order and writes
// the new order into the recording file.
void PlaceAfter(DISPLAY& bed, TRACK* track, TRACK* anchor)
{
    std::vector<TRACK*> order;
    {
        auto lock = bed.LockTrackList();
        const std::vector<TRACK*>& now = bed.TrackOrderLocked();
        const auto at = std::find(now.begin(), now.end(), track);
        if (at == now.end() || at == now.begin() || *(at - 1) == anchor ||
            std::find(now.begin(), now.end(), anchor) == now.end())
            return;
        for (TRACK* t : now) {
            if (t == track)
                continue;
            order.push_back(t);
            if (t == anchor)
                order.push_back(track);
        }
    }
    bed.SetTrackOrder(std::move(order));
    if (bed.IsRecording())
        bed.WriteTrackOrderToFile();
}

}  // namespace

// ---- FILTER ----

FILTER::FILTER(DISPLAY* bedPtr, const FILTER_INFO& info) : FILTER_INFO(info), bed(bedPtr)
{
    inputTracks.resize(inputs.size(), nullptr);
    for (const FILTER_OUTPUT& o : outputs) {
        auto* t = new TRACK(bed, nullptr, o.type, o.name, o.unit, o.min, o.max, 0xFFFFFFFF, 0);
        bed->AddTrack(t);
        outputTracks.push_back(t);
    }
}

FILTER::~FILTER()
{
    Stop();
}

std::vector<FilterBase::Port> FILTER::Inputs() const
{
    std::vector<Port> out;
    for (const FILTER_INPUT& i : inputs)
        out.push_back({i.type, i.name});
    return out;
}

std::vector<FilterBase::Port> FILTER::Outputs() const
{
    std::vector<Port> out;
    for (const FILTER_OUTPUT& o : outputs)
        out.push_back({o.type, o.name});
    return out;
}

void FILTER::Start()
{
    if (running_.load())
        Stop();
    if (worker_.joinable())
        worker_.join();  // a worker that ended by itself
    stopSignal_.Reset();
    running_ = true;
    worker_ = GuardedThread(
        "filter " + DisplayName(), [this] { Run(); }, [this](const std::string&) { running_ = false; });
}

void FILTER::Stop()
{
    stopSignal_.Set();
    if (worker_.joinable())
        worker_.join();  // from the worker itself this throws, as it must
    running_ = false;
}

void FILTER::Run()
{
    const uint32_t id = GetRandom();
    const std::string idText = "[" + std::to_string(id) + "] ";
    AddLog(idText + DisplayName() + " filter started");
    // The filter list's host, never another one.
    const std::string address = server.empty() ? FilterServerAddress() : server;
    const double step = interval - overlap;
    if (!(interval > 0 && interval <= kMaxIntervalSec && step >= 0.001))
        AddLog(idText + DisplayName() + ": the interval must exceed the overlap and be at most a day");
    else {
        double from = 0, end = 0;
        bool last = false;
        while (!stopSignal_.IsSet()) {
            if (from == 0) {
                from = bed->GetStartTime();
                end = bed->GetEndTime();
                // An opened file's time selection, handed over at the start.
                if (from != 0 && bed->IsFile() && rangeStart != 0 && rangeEnd != 0 && rangeStart != rangeEnd) {
                    from = std::min(rangeStart, rangeEnd);
                    end = std::max(rangeStart, rangeEnd);
                }
                if (from == 0) {
                    if (stopSignal_.Wait(kNoDataPollMs))
                        break;
                    continue;
                }
            }
            double to = from + interval;
            if (bed->IsFile()) {
                if (to >= end) {
                    to = end;
                    last = true;
                }
            } else {
                const double wait = to - ClockNow();
                if (wait > 0) {
                    AddLog(idText + "waiting for next data for " + Fmt("%.1f sec", wait));
                    if (stopSignal_.Wait(static_cast<int>(std::ceil(wait * 1000))))
                        break;
                }
            }
            // A window that fails unexpectedly is that window's loss only.
            RunGuarded(idText + DisplayName() + ": the window", [&] { RunWindow(id, address, from, to); });
            if (last || stopSignal_.IsSet())
                break;
            from = to - overlap;
        }
    }
    AddLog(idText + DisplayName() + " filter stopped");
    running_ = false;
    GetUiHooks().OnFilterStopped(bed->Id(), this->id);
}

void FILTER::RunWindow(uint32_t invokeId, const std::string& address, double from, double to)
{
    const std::string prefix = modname + " from " + bed->FormatLocalTime(from, 0) + " to " +
                               bed->FormatLocalTime(to, 0) + Fmt(" (% .1f s) = > ", to - from);
    const std::string inputsJson = FilterInputJson(*bed, *this, from, to);
    if (inputsJson.empty()) {
        AddLog(prefix + " No input tracks");
        return;
    }
    const std::string body = FilterRequestBody(*this, invokeId, inputsJson, *bed);
    if (stopSignal_.IsSet())
        return;
    std::vector<uint8_t> packed;
    if (!GzipCompress(body.data(), body.size(), packed))
        return;
    if (!IsValidModuleName(modname)) {
        AddLog(prefix + " the module name " + Shortened(modname) + " is not valid");
        return;
    }
    Http http(address, "", "");
    // Stop ends the request at once, whatever the server does; a server
    // that keeps it going ends it at the request's time limit.
    http.keepGoing = [this] { return !stopSignal_.IsSet(); };
    http.timeoutMs = kRequestTimeoutMs;
    http.maxReplyBytes = kMaxReplyBytes;
    std::vector<uint8_t> reply;
    http.logFailures = false;  // one line below, with what the server said
    const bool answered = http.Request("POST", "/" + modname, {}, packed.data(), packed.size(), reply, "", nullptr);
    if (stopSignal_.IsSet())
        return;
    if (!answered) {
        // Every failed reply, a redirect or another short one included, is
        // one line: why (its status, the time limit, the refusal) and what
        // the server said. An error page is never read as the output.
        std::string line = prefix + http.lastError;
        if (!reply.empty()) {
            std::string text;
            line +=
                ": " + (FilterReplyText(reply, text)
                            ? Shortened(text)
                            : Shortened(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())));
        }
        AddLog(line);
        return;
    }
    if (reply.size() <= 10)
        return;
    std::string text;
    if (!FilterReplyText(reply, text)) {
        AddLog(prefix + Shortened(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size())));
        return;
    }
    std::vector<uint8_t>().swap(reply);
    if (text == "null")
        AddLog(prefix + " No return value");
    else if (!text.empty() && text[0] == '[')
        AddLog(ApplyFilterOutput(*bed, *this, Utf8ToAnsi(text), from, to) ? prefix + " Done" : Shortened(text));
    else
        AddLog(prefix + Shortened(text));
}

// ---- requests ----

std::string FilterInputJson(DISPLAY& bed, FILTER& filter, double from, double to)
{
    std::vector<TRACK*> chosen(filter.inputs.size(), nullptr);
    {
        auto lock = bed.LockTrackList();
        const std::vector<TRACK*>& order = bed.TrackOrderLocked();
        for (size_t i = 0; i < filter.inputs.size(); ++i) {
            chosen[i] = FindInputTrack(order, filter.inputs[i]);
            if (!chosen[i])
                return {};
        }
    }
    filter.inputTracks = chosen;
    std::string out = "{";
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (i)
            out += ',';
        out += "\"" + JsonEscape(AnsiToUtf8(filter.inputs[i].name)) + "\":";
        const TRACK& t = *chosen[i];
        out += t.rectype == REC_WAV ? WaveJson(t, from, to) : RecordsJson(t, from, to);
    }
    return out + "}";
}

std::string FilterRequestBody(const FILTER& filter, uint32_t invokeId, const std::string& inputs, const DISPLAY& bed)
{
    std::string options = "{";
    auto add = [&](const std::string& member) {
        if (options.size() > 1)
            options += ',';
        options += member;
    };
    const DISPLAY::PatientDetails patient = bed.GetPatientDetails();
    if (patient.age > 0)
        add("\"age\":" + std::to_string(patient.age));
    if (!patient.sex.empty())
        add("\"sex\":\"" + JsonEscape(AnsiToUtf8(patient.sex)) + "\"");
    if (patient.weight > 0)
        add("\"weight\":" + std::to_string(patient.weight));
    if (patient.height > 0)
        add("\"height\":" + std::to_string(patient.height));
    options += "}";
    return "{\"interval\":" + Fmt("%f", filter.interval) + ",\"overlap\":" + Fmt("%f", filter.overlap) +
           ",\"invokeid\":" + std::to_string(invokeId) + ",\"inputs\": " + inputs + ",\"options\": " + options + "}";
}

bool FilterReplyText(const std::vector<uint8_t>& reply, std::string& text)
{
    text.clear();
    // A gzip member is at least its 10-byte header and 8-byte trailer.
    if (reply.size() < 18 || reply[0] != 0x1F || reply[1] != 0x8B)
        return false;
    const size_t n = reply.size();
    const size_t size =
        size_t(reply[n - 4]) | size_t(reply[n - 3]) << 8 | size_t(reply[n - 2]) << 16 | size_t(reply[n - 1]) << 24;
    // The trailer is the server's word: memory is taken only for a size the
    // compressed bytes can really hold.
    if (size > FILTER::kMaxInflatedBytes || uint64_t(size) > uint64_t(n) * kMaxDeflateRatio)
        return false;
    text.assign(size, '\0');
    if (InflateBuffer(reply.data(), reply.size(), text.data(), size))
        return true;
    text.clear();
    return false;
}

// ---- replies ----

bool ApplyFilterOutput(DISPLAY& bed, FILTER& filter, std::string text, double from, double to)
{
    // The reply is scanned before anything is built from it: elements of
    // outputs the filter does not have are never parsed, and an element
    // holding more values than an output may take is left out unparsed.
    std::vector<ReplyElement> elements;
    size_t count = 0;
    if (!ReplyScanner(text).Array(filter.outputTracks.size(), elements, count)) {
        AddLog("Error: Return value of the filter function should be the array of output parameters. Please read "
               "manual\n" +
               Shortened(text));
        return false;
    }
    if (count > filter.outputTracks.size())
        AddLog("filter " + filter.DisplayName() + ": the reply holds " + std::to_string(count) +
               " outputs; only the first " + std::to_string(filter.outputTracks.size()) + " are read");
    size_t position = 0;
    {
        const std::vector<FilterBase*> filters = bed.GetFilters();
        const auto it = std::find(filters.begin(), filters.end(), static_cast<FilterBase*>(&filter));
        position = it == filters.end() ? filters.size() : size_t(it - filters.begin()) + 1;
    }
    TRACK* anchor = nullptr;
    bool anchorSet = false;
    auto place = [&](TRACK* track) {
        if (!anchorSet) {
            anchorSet = true;
            for (TRACK* t : filter.inputTracks)
                if (t)
                    anchor = t;
        }
        if (!anchor)
            return;
        PlaceAfter(bed, track, anchor);
        anchor = track;
    };
    for (size_t n = 0; n < filter.outputTracks.size(); ++n) {
        TRACK* track = filter.outputTracks[n];
        const size_t k = n + 1;
        const std::string output = "Parameter " + std::to_string(k) + " of filter " + filter.DisplayName();
        track->colour = kFilterOutputColour;
        if (n >= elements.size())
            break;
        if (k <= 2)
            track->SetMonType("FILT" + std::to_string(position) + "_" + std::to_string(k));
        if (elements[n].values > FILTER::kMaxOutputValues + FILTER::kOutputFrameValues) {
            AddLog(output + " holds " + std::to_string(elements[n].values) + " values, more than " +
                   std::to_string(FILTER::kMaxOutputValues) + " samples and " +
                   std::to_string(FILTER::kOutputFrameValues) + " more: left out");
            continue;
        }
        Json::Value e;
        if (!ParseReplyElement(text, elements[n], e)) {
            AddLog(output + " is no readable value: " +
                   Shortened(std::string_view(text).substr(elements[n].begin, elements[n].end - elements[n].begin)));
            continue;
        }
        if (track->rectype == REC_WAV) {
            if (!e.isObject()) {
                AddLog("Parameter " + std::to_string(k) + " of filter " + filter.DisplayName() +
                       " is wav, but does not return object");
                continue;
            }
            double rate = 0;
            const Json::Value& vals = e["vals"];
            if (!ReplyNumber(e["srate"], rate) || !(rate > 0 && rate <= kMaxReplyRate) || !vals.isArray())
                continue;
            if (vals.size() > FILTER::kMaxOutputValues) {
                AddLog(output + " holds " + std::to_string(vals.size()) + " samples, more than " +
                       std::to_string(FILTER::kMaxOutputValues) + ": left out");
                continue;
            }
            const size_t skip = size_t((filter.overlap - 0.000005) * rate + 0.999995);
            size_t take = size_t(std::max(0.0, (to - from - 0.000005) * rate + 0.999995));
            if (skip >= vals.size())
                continue;
            take = std::min(take, size_t(vals.size()) - skip);
            if (take == 0)
                continue;
            // NaN, infinite and non-numeric values are gaps of this output.
            std::vector<float> samples(take);
            for (size_t i = 0; i < take; ++i) {
                const Json::Value& v = vals[Json::ArrayIndex(skip + i)];
                const float f = v.isNumeric() ? static_cast<float>(v.asDouble()) : NAN;
                samples[i] = std::isfinite(f) ? f : NAN;
            }
            e = Json::Value();  // the parsed element is not needed any more
            // The track keeps the rate of its first reply: a reply at another
            // rate is resampled to it, so the file reads back in time.
            float trackRate = 0;
            {
                std::unique_lock lock(track->lock);
                if (track->srate == 0) {
                    track->srate = static_cast<float>(rate);
                    track->recfmt = FMT_FLOAT;
                }
                trackRate = track->srate;
            }
            if (std::abs(rate - trackRate) > 1e-6 * trackRate) {
                // The resampled block covers what the reply's values stand for,
                // but never more than the window they answer: one value at
                // 0.01 Hz from a 2-s window stays 2 s long.
                const double start = double(skip) / rate;
                const double span = std::min(double(take) / rate, std::max(0.0, to - from - start));
                const double want = std::floor(span * trackRate + 1e-6);
                const size_t n2 = size_t(std::min<double>(want, double(FILTER::kMaxOutputValues)));
                if (want > double(FILTER::kMaxOutputValues))
                    AddLog(output + ": " + Fmt("%.0f", want) + " samples at the track's rate, cut to " +
                           std::to_string(n2));
                AddLog(output + " answered at " + Fmt("%g", rate) + " Hz; resampled to the track's " +
                       Fmt("%g", trackRate) + " Hz");
                if (n2 == 0)
                    continue;
                samples = Resampled(samples, rate, trackRate, n2);
            }
            // The first value kept stands for the time after the skipped
            // overlap, so the output lines up with its input.
            bed.AddRec(nullptr, track, new WAV(from + double(skip) / rate, std::move(samples), trackRate), true);
            place(track);
        } else if (track->rectype == REC_NUM || track->rectype == REC_STR) {
            if (!e.isArray()) {
                AddLog("Parameter " + std::to_string(n) + " of filter " + filter.DisplayName() + " is " +
                       (track->rectype == REC_NUM ? "num" : "str") + ", but does not return array");
                continue;
            }
            size_t added = 0;
            for (const Json::Value& p : e) {
                double dt = 0;
                if (!p.isObject() || !ReplyNumber(p["dt"], dt))
                    continue;
                const double time = from + dt;
                if (!(time >= from - kTimeSlack && time <= to + kTimeSlack))
                    continue;
                if (added == FILTER::kMaxRecordsPerWindow) {
                    AddLog(output + " holds more than " + std::to_string(FILTER::kMaxRecordsPerWindow) +
                           " records for one window: the rest is cut");
                    break;
                }
                const Json::Value& v = p["val"];
                if (track->rectype == REC_NUM) {
                    double value = 0;
                    if (!ReplyNumber(v, value))
                        value = 0;
                    const float f = static_cast<float>(value);
                    if (std::isfinite(f)) {
                        bed.AddRec(nullptr, track, new NUM(time, f), true);
                        ++added;
                    }
                } else {
                    const std::string s = v.isString()                                   ? Utf8ToAnsi(v.asString())
                                          : v.isNumeric() && std::isfinite(v.asDouble()) ? Fmt("%f", v.asDouble())
                                                                                         : "";
                    if (!s.empty()) {
                        bed.AddRec(nullptr, track, new STR(time, s), true);
                        ++added;
                    }
                }
            }
            place(track);
        } else {
            place(track);
        }
    }
    return true;
}

FilterBase* CreateListedFilter(DISPLAY* bed, const std::string& modname)
{
    FILTER_INFO info;
    if (!bed || !Filters().FindFilter(modname, info))
        return nullptr;
    return new FILTER(bed, info);
}

// The bed status document of the web-monitoring service, composed as text.
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/FilterBase.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "core/TrackNames.h"
#include "devices/Device.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kStatusWindowSec = 60.0;
constexpr double kStatusLeadSec = 15.0;
constexpr size_t kStatusEventCount = 3;
// Bytes of any one text a status carries at most (names, ports, event and
// filter texts): a long one would be sent again in every status.
constexpr size_t kStatusTextBytes = 4096;

std::string StatusNumber(double v, int decimals)
{
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    // A value too large for the buffer or not finite is no JSON number.
    if (n <= 0 || size_t(n) >= sizeof buf || !std::isfinite(v))
        return "0";
    return buf;
}

std::string StatusF6(double v)
{
    return StatusNumber(v, 6);
}

// A bed text as a JSON string: bounded, escaped, then valid UTF-8.
std::string StatusString(const std::string& text)
{
    return "\"" + AnsiToUtf8(JsonEscape(std::string(Utf8Prefix(text, kStatusTextBytes)))) + "\"";
}

double WaveOutputRate(const TRACK& t)
{
    if (t.montype == 0)
        return 100;
    const double cap = (t.montype == 13 || t.montype == 37) ? 25 : 100;
    return std::min<double>(t.srate, cap);
}

}  // namespace

std::string TRACK::ToJson(double start, double end) const
{
    std::string s = "{\"id\":" + std::to_string(uint32_t(reinterpret_cast<uintptr_t>(this))) +
                    ",\"name\":" + StatusString(name) + ",\"type\":\"" +
                    (rectype == REC_WAV   ? "wav"
                     : rectype == REC_NUM ? "num"
                     : rectype == REC_STR ? "str"
                                          : "") +
                    "\"";
    if (montype != 0) {
        const std::string* std = MonTypeName(montype);
        s += ",\"montype\":" + StatusString(std ? *std : std::string());
    }
    const double rate = WaveOutputRate(*this);
    if (rectype == REC_WAV)
        s += ",\"srate\":" + StatusF6(rate) + ",\"mindisp\":" + StatusF6(mindisp) + ",\"maxdisp\":" + StatusF6(maxdisp);
    if (!unit.empty())
        s += ",\"unit\":" + StatusString(unit);
    s += ",\"recs\":[";
    if (rectype == REC_WAV) {
        std::string vals;
        int64_t lastSlot = -1;
        if (rate > 0 && std::isfinite(start) && std::isfinite(end)) {
            for (size_t i = LowerBound(start); i < recs.size(); ++i) {
                const auto* w = dynamic_cast<const WAV*>(recs[i].get());
                if (!w)
                    continue;
                if (w->dt > end)
                    break;
                const double recRate = w->srate > 0 ? w->srate : srate;
                if (!(recRate > 0))
                    continue;
                for (size_t k = 0; k < w->samples.size(); ++k) {
                    const double t = w->dt + double(k) / recRate;
                    if (t > end)
                        break;
                    if (t < start)
                        continue;
                    const auto slot = int64_t((t - start) * rate);
                    if (slot <= lastSlot)
                        continue;  // only the first sample of each slot
                    lastSlot = slot;
                    const float v = w->samples[k];
                    if (!std::isfinite(v) || v == kGapMarker)
                        continue;
                    if (!vals.empty())
                        vals += ',';
                    vals += StatusNumber(v, 3);
                }
            }
        }
        s += "{\"dt\":" + StatusF6(start) + ",\"val\":[" + vals + "]}";
    } else if (rectype == REC_NUM || rectype == REC_STR) {
        bool first = true;
        for (size_t i = LowerBound(start); i < recs.size(); ++i) {
            const REC* r = recs[i].get();
            if (r->dt < start)
                continue;
            std::string val;
            if (const auto* n = dynamic_cast<const NUM*>(r)) {
                if (!std::isfinite(n->value))
                    continue;
                val = StatusF6(n->value);
            } else if (const auto* t = dynamic_cast<const STR*>(r)) {
                val = StatusString(t->text);
            } else {
                continue;
            }
            if (!first)
                s += ',';
            first = false;
            s += "{\"dt\":" + StatusF6(r->dt) + ",\"val\":" + val + "}";
        }
    }
    s += "]}";
    return s;
}

std::string DISPLAY::StatusJson(double since, double now, StatusSentTable& sent, bool online, double appStart)
{
    const double windowStart = std::max(now - kStatusWindowSec, since);
    std::string devs;
    {
        std::shared_lock lock(deviceLock_);
        for (const DEVICE* d : activeDevices_) {
            const uint8_t state = d->GetState();
            const char* status = state == DEVICE::STATE_CLOSED                                      ? "off"
                                 : state == DEVICE::STATE_OPENING || state == DEVICE::STATE_CLOSING ? "con"
                                 : state == DEVICE::STATE_OPEN                                      ? "on"
                                                                                                    : "";
            if (!devs.empty())
                devs += ',';
            devs += "{\"type\":" + StatusString(d->model) + ",\"name\":" + StatusString(d->GetName()) +
                    ",\"status\":\"" + status + "\",\"ycable\":\"" + (d->readonly == 1 ? "1" : "0") +
                    "\",\"port\":" + StatusString(d->GetPort()) + "}";
        }
    }
    std::string trks;
    {
        std::shared_lock lock(trackLock_);
        for (TRACK* t : trackOrder_) {
            if (!t || !((online && t->rectype == REC_NUM) || t->montype != 0))
                continue;
            std::shared_lock own(t->lock);
            if (t->recs.empty())
                continue;
            auto it = sent.find(t);
            const double last = it == sent.end() ? windowStart : it->second;
            const double start = std::max(windowStart - kStatusLeadSec, last);
            const double end = std::min(now, t->recs.back()->GetEndTime());
            if (!trks.empty())
                trks += ',';
            trks += t->ToJson(start, end);
            sent[t] = end;
        }
    }
    std::string evts;
    if (TRACK* ev = eventTrack_.load()) {
        std::shared_lock own(ev->lock);
        size_t n = 0;
        for (auto it = ev->recs.rbegin(); it != ev->recs.rend() && n < kStatusEventCount; ++it, ++n) {
            const auto* str = dynamic_cast<const STR*>(it->get());
            if (!evts.empty())
                evts += ',';
            evts +=
                "{\"dt\":" + StatusF6((*it)->dt) + ",\"val\":" + StatusString(str ? str->text : std::string()) + "}";
        }
    }
    std::string filts;
    {
        std::shared_lock lock(filterLock_);
        for (const FilterBase* f : filters_) {
            if (!filts.empty())
                filts += ',';
            filts +=
                "{\"modname\":" + StatusString(f->ModuleName()) + ", \"name\":" + StatusString(f->ModuleName()) + "}";
        }
    }
    const unsigned seq = unsigned(statusSeq.fetch_add(1));
    const double dtcase = GetStartTime();
    return "{\"roomname\":" + StatusString(GetName()) + ",\"seqid\":" + std::to_string(seq) +
           ",\"dtstart\":" + StatusF6(windowStart) + ",\"dtend\":" + StatusF6(now) + ",\"dtcase\":" + StatusF6(dtcase) +
           ",\"ptcon\":" + (patientPresent.load() ? "1" : "0") + ",\"dtapp\":" + StatusF6(appStart) +
           ",\"recording\":" + (recording.load() ? "1" : "0") + ",\"dgmt\":" + StatusF6(utcOffset.load()) +
           ",\"devs\":[" + devs + "],\"trks\":[" + trks + "],\"evts\":[" + evts + "],\"filts\":[" + filts +
           "],\"syslog\":\"\"}";
}

#include "app/EventPresets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "app/ConfigFile.h"
#include "app/MRApp.h"
#include "core/BedView.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "formats/DateTime.h"

namespace {

constexpr const char* kEventWhite = " \r\n\v\t";
constexpr const char* kPresetSeparator = "\r\n\r\n";
constexpr double kEventRangeSlackSec = 3600;

std::string PresetKey(int n)
{
    return "EVT_TEXT_" + std::to_string(n);
}

// Line breaks off both ends. (Taking the runs of CR and then those of LF
// would leave a lone CR behind "\r\n".)
std::string TrimLineBreaks(const std::string& text)
{
    return Trim(text, "\r\n");
}

// Takes the record out of the event track when it is still there; the
// caller deletes it after the lock is gone.
std::unique_ptr<REC> TakeEvent(DISPLAY& bed, TRACK& events, const void* address, double time)
{
    std::unique_ptr<REC> removed = events.TakeRecord(address, time);
    if (!removed)
        return nullptr;
    // The user-interface thread may be dragging it.
    if (ActiveEvent(bed) == removed.get())
        SetActiveEvent(bed, nullptr);
    return removed;
}

}  // namespace

// ---------------------------------------------------------------- presets

bool HasEventPreset(int n)
{
    return n >= 0 && n < kEventPresetCount && !GetConfig(PresetKey(n)).empty();
}

bool InsertEventPreset(DISPLAY& bed, int n)
{
    if (!HasEventPreset(n))
        return false;
    return bed.AddEvent(GetConfig(PresetKey(n)));
}

EventPresetTexts LoadEventPresets()
{
    EventPresetTexts texts;
    for (int n = 0; n < kEventPresetCount; ++n)
        texts[n] = GetConfig(PresetKey(n));
    return texts;
}

void StoreEventPresets(const EventPresetTexts& texts)
{
    for (int n = 0; n < kEventPresetCount; ++n)
        App().SetEventText(n, texts[n]);
    SaveConfig();
}

EventPresetTexts DefaultEventPresets()
{
    EventPresetTexts texts;
    const std::vector<std::string>& defaults = DefaultEventTexts();
    for (size_t n = 0; n < defaults.size() && n < texts.size(); ++n)
        texts[n] = defaults[n];
    return texts;
}

std::string TrimChar(const std::string& text, char c)
{
    const size_t first = text.find_first_not_of(c);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(c) - first + 1);
}

std::string PresetsToClipboardText(EventPresetTexts& texts)
{
    std::string joined;
    for (std::string& text : texts) {
        text = TrimLineBreaks(text);
        while (text.find(kPresetSeparator) != std::string::npos)
            text = ReplaceAll(text, kPresetSeparator, "\r\n");
        if (!joined.empty())
            joined += kPresetSeparator;
        joined += text;
    }
    return TrimLineBreaks(joined);
}

void PresetsFromClipboardText(const std::string& text, EventPresetTexts& texts)
{
    const std::string cleaned = TrimLineBreaks(text);
    if (cleaned.empty())
        return;
    const std::vector<std::string> parts = SplitByString(cleaned, kPresetSeparator);
    for (size_t k = 0; k < parts.size() && k < texts.size(); ++k)
        texts[k] = parts[k];
}

// ---------------------------------------------------------------- events

bool DeleteLastEvent(DISPLAY& bed)
{
    TRACK* events = bed.GetEventTrack();
    if (!events)
        return false;
    const void* newest = nullptr;
    double time = 0;
    {
        auto lock = events->LockShared();
        // The newest by time; among equal times the one added last.
        for (const auto& r : events->recs)
            if (!newest || r->dt >= time) {
                newest = r.get();
                time = r->dt;
            }
    }
    if (!newest || !TakeEvent(bed, *events, newest, time))
        return false;
    if (bed.IsRecording() || bed.IsWaitingForPatient())
        bed.WriteResetEvents();
    bed.MarkModified();
    return true;
}

std::string EventTimeLine(const DISPLAY& bed, double t)
{
    return bed.FormatLocalTime(t, 0, "-", ":", " ");
}

std::string ShownEventText(const std::string& text)
{
    std::string shown = Trim(text, kEventWhite);
    if (shown.size() > kShownEventTextBytes)
        shown = std::string(Utf8Prefix(shown, kShownEventTextBytes)) + kEventCutMark;
    return shown;
}

std::vector<EventBlock> EventBlocks(const DISPLAY& bed)
{
    std::vector<EventBlock> blocks;
    TRACK* events = bed.GetEventTrack();
    if (!events)
        return blocks;
    auto lock = events->LockShared();
    for (const auto& r : events->recs) {
        if (r->GetType() != REC_STR)
            continue;
        EventBlock b;
        if (r->dt != 0)
            b.timeLine = EventTimeLine(bed, r->dt);
        b.text = ShownEventText(static_cast<const STR&>(*r).text);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

EventsTextResult ParseEventsText(DISPLAY& bed, const std::string& text, std::vector<ParsedEvent>& out)
{
    out.clear();
    if (!bed.GetEventTrack())
        return EventsTextResult::NoEventTrack;
    const double start = bed.GetStartTime();
    const double end = bed.GetEndTime();
    std::string lines = ReplaceAll(Trim(text, kEventWhite), "\r\n", "\n");
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    // Every time line makes an event, also one whose text is empty (such an
    // event survives Apply); text before the first time line makes one at
    // the start time when it holds anything.
    double current = start;
    bool timed = false;
    std::string collected;
    auto finish = [&] {
        if (timed || !Trim(collected, kEventWhite).empty())
            out.push_back({current, collected});
    };
    for (const std::string& line : SplitString(lines, '\n')) {
        const double t = ParseDateTime(&bed, Trim(line, kEventWhite), start);
        if (t == 0) {
            collected += line + "\n";
            continue;
        }
        if (t < start - kEventRangeSlackSec || t > end + kEventRangeSlackSec) {
            out.clear();
            return EventsTextResult::OutOfRange;
        }
        finish();
        collected.clear();
        current = t;
        timed = true;
    }
    finish();
    return EventsTextResult::Applied;
}

EventsTextResult ApplyEventsText(DISPLAY& bed, const std::string& text)
{
    std::vector<ParsedEvent> parsed;
    const EventsTextResult result = ParseEventsText(bed, text, parsed);
    if (result != EventsTextResult::Applied)
        return result;
    TRACK* events = bed.GetEventTrack();
    // A long text was shown cut: where the pane still holds it as shown,
    // the whole text stays.
    std::vector<std::pair<double, std::string>> cut;
    {
        auto lock = events->LockShared();
        for (const auto& r : events->recs)
            if (r->GetType() == REC_STR &&
                Trim(static_cast<const STR&>(*r).text, kEventWhite).size() > kShownEventTextBytes)
                cut.emplace_back(r->dt, static_cast<const STR&>(*r).text);
    }
    auto wholeText = [&cut](const ParsedEvent& e) {
        for (const auto& [t, text] : cut)
            if (std::fabs(t - e.time) < 1.0 && Trim(e.text, kEventWhite) == ShownEventText(text))
                return text;
        return e.text;
    };
    // The track is emptied: no record of it may stay marked as dragged.
    SetActiveEvent(bed, nullptr);
    events->Clear();
    for (const ParsedEvent& e : parsed)
        bed.AddRec(nullptr, events, new STR(e.time, cut.empty() ? e.text : wholeText(e)), true);
    events->SortRecs();
    if (bed.IsRecording()) {
        bed.WriteResetEvents();
        bed.FlushRecording();
    }
    bed.MarkModified();
    return EventsTextResult::Applied;
}

// ---------------------------------------------------------------- one event

bool FindEvent(const DISPLAY& bed, const REC* event, EventRef& ref)
{
    TRACK* events = bed.GetEventTrack();
    if (!events || !event)
        return false;
    auto lock = events->LockShared();
    for (const auto& r : events->recs)
        if (r.get() == event) {
            ref = EventRef{bed.Id(), r.get(), r->dt};
            return true;
        }
    return false;
}

bool EventStillThere(const DISPLAY& bed, const EventRef& ref, std::string* text)
{
    TRACK* events = bed.GetEventTrack();
    if (!events || ref.bedId != bed.Id())
        return false;
    auto lock = events->LockShared();
    for (const auto& r : events->recs)
        if (r.get() == ref.address && r->dt == ref.time && r->GetType() == REC_STR) {
            if (text)
                *text = static_cast<const STR&>(*r).text;
            return true;
        }
    return false;
}

bool SaveEvent(DISPLAY& bed, std::unique_ptr<STR> fresh, const EventRef* ref, const std::string& text)
{
    const std::string trimmed = Trim(text, " \t\r\n\v\f");
    TRACK* events = bed.GetEventTrack();
    if (!events)
        return false;
    bed.MarkModified();
    if (fresh) {
        fresh->text = trimmed;
        return bed.AddRec(nullptr, events, fresh.release(), true);
    }
    if (!ref || ref->bedId != bed.Id())
        return false;
    if (!events->SetText(ref->address, ref->time, trimmed))
        return false;
    if (bed.IsRecording())
        bed.WriteResetEvents();
    return true;
}

bool DeleteEvent(DISPLAY& bed, const EventRef& ref)
{
    TRACK* events = bed.GetEventTrack();
    if (!events || ref.bedId != bed.Id())
        return false;
    const bool found = TakeEvent(bed, *events, ref.address, ref.time) != nullptr;
    if (bed.IsRecording())
        bed.WriteResetEvents();
    bed.MarkModified();
    return found;
}

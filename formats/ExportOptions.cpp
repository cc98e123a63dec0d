#include "formats/ExportOptions.h"

#include <cmath>
#include <mutex>

#include "core/Display.h"
#include "core/TimeText.h"

namespace {
std::mutex gPromptMutex;
OptionsPrompt gPrompt;

constexpr double kMinEpoch = 0.0001;
constexpr double kMaxEpoch = 99999;
}  // namespace

ExportOptions DefaultOptions(OptionsDialog kind)
{
    ExportOptions o;
    if (kind == OptionsDialog::Mat) {
        o.epochUnit = "second";
        o.epochValue = 1.0;
    }
    return o;
}

static PeriodFields ToFields(double localTime)
{
    TimeFields c = SplitTime(localTime);
    return {c.year, c.month, c.day, c.hour, c.minute, c.seconds};
}

void PresetPeriodFromTimes(double first, double last, double bias, ExportOptions& options)
{
    options.start = ToFields(first - bias);
    options.end = ToFields(last - bias);
    options.from = first;
    options.to = last;
}

void PresetPeriod(DISPLAY* bed, bool useSelection, ExportOptions& options)
{
    if (!bed)
        return;
    double first = bed->GetStartTime(), last = bed->GetEndTime();
    if (useSelection && bed->View().selStart != 0 && bed->View().selEnd != 0 &&
        bed->View().selStart != bed->View().selEnd) {
        first = bed->View().selStart;
        last = bed->View().selEnd;
    }
    PresetPeriodFromTimes(first, last, bed->UtcOffset(), options);
}

std::string TimeFormatDescription(const std::string& timeFormat)
{
    std::string head = timeFormat.substr(0, 3);
    if (head == "Abs")
        return "YYYY-MM-DD HH:mm:SS.ssssss";
    if (head == "Rel")
        return "The number of seconds from the beginning of the file";
    return "The number of seconds from January 1st, 1970 at UTC";
}

double PeriodToTime(const PeriodFields& f, double bias)
{
    double whole = std::floor(f.second);
    return double(CalendarToSeconds(f.year, f.month, f.day, f.hour, f.minute, int64_t(whole))) + bias +
           (f.second - whole);
}

std::string AcceptOptions(ExportOptions& o, double bias, bool withPeriod)
{
    auto range = [](const char* what, double v, double lo, double hi) -> std::string {
        if (v >= lo && v <= hi)
            return {};
        char buf[160];
        std::snprintf(buf, sizeof buf, "Please enter a %s between %g and %g.", what, lo, hi);
        return buf;
    };
    for (const PeriodFields* f : {&o.start, &o.end}) {
        if (!withPeriod)
            break;
        for (auto msg :
             {range("year", f->year, 1970, 2200), range("month", f->month, 1, 12), range("day", f->day, 1, 31),
              range("hour", f->hour, 0, 23), range("minute", f->minute, 0, 59), range("second", f->second, 0, 59.9999)})
            if (!msg.empty())
                return msg;
    }
    if (auto msg = range("epoch size", o.epochValue, kMinEpoch, kMaxEpoch); !msg.empty())
        return msg;
    if (withPeriod) {
        o.from = PeriodToTime(o.start, bias);
        o.to = PeriodToTime(o.end, bias);
    }
    return {};
}

void SetOptionsPrompt(OptionsPrompt prompt)
{
    std::lock_guard lock(gPromptMutex);
    gPrompt = std::move(prompt);
}

bool PromptOptions(OptionsDialog kind, DISPLAY* bed, ExportOptions& options)
{
    OptionsPrompt prompt;
    {
        std::lock_guard lock(gPromptMutex);
        prompt = gPrompt;
    }
    if (!prompt)
        return true;
    return prompt(kind, bed, options);
}

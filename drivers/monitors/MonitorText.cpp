#include "drivers/monitors/MonitorText.h"

#include <charconv>
#include <cmath>

#include "core/Clock.h"
#include "core/Log.h"

std::optional<float> ReadMonitorNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    const float f = static_cast<float>(value);
    if (!std::isfinite(f))
        return std::nullopt;
    return f;
}

std::string CleanMonitorText(std::string_view text)
{
    constexpr size_t kMaxTextBytes = 64;
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            continue;
        if (out.size() == kMaxTextBytes)
            break;
        out.push_back(c);
    }
    return out;
}

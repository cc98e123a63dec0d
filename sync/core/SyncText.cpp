#include "sync/core/SyncText.h"

std::string FormatThousands(uint32_t)
{
    return {};
}
std::string DoubleToText(double, uint32_t)
{
    return {};
}
std::string FormatByteSize(uint64_t)
{
    return {};
}
std::string FormatRemainingTime(double)
{
    return {};
}
std::string PercentText(double)
{
    return {};
}

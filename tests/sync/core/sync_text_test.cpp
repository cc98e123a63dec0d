// MedraSync's texts: numbers, sizes, remaining times and the totals line.
#include "sync/core/Selection.h"
#include "sync/core/SyncText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(SyncText, ThousandsAndDecimals)
{
    const std::pair<uint32_t, const char*> thousands[] = {{0, "0"},
                                                          {999, "999"},
                                                          {1000, "1,000"},
                                                          {123456, "123,456"},
                                                          {1234567, "1,234,567"},
                                                          {4294967295u, "4,294,967,295"}};
    for (const auto& [v, text] : thousands)
        EXPECT_EQ(FormatThousands(v), text) << v;

    struct Case {
        double value;
        uint32_t decimals;
        const char* text;
    };
    const Case cases[] = {{2.0, 1, "2"},     {2.46, 1, "2.5"}, {1.96, 1, "2"},    {99.96, 1, "100"},
                          {10.0, 1, "10"},   {3.1, 2, "3.1"},  {120.0, 2, "120"}, {0.0, 3, "0"},
                          {100.0, 0, "100"}, {47.6, 0, "48"},  {-0.04, 1, "-0"}};
    for (const Case& c : cases)
        EXPECT_EQ(DoubleToText(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
    EXPECT_EQ(DoubleToText(std::numeric_limits<double>::infinity(), 1), "inf");
}

TEST(SyncText, ByteSizesAtEveryThreshold)
{
    const std::pair<uint64_t, const char*> cases[] = {{0, "0 Byte"},
                                                      {1, "1 Byte"},
                                                      {1024, "1024 Byte"},
                                                      {1025, "1 KB"},
                                                      {1536, "1 KB"},
                                                      {2047, "1 KB"},
                                                      {1048575, "1023 KB"},
                                                      {1048576, "1024 KB"},
                                                      {1048577, "1 MB"},
                                                      {1153434, "1.1 MB"},
                                                      {1572864, "1.5 MB"},
                                                      {1073741823, "1024 MB"},
                                                      {1073741824, "1024 MB"},
                                                      {1073741825, "1 GB"},
                                                      {1610612736, "1.5 GB"},
                                                      {1099511627776, "1024 GB"},
                                                      {UINT64_MAX, "17179869184 GB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

TEST(SyncText, RemainingTimesAndPercents)
{
    const std::pair<double, const char*> cases[] = {{0, ""},
                                                    {0.3, "0s"},
                                                    {59.7, "60s"},
                                                    {60, "1m 0s"},
                                                    {100, "1m 40s"},
                                                    {3725, "62m 5s"},
                                                    {-5, ""},
                                                    {std::nan(""), ""},
                                                    {std::numeric_limits<double>::infinity(), ""},
                                                    {1e300, "50000000m 0s"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatRemainingTime(seconds), text) << seconds;
    EXPECT_EQ(PercentText(99.6), "100%");
    EXPECT_EQ(PercentText(0), "0%");
}

TEST(SyncText, TotalsLine)
{
    SelectionTotals t;
    EXPECT_EQ(TotalsLine(t), "Total 0 (0 Byte), Selected 0 (0 Byte), Downloaded 0 (0 Byte)");
    t.totalFiles = 1234;
    t.totalBytes = 5046586573ull;  // 4.7 GB
    t.selectedFiles = 12;
    t.selectedBytes = 52428800;
    t.downloadedFiles = 3;
    t.downloadedBytes = 2048;
    EXPECT_EQ(TotalsLine(t), "Total 1,234 (4.7 GB), Selected 12 (50 MB), Downloaded 3 (2 KB)");
}

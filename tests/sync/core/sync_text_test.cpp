// MedraSync's texts: numbers, sizes, remaining times and the totals line.
#include "sync/core/DownloadRun.h"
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

TEST(SyncText, ProgressReportsAndStatusFields)
{
    SyncProgress p;
    p.running = true;
    p.queueBytes = 6000;
    EXPECT_TRUE(p.Report(3000, 3000));
    EXPECT_DOUBLE_EQ(p.totalPercent, 50.0);
    EXPECT_DOUBLE_EQ(p.filePercent, 100.0);
    // The file percent is stored only when its whole number changes.
    p.filePercent = 41.2;
    p.Report(419, 1000);
    EXPECT_DOUBLE_EQ(p.filePercent, 41.2);
    p.Report(420, 1000);
    EXPECT_DOUBLE_EQ(p.filePercent, 42.0);
    // In the tray, or with no length announced, nothing is stored.
    p.inTray = true;
    p.Report(900, 1000);
    EXPECT_DOUBLE_EQ(p.filePercent, 42.0);
    p.inTray = false;
    p.Report(900, 0);
    EXPECT_EQ(p.fileBytesDone, 420u);
    p.running = false;
    EXPECT_FALSE(p.Report(950, 1000));

    struct Case {
        uint64_t done, run, queue;
        double totalPercent, filePercent, runAge, fileAge;
        const char* totalRemaining;
        const char* fileRemaining;
        int totalBar;
    };
    const Case cases[] = {
        {500, 0, 5000, 10.0, 10.0, 30, 30, "", "", 10},  // exactly 10: no estimate
        {525, 0, 5000, 10.5, 10.5, 21, 21, "2m 59s", "2m 59s", 10},
        {0, 4980, 5000, 99.6, 50, 100, 10, "0s", "10s", 99},
        {0, 0, 0, 0, 0, 5, 5, "", "", 0},                   // nothing to fetch: no number
        {2000, 2000, 5000, 0, 0, 50, 50, "", "", 0},        // percents frozen in the tray
        {5000, 5000, 5000, 100, 100, 50, 50, "", "", 100},  // counted twice: past 100
    };
    for (const Case& c : cases) {
        SyncProgress q;
        q.running = true;
        q.fileBytesDone = c.done;
        q.runBytes = c.run;
        q.queueBytes = c.queue;
        q.totalPercent = c.totalPercent;
        q.filePercent = c.filePercent;
        q.runStartTime = 1000 - c.runAge;
        q.fileStartTime = 1000 - c.fileAge;
        q.queueFiles = 1234;
        const StatusFields f = ComposeStatus(q, 1000);
        EXPECT_EQ(f.totalRemaining, c.totalRemaining) << c.totalPercent;
        EXPECT_EQ(f.fileRemaining, c.fileRemaining) << c.filePercent;
        EXPECT_EQ(f.totalBar, c.totalBar) << c.totalPercent;
        EXPECT_EQ(f.fileLine, "0 / 1,234");
    }
    SyncProgress big;
    big.running = true;
    big.queueBytes = 5000000;
    big.totalPercent = 99.6;
    EXPECT_EQ(ComposeStatus(big, 0).byteLine, "0 Byte / 4.8 MB");
    EXPECT_EQ(ComposeStatus(big, 0).totalPercent, "100%");
    big.running = false;
    const StatusFields idle = ComposeStatus(big, 0);
    EXPECT_TRUE(idle.filePercent.empty() && idle.byteLine.empty() && idle.fileLine.empty() &&
                idle.totalRemaining.empty() && idle.fileRemaining.empty());
    EXPECT_EQ(idle.totalBar + idle.fileBar, 0);
    EXPECT_EQ(DownloadDoneText(0), "Download done");
    EXPECT_EQ(DownloadDoneText(1), "Download done, 1 file failed");
}

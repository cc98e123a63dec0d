/*
 * Checks how log text is stamped and its line breaks rewritten, and how the queue that AddLog
 * fills and TakeLogLines empties behaves with several threads and past its limit. Queue and stderr
 * switch outlive a single test, so the queue tests silence stderr and drain leftovers before
 * counting, then switch stderr on again.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LogFormat, TimeStampAndLineEnds)
{
    // 2024-03-05 07:08:09.0129 local
    const double t = 1709622489.0129;
    struct Row {
        std::string text, line;
    };
    // A lone \n becomes \r\n, an existing \r\n is not doubled, a stray \r vanishes, and no final
    // break is added.
    const Row rows[] = {
        {"a\r\nb\n", "2024-03-05 07:08:09.012 a\r\nb\r\n"},
        {"", "2024-03-05 07:08:09.012 "},
        {"\r\r", "2024-03-05 07:08:09.012 "},
        {"x\ny", "2024-03-05 07:08:09.012 x\r\ny"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(FormatLogLine(t, r.text), r.line);
    // Milliseconds are truncated, never rounded into the next second.
    EXPECT_EQ(FormatLogLine(59.9999, "z"), "1970-01-01 00:00:59.999 z");
    EXPECT_EQ(LogLineText("2024-03-05 07:08:09.012 a b"), "a b");
}

TEST(LogQueue, LinesFromManyThreadsInStampOrder)
{
    SetLogToStderr(false);
    TakeLogLines();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                AddLog("t" + std::to_string(t));
        });
    for (auto& th : threads)
        th.join();
    auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 800u);
    // The stamp's 23 characters have fixed width, largest unit first, so text order is time order;
    // lines within one millisecond compare equal.
    for (size_t i = 1; i < lines.size(); ++i)
        ASSERT_LE(lines[i - 1].substr(0, 23), lines[i].substr(0, 23));
    EXPECT_TRUE(TakeLogLines().empty());
    SetLogToStderr(true);
}

TEST(LogQueue, BoundedDroppingTheOldestAndSayingSo)
{
    SetLogToStderr(false);
    TakeLogLines();
    const size_t extra = 5;
    for (size_t i = 0; i < kMaxQueuedLogLines + extra; ++i)
        AddLog("n" + std::to_string(i));
    auto lines = TakeLogLines();
    SetLogToStderr(true);
    // The extra line is the notice, placed first; n0 to n4 are gone, so n5 follows it.
    ASSERT_EQ(lines.size(), kMaxQueuedLogLines + 1);
    EXPECT_EQ(LogLineText(lines.front()), std::to_string(extra) + " older log lines were dropped");
    EXPECT_EQ(LogLineText(lines[1]), "n" + std::to_string(extra));
    EXPECT_EQ(LogLineText(lines.back()), "n" + std::to_string(kMaxQueuedLogLines + extra - 1));
    AddLog("after");
    lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);  // the drop is reported once
}

TEST(LogStderr, OneLinePerLogLine)
{
    struct Row {
        std::string text, out;
    };
    const Row rows[] = {
        {"plain", "plain\n"},
        {"ends with a break\n", "ends with a break\n"},
        {"two\nlines", "two\\nlines\n"},
        {"crlf\r\n", "crlf\n"},
        {"", "\n"},
    };
    // FormatLogLine has already made each break \r\n; an inner one must come out as a visible
    // backslash and n, a final one as the single line end.
    for (const auto& r : rows)
        EXPECT_EQ(LogLineText(LogLineForStderr(FormatLogLine(0, r.text))), r.out) << r.text;
}

}  // namespace

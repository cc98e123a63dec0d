#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "serial_test_driver.h"

namespace {

void Feed(CollectingSerial& s, const std::string& bytes)
{
    ASSERT_TRUE(s.AppendReceived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

// Each operation either does all it says or nothing.
TEST(ReceiveBuffer, Operations)
{
    CollectingSerial s;
    Feed(s, "ABCDE");
    char out[8] = {};

    EXPECT_EQ(s.FindByte('A'), 0);
    EXPECT_EQ(s.FindByte('D'), 3);
    EXPECT_EQ(s.FindByte('Z'), -1);

    EXPECT_TRUE(s.Peek(2, out));
    EXPECT_EQ(std::string(out, 2), "AB");
    EXPECT_FALSE(s.Peek(6, out));
    EXPECT_TRUE(s.PeekAt(3, 2, out));
    EXPECT_EQ(std::string(out, 2), "DE");
    EXPECT_FALSE(s.PeekAt(4, 2, out));
    EXPECT_FALSE(s.PeekAt(size_t(-1), 2, out));  // no wrap-around of position + n
    EXPECT_TRUE(s.PeekAt(5, 0, out));
    EXPECT_EQ(s.BytesWaiting(), 5u);  // peeking keeps everything

    EXPECT_FALSE(s.Discard(6));
    EXPECT_TRUE(s.Discard(1));
    EXPECT_EQ(s.FindByte('B'), 0);

    // Read(4) with 3 bytes waiting: false, and the 3 bytes stay.
    EXPECT_TRUE(s.Discard(1));
    std::memset(out, 0, sizeof out);
    EXPECT_FALSE(s.Read(4, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(s.BytesWaiting(), 3u);
    EXPECT_TRUE(s.Read(3, out));
    EXPECT_EQ(std::string(out, 3), "CDE");
    EXPECT_EQ(s.BytesWaiting(), 0u);
    EXPECT_EQ(s.FindByte('C'), -1);
    EXPECT_FALSE(s.Read(1, out));
    EXPECT_TRUE(s.Read(0, out));

    // The base parser of a device without one discards what arrived.
    Feed(s, "xyz");
    s.Serial::ProcessInput();
    EXPECT_EQ(s.BytesWaiting(), 0u);
}

// A reader thread appends a numbered byte sequence in random pieces while a
// parser takes it apart with every operation; no byte is lost, doubled or
// reordered.
TEST(ReceiveBuffer, ConcurrentReaderAndParser)
{
    constexpr size_t kTotal = 3'000'000;
    CollectingSerial s;
    std::atomic<bool> done{false}, refused{false};
    std::thread reader([&] {
        std::mt19937 rng(7);
        std::vector<uint8_t> chunk;
        size_t sent = 0;
        while (sent < kTotal) {
            size_t n = std::min<size_t>(rng() % 5000 + 1, kTotal - sent);
            chunk.resize(n);
            for (size_t i = 0; i < n; ++i)
                chunk[i] = uint8_t((sent + i) % 251);
            // Kept below the bound (beyond it bytes are dropped, by design):
            // the parser catches up first.
            while (s.BytesWaiting() > Serial::kMaxReceiveBytes / 2)
                std::this_thread::yield();
            if (!s.AppendReceived(chunk.data(), n)) {
                refused = true;
                break;
            }
            sent += n;
        }
        done = true;
    });

    std::mt19937 rng(11);
    size_t next = 0;
    uint8_t buf[600];
    while (next < kTotal && !refused) {
        size_t n = rng() % 512 + 1;
        switch (rng() % 4) {
        case 0:
            if (s.Read(n, buf)) {
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(buf[i], uint8_t((next + i) % 251)) << "at " << next + i;
                next += n;
            }
            break;
        case 1:
            if (s.Peek(n, buf)) {
                ASSERT_EQ(buf[0], uint8_t(next % 251));
                ASSERT_TRUE(s.Discard(n));  // only this thread removes
                next += n;
            }
            break;
        case 2: {
            int64_t pos = s.FindByte(uint8_t((next + 7) % 251));
            if (pos >= 0) {
                ASSERT_EQ(pos % 251, 7);
            }
            break;
        }
        default:
            if (s.PeekAt(3, 1, buf)) {
                ASSERT_EQ(buf[0], uint8_t((next + 3) % 251));
            }
            break;
        }
        if (done && s.BytesWaiting() < n && next + s.BytesWaiting() == kTotal) {
            size_t rest = s.BytesWaiting();
            ASSERT_TRUE(s.Read(rest, buf));
            next += rest;
        }
    }
    reader.join();
    EXPECT_FALSE(refused);
    EXPECT_EQ(next, kTotal);
    EXPECT_EQ(s.BytesWaiting(), 0u);
}

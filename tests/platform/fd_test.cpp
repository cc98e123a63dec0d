// The descriptor owner and the wait until a descriptor can be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

#include "platform/Fd.h"

namespace {
bool IsOpen(int fd)
{
    // F_GETFD only reads the descriptor's flags and fails on a closed number, so the check changes
    // nothing.
    return fcntl(fd, F_GETFD) != -1;
}
}  // namespace

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOver)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The plain numbers are kept because the owners give them up, and the checks below must still
    // ask about them.
    const int readEnd = fds[0], writeEnd = fds[1];
    {
        UniqueFd r(readEnd);
        UniqueFd moved(writeEnd);
        UniqueFd w(std::move(moved));
        EXPECT_FALSE(moved.Valid());
        EXPECT_EQ(w.Get(), writeEnd);
        UniqueFd other;
        other = std::move(r);
        EXPECT_EQ(other.Get(), readEnd);
        EXPECT_TRUE(w.Close());
        EXPECT_FALSE(IsOpen(writeEnd));
        EXPECT_TRUE(w.Close()) << "nothing held: nothing to report";
        // After this none of the four owners holds a descriptor, so the end of the block must
        // close nothing.
        const int released = other.Release();
        EXPECT_EQ(released, readEnd);
    }
    EXPECT_TRUE(IsOpen(readEnd)) << "a released descriptor stays open";
    // Takes the released descriptor back, so that the test closes it and Reset is checked too.
    UniqueFd again(readEnd);
    again.Reset();
    EXPECT_FALSE(IsOpen(readEnd));
}

// Time-out, data, the end of the stream, and a descriptor that is not open.
TEST(WaitReadable, TellsDataAndEndFromTimeOut)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    EXPECT_EQ(WaitReadable(r.Get(), 0), 0);
    EXPECT_EQ(WaitReadable(r.Get(), 20), 0);
    ASSERT_EQ(write(w.Get(), "x", 1), 1);
    short events = 0;
    EXPECT_EQ(WaitReadable(r.Get(), 1000, &events), 1);
    EXPECT_TRUE(events & POLLIN);
    // The byte is taken out first, so the next wait can only be answered by the closed write end.
    char c;
    ASSERT_EQ(read(r.Get(), &c, 1), 1);
    w.Reset();
    EXPECT_EQ(WaitReadable(r.Get(), 1000, &events), 1) << "the end of the stream is readable";
    EXPECT_TRUE(events & POLLHUP);
    EXPECT_EQ(WaitReadable(-1, 0), -1);
    // poll itself skips negative descriptors and marks unopened ones with POLLNVAL; WaitReadable
    // must answer -1 for both. The assertion makes sure the number is really unused.
    constexpr int kNotOpen = 4000;
    ASSERT_FALSE(IsOpen(kNotOpen));
    EXPECT_EQ(WaitReadable(kNotOpen, 0), -1);
}

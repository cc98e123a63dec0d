/*
 * Closes owned descriptors and waits for input with poll, measured against one fixed deadline.
 */
#include "platform/Fd.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

void UniqueFd::Reset(int fd)
{
    // Resetting to the descriptor already held must not close it, or a dead number would be kept.
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::Close()
{
    if (fd_ < 0)
        return true;
    // Released first, so the destructor cannot close the number again, even after an error.
    const int fd = Release();
    return ::close(fd) == 0;
}

int WaitReadable(int fd, int timeoutMs, short* events)
{
    if (events)
        *events = 0;
    if (fd < 0)
        return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) {
            // Interrupted by a signal: go on waiting for the time that is left.
            if (timeoutMs >= 0) {
                // With 1000 ms asked and a signal after 300, about 700 remain.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                wait = left.count() > 0 ? int(left.count()) : 0;
            }
            continue;
        }
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        if (events)
            *events = p.revents;
        return (p.revents & POLLNVAL) ? -1 : 1;
    }
}

// POSIX file descriptors: one owner that closes its descriptor, and the one
// wait until a descriptor has something to read.
#pragma once

// Owns one descriptor (-1 for none) and closes it when destroyed or reset.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it from then on.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes `fd`.
    void Reset(int fd = -1);
    // Closes the descriptor now; false when close reported an error (for a
    // file written to, a write that did not reach the disk). True when none
    // was held.
    bool Close();

private:
    int fd_ = -1;
};

// Waits up to timeoutMs (< 0: without limit) until the descriptor can be
// read without blocking (data, the end of the stream, or an error to
// collect). 1 when it can, 0 on time-out, -1 when the descriptor is invalid
// or the wait failed. A signal does not end the wait early. The poll result
// flags (POLLIN, POLLHUP, POLLERR, ...) go to *events when given.
int WaitReadable(int fd, int timeoutMs, short* events = nullptr);

/*
 * Lists the machine's IPv4 addresses and opens TCP connections with a bounded wait. TcpConnect
 * starts the connect on a non-blocking socket, WaitConnected polls until it ends, and the socket
 * then goes back to blocking with time-outs set. A UniqueFd owns the socket until success, so a
 * failure on the way closes it.
 */
#include "platform/Net.h"

#include "platform/Fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

std::vector<std::string> GetLocalIps()
{
    std::vector<std::string> ips;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return ips;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may come without an address, so the pointer is checked before the family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        if (std::string(text) != "127.0.0.1")
            ips.emplace_back(text);
    }
    freeifaddrs(list);
    return ips;
}

namespace {

// Waits for a non-blocking connect to finish; true when it succeeded. With
// cancelled given, the wait goes in slices and ends when it turns true.
bool WaitConnected(int fd, int timeoutMs, const std::function<bool()>& cancelled)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Asked before every slice, so a cancel is noticed even before the first poll.
        if (cancelled && cancelled()) {
            errno = ECANCELED;
            return false;
        }
        // Cut to whole milliseconds, so less than one left counts as a time-out; a connect
        // time-out of 0 fails without polling.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        const long long slice = cancelled ? std::min<long long>(left, kConnectCancelPollMs) : left;
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, static_cast<int>(slice));
        // A slice that ran out with time remaining is not a time-out; the loop asks for a cancel
        // and waits again.
        if ((n < 0 && errno == EINTR) || (n == 0 && slice < left))
            continue;
        if (n == 0)
            errno = ETIMEDOUT;  // the caller tells a time-out from a refusal
        if (n <= 0)
            return false;
        // Writable only means that the connect has ended. SO_ERROR holds its outcome: 0 for
        // success, else an error such as ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return false;
        errno = err;
        return err == 0;
    }
}

bool SetTimeout(int fd, int option, int ms)
{
    timeval tv{};
    // Split because tv_usec must stay below a million: 2500 ms become 2 s and 500,000
    // microseconds.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

int TcpConnect(const std::string& address, int port, int connectTimeoutMs, const std::function<bool()>& cancelled)
{
    if (port <= 0 || port > 65535)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes only a dotted address; a host name is not looked up and ends in EINVAL.
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    UniqueFd owned(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = owned.Get();
    if (fd < 0)
        return -1;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    if (!ok && errno == EINPROGRESS)
        ok = WaitConnected(fd, connectTimeoutMs, cancelled);
    // Back to blocking, with the time-outs bounding every receive and send.
    const int flags = fcntl(fd, F_GETFL);
    // The chain stops at the first failed step, so a failed connect skips the remaining settings.
    ok = ok && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    ok = ok && SetTimeout(fd, SO_RCVTIMEO, kTcpTimeoutMs) && SetTimeout(fd, SO_SNDTIMEO, kTcpTimeoutMs);
    return ok ? owned.Release() : -1;
}

#include "platform/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int kListenBacklog = 5;
constexpr int kCancelPollMs = 100;

void SetIoTimeouts(int s)
{
    timeval tv{};
    tv.tv_sec = kSocketIoTimeoutMs / 1000;
    tv.tv_usec = (kSocketIoTimeoutMs % 1000) * 1000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void SetError(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
}

std::string AddressText(const sockaddr_in& a)
{
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

int TcpListen(uint16_t port, std::string* error)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        SetError(error, "socket");
        return kNoSocket;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SetIoTimeouts(s);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        SetError(error, "bind to port " + std::to_string(port));
        CloseSocket(s);
        return kNoSocket;
    }
    if (listen(s, kListenBacklog) != 0) {
        SetError(error, "listen");
        CloseSocket(s);
        return kNoSocket;
    }
    return s;
}

int TcpAcceptWithin(int listenSocket, int timeoutMs, const std::function<bool()>& cancelled, std::string* peer)
{
    if (listenSocket < 0)
        return kNoSocket;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (cancelled && cancelled())
            return kNoSocket;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return kNoSocket;
        int r = WaitReadable(listenSocket, int(std::min<long long>(left, kCancelPollMs)));
        if (r < 0)
            return kNoSocket;
        if (r == 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int c = accept4(listenSocket, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            return kNoSocket;
        }
        SetIoTimeouts(c);
        if (peer)
            *peer = AddressText(from);
        return c;
    }
}

uint16_t SocketLocalPort(int socket)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

long ReceiveSome(int socket, uint8_t* buffer, size_t capacity)
{
    ssize_t n;
    do {
        n = recv(socket, buffer, capacity, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return long(n);
    // Nothing there yet; any other error (a reset, a time-out of the
    // connection) ends it as a close does.
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
}

bool SendAll(int socket, const uint8_t* data, size_t length)
{
    if (socket < 0)
        return false;
    size_t sent = 0;
    while (sent < length) {
        ssize_t n = send(socket, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

void CloseSocket(int& socket)
{
    if (socket < 0)
        return;
    ::close(socket);
    socket = kNoSocket;
}

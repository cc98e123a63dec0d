// Loopback listeners that provoke a client's time-outs without any other
// address: one that never accepts (the system makes each connection, and
// nothing is ever said on it), and one whose queue is full (a new
// connection is never made).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace medra::test {

class SilentListener {
public:
    // backlog: the connections the system makes before it makes no more.
    explicit SilentListener(int backlog = 8)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

protected:
    int fd_ = -1;
    int port_ = 0;
};

// A listener with room for one waiting connection, taken by a connection of
// its own: the system answers no other one.
class FullListener : public SilentListener {
public:
    FullListener() : SilentListener(0)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler_ >= 0 && connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(filler_);
            filler_ = -1;
        }
    }
    ~FullListener()
    {
        if (filler_ >= 0)
            close(filler_);
    }
    bool Full() const { return filler_ >= 0; }

private:
    int filler_ = -1;
};

}  // namespace medra::test

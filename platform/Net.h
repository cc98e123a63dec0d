// Network queries and plain TCP connections.
#pragma once
#include <functional>
#include <string>
#include <vector>

// Time-out of a TCP connect, and of every receive and send on the socket.
inline constexpr int kTcpTimeoutMs = 2000;

// The dotted IPv4 addresses of the network interfaces that are up and
// running, in the system's order; loopback interfaces are left out.
std::vector<std::string> GetLocalIps();

// A connected TCP socket to a dotted IPv4 address, with receive and send
// time-outs of kTcpTimeoutMs; -1 on failure (no name lookup: the address must
// be numeric). The connect gives up after connectTimeoutMs. The socket is not
// inherited by started programs. Send with MSG_NOSIGNAL: a peer that went away
// must not end the program. The connect waits in slices of
// kConnectCancelPollMs and gives up as soon as cancelled() (when given) is
// true. On failure errno says why (ETIMEDOUT: no connection within the
// time-out; ECANCELED: cancelled).
inline constexpr int kConnectCancelPollMs = 100;
int TcpConnect(const std::string& address, int port, int connectTimeoutMs = kTcpTimeoutMs,
               const std::function<bool()>& cancelled = {});

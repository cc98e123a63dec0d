// TCP sockets for the byte-stream devices: a listening server that takes one
// peer, and the reading and writing of a connected socket (clients connect
// with TcpConnect, platform/Net.h). A socket is a POSIX descriptor; -1 means
// "no socket".
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Fd.h"

constexpr int kNoSocket = -1;
// Receive and send time-outs of every connected device socket.
constexpr int kSocketIoTimeoutMs = 2000;

// Listens on every local address at the port (address reuse on, backlog 5).
// Returns the listening socket, or kNoSocket with the reason in *error.
int TcpListen(uint16_t port, std::string* error = nullptr);

// Waits up to timeoutMs for one peer on a listening socket, asking
// cancelled() every 100 ms. Returns the connected socket (with the I/O
// time-outs set) and the peer's address as "a.b.c.d:port", or kNoSocket.
int TcpAcceptWithin(int listenSocket, int timeoutMs, const std::function<bool()>& cancelled,
                    std::string* peer = nullptr);

// The local port a socket is bound to (0 when unknown).
uint16_t SocketLocalPort(int socket);

// Waiting for bytes (or the end of the stream): WaitReadable (platform/Fd.h).

// Reads what is there, without waiting: > 0 bytes read, -1 nothing to read
// yet, 0 the connection ended (the peer closed or reset it, or it failed).
long ReceiveSome(int socket, uint8_t* buffer, size_t capacity);

// Sends every byte (never raises SIGPIPE); false when the connection failed
// or the send time-out passed before everything went out.
bool SendAll(int socket, const uint8_t* data, size_t length);

// Closes the socket and sets it to kNoSocket; nothing for kNoSocket.
void CloseSocket(int& socket);

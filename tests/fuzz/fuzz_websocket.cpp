// Websocket frames from a server: the bytes arrive on one end of a socket
// pair whose other end the client reads as its connection, frame after
// frame, until the bytes are used up. The first byte picks how long a
// message the client keeps (longer ones are read past).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "app/WebSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    // All of it fits the socket pair's buffer, so that writing never waits.
    if (size < 1 || size > 60000)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    const size_t kept[] = {0, 16, 125, 126, 65535, 65536, WebSocket::kMaxMessageBytes};
    WebSocket ws("ws://127.0.0.1:1", "/");
    ws.keptMessageBytes = kept[data[0] % (sizeof kept / sizeof kept[0])];
    ws.Adopt(pair[0]);
    size_t written = 0;
    while (written < size - 1) {
        const ssize_t n = write(pair[1], data + 1 + written, size - 1 - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    // The server is gone once its bytes are read: pongs and close answers
    // fail at once instead of filling the buffer.
    close(pair[1]);
    for (int frames = 0; frames < 100000 && ws.IsConnected(); ++frames) {
        std::string message;
        bool progress = false;
        if (!ws.ReadFrame(message, 0, progress))
            break;  // a protocol error ends the connection
        ws.TakeDroppedMessageBytes();
        if (!progress)
            break;
    }
    ws.Close();
    return 0;
}

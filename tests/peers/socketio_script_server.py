#!/usr/bin/env python3
"""A web-monitoring server that says exactly what its script tells it to.

It speaks the engine-3 socket.io handshake over a plain websocket on
loopback, written from the protocol, so that a test can send what a real
socket.io server never would. Lines out (READY <port> first):
  CONNECTED <n>          the n-th websocket connection
  JOIN <n> <code>        join_mr on the n-th connection
  STATUS <json>          a send_data attachment, inflated (one line)
  CLOSED <n>             this server closed the n-th connection
Lines in (to the newest connection):
  SEND <text>            one text frame
  BURST <count> <text>   count text frames in one write
  SENDFILE <path>        one text frame holding the file's bytes
  EVENTS <count> <rate> <prefix>
                         count add_event frames, the texts <prefix>1 to
                         <prefix><count>: all in one write with rate 0, else
                         rate a second; says "EVENTS SENT <prefix> <count>"
                         once they went out (it reads its input meanwhile)
  PACED <count> <rate> <text>
                         count text frames of the text at rate a second;
                         says "PACED SENT <count>" once they went out (it
                         reads its input meanwhile)
Options:
  --open-file PATH       the opening packet is the file's bytes (instead of
                         the usual "0{...}")
  --close-after-join     every connection is closed once the recorder joined
  --silent               nothing is sent after the upgrade (no opening packet)
It ends when its input closes.
"""
import base64
import hashlib
import socket
import struct
import sys
import threading
import time
import zlib

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
OPEN = b'0{"sid":"s","upgrades":[],"pingInterval":25000,"pingTimeout":20000}'

out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def frame(payload, opcode=1):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_frame(conn):
    b0, b1 = read_exact(conn, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", read_exact(conn, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", read_exact(conn, 8))[0]
    if n > 64 << 20:
        raise ConnectionError("frame too long")
    mask = read_exact(conn, 4) if b1 & 0x80 else b"\0\0\0\0"
    data = read_exact(conn, n)
    return b0 & 0x0F, bytes(c ^ mask[i % 4] for i, c in enumerate(data))


class Server:
    def __init__(self, opening, close_after_join, silent=False):
        self.opening = opening
        self.close_after_join = close_after_join
        self.silent = silent
        self.count = 0
        self.current = None
        self.send_lock = threading.Lock()

    def send(self, data):
        with self.send_lock:
            conn = self.current
            if conn is None:
                return
            try:
                conn.sendall(data)
            except OSError:
                pass

    def serve(self, conn, number):
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk or len(request) > 16384:
                    return
                request += chunk
            key = b""
            for line in request.split(b"\r\n"):
                if line.lower().startswith(b"sec-websocket-key:"):
                    key = line.split(b":", 1)[1].strip()
            accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            if not self.silent:
                conn.sendall(frame(self.opening) + frame(b"40"))
            say("CONNECTED %d" % number)
            attachment_next = False
            while True:
                opcode, data = read_frame(conn)
                if opcode == 8:
                    return
                if opcode == 9:
                    self.send(frame(data, 10))
                    continue
                if opcode == 2 and attachment_next:
                    attachment_next = False
                    try:
                        say("STATUS " + zlib.decompress(data[1:]).decode("utf-8", "replace"))
                    except zlib.error as e:
                        say("BADSTATUS %s" % e)
                    continue
                text = data.decode("utf-8", "replace")
                if text.startswith("2"):
                    self.send(frame(("3" + text[1:]).encode()))
                elif text.startswith("451-"):
                    attachment_next = True
                elif text.startswith('42["join_mr"'):
                    say("JOIN %d %s" % (number, text[len('42["join_mr",'):-1]))
                    if self.close_after_join:
                        say("CLOSED %d" % number)
                        return
        except (OSError, ConnectionError, ValueError):
            pass
        finally:
            with self.send_lock:
                if self.current is conn:
                    self.current = None
            conn.close()

    def accept_loop(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.count += 1
            with self.send_lock:
                self.current = conn
            threading.Thread(target=self.serve, args=(conn, self.count), daemon=True).start()


def send_paced(server, frames, rate, said):
    if rate <= 0:
        server.send(b"".join(frames))
    else:
        start = time.monotonic()
        for n, f in enumerate(frames):
            delay = start + n / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            server.send(f)
    say(said)


def main():
    args = sys.argv[1:]
    port = 0
    opening = OPEN
    close_after_join = False
    silent = False
    i = 0
    while i < len(args):
        if args[i] == "--port":
            port = int(args[i + 1])
            i += 1
        elif args[i] == "--open-file":
            with open(args[i + 1], "rb") as f:
                opening = f.read()
            i += 1
        elif args[i] == "--close-after-join":
            close_after_join = True
        elif args[i] == "--silent":
            silent = True
        i += 1
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    server = Server(opening, close_after_join, silent)
    threading.Thread(target=server.accept_loop, args=(listener,), daemon=True).start()
    say("READY %d" % listener.getsockname()[1])
    for line in sys.stdin:
        line = line.rstrip("\n")
        word, _, rest = line.partition(" ")
        if word == "SEND":
            server.send(frame(rest.encode()))
        elif word == "BURST":
            count, _, text = rest.partition(" ")
            server.send(frame(text.encode()) * int(count))
            say("BURST %s" % count)
        elif word == "EVENTS":
            count, rate, prefix = rest.split(" ", 2)
            frames = [frame(('42["add_event","%s%d"]' % (prefix, n)).encode()) for n in range(1, int(count) + 1)]
            threading.Thread(target=send_paced, args=(server, frames, float(rate), "EVENTS SENT %s %s" % (prefix, count)),
                             daemon=True).start()
        elif word == "PACED":
            count, rate, text = rest.split(" ", 2)
            frames = [frame(text.encode())] * int(count)
            threading.Thread(target=send_paced, args=(server, frames, float(rate), "PACED SENT %s" % count),
                             daemon=True).start()
        elif word == "SENDFILE":
            with open(rest, "rb") as f:
                server.send(frame(f.read()))
            say("SENT %s" % rest)
    listener.close()


if __name__ == "__main__":
    main()

"""A loopback HTTP server whose replies test the recorder's bounds: every
request gets the reply chosen by --reply, whatever its path.

Replies:
  nested          200, a JSON array nested 1,200 deep (2,400 bytes)
  huge            200, announcing 250,000,000 bytes and streaming them
  huge-chunked    200, 250,000,000 bytes in chunks, no length announced
  big-header      200 "[]" after a header line of 200,000 bytes
  trickle         the status line, then one header byte every 0.2 s, never
                  ending the header
The streamed bytes are made as they go: the server never holds the reply.
Prints READY <port>, then per request: REQUEST <method> <path> <body bytes>,
and ENDED <bytes of the reply sent> when the client went away or the reply
was whole. Ends when its input closes.
usage: hostile_http_peer.py --reply R [--host 127.0.0.1]
"""
import argparse
import sys
import threading

from http_base import QuietHandler, serve

HUGE = 250_000_000
BLOCK = b"[" + b"0," * 32767 + b"0"  # 65,536 bytes of a JSON-looking text
ended = threading.Event()
args = None


class Handler(QuietHandler):
    def handle_any(self):
        body = self.read_body()
        print("REQUEST", self.command, self.path, len(body), flush=True)
        sent = 0
        try:
            sent = self.answer()
        except OSError:
            sent = -1  # the client ended the transfer
        print("ENDED", sent, flush=True)
        self.close_connection = True

    def answer(self):
        r = args.reply
        w = self.wfile
        if r == "nested":
            self.reply(200, b"[" * 1200 + b"]" * 1200)
            return 2400
        if r == "big-header":
            w.write(b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * 200000 + b"\r\nContent-Length: 2\r\n\r\n[]")
            w.flush()
            return 2
        if r == "trickle":
            w.write(b"HTTP/1.1 200 OK\r\n")
            w.flush()
            sent = 0
            while not ended.wait(0.2):
                w.write(b"X-Slow: 1\r\n"[sent % 11:sent % 11 + 1])
                w.flush()
                sent += 1
            return 0
        chunked = r == "huge-chunked"
        w.write(b"HTTP/1.1 200 OK\r\n" +
                (b"Transfer-Encoding: chunked\r\n" if chunked else b"Content-Length: %d\r\n" % HUGE) + b"\r\n")
        sent = 0
        while sent < HUGE and not ended.is_set():
            block = BLOCK[:HUGE - sent]
            w.write((b"%x\r\n" % len(block) + block + b"\r\n") if chunked else block)
            sent += len(block)
        if chunked:
            w.write(b"0\r\n\r\n")
        w.flush()
        return sent

    do_GET = handle_any
    do_POST = handle_any


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--reply", required=True,
                   choices=["nested", "huge", "huge-chunked", "big-header", "trickle"])
    p.add_argument("--host", default="127.0.0.1")
    args = p.parse_args()
    server = serve(Handler, host=args.host)
    sys.stdin.read()
    ended.set()
    server.shutdown()


if __name__ == "__main__":
    main()

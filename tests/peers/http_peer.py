"""A loopback HTTP/HTTPS server for the HTTP client's tests.

Prints READY <port>, then one line per request:
  REQUEST <method> <path> <json of headers> <hex of the body>
Paths:
  /ok          200 with the body "fine"
  /missing     404 with the body "not here"
  /bytes/N     200 with N bytes (i % 251), Content-Length announced
  /truncated   200 announcing 1000 bytes, sending 500, then closing
  /chunked/N   200 with N bytes in chunks of up to 700, no length announced
  /close/N     200 with N bytes, no length announced, ended by closing
  /header/N    200 "ok" after a header line of N bytes
  /trickle     the status line, then one header byte every 0.1 s, never
               ending the header (for at most 60 s)
  anything     200 with the request body echoed
Ends when its input closes.
usage: http_peer.py [--tls CERT KEY]
"""
import json
import sys
import time

from http_base import QuietHandler, serve


class Handler(QuietHandler):
    def handle_any(self):
        body = self.read_body()
        headers = {k: v for k, v in self.headers.items()}
        print("REQUEST", self.command, self.path, json.dumps(headers, separators=(",", ":")), body.hex(),
              flush=True)
        try:
            self.answer(body)
        except OSError:
            self.close_connection = True  # the client ended the reply early

    def answer(self, body):
        if self.path == "/ok":
            self.reply(200, b"fine")
        elif self.path == "/missing":
            self.reply(404, b"not here")
        elif self.path == "/redirect":
            self.reply(302, b"")
        elif self.path.startswith("/bytes/"):
            count = int(self.path[7:])
            self.reply(200, bytes(i % 251 for i in range(count)))
        elif self.path.startswith("/chunked/"):
            data = bytes(i % 251 for i in range(int(self.path[9:])))
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for at in range(0, len(data), 700):
                self.wfile.write(b"%x\r\n" % len(data[at:at + 700]) + data[at:at + 700] + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif self.path.startswith("/close/"):
            self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + b"c" * int(self.path[7:]))
            self.close_connection = True
        elif self.path.startswith("/header/"):
            line = b"X-Big: " + b"h" * (int(self.path[8:]) - 9) + b"\r\n"
            self.wfile.write(b"HTTP/1.1 200 OK\r\n" + line + b"Content-Length: 2\r\n\r\nok")
        elif self.path == "/trickle":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.close_connection = True
            for _ in range(600):
                time.sleep(0.1)
                self.wfile.write(b"X")
        elif self.path == "/truncated":
            self.reply(200, b"x" * 500, length=1000)
            self.close_connection = True
            self.connection.shutdown(2)
        else:
            self.reply(200, body)

    do_GET = handle_any
    do_POST = handle_any


def main():
    tls = sys.argv[2:4] if len(sys.argv) >= 4 and sys.argv[1] == "--tls" else None
    server = serve(Handler, tls)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

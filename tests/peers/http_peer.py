"""A loopback HTTP/HTTPS server for the HTTP client's tests.

Prints READY <port>, then one line per request:
  REQUEST <method> <path> <json of headers> <hex of the body>
Paths:
  /ok          200 with the body "fine"
  /missing     404 with the body "not here"
  /bytes/N     200 with N bytes (i % 251), Content-Length announced
  /truncated   200 announcing 1000 bytes, sending 500, then closing
  anything     200 with the request body echoed
Ends when its input closes.
usage: http_peer.py [--tls CERT KEY]
"""
import json
import sys

from http_base import QuietHandler, serve


class Handler(QuietHandler):
    def handle_any(self):
        body = self.read_body()
        headers = {k: v for k, v in self.headers.items()}
        print("REQUEST", self.command, self.path, json.dumps(headers, separators=(",", ":")), body.hex(),
              flush=True)
        if self.path == "/ok":
            self.reply(200, b"fine")
        elif self.path == "/missing":
            self.reply(404, b"not here")
        elif self.path.startswith("/bytes/"):
            count = int(self.path[7:])
            self.reply(200, bytes(i % 251 for i in range(count)))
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

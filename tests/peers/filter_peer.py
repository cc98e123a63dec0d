"""A remote filter host on loopback for the filter tests.

Serves the filter list and the filters of the program's own pymedra package
(filters/ of the source tree), and a few broken replies by module name:
  reply_null      gzip "null"
  reply_500       status 500, plain "Internal Server Error"
  reply_oversize  gzip whose trailer announces 100 MiB
  reply_broken    gzip cut in the middle
  reply_object    gzip "{}"
Prints READY <port>, then per request: REQUEST <method> <path> <inflated body>.
Ends when its input closes.
usage: filter_peer.py FILTERS_DIR [HOST]
HOST is a loopback address, 127.0.0.1 unless given (127.0.0.2 plays a host
that is not the local server).
"""
import gzip
import json
import struct
import sys

sys.path.insert(0, sys.argv[1])
from pymedra.server import Filters, inflate  # noqa: E402

from http_base import QuietHandler, serve  # noqa: E402

filters = Filters()
BROKEN = {
    "reply_null": (200, gzip.compress(b"null")),
    "reply_500": (500, b"Internal Server Error"),
    "reply_oversize": (200, gzip.compress(b"[[]]")[:-4] + struct.pack("<I", 100 << 20)),
    "reply_broken": (200, gzip.compress(json.dumps([[{"dt": i, "val": i} for i in range(500)]]).encode())[:60]),
    "reply_object": (200, gzip.compress(b"{}")),
}


class Handler(QuietHandler):
    def do_GET(self):
        print("REQUEST GET", self.path, "-", flush=True)
        listing = filters.listing() + [dict(modname=m, name=m, inputs=[{"type": "num", "name": "HR"}],
                                             outputs=[{"type": "num", "name": m.upper()}]) for m in BROKEN]
        self.reply(200, json.dumps(listing).encode())

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or "0"))
        text = inflate(body).decode("utf-8", "replace")
        print("REQUEST POST", self.path, text.replace("\n", " "), flush=True)
        name = self.path[1:]
        if name in BROKEN:
            self.reply(*BROKEN[name])
        elif name in filters.modules:
            result = filters.run(name, json.loads(text))
            self.reply(200, gzip.compress(json.dumps(result).encode()))
        else:
            self.reply(404, b"Not Found: no such filter")


def main():
    host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    server = serve(Handler, host=host)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

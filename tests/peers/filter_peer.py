"""A remote filter host on loopback for the filter tests.

Serves the filter list and the filters of the program's own pymedra package
(filters/ of the source tree), and a few broken replies by module name:
  reply_null      gzip "null"
  reply_500       status 500, plain "Internal Server Error"
  reply_redirect  status 302, no body
  reply_oversize  gzip whose trailer announces 100 MiB
  reply_broken    gzip cut in the middle
  reply_object    gzip "{}"
  reply_rates     one waveform output whose rate goes 100, 99999, 50 Hz from
                  request to request, each value its time from the window start
  reply_large     a waveform of 1,500,000 values, 150,000 records of a numeric
                  output and a third element
  reply_slow      a gzip reply announced whole, then sent at 2 bytes a second
  reply_huge      a waveform at 30 kHz over the window (300,000 values for
                  10 s) and one text of 3,000,001 bytes (a million euro signs
                  after one "x")
Prints READY <port>, then per request: REQUEST <method> <path> <inflated body>.
Ends when its input closes.
usage: filter_peer.py FILTERS_DIR [HOST]
HOST is a loopback address, 127.0.0.1 unless given (127.0.0.2 plays a host
that is not the local server).
"""
import gzip
import itertools
import json
import struct
import sys
import threading

sys.path.insert(0, sys.argv[1])
from pymedra.server import Filters, inflate  # noqa: E402

from http_base import QuietHandler, serve  # noqa: E402

filters = Filters()
ENDED = threading.Event()  # the input closed
RATES = itertools.cycle([100, 99999, 50])


def rates_reply(request):
    rate = next(RATES)
    count = int(round(float(request["interval"]) * rate))
    return [{"srate": rate, "vals": [i / rate for i in range(count)]}]


def large_reply(request):
    interval = float(request["interval"])
    return [{"srate": 100, "vals": [0] * 1500000},
            [{"dt": interval * i / 150000, "val": 1} for i in range(150000)], []]


def huge_reply(request):
    count = int(round(float(request["interval"]) * 30000))
    return [{"srate": 30000, "vals": [i % 1000 for i in range(count)]},
            [{"dt": 1, "val": "x" + "\u20ac" * 1000000}]]


DYNAMIC = {"reply_rates": rates_reply, "reply_large": large_reply, "reply_huge": huge_reply}
BROKEN = {
    "reply_null": (200, gzip.compress(b"null")),
    "reply_500": (500, b"Internal Server Error"),
    "reply_redirect": (302, b""),
    "reply_oversize": (200, gzip.compress(b"[[]]")[:-4] + struct.pack("<I", 100 << 20)),
    "reply_broken": (200, gzip.compress(json.dumps([[{"dt": i, "val": i} for i in range(500)]]).encode())[:60]),
    "reply_object": (200, gzip.compress(b"{}")),
}


class Handler(QuietHandler):
    def do_GET(self):
        print("REQUEST GET", self.path, "-", flush=True)
        listing = filters.listing() + [dict(modname=m, name=m, inputs=[{"type": "num", "name": "HR"}],
                                             outputs=[{"type": "num", "name": m.upper()}])
                                        for m in list(BROKEN) + ["reply_slow"]]
        self.reply(200, json.dumps(listing).encode())

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or "0"))
        text = inflate(body).decode("utf-8", "replace")
        print("REQUEST POST", self.path, text.replace("\n", " "), flush=True)
        name = self.path[1:]
        if name in BROKEN:
            self.reply(*BROKEN[name])
        elif name in DYNAMIC:
            self.reply(200, gzip.compress(json.dumps(DYNAMIC[name](json.loads(text))).encode()))
        elif name == "reply_slow":
            body = gzip.compress(json.dumps([[{"dt": i, "val": i} for i in range(200)]]).encode())
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for b in body:
                    if ENDED.wait(0.5):
                        break
                    self.wfile.write(bytes([b]))
                    self.wfile.flush()
            except OSError:
                pass  # the client ended the request
            self.close_connection = True
        elif name in filters.modules:
            result = filters.run(name, json.loads(text))
            self.reply(200, gzip.compress(json.dumps(result).encode()))
        else:
            self.reply(404, b"Not Found: no such filter")


def main():
    host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
    server = serve(Handler, host=host)
    sys.stdin.read()
    ENDED.set()
    server.shutdown()


if __name__ == "__main__":
    main()

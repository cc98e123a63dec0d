"""The HTTP side of the filter server: the filter list and the requests."""

import gzip
import importlib.util
import json
import os
import re
import sys
import traceback
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from pymedra.builtin import FILTERS

DEFAULT_PORT = 3000
# Largest request body taken, compressed and inflated.
MAX_BODY_BYTES = 64 << 20
MAX_INFLATED_BYTES = 256 << 20
MODNAME = re.compile(r"^[A-Za-z0-9._-]{1,128}$")


def log(text):
    print(text, flush=True)


def load_user_filters(folder):
    """Modules of the filters folder (*.py with FILTER and run) by module name."""
    found = {}
    try:
        names = sorted(os.listdir(folder))
    except OSError as e:
        log("pymedra: cannot list %s: %s" % (folder, e))
        return found
    for name in names:
        if not name.endswith(".py") or name.startswith("_"):
            continue
        path = os.path.join(folder, name)
        try:
            spec = importlib.util.spec_from_file_location("pymedra_user_" + name[:-3], path)
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            modname = module.FILTER["modname"]
            if not MODNAME.match(modname) or not callable(module.run):
                raise ValueError("module name or run() missing")
            found[modname] = module
        except Exception as e:  # a broken user filter must not stop the server
            log("pymedra: user filter %s not loaded: %s" % (path, e))
    return found


class Filters:
    def __init__(self, user_folder=None):
        self.modules = {m.FILTER["modname"]: m for m in FILTERS}
        if user_folder:
            self.modules.update(load_user_filters(user_folder))

    def listing(self):
        return [m.FILTER for m in self.modules.values()]

    def run(self, modname, request):
        module = self.modules[modname]
        info = module.FILTER
        interval = float(request.get("interval", info.get("interval", 10)))
        overlap = float(request.get("overlap", info.get("overlap", 0)))
        inputs = request.get("inputs") or {}
        options = request.get("options") or {}
        if not isinstance(inputs, dict) or not isinstance(options, dict):
            raise ValueError("inputs and options must be objects")
        return module.run(inputs, options, interval, overlap)


def inflate(body):
    """A gzip body inflated, at most MAX_INFLATED_BYTES; plain JSON as it is."""
    if body[:2] != b"\x1f\x8b":
        return body
    d = zlib.decompressobj(16 + zlib.MAX_WBITS)
    out = d.decompress(body, MAX_INFLATED_BYTES)
    if d.unconsumed_tail:
        raise ValueError("request too large")
    return out


def make_handler(filters):
    class Handler(BaseHTTPRequestHandler):
        server_version = "pymedra"

        def log_message(self, fmt, *args):
            log("pymedra: " + (fmt % args))

        def answer(self, status, body, gz):
            if gz:
                body = gzip.compress(body)
            self.send_response(status)
            self.send_header("Content-Type", "application/json" if status == 200 else "text/plain")
            if gz:
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path != "/":
                self.answer(404, b"Not Found", False)
                return
            self.answer(200, json.dumps(filters.listing()).encode("utf-8"), False)

        def do_POST(self):
            modname = self.path[1:]
            try:
                length = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                length = -1
            if length < 0 or length > MAX_BODY_BYTES:
                self.answer(413, b"Request Entity Too Large", False)
                return
            body = self.rfile.read(length)
            if not MODNAME.match(modname) or modname not in filters.modules:
                self.answer(404, ("Not Found: no filter " + modname[:128]).encode("utf-8", "replace"), False)
                return
            try:
                request = json.loads(inflate(body).decode("utf-8"))
                if not isinstance(request, dict):
                    raise ValueError("the request is not an object")
                result = filters.run(modname, request)
            except Exception as e:
                log("pymedra: %s failed: %s" % (modname, e))
                traceback.print_exc(file=sys.stdout)
                sys.stdout.flush()
                self.answer(500, ("Internal Server Error: %s" % e).encode("utf-8", "replace"), False)
                return
            self.answer(200, json.dumps(result, allow_nan=False).encode("utf-8"), True)

    return Handler


def peer_uid(client_address, server_port):
    """The user owning the client end of a loopback connection to server_port
    (from /proc/net/tcp and tcp6); None when the system does not say."""
    client = ":%04X" % client_address[1]
    server = ":%04X" % server_port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f, None)
                for line in f:
                    fields = line.split()
                    if len(fields) > 7 and fields[1].endswith(client) and fields[2].endswith(server):
                        return int(fields[7])
        except (OSError, ValueError):
            pass
    return None


class OwnUserServer(ThreadingHTTPServer):
    """Takes connections of its own user only: another user's recorder on the
    same machine never reaches this user's filters and data."""

    daemon_threads = True

    def verify_request(self, request, client_address):
        uid = peer_uid(client_address, self.server_address[1])
        if uid is not None and uid != os.getuid():
            log("pymedra: refused a connection of user %d" % uid)
            return False
        return True


def make_server(filters, port):
    # Loopback only: the recorder is the one client.
    return OwnUserServer(("127.0.0.1", port), make_handler(filters))


def main(args):
    port = DEFAULT_PORT
    folder = None
    i = 0
    while i < len(args):
        if args[i] == "--port" and i + 1 < len(args):
            port = int(args[i + 1])
            i += 2
            continue
        folder = args[i]
        i += 1
    filters = Filters(folder)
    server = make_server(filters, port)
    # Port 0 lets the system choose a free one: the recorder reads it here.
    log("pymedra: serving %d filters on 127.0.0.1:%d" % (len(filters.modules), server.server_address[1]))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0

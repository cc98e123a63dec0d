"""A stand-in for MedraSync's cloud service on loopback (HTTP, or HTTPS with a
test CA), serving the recording files of one folder.

usage: cloud_service.py --files DIR [--user ID] [--password PW] [--token TEXT]
                        [--tls CERT KEY | --make-certs DIR] [--list gzip|plain|pretty]
                        [--list-body FILE] [--extra-json FILE]
                        [--list-size NAME=N] [--cut NAME] [--no-length NAME]
                        [--status NAME=CODE] [--slow NAME] [--silent NAME]
                        [--list-status CODE]

Prints "READY <port>" (and "CA <path>" after --make-certs), then one line per
request: "REQUEST <method> <path> <hex of the body>". Ends when its input
closes. From a shell: python3 cloud_service.py --files DIR --make-certs CERTS
< <(sleep 3600)

Requests (the defaults: user "user", password "secret", token "tok-1"):
  POST /api/login     form fields id and pw; 200 {"access_token":"<token>"}
                      for the right pair, no answer until the input closes
                      for the password "silent", 401 otherwise
  GET  /api/filelist?notimestamp=1&access_token=<token>
                      a JSON array of {"filename", "filesize"} for every file
                      of DIR (name order), then the elements of --extra-json;
                      gzip-compressed unless --list plain (or --list pretty: plain,
                      indented, after a line break, members in reverse order); --list-body sends
                      that file's bytes instead; --list-status answers it
                      with CODE and a body that echoes the token, as a
                      careless service would:
                      {"error":"token <token> expired","access_token":"<token>"}
  GET  /api/download?access_token=<token>&filename=<name>
                      the file's bytes with their length announced; 401 for a
                      wrong token, 404 for a name that is not a file of DIR
Faults per file: --list-size lists N as its size; --cut announces the whole
length, sends half and closes; --no-length sends it without a length (closing
at the end); --status answers with CODE and a short body; --slow sends it in
1 KiB pieces 20 ms apart; --silent sends its first 1 KiB, then nothing until
the input closes.
"""
import argparse
import gzip
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

from http_base import QuietHandler, serve


def make_certs(folder):
    """A CA and a server certificate it signed for 127.0.0.1 and localhost."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, cert = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")

    def run(*args):
        subprocess.run(["/usr/bin/openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2", "-subj",
        "/CN=MedraSync Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
        "keyUsage=critical,keyCertSign,cRLSign")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2",
        "-extfile", ext)
    return ca, cert, key


def pairs(items):
    out = {}
    for item in items or []:
        name, _, value = item.rpartition("=")
        out[name] = value
    return out


# Set when the input closes: silent replies end then.
ENDED = threading.Event()


class Handler(QuietHandler):
    opts = None

    def reply(self, code, body, content_type="application/json"):
        QuietHandler.reply(self, code, body, content_type=content_type)

    def files(self):
        folder = self.opts.files
        return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))

    def handle_request(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(n) if n else b""
        print("REQUEST", self.command, self.path, body.hex() or "-", flush=True)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        o = self.opts
        if self.command == "POST" and url.path == "/api/login":
            form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
            if form.get("id") == [o.user] and form.get("pw") == [o.password]:
                self.reply(200, json.dumps({"access_token": o.token, "token_type": "bearer"}, separators=(",", ":")).encode())
            elif form.get("pw") == ["silent"]:
                ENDED.wait()
                self.close_connection = True
            else:
                self.reply(401, b'{"error":"wrong id or password"}')
            return
        if self.command != "GET":
            self.reply(405, b'{"error":"method"}')
            return
        if query.get("access_token") != [o.token]:
            self.reply(401, b'{"error":"token"}')
            return
        if url.path == "/api/filelist":
            if o.list_status:
                self.reply(o.list_status, json.dumps({"error": "token " + o.token + " expired",
                                                      "access_token": o.token}).encode())
                return
            if o.list_body:
                with open(o.list_body, "rb") as f:
                    data = f.read()
            else:
                sizes = pairs(o.list_size)
                entries = [{"filename": name, "filesize": int(sizes.get(name, os.path.getsize(
                    os.path.join(o.files, name)))), "uploaded": "2026-01-01T00:00:00Z"} for name in self.files()]
                if o.extra_json:
                    with open(o.extra_json, encoding="utf-8") as f:
                        entries += json.load(f)
                data = json.dumps(entries).encode()
                if o.list == "pretty":
                    reordered = [dict(reversed(list(e.items()))) for e in entries]
                    data = ("\r\n  " + json.dumps(reordered, indent=2) + "\n").encode()
                if o.list == "gzip":
                    data = gzip.compress(data)
            self.reply(200, data, "application/octet-stream")
        elif url.path == "/api/download":
            name = (query.get("filename") or [""])[0]
            if name not in self.files():
                self.reply(404, b'{"error":"no such file"}')
                return
            with open(os.path.join(o.files, name), "rb") as f:
                data = f.read()
            status = pairs(o.status)
            if name in status:
                self.reply(int(status[name]), b'{"error":"refused"}')
            elif name in (o.cut or []):
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
            elif name in (o.no_length or []):
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                self.close_connection = True
            elif name in (o.silent or []):
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:1024])
                self.wfile.flush()
                ENDED.wait()
                self.close_connection = True
            elif name in (o.slow or []):
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    for i in range(0, len(data), 1024):
                        self.wfile.write(data[i:i + 1024])
                        self.wfile.flush()
                        time.sleep(0.02)
                except OSError:
                    pass  # the client stopped the transfer
            else:
                self.reply(200, data, "application/octet-stream")
        else:
            self.reply(404, b'{"error":"no such request"}')

    do_GET = handle_request
    do_POST = handle_request


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--files", required=True)
    p.add_argument("--user", default="user")
    p.add_argument("--password", default="secret")
    p.add_argument("--token", default="tok-1")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    p.add_argument("--make-certs")
    p.add_argument("--list", choices=["gzip", "plain", "pretty"], default="gzip")
    p.add_argument("--list-body")
    p.add_argument("--extra-json")
    p.add_argument("--list-size", action="append")
    p.add_argument("--cut", action="append")
    p.add_argument("--no-length", action="append")
    p.add_argument("--status", action="append")
    p.add_argument("--slow", action="append")
    p.add_argument("--silent", action="append")
    p.add_argument("--list-status", type=int)
    opts = p.parse_args()
    Handler.opts = opts
    tls = opts.tls
    if opts.make_certs:
        ca, cert, key = make_certs(opts.make_certs)
        tls = (cert, key)
    server = serve(Handler, tls)
    if opts.make_certs:
        print("CA", ca, flush=True)
    sys.stdin.read()
    ENDED.set()
    server.shutdown()


if __name__ == "__main__":
    main()

"""A stand-in for MedraSync's cloud service on loopback (HTTP, or HTTPS with a
test CA), serving the recording files of one folder.

usage: cloud_service.py --files DIR [--user ID] [--password PW] [--token TEXT]
                        [--tls CERT KEY | --make-certs DIR] [--list gzip|plain|pretty]
                        [--list-body FILE] [--extra-json FILE]
                        [--list-size NAME=N] [--cut NAME] [--no-length NAME]
                        [--status NAME=CODE] [--slow NAME] [--silent NAME]
                        [--list-status CODE] [--login-echo KIND]
                        [--login-reply FILE] [--list-error-bytes N]
                        [--list-error-trickle]

Prints "READY <port>" (and "CA <path>" after --make-certs), then one line per
request: "REQUEST <method> <path> <hex of the body>". Ends when its input
closes. From a shell: python3 cloud_service.py --files DIR --make-certs CERTS
< <(sleep 3600)

Requests (the defaults: user "user", password "secret", token "tok-1"):
  POST /api/login     form fields id and pw; 200 {"access_token":"<token>"}
                      for the right pair, no answer until the input closes
                      for the password "silent", 401 otherwise;
                      --login-echo answers every sign-in as a careless
                      service would, echoing what it was sent (KIND below),
                      and prints "ECHO <hex>" for each secret it put in the
                      reply, in the form it put it there; --login-reply
                      answers every sign-in with 401 and that file's bytes
  GET  /api/filelist?notimestamp=1&access_token=<token>
                      a JSON array of {"filename", "filesize"} for every file
                      of DIR (name order), then the elements of --extra-json;
                      gzip-compressed unless --list plain (or --list pretty: plain,
                      indented, after a line break, members in reverse order); --list-body sends
                      that file's bytes instead; --list-status answers it
                      with CODE and a body that echoes the token, as a
                      careless service would:
                      {"error":"token <token> expired","access_token":"<token>"};
                      --list-error-bytes answers it with 500 and an HTML
                      page of N bytes (its length announced) that is escapes
                      all through, made as it is sent, and prints
                      "ENDED <bytes sent>" once the reply is whole or the
                      client has gone; --list-error-trickle answers it
                      with 500, a page of 1 MB announced, its first line
                      and then one byte of it each 0.2 s (600 in all, two
                      minutes, then nothing), and prints "ENDED <bytes sent>" when the
                      client has gone or the input closes
  GET  /api/download?access_token=<token>&filename=<name>
                      the file's bytes with their length announced; 401 for a
                      wrong token, 404 for a name that is not a file of DIR
Echo kinds: json (401, the password in an error text and under "pwd", JSON
with non-ASCII escaped), json-utf8 (the same, UTF-8 as it is), form (401,
the request body as it came), basic (401, "Authorization: Basic" with user and
password in Base64), base64 (401, the password in Base64 in free text),
query (401, the password percent-encoded in a query), jwt (200, no
access_token: the token under "jwt" and "session"), free-token (200, the token
in free text).
Faults per file: --list-size lists N as its size; --cut announces the whole
length, sends half and closes; --no-length sends it without a length (closing
at the end); --status answers with CODE and a short body; --slow sends it in
1 KiB pieces 20 ms apart; --silent sends its first 1 KiB, then nothing until
the input closes.
"""
import argparse
import base64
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

    def echo_login(self, form, body):
        """A sign-in answered with what was sent in it, in one form."""
        user = (form.get("id") or [""])[0]
        pw = (form.get("pw") or [""])[0]
        kind, token = self.opts.login_echo, self.opts.token
        b64 = lambda text: base64.b64encode(text.encode()).decode()
        session = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
        echoes = {
            "json": (401, [pw, json.dumps(pw)[1:-1]],
                     json.dumps({"error": "wrong password " + pw + " for " + user, "pwd": pw})),
            "json-utf8": (401, [pw], json.dumps({"error": "wrong password " + pw + " for " + user, "pwd": pw},
                                                ensure_ascii=False)),
            "form": (401, [body.decode("latin-1").split("pw=", 1)[-1]], "refused: " + body.decode("latin-1")),
            "basic": (401, [b64(user + ":" + pw)], "expected header Authorization: Basic " + b64(user + ":" + pw)),
            "base64": (401, [b64(pw)], "credentials " + b64(pw) + " are not valid"),
            "query": (401, [urllib.parse.quote(pw, safe="")],
                      "retry at /login?user=" + urllib.parse.quote(user) + "&p=" + urllib.parse.quote(pw, safe="")),
            "jwt": (200, [token, session], json.dumps({"jwt": token, "session": session, "user": user})),
            "free-token": (200, [token], "signed in: use " + token + " from now on"),
        }
        code, secrets, text = echoes[kind]
        for secret in secrets:
            print("ECHO", secret.encode().hex(), flush=True)
        self.reply(code, text.encode())

    def trickled_error_page(self):
        """500, a page of 1 MB announced, its first line, then one byte each
        0.2 s, 600 bytes in all, then nothing until the input closes."""
        self.send_response(500)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", "1000000")
        self.end_headers()
        sent = 0
        try:
            head = b"<html><body><h1>500 Internal Server Error</h1>"
            self.wfile.write(head)
            self.wfile.flush()
            sent = len(head)
            while sent < len(head) + 600 and not ENDED.wait(0.2):
                self.wfile.write(b".")
                self.wfile.flush()
                sent += 1
            ENDED.wait()
        except OSError:
            pass  # the client went
        self.close_connection = True
        print("ENDED", sent, flush=True)

    def hostile_error_page(self, size):
        """500 and an HTML page of `size` bytes of nested escapes, streamed."""
        head = b"<html><body><h1>500 Internal Server Error</h1><pre>"
        block = (b"\\\\u005c&amp;quot;%2525&#x5c;" * 2048)[:65536]
        self.send_response(500)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        sent = 0
        try:
            piece = head[:size]
            while piece:
                self.wfile.write(piece)
                sent += len(piece)
                piece = block[:size - sent]
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        print("ENDED", sent, flush=True)

    def handle_request(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(n) if n else b""
        print("REQUEST", self.command, self.path, body.hex() or "-", flush=True)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        o = self.opts
        if self.command == "POST" and url.path == "/api/login":
            form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
            if o.login_reply:
                with open(o.login_reply, "rb") as f:
                    self.reply(401, f.read(), "text/html")
            elif o.login_echo:
                self.echo_login(form, body)
            elif form.get("id") == [o.user] and form.get("pw") == [o.password]:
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
            if o.list_error_bytes:
                self.hostile_error_page(o.list_error_bytes)
                return
            if o.list_error_trickle:
                self.trickled_error_page()
                return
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
    p.add_argument("--login-echo", choices=["json", "json-utf8", "form", "basic", "base64", "query", "jwt",
                                            "free-token"])
    p.add_argument("--login-reply")
    p.add_argument("--list-error-bytes", type=int)
    p.add_argument("--list-error-trickle", action="store_true")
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

"""A loopback HTTP/HTTPS server playing the cloud service of the recorder.

Prints READY <port>, then one line per request:
  UPLOAD <json: mrcode, filename, bytes, sha256, fields, content_type>
  ADT <json: body, content_type>
  GET <path>
Paths:
  POST /upload_medra.php  the multipart upload; answered with the current
                          upload reply (see below)
  POST /adt               the admission report; answered 200 "ok" (or
                          --adt-status N with the body "refused")
  GET /getmr.php          the package file (--package), announcing its length;
                          with --cut-package only half of it is sent before
                          the connection closes; with --hold-package half of
                          it is sent, then nothing until the input closes
  GET /getmr.sig          the signature file (--signature); with
                          --hold-signature "HOLD /getmr.sig" is said and
                          nothing is sent until the input closes; with
                          --cut-signature "CUT /getmr.sig" is said and the
                          connection closes without a reply
Upload replies (--upload-reply, or a line "REPLY <reply>" on the input):
  any text     200 with that text as the body
  status:N     status N with the body "refused"
  status:N:T   status N with the body T
  cut          the request is read, then the connection closes without reply
  hold         the request is read, then no reply until the input closes
Ends when its input closes.
usage: cloud_peer.py [--tls CERT KEY] [--upload-reply R] [--package F]
                     [--signature F] [--cut-package] [--hold-package]
                     [--hold-signature] [--cut-signature]
                     [--adt-status N]
"""
import argparse
import hashlib
import json
import sys
import threading

from http_base import QuietHandler, serve

state = {"reply": "success"}
ended = threading.Event()
args = None


def parse_multipart(body, content_type):
    boundary = content_type.split("boundary=", 1)[1].strip().encode()
    fields, files = {}, {}
    parts = body.split(b"--" + boundary)
    for part in parts[1:]:
        if part.startswith(b"--"):
            break
        part = part[2:] if part.startswith(b"\r\n") else part
        head, _, data = part.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        disposition = [h for h in head.split(b"\r\n") if h.lower().startswith(b"content-disposition")][0].decode()
        name = disposition.split('name="', 1)[1].split('"', 1)[0]
        if 'filename="' in disposition:
            files[name] = (disposition.split('filename="', 1)[1].split('"', 1)[0], data)
        else:
            fields[name] = data.decode("utf-8", "replace")
    return fields, files


class Handler(QuietHandler):
    def do_POST(self):
        body = self.read_body()
        ctype = self.headers.get("Content-Type", "")
        if self.path == "/adt":
            print("ADT", json.dumps({"body": body.decode("latin-1"), "content_type": ctype}), flush=True)
            self.reply(args.adt_status, b"ok" if args.adt_status == 200 else b"refused")
            return
        if self.path != "/upload_medra.php":
            self.reply(404, b"unknown")
            return
        fields, files = parse_multipart(body, ctype)
        name, data = files.get("medrafile", ("", b""))
        # The reply is chosen before the upload is told: a test that answers
        # the line with "REPLY ..." sets the reply of the next upload, never
        # of this one.
        r = state["reply"]
        print("UPLOAD", json.dumps({"mrcode": fields.get("mrcode"), "filename": name, "bytes": len(data),
                                    "sha256": hashlib.sha256(data).hexdigest(), "fields": sorted(fields),
                                    "files": sorted(files), "content_type": ctype.split(";")[0]}), flush=True)
        if r == "cut":
            self.close_connection = True
            self.connection.shutdown(2)
        elif r == "hold":
            ended.wait(120)
            self.close_connection = True
        elif r.startswith("status:"):
            code, _, body = r[7:].partition(":")
            self.reply(int(code), (body or "refused").encode())
        else:
            self.reply(200, r.encode())

    def do_GET(self):
        print("GET", self.path, flush=True)
        self.read_body()
        if self.path == "/getmr.php" and args.package:
            data = open(args.package, "rb").read()
            if args.hold_package:
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                ended.wait(120)
                self.close_connection = True
            elif args.cut_package:
                self.reply(200, data[: len(data) // 2], length=len(data))
                self.close_connection = True
                self.connection.shutdown(2)
            else:
                self.reply(200, data)
        elif self.path == "/getmr.sig" and args.hold_signature:
            print("HOLD /getmr.sig", flush=True)
            ended.wait(600)
            self.close_connection = True
        elif self.path == "/getmr.sig" and args.cut_signature:
            print("CUT /getmr.sig", flush=True)
            self.close_connection = True
            self.connection.shutdown(2)
        elif self.path == "/getmr.sig" and args.signature:
            self.reply(200, open(args.signature, "rb").read())
        else:
            self.reply(404, b"not here")


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--tls", nargs=2)
    p.add_argument("--upload-reply", default="success")
    p.add_argument("--package")
    p.add_argument("--signature")
    p.add_argument("--cut-package", action="store_true")
    p.add_argument("--hold-package", action="store_true")
    p.add_argument("--hold-signature", action="store_true")
    p.add_argument("--cut-signature", action="store_true")
    p.add_argument("--adt-status", type=int, default=200)
    args = p.parse_args()
    state["reply"] = args.upload_reply
    server = serve(Handler, args.tls)
    for line in sys.stdin:
        if line.startswith("REPLY "):
            state["reply"] = line[6:].rstrip("\n")
            print("REPLY SET", flush=True)
    ended.set()
    server.shutdown()


if __name__ == "__main__":
    main()

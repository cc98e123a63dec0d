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
import http.server
import json
import socketserver
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, length=None):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(n) if n else b""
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


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) >= 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

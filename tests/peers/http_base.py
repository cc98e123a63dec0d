"""What the loopback HTTP(S) peers share: a quiet HTTP/1.1 handler with a
reply helper, a threading server, and serving on a free port that prints
READY <port>."""
import http.server
import socketserver
import ssl
import threading


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, length=None, content_type=None):
        """Answers with the body; length announces another length (a cut reply)."""
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def read_body(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n) if n else b""


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(handler, tls=None, host="127.0.0.1"):
    """Serves on a free port of host (TLS with the (certificate, key) pair),
    prints READY <port> and returns the server; shutdown() ends it."""
    server = Server((host, 0), handler)
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls[0], tls[1])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", server.server_address[1], flush=True)
    return server

#!/usr/bin/python3
"""Plays a device for the driver tests: over a pseudo-terminal or a loopback
TCP connection, from a script of bytes with timing.

    device_peer.py MODE SCRIPT.json [--port N] [--linger S] [--announce NAME --announce-port U]

MODE
  pty         opens a pseudo-terminal; the driver opens its slave path
  tcp-server  listens on 127.0.0.1 (port N, default any free one) and takes
              one connection at a time (a driver in TCP-client mode, or a
              wireless bridge reached by name)
  tcp-client  connects to 127.0.0.1:N, retrying until the driver listens
              (a driver in TCP-server mode)

Standard output, one line each:
  READY <pty path | port>   as soon as the driver may open its port
  CONNECTED <peer>          for TCP, each time a connection is made
  MARK <text>               when a "mark" step runs
  DONE                      when the script has run to its end
  FAIL <reason>             when an expectation timed out (exit code 3)
  RECEIVED <hex>            at exit: every byte the driver sent
With --announce, a tcp-server peer plays a wireless bridge: until a driver
connects it sends the bridge's LAN announcement ("medra" + NAME) as a UDP
datagram to 127.0.0.1:U twice a second.
The peer ends when its standard input closes (or after --linger seconds once
the script is done), so the test decides how long the device stays there.

The script is a JSON list of steps, each an object with one of the keys:
  {"send": "HEX"}                      bytes to the driver
  {"send": "HEX", "baud": 9600}        ... at the pace of that line (10 bits a byte)
  {"send": "HEX", "chunk": n, "interval": s}   ... n bytes every s seconds
  {"send": "HEX", "rate": r}           ... r bytes a second by the clock from
                                       the step's start (a peer held up sends
                                       what fell due meanwhile at once)
  {"sleep": s}                         pause
  {"expect": "HEX", "timeout": s}      wait until the driver sent these bytes
                                       (searched in what arrived since the last
                                       expect; consumed up to the match)
  {"wait_line": "text"}                wait for this line on standard input
  {"mark": "text"}                     print MARK text
  {"hangup": true}                     close the connection (TCP) and take or
                                       make the next one
  {"repeat": n, "steps": [...]}        run the steps n times
"""

import json
import os
import select
import socket
import sys
import threading
import time
import tty


class Link:
    """The byte pipe to the driver, with everything received kept."""

    def __init__(self):
        self.lock = threading.Condition()
        self.received = bytearray()
        self.cursor = 0  # start of the part an expect searches
        self.fd = None
        self.sock = None
        self.closed = False

    # --- receiving -------------------------------------------------------
    def start_reader(self):
        threading.Thread(target=self._read_loop, daemon=True).start()

    def _read_loop(self):
        while not self.closed:
            sock, fd = self._current()
            if fd is None:
                time.sleep(0.02)
                continue
            try:
                r, _, _ = select.select([fd], [], [], 0.1)
            except (OSError, ValueError):
                time.sleep(0.02)
                continue
            if not r:
                continue
            try:
                data = sock.recv(65536) if sock is not None else os.read(fd, 65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                # A pty whose slave is closed reads EIO until it is opened again.
                time.sleep(0.02)
                continue
            if not data:
                # The end of the connection read from, not of one taken since
                # (which may have been given the same descriptor number).
                if sock is not None:
                    with self.lock:
                        if self.sock is sock:
                            self.sock = None
                time.sleep(0.02)
                continue
            with self.lock:
                self.received += data
                self.lock.notify_all()

    def _current(self):
        """The connection to read from (None on a pty) and its descriptor."""
        with self.lock:
            if self.sock is not None:
                return self.sock, self.sock.fileno()
            return None, self.fd

    def expect(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                i = self.received.find(pattern, self.cursor)
                if i >= 0:
                    self.cursor = i + len(pattern)
                    return True
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)

    # --- sending ---------------------------------------------------------
    def send(self, data):
        with self.lock:
            sock, fd = self.sock, self.fd
        if sock is not None:
            try:
                sock.sendall(data)
            except OSError:
                pass
        elif fd is not None:
            view = memoryview(data)
            while view:
                try:
                    n = os.write(fd, view)
                    view = view[n:]
                except BlockingIOError:
                    time.sleep(0.005)
                except OSError:
                    return


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class StdinLines:
    """Lines from the test on standard input; EOF ends the peer's lingering."""

    # The process's reader of standard input (one each), for hold_silence.
    current = None

    def __init__(self):
        self.cond = threading.Condition()
        self.lines = []
        self.eof = False
        StdinLines.current = self
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        for line in sys.stdin:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.eof = True
            self.cond.notify_all()

    def wait_line(self, text, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.lines:
                left = deadline - time.monotonic()
                if self.eof or left <= 0:
                    return False
                self.cond.wait(left)
            self.lines.remove(text)
            return True

    def wait_eof(self, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.eof:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self.cond.wait(left)


class Peer:
    def __init__(self, mode, port, connect_timeout, announce=None):
        self.announce = announce  # (name, udp port) of the bridge announcement
        self.mode = mode
        self.port = port
        self.connect_timeout = connect_timeout
        self.link = Link()
        self.listener = None

    def start(self):
        if self.mode == "pty":
            master, slave = os.openpty()
            tty.setraw(master)
            os.set_blocking(master, False)
            self.slave = slave  # kept open so the pty lives between the driver's opens
            self.link.fd = master
            out("READY " + os.ttyname(slave))
        elif self.mode == "tcp-server":
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(("127.0.0.1", self.port))
            self.listener.listen(1)
            out("READY %d" % self.listener.getsockname()[1])
            if self.announce:
                connected = threading.Event()
                threading.Thread(target=self._announce, args=(connected,), daemon=True).start()
                try:
                    self.connect()
                finally:
                    connected.set()
            else:
                self.connect()
        elif self.mode == "tcp-client":
            out("READY %d" % self.port)
            self.connect()
        else:
            raise SystemExit("unknown mode " + self.mode)
        self.link.start_reader()

    def _announce(self, stop):
        name, udp_port = self.announce
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        while not stop.is_set():
            try:
                u.sendto(b"medra" + name.encode(), ("127.0.0.1", udp_port))
            except OSError:
                pass
            stop.wait(0.5)
        u.close()

    def connect(self):
        if self.mode == "tcp-server":
            self.listener.settimeout(self.connect_timeout)
            conn, addr = self.listener.accept()
            peer = "%s:%d" % addr
        else:
            deadline = time.monotonic() + self.connect_timeout
            while True:
                conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                try:
                    conn.connect(("127.0.0.1", self.port))
                    break
                except OSError:
                    conn.close()
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
            peer = "127.0.0.1:%d" % self.port
        conn.setblocking(True)
        with self.link.lock:
            self.link.sock = conn
        out("CONNECTED " + peer)

    def hangup(self):
        with self.link.lock:
            sock, self.link.sock = self.link.sock, None
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        if self.mode != "pty":
            self.connect()


def send_paced(peer, data, baud, stop=None):
    """Sends the bytes at the pace of a line of that baud rate (ten bits a
    byte), in pieces of about 10 ms; gives up once stop is set."""
    per_byte = 10.0 / baud
    step = max(1, int(0.01 / per_byte))
    for i in range(0, len(data), step):
        if stop is not None and stop.is_set():
            return
        peer.link.send(data[i:i + step])
        time.sleep(per_byte * len(data[i:i + step]))


def hold_silence(stop, silence):
    """A simulator's silence: `silence` seconds, or with "talk" until the test
    sends the line "talk" (the simulator says SILENT as it falls silent), so
    that the test decides when the silence ends instead of a clock load can
    outrun. Either ends early once standard input closes (stop set)."""
    if silence != "talk":
        stop.wait(float(silence))
        return
    out("SILENT")
    stdin = StdinLines.current
    while not stop.is_set() and not stdin.eof:
        if stdin.wait_line("talk", 0.5):
            return


def stop_at_eof(stdin):
    """An event set once the test closes the peer's standard input."""
    stop = threading.Event()

    def watch():
        stdin.wait_eof(3600)
        stop.set()

    threading.Thread(target=watch, daemon=True).start()
    return stop


def report_received(peer):
    """Ends the link and prints RECEIVED with every byte the driver sent."""
    peer.link.closed = True
    time.sleep(0.05)
    with peer.link.lock:
        received = bytes(peer.link.received)
    out("RECEIVED " + received.hex())


def run_steps(peer, steps, stdin):
    for step in steps:
        if "send" in step:
            data = bytes.fromhex(step["send"])
            if "baud" in step:
                per_byte = 10.0 / float(step["baud"])
                chunk = max(1, int(0.01 / per_byte))
                for i in range(0, len(data), chunk):
                    peer.link.send(data[i:i + chunk])
                    time.sleep(per_byte * len(data[i:i + chunk]))
            elif "rate" in step:
                rate = float(step["rate"])
                start = time.monotonic()
                sent = 0
                while sent < len(data):
                    due = min(len(data), int((time.monotonic() - start) * rate))
                    if due > sent:
                        peer.link.send(data[sent:due])
                        sent = due
                    time.sleep(0.005)
            elif "chunk" in step:
                n = max(1, int(step["chunk"]))
                for i in range(0, len(data), n):
                    peer.link.send(data[i:i + n])
                    time.sleep(float(step.get("interval", 0)))
            else:
                peer.link.send(data)
        elif "sleep" in step:
            time.sleep(float(step["sleep"]))
        elif "expect" in step:
            if not peer.link.expect(bytes.fromhex(step["expect"]), float(step.get("timeout", 10))):
                out("FAIL expected " + step["expect"])
                return False
        elif "wait_line" in step:
            if not stdin.wait_line(step["wait_line"], float(step.get("timeout", 60))):
                out("FAIL no line " + step["wait_line"])
                return False
        elif "mark" in step:
            out("MARK " + str(step["mark"]))
        elif "hangup" in step:
            peer.hangup()
        elif "repeat" in step:
            for _ in range(int(step["repeat"])):
                if not run_steps(peer, step["steps"], stdin):
                    return False
        else:
            raise SystemExit("unknown step %r" % step)
    return True


def run_simulator(play):
    """Runs a device simulator on a pseudo-terminal: prints READY, calls
    play(peer, stop) until it returns (stop is set once standard input
    closes), then prints RECEIVED with every byte the driver sent."""
    stdin = StdinLines()
    peer = Peer("pty", 0, 30.0)
    peer.start()
    play(peer, stop_at_eof(stdin))
    report_received(peer)
    return 0


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    mode, script_path = argv[1], argv[2]
    port, linger, connect_timeout = 0, 60.0, 30.0
    announce_name, announce_port = None, 0
    i = 3
    while i < len(argv):
        if argv[i] == "--port":
            port = int(argv[i + 1])
        elif argv[i] == "--linger":
            linger = float(argv[i + 1])
        elif argv[i] == "--connect-timeout":
            connect_timeout = float(argv[i + 1])
        elif argv[i] == "--announce":
            announce_name = argv[i + 1]
        elif argv[i] == "--announce-port":
            announce_port = int(argv[i + 1])
        i += 2
    with open(script_path) as f:
        steps = json.load(f)
    stdin = StdinLines()
    announce = (announce_name, announce_port) if announce_name and announce_port else None
    peer = Peer(mode, port, connect_timeout, announce)
    try:
        peer.start()
    except OSError as e:
        out("FAIL " + str(e))
        return 4
    ok = run_steps(peer, steps, stdin)
    if ok:
        out("DONE")
        stdin.wait_eof(linger)
    report_received(peer)
    return 0 if ok else 3


if __name__ == "__main__":
    sys.exit(main(sys.argv))

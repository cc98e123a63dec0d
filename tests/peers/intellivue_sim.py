#!/usr/bin/python3
"""Plays a Philips IntelliVue monitor's data-export interface for the driver
tests, written from the protocol's byte layouts alone (it shares nothing with
the driver).

    intellivue_sim.py [--tcp] [--baud B] [--patient TEXT] [--fault F]
                      [--fault-at N] [--silence S] [--wave-period S]

Framing: C0, then 11 01, a 16-bit length L, L bytes of message and the FCS-16
of RFC 1662 over everything after C0 (least significant byte first), then
C1; between C0 and C1 the bytes C0, C1 and 7D go as 7D, byte ^ 0x20. All
fields are big-endian.

--tcp          listen on a free loopback port (READY <port>) for the driver's
               TCP connection; after the driver hangs up, take the next one.
               Without it the link is a pseudo-terminal.
--baud B       line pace (default 115200, 10 bits a byte)
--patient T    the patient id of the demographics (default "PAT-0042"); sent
               as UTF-16 with two NUL code units after it
--fault F      once, at numeric round N (--fault-at, default 2), also sends:
               corrupt  a numeric reply with HR 250 whose FCS is wrong
               cut      a numeric reply with HR 250 cut short, the next frame
                        starting at once
               flood    100 KiB of bytes without frame start or end
               garbage  random bytes (never C0) before the round's frame
               silence  nothing at all for --silence S seconds (default 15),
                        or with --silence talk until the test sends the
                        line "talk" (SILENT printed as it falls silent),
                        answering nothing either; then the monitor waits for a
                        new association
               abort    an association abort (19 ...); the driver associates
                        again

Session: the monitor answers the association request (0D EC ...) with an
association response (0E ...) and, 0.2 s later, its MDS create event report
(E1 00 00 02, invoke, event 0D06). An extended poll (F13B) for real-time
sample arrays (object 9) starts the waves: a linked result every 0.256 s
(--wave-period) holding
  handle 0x0201, 0x096E: ECG II (physio 0x0102), 64 samples, raw 8192 + i % 200
  handle 0x0202, 0x096E: physio 0, label 0x00024BB4 (pleth) from its own
                 0x0924 attribute, 32 samples, raw i % 4000
  handle 0x0203, 0x0967: RESP (0x5000) 16 samples, raw 1000 + i % 1000
(i counted from 0 per wave over the whole run). An extended poll for numerics
(object 6) starts a linked result every second (round K = 1, 2, ...) holding
  0x0011 0x0950 physio 0x4182 unit 0x0AA0 (ECG_HR)  70 + K % 10
  0x0012 0x0950 physio 0x4BB8 unit 0x0220 (SpO2)    97
  0x0013 0x094B NIBP 0x4A05/06/07 unit 0x0F20        120 / 80 / 93
  0x0014 0x094B ABP 0x4A15/16/17 unit 0x0F20         118.5 / 76 / 90, and an ABP
                 mean of -6 that the driver drops
  0x0015 0x094B ST_II 0x0302 unit 0x0512             -0.12
  0x0016 0x0950 physio 0, unit 0x17A0                36.6 (TEMP once labelled)
  0x0017 0x0950 physio 0x4822 unit 0x0AA0 (PLETH_HR) the no-value code 0x007FFFFF
A poll (0C16) for numeric labels (object 6, group 0x0810) is answered with
0x0924 labels of the handles 0x0011 to 0x0017 (0x0016: TEMP 0x00024B48); one
for patient demographics (object 0x2A) with the patient id 0x095A.

Standard output: READY <pty path | port>, CONNECTED <peer> (TCP),
ASSOCIATE <n> per association request, MDS RESULT <invoke> when the driver
answers the event report, PRIORITY <ids hex> per wave priority SET, POLL
<action> <object> <group> <poll number> per poll, BAD <hex> per frame from
the driver that fails its length or FCS, CYCLE K after numeric round K,
FAULT <name> when the fault went out, and RECEIVED <hex> at exit. Ends when
its standard input closes.
"""

import os
import random
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_peer import Peer, StdinLines, hold_silence, out, report_received, send_paced, stop_at_eof  # noqa: E402


def fcs16(data):
    fcs = 0xFFFF
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs ^ 0xFFFF


def frame(message, spoil_check=False):
    body = bytes([0x11, 0x01]) + struct.pack(">H", len(message)) + message
    check = fcs16(body) ^ (0x5A5A if spoil_check else 0)
    body += bytes([check & 0xFF, check >> 8])
    escaped = bytearray([0xC0])
    for b in body:
        if b in (0xC0, 0xC1, 0x7D):
            escaped += bytes([0x7D, b ^ 0x20])
        else:
            escaped.append(b)
    escaped.append(0xC1)
    return bytes(escaped)


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def attr(aid, value):
    return be16(aid) + be16(len(value)) + value


def attr_list(items):
    body = b"".join(attr(a, v) for a, v in items)
    return be16(len(items)) + be16(len(body)) + body


def float_type(mantissa, exponent=0):
    return struct.pack(">I", ((exponent & 0xFF) << 24) | (mantissa & 0xFFFFFF))


def numeric(physio, unit, value_bytes):
    return be16(physio) + be16(0) + be16(unit) + value_bytes


def samples(physio, values):
    data = b"".join(be16(v) for v in values)
    return be16(physio) + be16(0) + be16(len(data)) + data


MDS_OBJECT = bytes([0x00, 0x21, 0x00, 0x00, 0x00, 0x00])


class Monitor:
    def __init__(self, peer, opts, stdin):
        self.peer, self.opts, self.stdin = peer, opts, stdin
        self.baud = int(opts["--baud"])
        self.send_lock = threading.Lock()
        self.lock = threading.Lock()
        self.t0 = time.monotonic()
        self.associations = 0
        self.invoke = 0x20
        self.waves_on = False
        self.numerics_on = False
        self.wave_poll = (0, 0)  # (invoke id, poll number) of the wave poll
        self.numeric_poll = (0, 0)
        self.mute_until = 0.0
        self.waiting_association = False
        self.round = 0
        self.sent = {"ECG": 0, "PLETH": 0, "RESP": 0}
        self.fault_done = False

    # --- the line ----------------------------------------------------------
    def send(self, data):
        if time.monotonic() < self.mute_until:
            return
        with self.send_lock:
            send_paced(self.peer, data, self.baud)

    def relative_time(self):
        return (0x00100000 + int((time.monotonic() - self.t0) * 8000)) & 0xFFFFFFFF

    # --- messages ----------------------------------------------------------
    def poll_reply(self, action, poll_number, object_code, group, observations):
        extended = action == 0xF13B
        contexts = be16(1) + be16(len(observations)) + be16(sum(len(o) for o in observations)) + b"".join(observations)
        reply = be16(poll_number) + (be16(1) if extended else b"") + struct.pack(">I", self.relative_time())
        reply += bytes(8) + be16(1) + be16(object_code) + be16(group)
        reply += be16(1) + be16(len(contexts)) + contexts
        return MDS_OBJECT + be16(action) + be16(len(reply)) + reply

    def result(self, invoke, body):
        op = be16(invoke) + be16(7) + be16(len(body)) + body
        return bytes([0xE1, 0x00, 0x00, 0x02]) + be16(2) + be16(len(op)) + op

    def linked(self, invoke, body, count):
        op = bytes([2, count & 0xFF]) + be16(invoke) + be16(7) + be16(len(body)) + body
        return bytes([0xE1, 0x00, 0x00, 0x02]) + be16(5) + be16(len(op)) + op

    def mds_create(self):
        self.invoke = (self.invoke + 1) & 0xFFFF
        info = be16(0) + be16(0)  # an empty attribute list
        arg = MDS_OBJECT + struct.pack(">I", self.relative_time()) + be16(0x0D06) + be16(len(info)) + info
        op = be16(self.invoke) + be16(1) + be16(len(arg)) + arg
        return bytes([0xE1, 0x00, 0x00, 0x02]) + be16(1) + be16(len(op)) + op

    def numerics(self, k, hr=None):
        hr = 70 + k % 10 if hr is None else hr
        obs = [
            be16(0x0011) + attr_list([(0x0950, numeric(0x4182, 0x0AA0, float_type(hr)))]),
            be16(0x0012) + attr_list([(0x0950, numeric(0x4BB8, 0x0220, float_type(97)))]),
            be16(0x0013) + attr_list([(0x094B, be16(3) + be16(30) + numeric(0x4A05, 0x0F20, float_type(120)) +
                                       numeric(0x4A06, 0x0F20, float_type(80)) +
                                       numeric(0x4A07, 0x0F20, float_type(93)))]),
            be16(0x0014) + attr_list([(0x094B, be16(4) + be16(40) + numeric(0x4A15, 0x0F20, float_type(1185, -1)) +
                                       numeric(0x4A16, 0x0F20, float_type(76)) +
                                       numeric(0x4A17, 0x0F20, float_type(-6)) +
                                       numeric(0x4A17, 0x0F20, float_type(90)))]),
            be16(0x0015) + attr_list([(0x094B, be16(1) + be16(10) + numeric(0x0302, 0x0512, float_type(-12, -2)))]),
            be16(0x0016) + attr_list([(0x0950, numeric(0, 0x17A0, float_type(366, -1)))]),
            be16(0x0017) + attr_list([(0x0950, numeric(0x4822, 0x0AA0, struct.pack(">I", 0x007FFFFF)))]),
        ]
        invoke, number = self.numeric_poll
        return self.linked(invoke, self.poll_reply(0xF13B, number, 6, 0x0803, obs), k)

    def waves(self):
        def run(name, n, f):
            start = self.sent[name]
            self.sent[name] += n
            return [f(i) for i in range(start, start + n)]
        ecg = run("ECG", 64, lambda i: 8192 + i % 200)
        pleth = run("PLETH", 32, lambda i: i % 4000)
        resp = run("RESP", 16, lambda i: 1000 + i % 1000)
        obs = [
            be16(0x0201) + attr_list([(0x096E, samples(0x0102, ecg))]),
            be16(0x0202) + attr_list([(0x0924, struct.pack(">I", 0x00024BB4)), (0x096E, samples(0, pleth))]),
            be16(0x0203) + attr_list([(0x0967, be16(1) + be16(6 + 32) + samples(0x5000, resp))]),
        ]
        invoke, number = self.wave_poll
        return self.linked(invoke, self.poll_reply(0xF13B, number, 9, 0x0803, obs), 1)

    def labels(self, invoke, number):
        labels = [(0x0011, 0x00024182), (0x0012, 0x00024BB8), (0x0013, 0x00024A05), (0x0014, 0x00024A15),
                  (0x0015, 0x00020302), (0x0016, 0x00024B48), (0x0017, 0x00024822)]
        obs = [be16(h) + attr_list([(0x0924, struct.pack(">I", label))]) for h, label in labels]
        return self.result(invoke, self.poll_reply(0x0C16, number, 6, 0x0810, obs))

    def demographics(self, invoke, number):
        text = self.opts["--patient"].encode("utf-16-be") + bytes(4)
        obs = [be16(0x0030) + attr_list([(0x095A, be16(len(text)) + text)])]
        return self.result(invoke, self.poll_reply(0x0C16, number, 0x2A, 0x0807, obs))

    # --- what the driver sends ----------------------------------------------
    def reader(self, stop):
        cursor = 0
        while not stop.is_set():
            with self.peer.link.lock:
                data = bytes(self.peer.link.received[cursor:])
            start = data.find(b"\xC0")
            end = data.find(b"\xC1", start + 1) if start >= 0 else -1
            if end < 0:
                stop.wait(0.01)
                continue
            cursor += end + 1
            raw = data[start + 1:end]
            body = bytearray()
            escape = False
            for b in raw:
                if b == 0x7D:
                    escape = True
                    continue
                body.append(b ^ 0x20 if escape else b)
                escape = False
            if (len(body) < 7 or body[0] != 0x11 or body[1] != 0x01 or
                    struct.unpack(">H", body[2:4])[0] != len(body) - 6 or
                    fcs16(body[:-2]) != body[-2] | body[-1] << 8):
                out("BAD " + data[start:end + 1].hex())
                continue
            if time.monotonic() < self.mute_until:
                continue
            self.on_message(bytes(body[4:-2]))

    def on_message(self, m):
        if m[:2] == b"\x0D\xEC":
            self.associations += 1
            out("ASSOCIATE %d" % self.associations)
            with self.lock:
                self.waves_on = self.numerics_on = False
                self.waiting_association = False
            self.send(frame(bytes([0x0E, 0x02, 0x01, 0x00])))
            time.sleep(0.2)
            self.send(frame(self.mds_create()))
            return
        if self.waiting_association or len(m) < 8 or m[0] != 0xE1:
            return
        rotype = struct.unpack(">H", m[4:6])[0]
        if rotype == 2 and len(m) >= 12 and struct.unpack(">H", m[10:12])[0] == 1:
            out("MDS RESULT %d" % struct.unpack(">H", m[8:10])[0])
            return
        if rotype != 1 or len(m) < 14:
            return
        invoke, command = struct.unpack(">HH", m[8:12])
        if command == 5:  # SET: the wave priority list
            mods = m[24:]
            count = struct.unpack(">H", mods[0:2])[0]
            if count >= 1 and struct.unpack(">H", mods[6:8])[0] == 0xF23A:
                ids = mods[10:10 + struct.unpack(">H", mods[8:10])[0]]
                n = struct.unpack(">H", ids[0:2])[0]
                out("PRIORITY " + " ".join("%08x" % struct.unpack(">I", ids[4 + 4 * i:8 + 4 * i])[0]
                                           for i in range(n)))
            return
        if command != 7 or len(m) < 36:
            return
        action = struct.unpack(">H", m[24:26])[0]
        number, _, code, group = struct.unpack(">HHHH", m[28:36])
        out("POLL %04x %04x %04x %d" % (action, code, group, number))
        with self.lock:
            if action == 0xF13B and code == 9:
                self.wave_poll, self.waves_on = (invoke, number), True
            elif action == 0xF13B and code == 6:
                self.numeric_poll, self.numerics_on = (invoke, number), True
        if action == 0x0C16 and code == 6 and group == 0x0810:
            self.send(frame(self.labels(invoke, number)))
        elif action == 0x0C16 and code == 0x2A:
            self.send(frame(self.demographics(invoke, number)))

    # --- the monitor's output ------------------------------------------------
    def fault(self, rnd):
        f = self.opts["--fault"]
        if f == "corrupt":
            self.send(frame(self.numerics(self.round, hr=250), spoil_check=True))
        elif f == "cut":
            whole = frame(self.numerics(self.round, hr=250))
            self.send(whole[:len(whole) // 2])
        elif f == "flood":
            self.send(bytes(0x30 + (i * 7) % 0x40 for i in range(100 * 1024)))
        elif f == "garbage":
            self.send(bytes(rnd.choice([b for b in range(256) if b != 0xC0]) for _ in range(40)))
        elif f == "silence":
            if self.opts["--silence"] == "talk":
                # Muted until the test sends "talk" (or the input closes).
                self.mute_until = float("inf")

                def speak():
                    hold_silence(threading.Event(), "talk")
                    self.mute_until = 0.0

                threading.Thread(target=speak, daemon=True).start()
            else:
                self.mute_until = time.monotonic() + float(self.opts["--silence"])
            with self.lock:
                self.waves_on = self.numerics_on = False
                self.waiting_association = True
        elif f == "abort":
            self.send(frame(bytes([0x19, 0x2E, 0x11, 0x01, 0x03, 0xC1, 0x29, 0xA0, 0x80, 0xA0, 0x80, 0x30, 0x80,
                                   0x02, 0x01, 0x01, 0xA0, 0x80, 0x00, 0x00, 0x00, 0x00])))
        out("FAULT " + f)

    def run(self, stop):
        rnd = random.Random(25)
        period = float(self.opts["--wave-period"])
        next_wave = next_numeric = time.monotonic()
        while not stop.is_set():
            now = time.monotonic()
            with self.lock:
                waves, numerics = self.waves_on, self.numerics_on
            if waves and now >= next_wave:
                self.send(frame(self.waves()))
                next_wave += period
            elif not waves:
                next_wave = now
            if numerics and now >= next_numeric:
                self.round += 1
                if self.opts["--fault"] and not self.fault_done and self.round >= int(self.opts["--fault-at"]):
                    self.fault_done = True
                    self.fault(rnd)
                self.send(frame(self.numerics(self.round)))
                out("CYCLE %d" % self.round)
                next_numeric += 1.0
            elif not numerics:
                next_numeric = now
            stop.wait(0.01)

    def reconnect(self, stop):
        """TCP: after the driver hung up, take its next connection."""
        while not stop.is_set():
            with self.peer.link.lock:
                gone = self.peer.link.sock is None
            if gone:
                try:
                    self.peer.connect()
                except OSError:
                    pass
            stop.wait(0.05)


def main(argv):
    opts = {"--tcp": "", "--baud": "115200", "--patient": "PAT-0042", "--fault": "", "--fault-at": "2",
            "--silence": "15", "--wave-period": "0.256"}
    i = 1
    while i < len(argv):
        if argv[i] == "--tcp":
            opts["--tcp"] = "1"
            i += 1
        elif argv[i] in opts and i + 1 < len(argv):
            opts[argv[i]] = argv[i + 1]
            i += 2
        else:
            raise SystemExit(__doc__)
    stdin = StdinLines()
    peer = Peer("tcp-server", 0, 60.0) if opts["--tcp"] else Peer("pty", 0, 30.0)
    stop = stop_at_eof(stdin)
    # With --tcp, READY comes before the first connection, awaited here.
    peer.start()
    monitor = Monitor(peer, opts, stdin)
    threading.Thread(target=monitor.reader, args=(stop,), daemon=True).start()
    if opts["--tcp"]:
        threading.Thread(target=monitor.reconnect, args=(stop,), daemon=True).start()
    monitor.run(stop)
    out("SENT ECG %d PLETH %d RESP %d" % (monitor.sent["ECG"], monitor.sent["PLETH"], monitor.sent["RESP"]))
    report_received(peer)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except socket.timeout:
        out("FAIL no connection")
        sys.exit(3)

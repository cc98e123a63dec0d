#!/usr/bin/python3
"""Plays an anaesthesia machine or ventilator on a pseudo-terminal for the
driver tests, written from the machines' protocol descriptions alone.

    anaesthesia_sim.py PROTOCOL [--baud B] [--fault F] [--fault-at N] [--silence S] [--intellivue]

PROTOCOL
  datex    Datex-Ohmeda: waits for the driver's five start commands (ESC
           lines, checksum checked), then each cycle sends three "VTw" wave
           records 0.4 s apart (ten samples of each channel, in the order the
           driver asked for), a "VTd" ventilation and gas record, a "VTq"
           settings record and the command ESC "VTCS", whose answer it expects
  servo, flowi  Maquet Servo-i / Flow-i: answers every command (EOT-ended,
           XOR checksum checked) until "RADC", then streams at 62.5 rows a
           second: each cycle one curve block of 62 rows (absolute samples,
           then deltas), a "B" block and (Servo-i) an "S" block
  medibus  Draeger Medibus (Primus, MedibusX): opens with ESC 'Q' until the
           driver answers, serves the identification, the realtime
           configuration and the curve start, answers each request for
           measured data ('$') and settings (')'), and streams 62.5 realtime
           sets a second (CO2, AWP, AWF), cutting its text frames with them
FAULT (once, at cycle N, default 2)
  corrupt  datex, medibus: that cycle's values record carries a wrong
           checksum; servo: bytes that are no block header come between blocks
  cut      datex: the "VTd" record ends after 100 characters; medibus: the
           measured-data answer loses its CR (the next frame starts anew);
           servo: the curve block ends inside its last row
  flood    200 KiB of bytes without any frame or block, then the cycle
  silence  nothing for --silence seconds (default 12), or with --silence
           talk until the test sends the line "talk" (SILENT printed as it
           falls silent); medibus then opens the conversation again, servo
           waits for a new set-up

Cycle k carries, for datex: VTd TV_EXP 500+k, MV_EXP 7.20, RR 12, O2 50, PIP
25, PPLAT 20, MAWP 10, PEEP_E "---" (no number), PAMB 740, FIO2 50, ETO2 45,
FICO2 1.2 (8.88 mmHg), ETCO2 5.0 (37.0 mmHg), RRCO2 12, agent 1 Sevoflurane
2.0/1.8, agent 2 none, MAC 1.0, IE_RATIO 0.50; VTq SET_TV 500, SET_RR 12,
SET_IE 2.0, SET_PEEP 5, mode "v" (Volume), SET_FIO2 50; waves P 0x480+i, F
0x800, V 0x300, C 0x2C0 (i the sample's place in its record).
Servo-i: B raw RR 150, TV_EXP 450+k, TV_INSP 460, MV_EXP 72, PIP 250+10k, MAP
100, PPLAT 200, PEEP 50, FI_O2 32511 (no value); S SET_RR 120, SET_INSP_TIME
10, SET_SIMV_RR 0, SET_PC 150, SET_PS 100, SET_PEEP 50, mode 20; curves FLOW
from 1000+100k rising 1 a row, AWP from 2000+100k falling 1 a row.
Flow-i: B raw RR 120, TV_INSP 5000, TV_EXP 4800+10k, MV_INSP 650, MV_EXP 640,
PIP 2300+10k, MAP 2100, PPLAT 2250, PEEP 2050, IE 50, FI_O2 500, ET_O2 450,
FI_CO2 2, ET_CO2 380, N2O 0 0, MAC 10, ISO 0 0, FI_SEVO 25, ET_SEVO 20,
FI_DES 32511, ET_DES 0; curves FLOW, AWP, CO2, VOLUME from 1000/2000/3000/4000
+100k, changing +1, -1, +2, 0 a row.
Medibus: measured COMPLIANCE 45.0, PIP_MBAR 20+k, ETCO2 4.5, EXP_SEVO 1.8, TV
500, RR_MANDATORY 12, FIO2 50, VENT_LEAK "----" (no number), ST_II -0.2,
EXP_ISO 0.0; settings SET_FIO2 50.0, SET_PEEP 5.0, SET_TV 500, SET_TV_L 0.0,
SET_RR_IPPV 12.0; realtime configuration AWP -20..80, AWF -100..100, CO2
0..100 (raw maximum FFF each; a second AWF record with raw maximum 000);
realtime set n: CO2 n % 1000, AWP 2000, AWF 3000.

Standard output: READY <pty path>, CYCLE <k> after each cycle went out, BAD
<what> for a driver frame with a wrong checksum, and RECEIVED <hex> at exit.
Ends when standard input closes.
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_peer import hold_silence, out, run_simulator  # noqa: E402

FLOOD = bytes((i * 7) % 0x5B + 0x20 for i in range(200 * 1024))


def paced(peer, stop, data, baud, bits=11):
    per_byte = float(bits) / baud
    step = max(1, int(0.01 / per_byte))
    for i in range(0, len(data), step):
        if stop.is_set():
            return
        peer.link.send(data[i:i + step])
        time.sleep(per_byte * len(data[i:i + step]))


class Incoming:
    """What the driver sent, taken in order from a cursor."""

    def __init__(self, peer):
        self.peer = peer
        self.cursor = 0

    def take(self, end_byte, timeout):
        """The bytes up to and including the next end byte, or None."""
        deadline = time.monotonic() + timeout
        link = self.peer.link
        with link.lock:
            while True:
                i = link.received.find(bytes([end_byte]), self.cursor)
                if i >= 0:
                    data = bytes(link.received[self.cursor:i + 1])
                    self.cursor = i + 1
                    return data
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                link.lock.wait(left)


# ---- Datex-Ohmeda -------------------------------------------------------

def datex_check(lead, text):
    s = (lead + sum(text)) % 128
    return (0x80 - s) & 0xFF


def datex_line(lead, text):
    # A checksum that equals CR would end the line early: the record gets a
    # trailing blank instead, which no field reads.
    while datex_check(lead, text) == 0x0D:
        text += b" "
    return bytes([lead]) + text + bytes([datex_check(lead, text)]) + b"\r"


def datex_record(code, length, fields):
    body = bytearray(b" " * length)
    body[0:3] = code
    for pos, text in fields:
        body[pos - 1:pos - 1 + len(text)] = text
    return bytes(body)


def datex_vtd(k):
    return datex_record(b"VTd", 208, [
        (4, b"%04d" % (500 + k)), (8, b"0720"), (12, b"012"), (15, b"050"), (18, b"025"), (21, b"020"),
        (24, b"010"), (68, b"---"), (80, b"740"), (83, b"050"), (86, b"045"), (93, b"012"), (96, b"050"),
        (99, b"012"), (102, b"020"), (105, b"018"), (108, b"6"), (109, b"000"), (112, b"000"), (115, b"1"),
        (122, b"10"), (205, b"0050")])


def datex_vtq():
    return datex_record(b"VTq", 61, [
        (4, b"0500"), (8, b"012"), (11, b"0020"), (15, b"10"), (17, b"05"), (19, b"040"), (22, b"15"),
        (46, b"v"), (47, b"020"), (50, b"050"), (53, b"00"), (55, b"10"), (59, b"040")])


def datex_wave(order):
    raw = {"P": lambda i: 0x480 + i, "F": lambda i: 0x800, "V": lambda i: 0x300, "C": lambda i: 0x2C0}
    text = b"VTw"
    for letter in order:
        text += b"".join(b"%03X" % raw[letter](i) for i in range(10))
    return text


def run_datex(peer, stop, opts):
    incoming = Incoming(peer)
    wanted = {b"VTD", b"VTS", b"VTO12", b"VTX"}
    order = None
    while not stop.is_set() and (wanted or order is None):
        line = incoming.take(0x0D, 0.2)
        if line is None or not line.startswith(b"\x1b"):
            continue
        if sum(b & 0x7F for b in line[:-1]) % 128 != 0:
            out("BAD " + line.hex())
            continue
        text = line[1:-2]
        wanted.discard(text)
        if text.startswith(b"VTw"):
            order = text[3:7].decode()
    baud = int(opts["--baud"])
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    k = 0
    while not stop.is_set():
        faulty = fault and k == fault_at
        if faulty and fault == "silence":
            hold_silence(stop, opts["--silence"])
        if faulty and fault == "flood":
            peer.link.send(FLOOD)
        for _ in range(3):
            paced(peer, stop, datex_line(ord(":"), datex_wave(order)), baud, 10)
            stop.wait(0.4)
        vtd = datex_line(ord(":"), datex_vtd(k))
        if faulty and fault == "corrupt":
            vtd = vtd[:-2] + bytes([(vtd[-2] + 1) & 0x7F or 1]) + b"\r"
        if faulty and fault == "cut":
            vtd = vtd[:100] + b"\r"
        paced(peer, stop, vtd, baud, 10)
        paced(peer, stop, datex_line(ord(":"), datex_vtq()), baud, 10)
        paced(peer, stop, datex_line(0x1B, b"VTCS"), baud, 10)
        answer = incoming.take(0x0D, 5)
        if answer != datex_line(ord(":"), b"VTY") and not stop.is_set():
            out("NO ANSWER %s" % (answer.hex() if answer else ""))
        out("CYCLE %d" % k)
        k += 1


# ---- Servo-i and Flow-i -------------------------------------------------

SERVO_B = [150, None, 460, 72, None, 100, 200, 50, 32511]
FLOWI_B = [120, 5000, None, 650, 640, None, 2100, 2250, 2050, 50, 500, 450, 2, 380, 0, 0, 10, 0, 0, 25, 20,
           32511, 0]
SERVO_S = [120, 10, 0, 150, 100, 50, 0, 20, 0, 0, 0, 0]
NO_CHECKSUM = {b"\x1b", b"HO", b"SV"}


def servo_b_values(flowi, k):
    values = list(FLOWI_B if flowi else SERVO_B)
    if flowi:
        values[2], values[5] = 4800 + 10 * k, 2300 + 10 * k
    else:
        values[1], values[4] = 450 + k, 250 + 10 * k
    return values


def servo_block(header, values):
    return bytes([header]) + b"".join(bytes([(v >> 8) & 0x7F, v & 0xFF]) for v in values) + b"\x7f\x00"


def servo_curves(flowi, k):
    starts = [1000, 2000, 3000, 4000] if flowi else [1000, 2000]
    steps = [1, -1, 2, 0]
    data = bytearray()
    for j, start in enumerate(starts):
        v = start + 100 * k
        data += bytes([0x80, (v >> 8) & 0x7F, v & 0xFF])
    rows = [bytes(steps[j] & 0xFF for j in range(len(starts))) for _ in range(61)]
    return bytes(data), rows


def run_servo(peer, stop, opts, flowi):
    incoming = Incoming(peer)
    baud = int(opts["--baud"])
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    k = 0
    while not stop.is_set():
        # Set-up: every command is answered until the stream is asked for.
        streaming = False
        while not stop.is_set() and not streaming:
            command = incoming.take(0x04, 0.2)
            if command is None:
                continue
            text = command[:-1]
            if text not in NO_CHECKSUM:
                body, check = text[:-2], text[-2:]
                x = 0
                for b in body:
                    x ^= b
                if check != b"%02X" % x:
                    out("BAD " + text.hex())
                    continue
                text = body
            out("COMMAND " + text.decode("latin-1"))
            if text == b"RADC":
                streaming = True
            else:
                paced(peer, stop, b"OK\x04", baud)
        # Stream: one cycle a second.
        while not stop.is_set():
            faulty = fault and k == fault_at
            if faulty and fault == "silence":
                hold_silence(stop, opts["--silence"])
                k += 1
                break
            if faulty and fault == "flood":
                peer.link.send(bytes(b for b in FLOOD if b not in b"ABLST\x7f"))
            head, rows = servo_curves(flowi, k)
            if faulty and fault == "cut":
                rows[-1] = rows[-1][:1]  # the block ends inside its last row
            peer.link.send(head)
            for row in rows:
                if stop.is_set():
                    break
                peer.link.send(row)
                time.sleep(0.016)
            peer.link.send(b"\x7f\x00")
            if faulty and fault == "corrupt":
                peer.link.send(b"\x01\x02\x20\x33\x90\xfe")
            block = servo_block(ord("B"), servo_b_values(flowi, k))
            paced(peer, stop, block, baud)
            if not flowi:
                paced(peer, stop, servo_block(ord("S"), SERVO_S), baud)
            out("CYCLE %d" % k)
            k += 1


# ---- Medibus ------------------------------------------------------------

def medibus_frame(start, code, data=b""):
    body = bytes([start, code]) + data
    return body + (b"%02X" % (sum(body) % 256)) + b"\r"


def medibus_measured(k):
    return b"".join([b"06" + b"45.0", b"7D" + b"%4d" % (20 + k), b"E6" + b" 4.5", b"59" + b" 1.8",
                     b"88" + b" 500", b"7B" + b"  12", b"F0" + b"  50", b"B2" + b"----", b"1A" + b"-0.2",
                     b"55" + b" 0.0"])


def medibus_settings():
    return b"".join([b"01" + b" 50.0", b"0B" + b"  5.0", b"40" + b"  500", b"04" + b"  0.0", b"0A" + b" 12.0"])


def medibus_config():
    def record(code, lo, hi, raw):
        return b"%02d" % code + b"xxxxxxxx" + b"%5d" % lo + b"%5d" % hi + raw
    return (record(0, -20, 80, b"FFF") + record(1, -100, 100, b"FFF") + record(6, 0, 100, b"FFF") +
            record(1, -100, 100, b"000"))


class MedibusLine:
    """The line to the driver: 62.5 realtime sets a second once started,
    text bytes cut into the gaps between them."""

    def __init__(self, peer, stop, baud):
        self.peer, self.stop, self.baud = peer, stop, baud
        self.lock = threading.Lock()
        self.text = bytearray()
        self.realtime = False
        self.quiet = False
        self.n = 0
        threading.Thread(target=self.run, daemon=True).start()

    def queue(self, data):
        with self.lock:
            self.text += data

    def pending(self):
        with self.lock:
            return len(self.text)

    def run(self):
        # Bytes a 16 ms slot holds at this baud rate (11 bits a byte).
        per_slot = max(8, int(self.baud / 11 * 0.016))
        next_at = time.monotonic()
        while not self.stop.is_set():
            next_at += 0.016
            chunk = b""
            if not self.quiet:
                if self.realtime:
                    values = [self.n % 1000, 2000, 3000]
                    self.n += 1
                    chunk = bytes([0xD7]) + b"".join(bytes([0x80 | (v & 0x3F), 0x80 | (v >> 6)]) for v in values)
                with self.lock:
                    room = per_slot - len(chunk)
                    chunk += bytes(self.text[:room])
                    del self.text[:room]
            if chunk:
                self.peer.link.send(chunk)
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                next_at = time.monotonic()


def run_medibus(peer, stop, opts):
    incoming = Incoming(peer)
    line = MedibusLine(peer, stop, int(opts["--baud"]))
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    k = 0
    opened = False
    last_q = 0.0
    realtime_from = None  # where the driver's realtime start is looked for
    while not stop.is_set():
        if realtime_from is not None and not line.realtime:
            with peer.link.lock:
                if peer.link.received.find(b"\xd0\xc1\xc3\xc0\xc0", realtime_from) >= 0:
                    line.realtime = True
                    realtime_from = None
        if not opened and time.monotonic() - last_q > 1.0:
            last_q = time.monotonic()
            line.queue(medibus_frame(0x1B, ord("Q")))
        frame = incoming.take(0x0D, 0.1)
        if frame is None:
            continue
        start = max(frame.rfind(b"\x1b"), frame.rfind(b"\x01"))
        if start < 0:
            out("BAD " + frame.hex())
            continue
        frame = frame[start:]
        body, check = frame[:-3], frame[-3:-1]
        if len(frame) < 4 or check != b"%02X" % (sum(body) % 256):
            out("BAD " + frame.hex())
            continue
        kind, code, data = body[0], body[1], body[2:]
        if kind == 0x01:
            if code == ord("Q"):
                opened = True
            continue
        if code == ord("R"):
            line.queue(medibus_frame(0x01, code, b"'Primus'04.20:01.01.2024"))
        elif code == ord("S"):
            line.queue(medibus_frame(0x01, code, medibus_config()))
        elif code == ord("T"):
            with peer.link.lock:
                realtime_from = len(peer.link.received)
            line.queue(medibus_frame(0x01, code))
        elif code == ord(")"):
            line.queue(medibus_frame(0x01, code, medibus_settings()))
        elif code == ord("$"):
            faulty = fault and k == fault_at
            if faulty and fault == "silence":
                line.quiet = True
                hold_silence(stop, opts["--silence"])
                with line.lock:
                    line.text.clear()
                line.quiet = False
                line.realtime = False
                opened = False
                out("CYCLE %d" % k)
                k += 1
                continue
            if faulty and fault == "flood":
                peer.link.send(bytes(b for b in FLOOD if b not in b"\x01\x1b\r"))
            answer = medibus_frame(0x01, code, medibus_measured(k))
            if faulty and fault == "corrupt":
                answer = answer[:-3] + (b"00" if answer[-3:-1] != b"00" else b"11") + b"\r"
            if faulty and fault == "cut":
                answer = answer[:-1]
            line.queue(answer)
            while line.pending() and not stop.is_set():
                time.sleep(0.01)
            out("CYCLE %d" % k)
            k += 1


def main(argv):
    if len(argv) < 2 or argv[1] not in ("datex", "servo", "flowi", "medibus"):
        raise SystemExit(__doc__)
    proto = argv[1]
    opts = {"--fault": "", "--fault-at": "2", "--silence": "12",
            "--baud": {"datex": "19200", "servo": "9600", "flowi": "38400", "medibus": "9600"}[proto]}
    for i in range(2, len(argv) - 1, 2):
        opts[argv[i]] = argv[i + 1]

    def play(peer, stop):
        if proto == "datex":
            run_datex(peer, stop, opts)
        elif proto == "medibus":
            run_medibus(peer, stop, opts)
        else:
            run_servo(peer, stop, opts, proto == "flowi")

    return run_simulator(play)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

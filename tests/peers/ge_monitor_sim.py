#!/usr/bin/python3
"""Plays a GE bedside monitor on a pseudo-terminal for the driver tests,
written from the monitors' protocol descriptions alone.

    ge_monitor_sim.py PROTOCOL [--period S] [--fault F] [--fault-at N] [--silence S]

PROTOCOL
  dash2500  Dash 2500: waits for the start command " *Y9999", then streams
            fifty 18-byte frames a second (sequence 0..199, CRC-8); a cycle
            is one second (one parameter block)
  s5        S/5 interface: waits for the waveform request, then sends a
            waveform record every 0.2 s (ECG1 60, IBP1 20, PLETH 20, CO2 5,
            AWP 5 samples) and a displayed-values record (basic class) every
            period (default 3 s, the requested interval); a cycle is one
            displayed-values record
  solar     Solar 8000 / Dash: answers each 62-byte poll request with one
            reply (alarm fields and seven parameter blocks); a cycle is one
            reply
FAULT (once, at cycle N, default 3)
  corrupt   dash2500: every fifth frame of the second has a wrong CRC;
            s5: the displayed-values frame has a wrong checksum;
            solar: the reply's header is spoiled (no reply is found)
  cut       the second's frame 10 (dash2500), the displayed-values frame
            (s5) or the reply (solar) is cut short
  flood     20 KiB of bytes that form no frame, then the cycle as usual
  silence   nothing for --silence seconds (default 12), or with --silence
            talk until the test sends the line "talk" (SILENT printed as it
            falls silent), then on as usual (solar: the request of that cycle
            goes unanswered, with talk every request until "talk")

Values of every cycle:
  dash2500: PLETH first values 200+q (q = frame's place in its group of
            four), third values 300+q; ECG values 612 (1.0 mV), but the
            second ECG value of frames with q = 2 is 1023 (a gap); block:
            NIBP 120/80/93, NIBP_AGE 5, SpO2 97, PLETH_HR 71, BT 372,
            HR 72, RR 14
  s5:       ECG1 1000 (1.0 mV) with sample 7 missing (-32001), IBP1 12000,
            PLETH 500, CO2 500, AWP 100; HR 72, ST label 0x0270 with 10,
            -20, 5, RR 14, pressure channel 1 ART 12000/8000/9300/72,
            channel 2 CVP mean 800, NIBP 12000/8000/9300/70, temperature 1
            site 1 (BT_ESO) 3720, SpO2 9700, PLETH_HR 71, ETCO2 500, INCO2
            0, RR_CO2 14, ambient 7600, FEO2 1600, FIO2 2100, agent 5 (DES)
            ET 600 FI 650 MAC 100, neuromuscular TOF with T1 95, ratio 90,
            count word 0x0080 (TOF count 4)
  solar:    alarm status 1 (SILENCED), level 6 (WARNING); kind 58: HR 72,
            PVC 1, ST_I 1.2 (byte 12), ECG message 1; kind 45: SpO2 97,
            PLETH_HR 71, flag 0x0201, message 3; kind 24: NIBP mean 93,
            systolic 120, diastolic 80; kind 77 label 2 (ART): 93/120/80;
            kind 54: ETCO2 38, INCO2 0, RR_CO2 14, FEO2 160, FIO2 209;
            kind 35: BT1 372; kind 197: agent 12 (Sevoflurane) 150/180

Standard output: READY <pty path>, CYCLE <k> after each cycle went out, and
RECEIVED <hex> at exit (what the driver sent). Ends when standard input closes.
"""

import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_peer import Peer, StdinLines, hold_silence, out, send_paced  # noqa: E402

JUNK = bytes((i * 13 + 5) % 0x7B + 1 for i in range(20 * 1024))


# --- Dash 2500 -------------------------------------------------------------

DASH_START = bytes.fromhex("202a5939393939224e0d")


def dash_crc(data):
    crc = 0
    for byte in data:
        for _ in range(8):
            if (crc ^ byte) & 1:
                crc = (crc >> 1) ^ 0xA1
            else:
                crc >>= 1
            byte >>= 1
    return crc


def pack10(values):
    bits = 0
    for v in values:
        bits = (bits << 10) | (v & 0x3FF)
    return bits.to_bytes(5, "big")


def dash_block():
    block = bytearray(150)
    for offset, value in ((64, 120), (66, 80), (68, 93), (70, 5), (116, 71), (126, 372), (130, 72)):
        block[offset:offset + 2] = struct.pack(">h", value)
    block[115] = 97
    block[133] = 14
    return bytes(block)


def dash_frame(seq, block, corrupt=False):
    q = seq % 4
    k = seq % 50
    body = bytes([0x11]) + pack10([200 + q, 0, 300 + q, 0])
    body += pack10([612, 1023 if q == 2 else 612, 612, 612]) + block[3 * k:3 * k + 3]
    crc = dash_crc(body)
    if corrupt:
        crc ^= 0x40
    return bytes([seq]) + body + bytes([crc, 255 - crc, 255 - seq])


def run_dash(peer, stop, opts):
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    while not stop.is_set() and not peer.link.expect(DASH_START, 0.2):
        pass
    block = dash_block()
    seq, k = 0, 0
    next_time = time.monotonic()
    while not stop.is_set():
        faulty = fault and k == fault_at
        if faulty and fault == "silence":
            hold_silence(stop, opts["--silence"])
            next_time = time.monotonic()
        if faulty and fault == "flood":
            peer.link.send(JUNK)
        for i in range(50):
            frame = dash_frame(seq, block, faulty and fault == "corrupt" and i % 5 == 0)
            if faulty and fault == "cut" and i == 10:
                frame = frame[:9]
            peer.link.send(frame)
            seq = (seq + 1) % 200
            next_time += 0.02
            delay = next_time - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            if stop.is_set():
                return
        out("CYCLE %d" % k)
        k += 1


# --- S/5 -------------------------------------------------------------------

S5_WAVE_REQUEST = bytes([0x7E, 0x48, 0x00, 0x00, 0x09])


def s5_frame(record, corrupt=False):
    check = sum(record) & 0xFF
    if corrupt:
        check ^= 0x01
    body = bytearray()
    for b in record + bytes([check]):
        if b in (0x7E, 0x7D):
            body += bytes([0x7D, b ^ 0x20])
        else:
            body.append(b)
    return b"\x7e" + bytes(body) + b"\x7e"


def s5_record(main_type, subrecords):
    """subrecords: (type, bytes) in order."""
    body = b""
    descriptors = b""
    for sub_type, data in subrecords:
        descriptors += struct.pack("<hB", len(body), sub_type)
        body += data
    descriptors += struct.pack("<hB", 0, 0xFF)
    descriptors = descriptors.ljust(24, b"\x00")[:24]
    header = struct.pack("<HBBHIBBHh", 40 + len(body), 0, 9, 0, int(time.time()), 0, 0, 0, main_type) + descriptors
    return header + body


def s5_wave(samples):
    return struct.pack("<HI", len(samples), 0) + b"".join(struct.pack("<h", s) for s in samples)


def s5_waves():
    ecg = [1000] * 60
    ecg[7] = -32001
    return s5_record(1, [(1, s5_wave(ecg)), (4, s5_wave([12000] * 20)), (8, s5_wave([500] * 20)),
                         (9, s5_wave([500] * 5)), (13, s5_wave([100] * 5))])


def s5_values():
    sub = bytearray(278)

    def put(offset, value, fmt="<h"):
        sub[offset:offset + struct.calcsize(fmt)] = struct.pack(fmt, value)

    put(8, 0x0270, "<H")
    put(10, 72)
    put(12, 10)
    put(14, -20)
    put(16, 5)
    put(18, 14)
    # Pressure channel 1: ART; channel 2: CVP; channels 3..6 unlabelled.
    put(20 + 4, 1, "<H")
    for off, v in ((6, 12000), (8, 8000), (10, 9300), (12, 72)):
        put(20 + off, v)
    put(34 + 4, 2, "<H")
    put(34 + 10, 800)
    for off, v in ((82, 12000), (84, 8000), (86, 9300), (88, 70)):
        put(off, v)
    put(90 + 4, 1, "<H")
    put(96, 3720)
    put(128, 9700)
    put(130, 71)
    for off, v in ((142, 500), (144, 0), (146, 14), (148, 7600), (156, 1600), (158, 2100)):
        put(off, v)
    put(174, 5, "<H")
    for off, v in ((176, 600), (178, 650), (180, 100)):
        put(off, v)
    put(218, 0x03, "<I")
    put(224, 95)
    put(226, 90)
    put(228, 0x0080, "<H")
    put(276, 0x0000, "<H")  # class 0
    return s5_record(0, [(1, bytes(sub))])


def run_s5(peer, stop, opts):
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    period = float(opts["--period"])
    while not stop.is_set() and not peer.link.expect(S5_WAVE_REQUEST, 0.2):
        pass
    k = 0
    start = time.monotonic()
    next_values = start + period
    next_wave = start + 0.2
    while not stop.is_set():
        now = time.monotonic()
        if now >= next_wave:
            send_paced(peer, b"\n" + s5_frame(s5_waves()), 19200)
            next_wave += 0.2
        if now >= next_values:
            faulty = fault and k == fault_at
            if faulty and fault == "silence":
                hold_silence(stop, opts["--silence"])
                next_wave = next_values = time.monotonic()
            if faulty and fault == "flood":
                peer.link.send(JUNK.replace(b"\x7e", b"\x20"))
            frame = s5_frame(s5_values(), faulty and fault == "corrupt")
            if faulty and fault == "cut":
                frame = frame[:120]
            send_paced(peer, frame, 19200)
            out("CYCLE %d" % k)
            k += 1
            next_values += period
        stop.wait(max(0.0, min(next_wave, next_values) - time.monotonic()))


# --- Solar 8000 / Dash -----------------------------------------------------

SOLAR_REQUEST = bytes([0x40] + [0] * 11 + [0x00, 0xCA, 0x00, 0x23, 0x00, 0x01] + [0] * 42 + [0xF4, 0xCC])


def solar_block(kind, words=(), label=0, extra=()):
    block = bytearray(68)
    for offset, value in words:
        block[offset:offset + 2] = struct.pack(">h", value)
    for offset, value in extra:
        block[offset] = value
    block[64] = label
    block[65] = kind
    return bytes(block)


def solar_reply():
    blocks = [
        solar_block(58, [(4, 72), (6, 1)], extra=[(12, 12), (13, 0x81), (49, 1)]),
        solar_block(45, [(4, 97), (6, 71)], extra=[(28, 0x01), (29, 0x02), (47, 3)]),
        solar_block(24, [(4, 93), (6, 120), (8, 80)]),
        solar_block(77, [(4, 93), (6, 120), (8, 80)], label=2),
        solar_block(54, [(4, 38), (6, 0), (8, 14), (12, 160), (14, 209)]),
        solar_block(35, [(4, 372), (6, -32768)]),
        solar_block(197, [(12, 12), (14, 150), (16, 180)]),
    ]
    data = bytes([1, 6, 0, 0, len(blocks), 0]) + b"".join(blocks)
    header = bytearray(60)
    header[12:16] = b"\x00\xc9\x00\x14"
    header[58:60] = struct.pack(">H", len(data))
    return bytes(header) + data + b"\x00\x00"


def run_solar(peer, stop, opts):
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    k = 0
    while not stop.is_set():
        if not peer.link.expect(SOLAR_REQUEST, 0.2):
            continue
        faulty = fault and k == fault_at
        reply = solar_reply()
        if faulty and fault == "silence":
            if opts["--silence"] == "talk":
                hold_silence(stop, "talk")
                while peer.link.expect(SOLAR_REQUEST, 0):
                    pass
            out("CYCLE %d" % k)
            k += 1
            continue
        if faulty and fault == "flood":
            peer.link.send(JUNK)
        if faulty and fault == "corrupt":
            reply = reply[:13] + b"\xc8" + reply[14:]
        if faulty and fault == "cut":
            reply = reply[:200]
        stop.wait(0.05)
        send_paced(peer, reply, 9600)
        out("CYCLE %d" % k)
        k += 1


def main(argv):
    if len(argv) < 2 or argv[1] not in ("dash2500", "s5", "solar"):
        raise SystemExit(__doc__)
    proto = argv[1]
    opts = {"--period": "3", "--fault": "", "--fault-at": "3", "--silence": "12"}
    for i in range(2, len(argv) - 1, 2):
        opts[argv[i]] = argv[i + 1]
    stdin = StdinLines()
    peer = Peer("pty", 0, 30.0)
    peer.start()
    stop = threading.Event()

    def watch_stdin():
        stdin.wait_eof(3600)
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    {"dash2500": run_dash, "s5": run_s5, "solar": run_solar}[proto](peer, stop, opts)
    peer.link.closed = True
    time.sleep(0.05)
    with peer.link.lock:
        received = bytes(peer.link.received)
    out("RECEIVED " + received.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Plays a monitor's QIX research link for the driver tests, written from the
link's packet description alone (it shares nothing with the driver).

    qix_device.py [--tcp PORT] [--baud B] [--cycles N] [--period S]
                  [--eeg-rate R] [--fault F] [--no-config] [--rate-change]

A packet is C3, length (one byte 0..254, or 255 and a 16-bit big-endian
length), payload, checksum (sum of the payload bytes modulo 256), C6.

--tcp PORT   connect to the driver listening on 127.0.0.1:PORT (QIXTCP);
             without it the link is a pseudo-terminal
--baud B     line pace (default 921600)
--cycles N   rounds of parameter values, one every --period S seconds
             (default 3 and 1); the waves stream in real time throughout and
             stop with the last round
--eeg-rate R EEG sampling rate (default 128)
--no-config  the device announces no channel configuration at start: it
             answers only the driver's configuration requests
--rate-change after round 1 the first EEG group is configured again at
             twice its rate
--fault F    each round also carries:
             corrupt  a SPO2 packet of 55.5 with a wrong checksum, and one
                      whose length byte is one too large
             cut      a BPM packet of 200 cut before its checksum and end
             flood    (once, first) 64 KiB of bytes holding no packet start
             garbage  a few random bytes (never C3) between the packets
             silent   after round 1 nothing at all until the test sends the
                      line "talk"

The device waits for the driver's start packet (22). It then announces its
channels (35 00 00 00 03 00 01 01: pleth as channel 1; 35 00 00 00 04 00 01
02 ...: EEG group 1 as channel 2 and group 2 as channel 3, each with rate
factor 1, numerator R, denominator 1, gain factor 1, full scale 1000, gain
numerator 100) unless --no-config; a request from the driver (35 00 00 00 g
00 i, i 1 or 2) is answered with that configuration, i 0 stops the group.

Values of round K (1, 2, ...), for the ids the driver subscribed to:
  10 SPO2 982/10 = 98.2, 11 BPM 70+K (divisor 1), 12 PI 250/100 = 2.5,
  24 PVI 14 (divisor 0), 35 PSI 45, 48 RRCO2 14, 68 SO2 sensor 3: 70,
  73 DELTA_SO2 sensor 2: 5; 13 SPCO 9 flagged invalid, 68 with sensor 0: 66,
  and id 99 (unknown): 1.
Wave sample i (counted from 0 per channel over the whole run):
  pleth (62.5 Hz, int16): (i % 2000) - 1000
  EEG group 1 lead j (0..3): 1000 (j + 1) + i % 1000 (uint16)
  EEG group 2 lead j (0..1): 20000 + 1000 j + i % 1000

Standard output: READY <pty path | port>, CONNECTED, CYCLE K after each round,
REQUEST <hex payload> for each configuration request of the driver,
BAD CHECKSUM <hex> for a damaged packet from the driver, SENT <channel>
<samples> when the waves stop, and RECEIVED <hex> at exit. Ends when its
standard input closes.
"""

import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_peer import Peer, StdinLines, out, report_received, send_paced, stop_at_eof  # noqa: E402

START, END = 0xC3, 0xC6


def packet(payload, length=None):
    n = len(payload) if length is None else length
    head = bytes([START, n]) if n < 255 else bytes([START, 255, n >> 8, n & 0xFF])
    return head + payload + bytes([sum(payload) & 0xFF, END])


def parameter(pid, value, divisor, flags=0, sensor_at=None, sensor=0):
    p = bytearray(10)
    p[0], p[1] = 0x20, pid
    p[2:6] = value.to_bytes(4, "big")
    p[6:8] = divisor.to_bytes(2, "big")
    p[9] = flags
    if sensor_at is not None:
        p += bytes(sensor_at + 1 - len(p))
        p[sensor_at] = sensor
    return bytes(p)


def config(group, index, cid, rate):
    p = bytes([0x35]) + group.to_bytes(4, "big") + index.to_bytes(2, "big") + bytes([cid])
    if group == 4:
        p += bytes([1]) + int(rate).to_bytes(2, "big") + (1).to_bytes(2, "big")
        p += bytes([1]) + (1000).to_bytes(2, "big") + (100).to_bytes(2, "big")
    return p


class Channel:
    def __init__(self, name, cid, leads, rate, sample):
        self.name, self.cid, self.leads, self.rate, self.sample = name, cid, leads, rate, sample
        self.on = False
        self.sent = 0
        self.t0 = 0.0
        self.base = 0  # samples sent before the current rate began

    def due(self, now):
        return self.base + int((now - self.t0) * self.rate) - self.sent

    def wave(self, count):
        # the samples of lead j are contiguous: lead 0's, then lead 1's, ...
        body = bytearray([0xE0, self.cid, 0, 0])
        for j in range(self.leads):
            for i in range(self.sent, self.sent + count):
                body += (self.sample(j, i) & 0xFFFF).to_bytes(2, "big")
        self.sent += count
        return bytes(body)


class Device:
    def __init__(self, peer, opts):
        self.peer, self.opts = peer, opts
        self.lock = threading.Lock()
        self.send_lock = threading.Lock()  # one packet at a time on the line
        self.hello = threading.Event()
        self.subscribed = set()
        rate = float(opts["--eeg-rate"])
        self.pleth = Channel("PLETH", 1, 1, 62.5, lambda j, i: (i % 2000) - 1000)
        self.eeg1 = Channel("EEG1", 2, 4, rate, lambda j, i: 1000 * (j + 1) + i % 1000)
        self.eeg2 = Channel("EEG2", 3, 2, rate, lambda j, i: 20000 + 1000 * j + i % 1000)
        self.baud = int(opts["--baud"])
        self.silent = False

    def send(self, data):
        if self.silent:
            return
        with self.send_lock:
            send_paced(self.peer, data, self.baud)

    def start_channel(self, ch, now):
        with self.lock:
            if not ch.on:
                ch.on, ch.t0, ch.base = True, now, ch.sent
        if ch is self.pleth:
            self.send(packet(config(3, 1, ch.cid, 0)))
        else:
            self.send(packet(config(4, 1 if ch is self.eeg1 else 2, ch.cid, ch.rate)))

    # --- what the driver sends -------------------------------------------
    def reader(self, stop):
        cursor = 0
        while not stop.is_set():
            with self.peer.link.lock:
                data = bytes(self.peer.link.received[cursor:])
            i = data.find(bytes([START]))
            if i < 0 or len(data) < i + 2:
                stop.wait(0.005)
                continue
            n = data[i + 1]
            if len(data) < i + n + 4:
                stop.wait(0.005)
                continue
            payload, check, end = data[i + 2:i + 2 + n], data[i + 2 + n], data[i + 3 + n]
            cursor += i + n + 4
            if end != END or (sum(payload) & 0xFF) != check:
                out("BAD CHECKSUM " + data[i:i + n + 4].hex())
                continue
            self.on_packet(payload)

    def on_packet(self, p):
        if p == b"\x22":
            if self.hello.is_set():
                # opened again: the device announces its running channels anew
                now = time.monotonic()
                for ch in (self.pleth, self.eeg1, self.eeg2):
                    if ch.on:
                        self.start_channel(ch, now)
            self.hello.set()
        elif len(p) == 3 and p[0] == 0x21:
            self.subscribed.add(p[1])
        elif len(p) == 7 and p[0] == 0x35:
            out("REQUEST " + p.hex())
            group, index = p[4], p[6]
            now = time.monotonic()
            if group == 3:
                if index == 1:
                    self.start_channel(self.pleth, now)
                else:
                    self.pleth.on = False
            elif group == 4:
                if index in (1, 2):
                    self.start_channel(self.eeg1 if index == 1 else self.eeg2, now)
                else:
                    self.eeg1.on = self.eeg2.on = False

    # --- what the device sends -------------------------------------------
    def values(self, k):
        rows = [(10, parameter(10, 982, 10)), (11, parameter(11, 70 + k, 1)), (12, parameter(12, 250, 100)),
                (24, parameter(24, 14, 0)), (35, parameter(35, 45, 1)), (48, parameter(48, 14, 1)),
                (68, parameter(68, 70, 1, sensor_at=29, sensor=3)), (73, parameter(73, 5, 1, sensor_at=23, sensor=2)),
                (13, parameter(13, 9, 1, flags=0x04)), (68, parameter(68, 66, 1, sensor_at=29, sensor=0)),
                (99, parameter(99, 1, 1))]
        return [packet(p) for pid, p in rows if pid in self.subscribed or pid == 99]

    def faults(self, rnd):
        fault = self.opts["--fault"]
        if fault == "corrupt":
            bad = bytearray(packet(parameter(10, 555, 10)))
            bad[-2] ^= 0x5A
            return [bytes(bad), packet(parameter(10, 444, 10), length=11)]
        if fault == "cut":
            return [packet(parameter(11, 200, 1))[:-2]]
        if fault == "garbage":
            return [bytes(rnd.choice([b for b in range(256) if b != START]) for _ in range(12))]
        return []

    def run(self, stop, stdin):
        cycles, period = int(self.opts["--cycles"]), float(self.opts["--period"])
        rnd = random.Random(30)
        while not self.hello.wait(0.05):
            if stop.is_set():
                return
        if self.opts["--fault"] == "flood":
            self.send(bytes((i * 7) % 0xC3 for i in range(65536)))
        now = time.monotonic()
        if not self.opts["--no-config"]:
            for ch in (self.pleth, self.eeg1, self.eeg2):
                self.start_channel(ch, now)
        next_round = now + period
        k = 1
        while not stop.is_set() and k <= cycles:
            now = time.monotonic()
            for ch in (self.pleth, self.eeg1, self.eeg2):
                with self.lock:
                    if not ch.on:
                        continue
                    due = ch.due(now)
                    chunk = max(10, int(ch.rate / 25))
                    waves = []
                    while due >= chunk:
                        waves.append(packet(ch.wave(chunk)))
                        due -= chunk
                for w in waves:
                    self.send(w)
                    if self.opts["--fault"] == "garbage":
                        self.send(self.faults(rnd)[0])
            if now >= next_round:
                msgs = self.faults(rnd) + self.values(k)
                for m in msgs:
                    self.send(m)
                out("CYCLE %d" % k)
                if k == 1 and self.opts["--fault"] == "silent":
                    self.silent = True
                    stdin.wait_line("talk", 120)
                    self.silent = False
                    now = time.monotonic()
                    for ch in (self.pleth, self.eeg1, self.eeg2):
                        with self.lock:
                            ch.t0, ch.base = now, ch.sent
                if k == 1 and self.opts["--rate-change"]:
                    with self.lock:
                        self.eeg1.base, self.eeg1.t0 = self.eeg1.sent, now
                        self.eeg1.rate *= 2
                    self.send(packet(config(4, 1, self.eeg1.cid, self.eeg1.rate)))
                k += 1
                next_round += period
            stop.wait(0.02)
        for ch in (self.pleth, self.eeg1, self.eeg2):
            out("SENT %s %d" % (ch.name, ch.sent))


def main(argv):
    opts = {"--tcp": "", "--baud": "921600", "--cycles": "3", "--period": "1", "--eeg-rate": "128",
            "--fault": "", "--no-config": "", "--rate-change": ""}
    i = 1
    while i < len(argv):
        if argv[i] in ("--no-config", "--rate-change"):
            opts[argv[i]] = "1"
            i += 1
        elif argv[i] in opts and i + 1 < len(argv):
            opts[argv[i]] = argv[i + 1]
            i += 2
        else:
            raise SystemExit(__doc__)
    stdin = StdinLines()
    peer = Peer("tcp-client", int(opts["--tcp"]), 30.0) if opts["--tcp"] else Peer("pty", 0, 30.0)
    peer.start()
    stop = stop_at_eof(stdin)
    device = Device(peer, opts)
    threading.Thread(target=device.reader, args=(stop,), daemon=True).start()
    device.run(stop, stdin)
    out("DONE")
    stop.wait(3600)
    report_received(peer)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

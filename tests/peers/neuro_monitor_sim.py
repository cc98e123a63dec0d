#!/usr/bin/python3
"""Plays the brain, neuromuscular, PPG and skin nerve activity monitors: writes SECONDS of one
monitor's stream to standard output, from the monitors' own byte layouts.

  neuro_monitor_sim.py PROTOCOL SECONDS [FAULT]

PROTOCOL: ani, invos, tofscan, twitchview, inbody, cai, laxtha, nirsiton, bis, skna,
          oxueeg, oxupatch, oxuadcm, di1100
FAULT:    values   print, as JSON, every value the clean run of a text monitor
                   (ani, invos, tofscan, inbody) carries, by track, instead of
                   the bytes
          corrupt  every third frame has a wrong checksum or a broken marker
                   (text protocols: its digits become letters)
          cut      every third frame is cut short
          flood    garbage bytes before every third frame (a frame followed by
                   garbage cannot be told from one cut short where the frames
                   carry no checksum)
(Silence is the caller's: it simply stops sending.)

Values are fixed so that tests know what the recorder must hold:
ani SQI 0.8 ANI_I 65 ANI_M 70 SIG_ENERGY 1.2; invos SCO2_L 65 SCO2_R 70;
tofscan TOF_CNT 4 TOF_RATIO 87; twitchview TOF_CNT 4 TOF_RATIO 80;
inbody field k = k + 0.5 (PLE 0.5); the text monitors cycle through the forms
they send (extra fields, no-reading markers), see "values"; cai CAI 50 and EEG1_WAV sample i = i mod 100;
laxtha PPG_RED_TOTAL 1000 + (i mod 50); nirsiton CH1_RSO2 70;
bis BIS 45.6 and EEG1_WAV 5.0 (raw 20, offset 10, scale 1/2);
skna channel 1 constant 1000 (centred: CH1 0), channel 2 a 750 Hz tone;
oxueeg CH1 raw 256, CH2 raw -1; oxupatch ECG 20000, AB1 7;
oxuadcm channels 1-4 raw 700, 300, 1023, 0; di1100 one channel, raw 100.
"""
import json
import struct
import sys


# The text monitors' clean output: a cycle of the forms each monitor sends
# (optional and extra fields, no-reading markers), each line with the values
# it carries.
ANI_CYCLE = [
    (b"01|12:00:%02d|0.8|65|70|1.2\r\n", {"SQI": 0.8, "ANI_I": 65, "ANI_M": 70, "SIG_ENERGY": 1.2}),
    (b"01|12:00:%02d|0.8|65|70|1.2|7|0\r\n", {"SQI": 0.8, "ANI_I": 65, "ANI_M": 70, "SIG_ENERGY": 1.2}),
    (b"01|12:00:%02d|---|65|70|--.-\r\n", {"ANI_I": 65, "ANI_M": 70}),
]
INVOS_CYCLE = [
    (b"LEFT 65 RIGHT 70\r\n", {"SCO2_L": 65, "SCO2_R": 70}),
    (b"L 65 R 70 S1 75\r\n", {"SCO2_L": 65, "SCO2_R": 70}),
    (b"L 65 R 70 S1 = 60 S2 = 61\r\n", {"SCO2_L": 65, "SCO2_R": 70, "SCO2_S1": 60, "SCO2_S2": 61}),
    (b"LEFT -- RIGHT 70\r\n", {"SCO2_R": 70}),
]
TOF_CYCLE = [
    (b"TOF|0|0|OK^4^87^0^100^95^90^87\r",
     {"TOF_CNT": 4, "TOF_RATIO": 87, "T1_RATIO": 100, "T2_RATIO": 95, "T3_RATIO": 90, "T4_RATIO": 87}),
    (b"TOF|0|0|OK^4^87^0^100^95^90^87|END\r",
     {"TOF_CNT": 4, "TOF_RATIO": 87, "T1_RATIO": 100, "T2_RATIO": 95, "T3_RATIO": 90, "T4_RATIO": 87}),
    (b"PTC|0|0|OK^7|END\r", {"PTC_CNT": 7}),
    (b"TOF|0|0|OK^3^87^0^100^--^90^-|END\r", {"TOF_CNT": 3, "TOF_RATIO": 87, "T1_RATIO": 100, "T3_RATIO": 90}),
]
INBODY_TRACKS = ["PLE", "SQI", "EMG", "BSR"] + [
    "%s_Ch%d" % (p, ch) for p in ("SEF95", "MEF", "Power_D", "Power_T", "Power_A", "Power_B", "Power_G")
    for ch in range(1, 5)]


def inbody_line(fields, blank=None):
    texts = [b"---" if k == blank else b"%d.5" % k for k in range(fields)]
    values = {INBODY_TRACKS[k]: k + 0.5 for k in range(32) if k != blank}
    return b"\x02ABC" + b"\x1b".join(texts) + b"XY\x03", values


INBODY_CYCLE = [inbody_line(32), inbody_line(33), inbody_line(32, blank=5)]


def text_lines(cycle, n):
    return [(cycle[i % len(cycle)][0] % (i % 60) if b"%02d" in cycle[i % len(cycle)][0] else cycle[i % len(cycle)][0],
             cycle[i % len(cycle)][1]) for i in range(n)]


def ani(n):
    return [f for f, _ in text_lines(ANI_CYCLE, n)], 1.0


def invos(n):
    return [f for f, _ in text_lines(INVOS_CYCLE, n)], 1.0


def tofscan(n):
    return [f for f, _ in text_lines(TOF_CYCLE, n)], 1.0


def twitchview(n):
    # kind at 24, values at 25-26 and 27-29, current 31-32, areas 35-54
    body = b"x" * 24 + b"0" + b"04" + b"080" + b" " + b"50" + b"  " + b"0100005000250000" + b"0200"
    return [b"!" + body + b"#" for _ in range(n)], 1.0


def inbody(n):
    return [f for f, _ in text_lines(INBODY_CYCLE, n)], 1.0


CYCLES = {"ani": ANI_CYCLE, "invos": INVOS_CYCLE, "tofscan": TOF_CYCLE, "inbody": INBODY_CYCLE}


def cai(n):
    frames = []
    for i in range(n):
        w = 500 + i % 100
        frames.append(bytes([0xFF, 0xFE, 0, 0]) + struct.pack(">HHH", w, 500, 600) + bytes([50, 20, 5, 0]))
    return frames, 1.0 / 137


def laxtha(n):
    frames = []
    for i in range(n):
        f = bytearray(46)
        f[0:5] = b"\xff\xff\xff\xff\xfe"
        f[7] = i % 32
        for k in range(6):
            struct.pack_into("<f", f, 16 + 5 * k, 1000.0 + i % 50 if k < 4 else 0.5)
        frames.append(bytes(f))
    return frames, 1.0 / 500


def nirsiton(n):
    frames = []
    for i in range(n):
        r = bytearray(124)
        struct.pack_into("<Id", r, 0, 0xFFFFFFFF, 1000.0 + i * 0.1)
        for ch, base in ((0, 12), (1, 48)):
            struct.pack_into("<idddd", r, base, 70 + ch, 1.5, -2.5, 0.25, 80.0)
        frames.append(bytes(r))
    return frames, 0.1


def bis_packet(seq, ident, msg_seq, payload):
    head = struct.pack("<HHHHIIHH", 0xABBA, seq, len(payload) + 12, 1, 4, ident, msg_seq, len(payload))
    body = head + payload
    return body + struct.pack("<H", sum(body[2:]) & 0xFFFF)


def bis(n):
    frames = []
    processed = bytearray(120)
    struct.pack_into("<iiii", processed, 8, 1, 2, 10, 1)
    struct.pack_into("<hh", processed, 96, 123, 1550)
    struct.pack_into("<h", processed, 102, 456)
    struct.pack_into("<hhi", processed, 108, 6025, 3050, 900)
    raw = struct.pack("<HH", 2, 128) + struct.pack("<h", 20) * 32
    for i in range(n):
        if i % 8 == 0:
            frames.append(bis_packet(i, 52, i // 8 + 1, bytes(processed)))
        frames.append(bis_packet(i, 50, i + 1, raw))
    return frames, 0.125


def skna(n):
    # 4-byte samples at 4000 Hz: per channel a 7-bit high part (doubled; bit 0
    # of the first byte marks a sample) and a 7-bit low part.
    import math

    def enc(v):
        return ((v >> 7) * 2) & 0xFF, (v & 127) << 1

    frames = []
    for i in range(n):
        h1, l1 = enc(1000)
        h2, l2 = enc(int(round(500 * math.sin(2 * math.pi * 750 * i / 4000))))
        frames.append(bytes([h1 | 1, l1, h2, l2]))
    return frames, 1.0 / 4000


def oxueeg(n):
    return [b"\xff\x77\xff" + struct.pack(">hh", 256, -1) + b"\x00" for _ in range(n)], 1.0 / 250


def oxupatch(n):
    def u24(v):
        return struct.pack(">I", v + 0x800000)[1:]

    record = b"J" + u24(100) + u24(-100) + u24(0) + u24(5) + u24(20000) + b"\x00" + bytes([7, 8, 9])
    return [record for _ in range(n)], 1.0 / 100


def oxuadcm(n):
    def group(a, b):
        return bytes([a & 0x7F, b & 0x7F, ((a >> 7) << 4) | ((b >> 7) << 1)])

    f = bytearray(group(700, 300) + group(1023, 0))
    f[0] |= 0x80
    return [bytes(f) for _ in range(n)], 1.0 / 500


def di1100(n):
    # A DI-1100 scan of one channel: the 12-bit value shifted left by 4 as a
    # little-endian 16-bit word, 500 scans a second.
    return [struct.pack("<h", 100 << 4) for _ in range(n)], 1.0 / 500


def broken(protocol, frame):
    """The frame with its checksum or marker spoilt."""
    b = bytearray(frame)
    if protocol == "bis":
        b[-1] ^= 0xFF
    elif protocol in ("cai", "laxtha", "nirsiton", "skna", "oxueeg", "oxupatch"):
        b[1] ^= 0x55
    else:
        # Text without a checksum: the numbers turn into letters, which must
        # never be recorded as values.
        b = bytearray(bytes(b).translate(bytes.maketrans(b"0123456789", b"xxxxxxxxxx")))
    return bytes(b)


def main():
    protocol, seconds = sys.argv[1], float(sys.argv[2])
    fault = sys.argv[3] if len(sys.argv) > 3 else ""
    make = globals()[protocol]
    _, period = make(1)
    count = max(1, int(round(seconds / period)))
    if fault == "values":
        # Every value the clean run's lines carry, by track, in order.
        values = {}
        for _, line in text_lines(CYCLES[protocol], count):
            for track, v in line.items():
                values.setdefault(track, []).append(v)
        print(json.dumps(values))
        return
    frames, _ = make(count)
    out = bytearray()
    for i, f in enumerate(frames):
        if fault == "corrupt" and i % 3 == 2:
            f = broken(protocol, f)
        elif fault == "cut" and i % 3 == 2:
            f = f[: len(f) // 2]
        elif fault == "flood" and i % 3 == 2:
            out += bytes((i * 37 + k) % 251 for k in range(17))
        out += f
    sys.stdout.buffer.write(bytes(out))


if __name__ == "__main__":
    main()

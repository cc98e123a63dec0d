#!/usr/bin/python3
"""Writes a WFDB record from the format's own description (header(5), signal(5)).

usage: make_wfdb.py SPEC.json OUTDIR
SPEC: {"name": "r", "freq": 360, "frames": 1000, "write_frames": true,
       "time": "10:20:30", "date": "05/03/2024", "extra_bytes": 0,
       "signals": [{"file": "r.dat", "fmt": 212, "spf": 1, "gain": 200,
                    "baseline": null, "adczero": 0, "units": "mV",
                    "desc": "MLII", "offset": 0, "initial": null}]}
The stored values follow a fixed pattern inside each format's range. Prints
JSON: for each signal its physical values, (stored - baseline) / gain.
"""
import json, math, os, struct, sys

spec = json.load(open(sys.argv[1]))
out = sys.argv[2]
os.makedirs(out, exist_ok=True)

BITS = {8: 12, 16: 16, 24: 24, 32: 32, 61: 16, 80: 8, 160: 16, 212: 12, 310: 10, 311: 10}
frames = spec["frames"]
sigs = spec["signals"]


def stored_values(i, s):
    """The stored values of signal i: a slow wave plus a small ripple, inside the format's range
    and never the most negative value (the invalid-sample code)."""
    n = frames * s.get("spf", 1)
    bits = BITS[s["fmt"]]
    top = (1 << (bits - 1)) - 1
    amp = min(int(top * 0.4), 2000) if s["fmt"] == 8 else int(top * 0.4)
    zero = s.get("adczero", 0)
    vals = []
    for k in range(n):
        v = zero + int(round(amp * math.sin(k * 0.05 + i))) + (k * 7 + i * 3) % 5 - 2
        vals.append(max(-top, min(top, v)))
    return vals


def pack(fmt, samples):
    b = bytearray()
    if fmt == 8:
        raise ValueError("format 8 is packed per signal")
    if fmt == 16:
        for v in samples: b += struct.pack("<h", v)
    elif fmt == 61:
        for v in samples: b += struct.pack(">h", v)
    elif fmt == 80:
        for v in samples: b.append(v + 128)
    elif fmt == 160:
        for v in samples: b += struct.pack("<H", v + 32768)
    elif fmt == 24:
        for v in samples: b += struct.pack("<i", v)[:3]
    elif fmt == 32:
        for v in samples: b += struct.pack("<i", v)
    elif fmt == 212:
        for k in range(0, len(samples), 2):
            a = samples[k] & 0xFFF
            if k + 1 < len(samples):
                c = samples[k + 1] & 0xFFF
                b += bytes([a & 0xFF, (a >> 8) | ((c >> 8) << 4), c & 0xFF])
            else:
                b += bytes([a & 0xFF, a >> 8])
    elif fmt == 310:
        for k in range(0, len(samples), 3):
            g = [x & 0x3FF for x in samples[k:k + 3]]
            while len(g) < 3: g.append(None)
            w0 = (g[0] << 1) | (((g[2] or 0) & 0x1F) << 11)
            b += struct.pack("<H", w0)
            if g[1] is not None:
                w1 = (g[1] << 1) | (((g[2] or 0) >> 5) << 11)
                b += struct.pack("<H", w1)
    elif fmt == 311:
        for k in range(0, len(samples), 3):
            g = [x & 0x3FF for x in samples[k:k + 3]]
            w = g[0] | ((g[1] if len(g) > 1 else 0) << 10) | ((g[2] if len(g) > 2 else 0) << 20)
            nbytes = {1: 2, 2: 3, 3: 4}[len(g)]
            b += struct.pack("<I", w)[:nbytes]
    return bytes(b)


values = [stored_values(i, s) for i, s in enumerate(sigs)]
# Each file holds its signals frame by frame.
files = {}
for i, s in enumerate(sigs):
    files.setdefault(s["file"], []).append(i)
for name, members in files.items():
    fmt = sigs[members[0]]["fmt"]
    stream = []
    for f in range(frames):
        for i in members:
            spf = sigs[i].get("spf", 1)
            stream += [(i, v) for v in values[i][f * spf:(f + 1) * spf]]
    if fmt == 8:
        last = {i: sigs[i].get("initial", values[i][0]) for i in members}
        data = bytearray()
        for i, v in stream:
            d = v - last[i]
            assert -128 <= d <= 127, d
            data.append(d & 0xFF)
            last[i] = v
        data = bytes(data)
    else:
        data = pack(fmt, [v for _, v in stream])
    with open(os.path.join(out, name), "wb") as fh:
        fh.write(b"\0" * sigs[members[0]].get("offset", 0) + data + b"\0" * spec.get("extra_bytes", 0))

rec = "%s %d %s" % (spec["name"], len(sigs), spec["freq"])
if spec.get("write_frames", True):
    rec += " %d" % frames
    if "time" in spec:
        rec += " " + spec["time"]
        if "date" in spec:
            rec += " " + spec["date"]
lines = [rec]
for i, s in enumerate(sigs):
    fmt = str(s["fmt"])
    if s.get("spf", 1) != 1: fmt += "x%d" % s["spf"]
    if s.get("offset", 0): fmt += "+%d" % s["offset"]
    gain = str(s.get("gain", 200))
    if s.get("baseline") is not None: gain += "(%d)" % s["baseline"]
    if s.get("units"): gain += "/" + s["units"]
    initial = s.get("initial", values[i][0]) if s["fmt"] == 8 else values[i][0]
    lines.append("%s %s %s %d %d %d 0 0 %s" % (s["file"], fmt, gain, BITS[s["fmt"]], s.get("adczero", 0),
                                              initial, s.get("desc", "")))
lines.append("# written by make_wfdb.py")
with open(os.path.join(out, spec["name"] + ".hea"), "w") as fh:
    fh.write("\n".join(lines) + "\n")

phys = []
for i, s in enumerate(sigs):
    gain = s.get("gain", 200) or 200
    base = s["baseline"] if s.get("baseline") is not None else s.get("adczero", 0)
    phys.append([(v - base) / gain for v in values[i]])
json.dump({"signals": phys}, sys.stdout)

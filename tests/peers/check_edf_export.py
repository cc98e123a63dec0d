#!/usr/bin/python3
"""Checks an EDF export of a recording sample by sample, independent of Medra's code.

usage: check_edf_export.py [--fine] DUMP EDF [BIOSIG_CSV]

DUMP is `medra-harness dump` of the recording that was exported, EDF the
exported EDF or BDF file (read with mne), BIOSIG_CSV the same file converted by biosig's
`save2gdf -CSV` (optional). For every wave track of the dump that is a signal
of the file, the expected samples are built from the dump's records: slot i
stands for the bed's start (its earliest record) + i / rate; each record goes
to the slot nearest its start, a later record over an earlier one; holes of
one or two slots between records lie on a straight line between their
neighbours; a longer gap, and the tail of a track that ends before the last
data record, hold the last value before them (the first value before any).
Every sample read back must lie within half a digital step of that (16-bit
EDF, 24-bit BDF). Numeric tracks: each value in its tenth of a
second. A file whose unit carries another power of ten than the track's
("mV" for "V", "1e3" before a unitless track's values) is compared in its own
unit. With --fine, each wave's digital step must also be at most twice the
finest its values allow (their range over the digital span): the limits hold
the values, not a range that dwarfs them. Prints one line per signal; exit
code 1 on the first mismatch.
"""
import sys

import numpy as np

args = sys.argv[1:]
fine = args[:1] == ["--fine"]
if fine:
    args = args[1:]
dump_path, edf_path = args[0], args[1]
biosig_path = args[2] if len(args) > 2 else None

PREFIXES = {"p": -12, "n": -9, "u": -6, "\u00b5": -6, "m": -3, "k": 3, "M": 6, "G": 9}


def split_unit(unit):
    for p, e in PREFIXES.items():
        if unit.startswith(p) and len(unit) > len(p):
            return e, unit[len(p):]
    return 0, unit


def unit_factor(src, dst):
    """What a value in the track's unit is multiplied by in the file's."""
    if src == dst:
        return 1.0
    if dst.startswith("1e"):
        return 10.0 ** -int(dst[2:].split(" ")[0])
    (se, sb), (de, db) = split_unit(src), split_unit(dst)
    return 10.0 ** (se - de) if sb == db else 1.0

tracks = {}
start = None
current = None
with open(dump_path) as f:
    for line in f:
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "TRACK":
            current = fields[1]
            tracks[current] = {"kind": int(fields[3]), "rate": float(fields[5]), "unit": fields[2], "recs": []}
        elif fields[0] == "REC":
            t = float(fields[1])
            start = t if start is None else min(start, t)
            tracks[current]["recs"].append((t, fields[2]))

# The file's own header: labels, units, limits, samples per record.
with open(edf_path, "rb") as f:
    head = f.read(256)
    bdf = head[:1] == b"\xff"
    ns = int(head[252:256])
    records = int(head[236:244])
    duration = float(head[244:252])
    sig = f.read(256 * ns)

def field(offset, width, i):
    return sig[ns * offset + width * i: ns * offset + width * (i + 1)].decode("latin-1").strip()

labels = [field(0, 16, i) for i in range(ns)]
units = [field(16 + 80, 8, i) for i in range(ns)]
pmin = [float(field(16 + 80 + 8, 8, i)) for i in range(ns)]
pmax = [float(field(16 + 80 + 16, 8, i)) for i in range(ns)]
spr = [int(field(16 + 80 + 8 + 8 + 8 + 8 + 8 + 80, 8, i)) for i in range(ns)]

import mne  # noqa: E402

raw = (mne.io.read_raw_bdf if bdf else mne.io.read_raw_edf)(edf_path, preload=True, verbose="error")
data = raw.get_data()
names = raw.ch_names
biosig = None
if biosig_path:
    biosig = np.loadtxt(biosig_path, delimiter=",", skiprows=1, ndmin=2)


def expected_wave(recs, rate, n, per_record):
    pad = 2
    slots = np.full(n + 2 * pad, np.nan)
    runs = []
    for t, text in recs:
        values = np.array([float(v) for v in text.split(",")])
        first = int(np.floor((t - start) * rate + 0.5)) + pad
        a, b = max(first, 0), min(first + len(values), len(slots))
        if a < b:
            slots[a:b] = values[a - first:b - first]
            runs.append((a, b))
    runs.sort()
    reach = -1
    for a, b in runs:
        if reach > 0 and a > reach and a - reach <= 2:
            left, right = slots[reach - 1], slots[a]
            for i in range(reach, a):
                slots[i] = left + (right - left) * (i - reach + 1) / (a - reach + 1)
        reach = max(reach, b)
    out = slots[pad:pad + n]
    finite = np.nonzero(~np.isnan(out))[0]
    if len(finite):
        held = out[finite[0]]
        for i in range(n):
            if np.isnan(out[i]):
                out[i] = held
            else:
                held = out[i]
    return out


def expected_numeric(recs, n, text):
    out = np.zeros(n)
    for t, value in recs:
        k = int((t - start) * 10 + 1e-9)
        if 0 <= k < n and t >= start:
            out[k] = 1.0 if text else float(value)
    return out


bad = 0
for i in range(ns):
    if labels[i] in ("EDF Annotations", "BDF Annotations"):
        continue
    name = labels[i]
    track = next((tr for nm, tr in tracks.items() if nm.strip()[:16].strip() == name), None)
    if track is None:
        continue
    n = records * spr[i]
    rate = spr[i] / duration
    step = (pmax[i] - pmin[i]) / (16777215 if bdf else 65535)
    if track["kind"] == 1:
        exp = expected_wave(track["recs"], rate, n, spr[i])
    else:
        exp = expected_numeric(track["recs"], n, track["kind"] == 5)
    exp = np.where(np.isnan(exp), pmin[i], exp) * unit_factor(track["unit"], units[i])
    scale = {"uV": 1e-6, "mV": 1e-3}.get(units[i], 1.0)
    ch = names.index(name)
    got = data[ch] / scale
    if raw.info["sfreq"] != rate:  # mne brings slower signals to the fastest rate
        got = got[np.arange(n) * int(round(raw.info["sfreq"] / rate))]
    err = np.abs(got[:n] - exp)
    worst = int(np.argmax(err))
    ok = err[worst] <= step / 2 + 1e-6 * max(1.0, abs(exp[worst]))
    line = "%s mne %d samples, worst %g at %d (step %g %s)" % (name, n, err[worst], worst, step, units[i])
    if fine and track["kind"] == 1 and exp.max() > exp.min():
        finest = (exp.max() - exp.min()) / (16777215 if bdf else 65535)
        ok = ok and step <= 2 * finest
        line += ", finest step %g" % finest
    if biosig is not None and track["kind"] == 1:
        column = biosig[:, i][:n]
        berr = np.abs(column - exp[:len(column)])
        bworst = int(np.argmax(berr))
        ok = ok and len(column) == n and berr[bworst] <= step / 2 + 1e-4 * max(1.0, abs(exp[bworst]))
        line += ", biosig %d samples, worst %g at %d" % (len(column), berr[bworst], bworst)
    print(line + ("" if ok else "  MISMATCH got %r expected %r" % (got[worst], exp[worst])))
    bad += 0 if ok else 1
sys.exit(1 if bad else 0)

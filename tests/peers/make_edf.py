#!/usr/bin/python3
"""Writes a small EDF, EDF+ or BDF file by hand, independent of Medra's code.

usage: make_edf.py OUT KIND [RECORDS]
KIND: edf, edfplus, edfplusd, bdf, trend. Two data signals, records of 0.5 s:
  signal 0 "EEG Fpz", 128 samples a record (256 Hz), physical -500.5..499.5 uV
  signal 1 "Resp", 50 samples a record (100 Hz), physical 0..201 %
Digital sample k of signal s is ((k * 7919 + s * 101) % 60000) - 30000 (EDF)
or the same times 100 (BDF). EDF+ files carry the time-keeping annotation
with a first onset of +0.25 s; the records of edfplusd (EDF+D) lie
30 years (10950 days) apart. A trend is an EDF of records of an hour
holding one sample of each signal (a rate of 1/3600 Hz).
"""
import struct, sys

out, kind = sys.argv[1], sys.argv[2]
records = int(sys.argv[3]) if len(sys.argv) > 3 else 4
bdf = kind == "bdf"
plus = kind in ("edfplus", "edfplusd")
apart = 10950 * 86400 if kind == "edfplusd" else 0.5
trend = kind == "trend"
spr = [1, 1] if trend else [128, 50]
labels = ["EEG Fpz", "Resp"]
dims = ["uV", "%"]
pmin = [-500.5, 0]
pmax = [499.5, 201]
dmin = [-8388608 if bdf else -32768] * 2
dmax = [8388607 if bdf else 32767] * 2
if plus:
    spr.append(30)
    labels.append("EDF Annotations")
    dims.append("")
    pmin.append(-1); pmax.append(1); dmin.append(-32768); dmax.append(32767)
ns = len(spr)

def f(text, width):
    text = str(text)
    assert len(text) <= width, text
    return text.ljust(width).encode("ascii")

hdr = (b"\xffBIOSEMI" if bdf else f("0", 8))
if plus:
    hdr += f("MCH-0234567 F 02-MAY-1951 Haagse_Harry", 80)
    hdr += f("Startdate 02-MAR-2024 EMG561 BK/JOP Sony.", 80)
else:
    hdr += f("patient x", 80) + f("recording y", 80)
hdr += f("02.03.24", 8) + f("13.14.15", 8) + f((ns + 1) * 256, 8)
hdr += f(("EDF+D" if kind == "edfplusd" else "EDF+C") if plus else ("24BIT" if bdf else ""), 44)
hdr += f(records, 8) + f("3600" if trend else "0.5", 8) + f(ns, 4)
hdr += b"".join(f(x, 16) for x in labels)
hdr += b"".join(f("AgAgCl electrode" if i == 0 else "", 80) for i in range(ns))
hdr += b"".join(f(x, 8) for x in dims)
hdr += b"".join(f(x, 8) for x in pmin)
hdr += b"".join(f(x, 8) for x in pmax)
hdr += b"".join(f(x, 8) for x in dmin)
hdr += b"".join(f(x, 8) for x in dmax)
hdr += b"".join(f("HP:0.1Hz" if i == 0 else "", 80) for i in range(ns))
hdr += b"".join(f(x, 8) for x in spr)
hdr += b"".join(f("", 32) for _ in range(ns))
assert len(hdr) == (ns + 1) * 256

body = bytearray()
pos = [0, 0]
for r in range(records):
    for s in range(2):
        for _ in range(spr[s]):
            k = pos[s]
            d = ((k * 7919 + s * 101) % 60000) - 30000
            if bdf:
                body += struct.pack("<i", d * 100)[:3]
            else:
                body += struct.pack("<h", d)
            pos[s] += 1
    if plus:
        tal = ("+%.2f" % (0.25 + apart * r)).encode() + b"\x14\x14\x00"
        body += tal.ljust(60, b"\x00")
with open(out, "wb") as fh:
    fh.write(hdr + bytes(body))

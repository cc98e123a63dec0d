#!/usr/bin/python3
"""Writes small seed inputs for the fuzz targets into DIR/TARGET/ (never committed).

usage: make_seeds.py DIR
The recording seeds are the decompressed bytes of files written by the
independent writer tests/peers/medra_file.py; the EDF seeds come from
tests/peers/make_edf.py.
"""
import gzip, json, os, subprocess, sys, tempfile

here = os.path.dirname(os.path.abspath(__file__))
peers = os.path.join(here, "..", "peers")
sys.path.insert(0, peers)
import medra_file

out = sys.argv[1]


def put(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


tmp = tempfile.mkdtemp()
trk = dict(mindisp=0, maxdisp=1, colour=4294967295, gain=1, offset=0, montype=0)
specs = {
    "all": {"bias_min": -60, "packets": [
        {"kind": "dev", "id": 1, "model": "M", "name": "Mon", "port": "COM1", "vendor": "V"},
        dict(trk, kind="trk", id=1, rectype=1, fmt=5, name="ECG", unit="mV", srate=100, dev=1),
        dict(trk, kind="trk", id=2, rectype=2, fmt=1, name="HR", unit="bpm", srate=0, dev=1),
        dict(trk, kind="trk", id=3, rectype=5, fmt=0, name="EVENT", unit="", srate=0, dev=0),
        {"kind": "order", "ids": [2, 1]},
        {"kind": "rec", "tid": 1, "time": 1.5, "value": [1, 2, 3, 4]},
        {"kind": "rec", "tid": 2, "time": 2.0, "value": 60.0},
        {"kind": "rec", "tid": 3, "time": 3.0, "value": "Intubation"},
        {"kind": "reset"}]},
    "formats": {"packets": [
        dict(trk, kind="trk", id=k, rectype=1, fmt=k, name="W%d" % k, unit="", srate=10, dev=0)
        for k in range(1, 9)] + [
        {"kind": "rec", "tid": k, "time": 10.0 + k, "value": [0, 1]} for k in range(1, 9)]},
}
for name, spec in specs.items():
    src, dst = os.path.join(tmp, name + ".json"), os.path.join(tmp, name + ".medra")
    with open(src, "w") as f:
        json.dump(spec, f)
    medra_file.write(spec, dst)
    with gzip.open(dst, "rb") as f:
        put("recfile", name, f.read())

for kind in ("edf", "edfplus", "bdf"):
    p = os.path.join(tmp, kind + ".edf")
    subprocess.run([sys.executable, os.path.join(peers, "make_edf.py"), p, kind, "2"], check=True)
    with open(p, "rb") as f:
        data = f.read()
    put("edf_file", kind, data)
    put("edf_header", kind, data)

put("csv", "rel", "#dtstart,2024-03-05 14:07:09.250\r\nTime,Mon/ECG,HR,Event\r\n"
    + "".join("%.3f,%d,%s,%s,\r\n" % (k * 0.01, k % 7, "60" if k % 10 == 0 else "", "\"a, b\"" if k == 5 else "")
              for k in range(20)))
put("csv", "abs", "Time;dev/;;X/Y/Z\n2024-03-05 10:00:00;1;a;5\ngarbage;2;b;6\n2024-03-05 10:00:01;3;c;7\n")
put("csv", "gaps", "t,W\n0.0,1\n0.1,1\n0.2,\n0.3,1\n2.0,1\n2.1,1\n")
for i, t in enumerate(["2024-03-05 14:07:09.250", "2024/3/5 14:07", "14:07:09", "1970-01-01 00:00:00"]):
    put("datetime", "t%d" % i, b"\x80" + t.encode())
put("config", "a", "SAVEDIR=/tmp\nSERVER_IP=10.0.0.1\n[BED/OR 1]\nX=1\n[DEV/Monitor]\nport=COM1\n[FILT/ECG]\nhp=0.5\n")
put("lan", "a", b"medraOR-3\0garbage")
put("serial", "lines", b"\x0d\x02\x03\x40\x00" + b"\x02ab\x0dc\x03\x02def\x03xyz\x03")
put("serial", "prog", b"\xff\xff\x0a\x20\x01" + bytes([0, 8]) + b"abc\ndef\n" + bytes([1, 10, 2, 1, 3, 4, 2, 3, 5, 2]))

put("wfdb", "212", b"r 2 360 6 10:00:00 01/02/2003\nf.dat 212 200 11 1024 0 0 0 MLII\nf.dat 212x2 100(3)/mV 11 0 0 0 0 V5\n\0"
    + bytes(range(27)))
put("wfdb", "16", b"r 2 250/500(0)\nf.dat 16+4 200/mmHg 16 0 0 0 0 ABP\nf.dat 16x3 20 16 0 0 0 0 PAP\n\0" + bytes(range(68)))
put("wfdb", "310", b"r 1 100 9\nf.dat 310 200 10 0 0 0 0 B\n\0" + bytes(range(1, 13)))
put("wfdb", "8", b"r 1 100\nf.dat 8 200 12 0 5 0 0 A\n\0" + bytes(range(40)))
put("mfer", "two", b"\x05\x01\x02\x04\x01\x04\x0b\x03\x01\xfd\x02" + b"\x3f\x00\x0b\x09\x02\x00\x3d\x0c\x03\x00\xfa\x05\x12\x02\x00\x80"
    + b"\x3f\x01\x05\x0c\x03\x01\xff\x19" + b"\x1e\x20" + bytes(range(32)))

# AcqKnowledge: the main header, one header per channel, the foreign data
# block, a sample-type entry per channel, then interleaved samples (channel 2
# at half the base rate).
import struct


def acq(channels, revision=38, sample_time_ms=2.0, samples=b""):
    head = bytearray(120)
    struct.pack_into("<hih", head, 0, 88, revision, 120)
    struct.pack_into("<h", head, 10, len(channels))
    struct.pack_into("<dd", head, 16, sample_time_ms, 0.0)
    struct.pack_into("<d", head, 78, 0.0)
    body = bytes(head)
    for label, unit, count, scale, offset, size in channels:
        h = bytearray(112)
        struct.pack_into("<i", h, 0, 112)
        h[6:6 + len(label)] = label.encode()
        struct.pack_into("<I", h, 46, 0x00FF00)
        h[68:68 + len(unit)] = unit.encode()
        struct.pack_into("<idd", h, 88, count, scale, offset)
        body += bytes(h)
    body += struct.pack("<hh", 10, 0) + b"F" * 6
    for *_, size in channels:
        body += struct.pack("<hh", size, 0)
    return body + samples


acq_samples = b"".join(struct.pack("<h", s) + (struct.pack("<d", s / 2) if s % 2 == 0 else b"") for s in range(40))
put("acq", "two", acq([("ECG", "mV", 40, 0.5, 1.0, 2), ("RESP", "V", 20, 1.0, 0.0, 8)], samples=acq_samples))
put("acq", "one", acq([("A", "", 8, 1.0, 0.0, 2)], revision=45, sample_time_ms=1.0,
                      samples=b"".join(struct.pack("<h", s) for s in range(8))))

# WinDaq: a 1156-byte header with the channel table, the 0x8001 separator,
# the sample words, the event and name trailers.


def wdq(entries, words, names=b"", events=b"", interval=0.01):
    head = bytearray(1156)
    struct.pack_into("<HHBBHIIH", head, 0, len(entries), 1, 110, 36, 1156, len(words) * 2, len(events), len(names))
    struct.pack_into("<dII", head, 28, interval, 1700000000, 1700000000)
    head[101] = 0x0C
    for i, (m, b, unit) in enumerate(entries):
        at = 110 + i * 36
        struct.pack_into("<ffdd", head, at, 1.0, 0.0, m, b)
        head[at + 24:at + 24 + len(unit)] = unit.encode()
    struct.pack_into("<H", head, 1154, 0x8001)
    return bytes(head) + b"".join(struct.pack("<h", w) for w in words) + events + names


put("windaq", "two", wdq([(4.0, 0.0, "mV"), (0.4, 1.0, "V")], [((k * 37) % 4000 - 2000) << 2 for k in range(60)],
                         names=b"ECG\0RESP\0"))
put("windaq", "one", wdq([(1.0, 0.0, "")], list(range(0, 400, 4)), interval=0.002))

#!/usr/bin/python3
"""Independent reader and writer of the .medra recording file (standard library only).

  medra_file.py dump FILE        prints the file as JSON (header, packets, decoded values)
  medra_file.py write SPEC OUT   writes a file from a JSON description:
      {"bias_min": -540, "version": 3, "program": 65793,
       "packets": [{"kind": "dev", "id": 1, "model": "M", "name": "", "port": "", "vendor": ""},
                   {"kind": "trk", "id": 1, "rectype": 1, "fmt": 5, "name": "ECG", "unit": "mV",
                    "mindisp": 0, "maxdisp": 1, "colour": 4294967295, "srate": 100, "gain": 1,
                    "offset": 0, "montype": 0, "dev": 1},
                   {"kind": "order", "ids": [1]}, {"kind": "reset"},
                   {"kind": "rec", "tid": 1, "time": 1.5, "value": [1, 2] | 3.0 | "text"},
                   {"kind": "raw", "type": 1, "body_hex": "..."}]}
"""
import gzip
import json
import math
import struct
import sys

SIZE = {1: 4, 2: 8, 3: 1, 4: 1, 5: 2, 6: 2, 7: 4, 8: 4}
CODE = {1: "<f", 2: "<d", 3: "<b", 4: "<B", 5: "<h", 6: "<H", 7: "<i", 8: "<I"}
RANGE = {3: (-128, 127), 4: (0, 255), 5: (-32768, 32767), 6: (0, 65535),
         7: (-2147483648, 2147483647), 8: (0, 4294967295)}


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def wave_sample(v, fmt, gain, offset):
    if fmt == 1:
        return struct.pack("<f", v)
    if fmt == 2:
        return struct.pack("<d", v)
    x = math.floor((v - offset) / gain + 0.5)
    lo, hi = RANGE[fmt]
    return struct.pack(CODE[fmt], min(max(x, lo), hi))


def num_value(v, fmt, gain, offset):
    if fmt == 1:
        return struct.pack("<f", v)
    if fmt == 2:
        return struct.pack("<d", v)
    if fmt not in SIZE:
        return b""
    q = (v - offset) / gain + 0.5
    bits = 64 if fmt == 8 else 32
    x = math.trunc(q) if math.isfinite(q) else -(1 << (bits - 1))
    if not (-(1 << (bits - 1)) <= x < (1 << (bits - 1))):
        x = -(1 << (bits - 1))
    mask = (1 << (8 * SIZE[fmt])) - 1
    x &= mask
    signed = fmt in (3, 5, 7)
    if signed and x >= 1 << (8 * SIZE[fmt] - 1):
        x -= 1 << (8 * SIZE[fmt])
    return struct.pack(CODE[fmt], x)


def read_sample(b, fmt, gain, offset, wave):
    s = struct.unpack(CODE[fmt], b)[0]
    if fmt == 1:
        return s
    if fmt == 2:
        return s * gain + offset if wave else f32(s)
    return f32(s * gain + offset)


def sstr(b):
    return struct.pack("<I", len(b)) + b


def packet(t, body):
    return struct.pack("<BI", t, len(body)) + body


def write(spec, out):
    tracks = {}
    data = b"MEDR" + struct.pack("<I", spec.get("version", 3))
    data += struct.pack("<Hh", 10, spec.get("bias_min", 0)) + struct.pack("<II", 0, spec.get("program", 0))
    for p in spec["packets"]:
        k = p["kind"]
        if k == "dev":
            body = struct.pack("<I", p["id"]) + b"".join(sstr(p[f].encode()) for f in ("model", "name", "port", "vendor"))
            data += packet(9, body)
        elif k == "trk":
            tracks[p["id"]] = p
            body = struct.pack("<HBB", p["id"], p["rectype"], p["fmt"]) + sstr(p["name"].encode()) + sstr(p["unit"].encode())
            body += struct.pack("<ffIfddBI", p["mindisp"], p["maxdisp"], p["colour"], p["srate"], p["gain"], p["offset"],
                                p["montype"], p.get("dev", 0))
            data += packet(0, body)
        elif k == "order":
            data += packet(6, struct.pack("<BH", 5, len(p["ids"])) + b"".join(struct.pack("<H", i) for i in p["ids"]))
        elif k == "reset":
            data += packet(6, b"\x06")
        elif k == "rec":
            t = tracks[p["tid"]]
            if t["rectype"] == 1:
                val = struct.pack("<I", len(p["value"])) + b"".join(wave_sample(v, t["fmt"], t["gain"], t["offset"]) for v in p["value"])
            elif t["rectype"] == 2:
                val = num_value(p["value"], t["fmt"], t["gain"], t["offset"])
            else:
                val = struct.pack("<I", 0) + sstr(p["value"].encode())
            data += packet(1, struct.pack("<HdH", 10, p["time"], p["tid"]) + val)
        elif k == "raw":
            data += packet(p["type"], bytes.fromhex(p["body_hex"]))
    with gzip.open(out, "wb", compresslevel=1) as f:
        f.write(data)


def dump(path):
    with gzip.open(path, "rb") as f:
        data = f.read()
    out = {"packets": []}
    if data[:4] != b"MEDR":
        raise SystemExit("not a medra file")
    version, hlen = struct.unpack_from("<IH", data, 4)
    out["header_hex"] = data[:10 + hlen].hex()
    out["version"] = version
    if hlen >= 2:
        out["bias_min"] = struct.unpack_from("<h", data, 10)[0]
    if hlen >= 10:
        out["program"] = struct.unpack_from("<I", data, 16)[0]
    pos = 10 + hlen
    tracks = {}
    while pos + 5 <= len(data):
        t, n = struct.unpack_from("<BI", data, pos)
        body = data[pos + 5:pos + 5 + n]
        pos += 5 + n
        if len(body) < n:
            break
        p = {"type": t, "len": n}
        if t == 9:
            p["id"] = struct.unpack_from("<I", body)[0]
            at = 4
            for f in ("model", "name", "port", "vendor"):
                ln = struct.unpack_from("<I", body, at)[0]
                p[f] = body[at + 4:at + 4 + ln].decode()
                at += 4 + ln
        elif t == 0:
            tid, rt, fmt = struct.unpack_from("<HBB", body)
            at = 4
            names = []
            for _ in range(2):
                ln = struct.unpack_from("<I", body, at)[0]
                names.append(body[at + 4:at + 4 + ln].decode())
                at += 4 + ln
            mn, mx, col, sr, g, o, mt, dev = struct.unpack_from("<ffIfddBI", body, at)
            p.update(id=tid, rectype=rt, fmt=fmt, name=names[0], unit=names[1], mindisp=mn, maxdisp=mx,
                     colour=col, srate=sr, gain=g, offset=o, montype=mt, dev=dev)
            tracks[tid] = p
        elif t == 6:
            p["sub"] = body[0]
            if body[0] == 5:
                cnt = struct.unpack_from("<H", body, 1)[0]
                p["ids"] = list(struct.unpack_from("<%dH" % cnt, body, 3))
        elif t == 1:
            h, time, tid = struct.unpack_from("<HdH", body)
            p.update(time=time, tid=tid)
            val = body[2 + h:]
            tr = tracks[tid]
            fmt = tr["fmt"]
            if tr["rectype"] == 1:
                cnt = struct.unpack_from("<I", val)[0]
                sz = SIZE[fmt]
                p["value"] = [read_sample(val[4 + i * sz:4 + (i + 1) * sz], fmt, tr["gain"], tr["offset"], True)
                              for i in range(cnt)]
            elif tr["rectype"] == 2:
                p["value"] = read_sample(val[:SIZE[fmt]], fmt, tr["gain"], tr["offset"], False)
            else:
                ln = struct.unpack_from("<I", val, 4)[0]
                p["value"] = val[8:8 + ln].decode()
            p["value_hex"] = val.hex()
        out["packets"].append(p)
    return out


def main():
    if sys.argv[1] == "dump":
        json.dump(dump(sys.argv[2]), sys.stdout, allow_nan=True)
    elif sys.argv[1] == "write":
        with open(sys.argv[2]) as f:
            write(json.load(f), sys.argv[3])


if __name__ == "__main__":
    main()

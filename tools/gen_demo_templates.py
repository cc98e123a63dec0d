#!/usr/bin/python3
"""Synthesises the six sample signals that the demonstration device replays
and writes them as literal float lists to drivers/demo/DemoTemplates.cpp.

The signals are made up here from simple shapes (no recording is used). Each
keeps the length, rate, range, grid and landmark positions the device's loop
relies on; tests/drivers/demo_templates_test.cpp checks them.
Run: /usr/bin/python3 tools/gen_demo_templates.py
"""
import math
import os
import random

N1000 = 4452


def gauss(x, mu, sigma):
    return math.exp(-0.5 * ((x - mu) / sigma) ** 2)


def quantise(v, levels):
    return min(levels, key=lambda l: abs(l - v))


def ecg():
    step = 0.0195
    # 30 grid levels from the deepest Q dip upward, plus the three R-peak levels.
    levels = [round(-0.1365 + k * step, 4) for k in range(30)]
    levels += [0.4631, 0.4826, 0.5021]
    base = -0.039
    peaks = [309, 1205, 2104, 3001, 3892]
    heights = [0.4631, 0.4826, 0.5021, 0.4826, 0.4631]
    sig = [base] * N1000
    for b, p in enumerate(peaks):
        qdepth = -0.1365 if b == len(peaks) - 1 else -0.117
        h = heights[b]
        for i in range(max(0, p - 200), min(N1000, p + 450)):
            v = base + (0.0585 - base) * gauss(i, p - 120, 15)   # P wave
            v += (0.32 - base) * gauss(i, p + 300, 40)          # T wave
            if p - 38 <= i < p - 30:                              # Q dip
                v = base + (qdepth - base) * (i - (p - 38)) / 8
            elif p - 30 <= i <= p:                                # R upstroke
                v = qdepth + (h - qdepth) * (i - (p - 30)) / 30
            elif p < i <= p + 40:                                 # R downstroke
                v = h + (base - h) * (i - p) / 40
            sig[i] = v
    out = [quantise(v, levels) for v in sig]
    for b, p in enumerate(peaks):
        # Exactly one sample of each beat at its R level.
        for i in range(p - 40, p + 41):
            if out[i] >= 0.4631:
                out[i] = levels[29]
        out[p] = heights[b]
        out[p - 30] = -0.1365 if b == len(peaks) - 1 else -0.117
    out[0] = base
    return out


def pleth():
    steps = []
    for k in range(32):
        steps.append(0.975 if k in (5, 10, 15, 27) else 0.78)
    levels = [32.37]
    for s in steps:
        levels.append(round(levels[-1] + s, 3))
    peaks = [159, 1087, 1990, 2896, 3796]
    peak_idx = [22, 25, 27, 30, 32]
    floor = 32.37
    sig = [floor] * N1000
    for p, li in zip(peaks, peak_idx):
        h = levels[li]
        for i in range(p - 110, min(N1000, p + 700)):
            if i < p:
                v = floor + (h - floor) * (0.5 - 0.5 * math.cos(math.pi * (i - (p - 110)) / 110))
            else:
                t = (i - p) / 700.0
                v = floor + (h - floor) * (1 - t) ** 2 * (1 + 0.12 * gauss(i, p + 260, 40))
            sig[i] = max(sig[i], min(v, h))
    out = [quantise(v, levels) for v in sig]
    for p, li in zip(peaks, peak_idx):
        for i in range(p - 120, min(N1000, p + 700)):
            if out[i] >= levels[li]:
                out[i] = levels[li - 1]
        out[p] = levels[li]
    out[0] = floor
    return out


def art():
    peaks = [80, 1035, 1979, 2768, 3660]
    systolic = [120.16, 128.4, 139.11, 131.7, 124.9]
    diastolic = [57.0, 54.2, 52.377, 55.6, 56.3]   # minimum before each beat
    rise = 80
    sig = [0.0] * N1000
    starts = [p - rise for p in peaks] + [N1000]
    for b, p in enumerate(peaks):
        s, e = starts[b], starts[b + 1]
        dmin, smax = diastolic[b], systolic[b]
        dnext = diastolic[b + 1] if b + 1 < len(peaks) else diastolic[0]
        for i in range(s, e):
            if i <= p:
                x = (i - s) / rise
                v = dmin + (smax - dmin) * (0.5 - 0.5 * math.cos(math.pi * x))
            else:
                t = i - p
                # Fall to the dicrotic shoulder (~88), hold, then decay to the next minimum.
                shoulder = 88.0
                fall = shoulder + (smax - shoulder) * math.exp(-t / 45.0)
                tail = max(0, i - (p + 260))
                span = max(1, e - (p + 260))
                v = fall if i < p + 260 else shoulder + (dnext - shoulder) * (tail / span) ** 0.8
            sig[i] = v
    out = [round(v, 3) for v in sig]
    for b, p in enumerate(peaks):
        out[p] = systolic[b]
        for i in range(starts[b], starts[b + 1]):
            if i != p and out[i] >= systolic[b]:
                out[i] = round(systolic[b] - 0.001, 3)
    out[0] = 57.0
    return out


def cvp():
    n = 15604
    levels = [round(4.0273 + k * 0.98745, 5) for k in range(8)]
    out = []
    for i in range(n):
        t = i / 100.0
        v = 7.9771 + 2.9 * math.sin(2 * math.pi * t / 5.1) + 0.75 * math.sin(2 * math.pi * t / 0.9)
        out.append(quantise(v, levels))
    out[0] = levels[4]
    return out


def eeg():
    n = 937
    rng = random.Random(20261214)
    raw = []
    phase = [rng.uniform(0, 2 * math.pi) for _ in range(4)]
    for i in range(n):
        t = i / 100.0
        v = (math.sin(2 * math.pi * 10 * t + phase[0]) * 1.0 + math.sin(2 * math.pi * 6.3 * t + phase[1]) * 0.8
             + math.sin(2 * math.pi * 2.1 * t + phase[2]) * 1.2 + math.sin(2 * math.pi * 17 * t + phase[3]) * 0.3
             + rng.gauss(0, 0.5))
        raw.append(v)
    lo, hi = min(raw), max(raw)
    unit = [(v - lo) / (hi - lo) for v in raw]
    # Skew the distribution so the mean sits near -46.6 between the fixed extremes.
    g_lo, g_hi = 0.2, 5.0
    for _ in range(60):
        g = 0.5 * (g_lo + g_hi)
        mean = sum(-83.8 + 69.2 * u ** g for u in unit) / n
        if mean > -46.6:
            g_lo = g
        else:
            g_hi = g
    out = [round(round((-83.8 + 69.2 * u ** g) / 0.05) * 0.05, 2) for u in unit]
    out[0] = -59.2
    return out


def co2():
    n = 627
    base, first, k = 0.5, 15.8, 3.0

    def logistic(x):
        return 1.0 / (1.0 + math.exp(-x))

    def fall_centre(d, top):
        # Centre of a falling logistic from top to base that crosses 20 mmHg
        # between samples d - 1 and d.
        y = (top - 20.0) / (top - base)
        return d - 0.5 - k * math.log(y / (1 - y))

    ups, downs = [119, 430], [309, 625]
    tops = [44.4, 43.6]
    out = []
    for i in range(n):
        # Tail of the previous expiration: 15.8 at the first sample, down to the baseline.
        v = base + (first - base) * math.exp(-i / 12.0)
        for u, d, top in zip(ups, downs, tops):
            rise = logistic((i - (u - 0.5)) / k)           # crosses 20 at u - 0.5
            plateau = 39.5 + (top - 39.5) * min(1.0, max(0.0, (i - u) / (d - u - 40)))
            fall = 1.0 - logistic((i - fall_centre(d, top)) / k)
            v = max(v, base + (plateau - base) * rise * fall)
        out.append(round(v, 1))
    out[0] = first
    # The end of the first plateau is the capnogram's maximum.
    top_at = max(range(ups[0], downs[0]), key=lambda i: out[i])
    out[top_at] = tops[0]
    return out


def fmt(name, values, comment):
    lines = [f"// {comment}", f"const float {name}[{len(values)}] = {{"]
    row = []
    for v in values:
        s = repr(float(v))
        if s.endswith(".0"):
            s = s[:-2] + ".0"
        row.append(s + "f")
        if len(row) == 12:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parts = [
        "// Generated by tools/gen_demo_templates.py: synthesised sample signals",
        "// replayed by the demonstration device. Do not edit by hand.",
        '#include "drivers/demo/DemoTemplates.h"',
        "",
        "namespace demo_templates {",
        "",
        fmt("kEcg", ecg(), "Electrocardiogram, 1000 Hz, mV."), "",
        fmt("kPleth", pleth(), "Plethysmogram, 1000 Hz, no unit."), "",
        fmt("kArt", art(), "Arterial pressure, 1000 Hz, mmHg."), "",
        fmt("kCvp", cvp(), "Central venous pressure, 100 Hz, cmH2O."), "",
        fmt("kEeg", eeg(), "Electroencephalogram, 100 Hz, uV."), "",
        fmt("kCo2", co2(), "Capnogram, 100 Hz, mmHg."), "",
        "}  // namespace demo_templates",
        "",
    ]
    with open(os.path.join(root, "drivers/demo/DemoTemplates.cpp"), "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()

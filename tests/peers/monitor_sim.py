#!/usr/bin/python3
"""Plays a haemodynamic or oximetry monitor: prints a script of steps for
device_peer.py (see there) that sends what the monitor sends, at its line's
pace and its own rhythm, written from the monitors' documented output alone.

    monitor_sim.py PROTOCOL [--cycles N] [--period S] [--fault FAULT]

PROTOCOL   vigilance (STX/ETX frames of letter codes, 9600 baud)
           masimo    (KEY=value words, 19200 baud; --baud 9600 for Radical-7)
           cardioq   ("#" numerics and "$" 180 Hz sample lines, 57600 baud)
           sentec    (TAB-separated header and data lines, 115200 baud)
--cycles N  how many cycles of output (default 3); each cycle ends with the
            step {"mark": "cycle K"} (K from 1)
--period S  length of one cycle in seconds (default 1)
--fault     none     only good output
            corrupt  each cycle also sends damaged messages (bad bytes, invalid
                     values) that must record nothing
            cut      every message is sent in 3-byte pieces 5 ms apart
            flood    64 KiB of bytes that hold no message come first, then CR LF
            garbage  random bytes between the messages
            silent   after the first cycle the device is silent until the
                     test sends the line "talk" (mark "silent" before that)

Values each good cycle K (1, 2, ...) carries:
  vigilance: CO 5.2, CI 2.6, SVV 12, SAO2 98, SVO2 75, CVP 8, ICO 4.5, ART_SBP 80,
             PVPI_INT 55, HR 60+K (a frame with a lone A and a dashed T: no SAO2 or
             CO_STAT from it)
  masimo:    SPO2 97, BPM 70+K, PI 2.5, PVI 14, PSI 45, RRCO2 14; DEVICE_DATE 03/15/24, DEVICE_TIME 12:30:0K
  cardioq:   CO 4.5, SV 70, HR 60+K, CI 2.7, SVI 35 each cycle, and 10 lines of 18
             samples a second: FLOW i % 180 and ABP 100 + i % 50 for sample i
             counted from 0 through the whole run
  sentec:    header (D, SpO2, PCO2, PR, PO2, PI: the monitor's default column
             order, so that a driver opened between headers reads the first
             three right) each cycle, then the line 12:00:K, SpO2 96, PCO2
             --.- (no reading), PR 50+K, PO2 80, PI 1.5, and the line 12:00:K,
             SpO2 96, PCO2 38.5, PR 60+K, PO2 80, PI 1.5
"""

import json
import random
import sys

BAUD = {"vigilance": 9600, "masimo": 19200, "cardioq": 57600, "sentec": 115200}


def vigilance_cycle(k, fault):
    # a code alone or with dashes is the monitor's mark of no reading
    good = [b"\x02C5.2c2.6b012A098\x03", b"\x02AV075p008T--.-\x03", b"\x02I14.5Y3180Y1755Y20%03d\x03" % (60 + k)]
    bad = []
    if fault == "corrupt":
        # a damaged frame (control byte), a date line, a value without digits
        bad = [b"\x02C9.9\x05c9.9\x03", b"\x0212/03/21 C9.9\x03", b"\x02C---\x03"]
    return good, bad


def masimo_cycle(k, fault):
    good = [b"03/15/24 12:30:0%d SPO2=97 BPM=%d PI=2.50 PVI=14 eegPSI=45 capnoRR=14\r\n" % (k % 10, 70 + k)]
    bad = []
    if fault == "corrupt":
        bad = [b"SPO2=-- BPM=.-- PI=0.-5 SPHB=--- psi=45 SPCO=x\r\n"]
    return good, bad


def cardioq_cycle(k, fault, period, counter):
    msgs = [b"#,4.5,70,%d,12.1,1.1,330,80,15,60,2.7,35\r\n" % (60 + k)]
    sets = 18  # ten sample lines a second
    lines = max(1, int(round(10 * period)))
    for _ in range(lines):
        fields = []
        for _ in range(sets):
            i = counter[0] % 180
            counter[0] += 1
            fields.append(b"%d;%d" % (i, 100 + i % 50))
        msgs.append(b"$," + b",".join(fields) + b"\r\n")
    bad = []
    if fault == "corrupt":
        bad = [b"#,--,x,,\r\n", b"#,1,2\r\n"]
    return msgs, bad


def sentec_cycle(k, fault):
    # the header comes again each cycle, so that a driver opened late maps the columns
    good = [b"\nD\tSpO2[%]\tPCO2[mmHg]\tPR[bpm]\tPO2[mmHg]\tPI[%]\r",
            b"\n12:00:%02d\t96\t--.-\t%d\t80\t1.5\r" % (k % 60, 50 + k),
            b"\n12:00:%02d\t96\t38.5\t%d\t80\t1.5\r" % (k % 60, 60 + k)]
    bad = []
    if fault == "corrupt":
        bad = [b"\n12:00:00\t---\t0\t--\t\t-\r", b"\n12:00:00\t1\t2\r", b"\n*\t1\t2\t3\t4\t5\r"]
    return good, bad


def send(data, baud, fault):
    if fault == "cut":
        return [{"send": data.hex(), "chunk": 3, "interval": 0.005}]
    return [{"send": data.hex(), "baud": baud}]


def main(argv):
    if len(argv) < 2 or argv[1] not in BAUD:
        print(__doc__, file=sys.stderr)
        return 2
    proto = argv[1]
    cycles, period, fault = 3, 1.0, "none"
    baud = BAUD[proto]
    i = 2
    while i + 1 < len(argv):
        if argv[i] == "--cycles":
            cycles = int(argv[i + 1])
        elif argv[i] == "--period":
            period = float(argv[i + 1])
        elif argv[i] == "--fault":
            fault = argv[i + 1]
        elif argv[i] == "--baud":
            baud = int(argv[i + 1])
        else:
            print("unknown option " + argv[i], file=sys.stderr)
            return 2
        i += 2
    rnd = random.Random(30)
    counter = [0]  # CardioQ samples sent so far
    steps = []
    if fault == "flood":
        # no separator, no frame marker: nothing a parser could take for a
        # message, up to the end of a line
        steps += [{"send": (b"7" * 65536 + b"\r\n").hex()}]
    for k in range(1, cycles + 1):
        if proto == "vigilance":
            good, bad = vigilance_cycle(k, fault)
        elif proto == "masimo":
            good, bad = masimo_cycle(k, fault)
        elif proto == "cardioq":
            good, bad = cardioq_cycle(k, fault, period, counter)
        else:
            good, bad = sentec_cycle(k, fault)
        msgs = bad + good
        pause = period / len(msgs)
        for m in msgs:
            steps += send(m, baud, fault)
            if fault == "garbage":
                # printable bytes that hold no key=value, no line marker, no number line
                junk = bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz!?%&*()[]{}<>@^~|_") for _ in range(20))
                steps += send(b"\r\n" + junk + b"\r\n" if proto != "vigilance" else junk, baud, fault)
            steps.append({"sleep": pause})
        steps.append({"mark": "cycle %d" % k})
        if fault == "silent" and k == 1:
            steps += [{"mark": "silent"}, {"wait_line": "talk"}]
    print(json.dumps(steps))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

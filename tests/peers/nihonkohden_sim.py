#!/usr/bin/python3
"""Plays a Nihon Kohden bedside monitor (BSM) on a pseudo-terminal for the
driver tests, written from the monitor's text protocol alone: the recorder
sends the 13 bytes "?D;ALL,1,0,<CR><LF>" and the monitor answers each request
with one line per parameter, "#D;" label "," values, ended by CR LF, at
9600 baud.

    nihonkohden_sim.py [--fault F] [--fault-at N] [--silence S]

Values of every answer (a cycle), in this order:
  #D;HR,72           #D;VPC,1          #D;RR,14         #D;ST,-0.5
  #D;SaO2,98         #D;PR,71          #D;TEMP 1,36.8   #D;TEMP 2,---  (no probe)
  #D;hr,99           (lower case: no label of the monitor's)
  #D;NIBP,118        (a label the recorder does not take)
  #D;P 1,120,80,95,0,ART
  #D;P 2,12,4,8,0,"CVP"
  #D;P 3,30,20,25,0,PRESS_3   ,
  #D;P 2,30,20,25    (three fields only: no pressure)
FAULT (once, at cycle N, default 3)
  corrupt   every comma of the answer arrives as 0xFF
  cut       the answer stops in the middle of its last line (no LF); the
            next answer's first line runs on from there
  flood     70 KiB of bytes without LF come before the answer
  silence   no answer to the requests of --silence seconds (default 12);
            the silent cycle is reported like the others

Standard output: READY <pty path>, CYCLE <k> after each answer went out, and
RECEIVED <hex> at exit (what the driver sent). Ends when standard input closes.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_peer import out, run_simulator  # noqa: E402

REQUEST = b"?D;ALL,1,0,\r\n"
BAUD = 9600
LINES = [
    b"#D;HR,72", b"#D;VPC,1", b"#D;RR,14", b"#D;ST,-0.5", b"#D;SaO2,98", b"#D;PR,71", b"#D;TEMP 1,36.8",
    b"#D;TEMP 2,---", b"#D;hr,99", b"#D;NIBP,118", b"#D;P 1,120,80,95,0,ART", b'#D;P 2,12,4,8,0,"CVP"',
    b"#D;P 3,30,20,25,0,PRESS_3   ,", b"#D;P 2,30,20,25",
]
FLOOD = bytes((i * 11) % 0x50 + 0x20 for i in range(70 * 1024))


def answer():
    return b"".join(line + b"\r\n" for line in LINES)


def paced(peer, stop, data):
    per_byte = 10.0 / BAUD
    step = max(1, int(0.01 / per_byte))
    for i in range(0, len(data), step):
        if stop.is_set():
            return
        peer.link.send(data[i:i + step])
        time.sleep(per_byte * len(data[i:i + step]))


def play(peer, stop, opts):
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    k = 0
    while not stop.is_set():
        if not peer.link.expect(REQUEST, 0.2):
            continue
        data = answer()
        if fault and k == fault_at:
            if fault == "silence":
                # Requests of the silent time go unanswered.
                stop.wait(float(opts["--silence"]))
                while peer.link.expect(REQUEST, 0):
                    pass
                out("CYCLE %d" % k)
                k += 1
                continue
            if fault == "flood":
                peer.link.send(FLOOD)
            if fault == "corrupt":
                data = data.replace(b",", b"\xff")
            if fault == "cut":
                data = data[:-9]
        paced(peer, stop, data)
        out("CYCLE %d" % k)
        k += 1


def main(argv):
    opts = {"--fault": "", "--fault-at": "3", "--silence": "12"}
    for i in range(1, len(argv) - 1, 2):
        if argv[i] not in opts:
            raise SystemExit(__doc__)
        opts[argv[i]] = argv[i + 1]
    return run_simulator(lambda peer, stop: play(peer, stop, opts))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Plays a bedside monitor on a pseudo-terminal for the driver tests, written
from the monitors' serial protocols alone. The monitor answers each request
of the recorder at its line's pace.

    bedside_monitor_sim.py PROTOCOL [--fault F] [--fault-at N] [--silence S]

PROTOCOL
  nihonkohden  Nihon Kohden bedside monitor (BSM), 9600 baud: the recorder
               sends the 13 bytes "?D;ALL,1,0,<CR><LF>"; the answer is one
               line per parameter, "#D;" label "," values, ended by CR LF
  infinity     Draeger Infinity, 19200 baud: the recorder sends the 5 bytes
               A5 02 00 77 1E; the answer is one reply: A5, L (16-bit
               little-endian: bytes that follow), 20 bytes, N (records), N
               parameter records: R (record length, itself included), 7
               bytes, fields: parameter id (16-bit little-endian), 1 byte,
               value as ASCII text ended by NUL (5 characters: no NUL)

Values of every Nihon Kohden answer (a cycle), in this order:
  #D;HR,72           #D;VPC,1          #D;RR,14         #D;ST,-0.5
  #D;SaO2,98         #D;PR,71          #D;TEMP 1,36.8   #D;TEMP 2,---  (no probe)
  #D;hr,99           (lower case: no label of the monitor's)
  #D;NIBP,118        (a label the recorder does not take)
  #D;P 1,120,80,95,0,ART
  #D;P 2,12,4,8,0,"CVP"
  #D;P 3,30,20,25,0,PRESS_3   ,
  #D;P 2,30,20,25    (three fields only: no pressure)

Values of every Infinity reply (a cycle), five records:
  1: HR (1) "72", PVC (4) "1", ST_V3 (0xFE22) "-0.2", ST aVF (198) "0.3",
     PA systolic (35) "OFF" (no reading)
  2: ART systolic (32) "120", diastolic (33) "80", mean (34) "93",
     IBP mean (99) "1.5", then 2 spare bytes
  3: SpO2 (100) "97", RR (96) "14", FiO2 (126) "21", temperature (138)
     "36.85" (five characters, no NUL) followed directly by CO (139) "5.2",
     etO2 (147) "--.-" (no reading)
  4: inspired sevoflurane (163) "0.8", etCO2 (103) "38", PEEP (122) "5",
     BIS (25) "---" (no number), burst suppression (28) "12", an unknown
     id 500 "99", HR (1) with an empty value
  5: a record of length 0 (the walk ends there)

FAULT (once, at cycle N, default 3)
  corrupt   nihonkohden: every comma of the answer arrives as 0xFF;
            infinity: the reply's sync byte arrives as 0x5A
  cut       nihonkohden: the answer stops in the middle of its last line
            (no LF), and the next answer's first line runs on from there;
            infinity: the reply stops after 30 bytes
  flood     bytes that form no frame first (nihonkohden: 70 KiB without
            LF; infinity: 20 KiB without a sync byte)
  silence   nihonkohden: no answer to the requests of --silence seconds
            (default 12); infinity: the request of that cycle goes
            unanswered (the monitor waits for the next one); with --silence
            talk (both) no request is answered until the test sends the line
            "talk" (SILENT printed as it falls silent)

Standard output: READY <pty path>, CYCLE <k> after each cycle (answered or
not), and RECEIVED <hex> at exit (what the driver sent). Ends when standard
input closes.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_peer import hold_silence, out, run_simulator, send_paced  # noqa: E402

# --- Nihon Kohden ----------------------------------------------------------

NK_REQUEST = b"?D;ALL,1,0,\r\n"
NK_LINES = [
    b"#D;HR,72", b"#D;VPC,1", b"#D;RR,14", b"#D;ST,-0.5", b"#D;SaO2,98", b"#D;PR,71", b"#D;TEMP 1,36.8",
    b"#D;TEMP 2,---", b"#D;hr,99", b"#D;NIBP,118", b"#D;P 1,120,80,95,0,ART", b'#D;P 2,12,4,8,0,"CVP"',
    b"#D;P 3,30,20,25,0,PRESS_3   ,", b"#D;P 2,30,20,25",
]


def nk_answer(fault):
    data = b"".join(line + b"\r\n" for line in NK_LINES)
    if fault == "flood":
        return bytes((i * 11) % 0x50 + 0x20 for i in range(70 * 1024)), data
    if fault == "corrupt":
        data = data.replace(b",", b"\xff")
    if fault == "cut":
        data = data[:-9]
    return b"", data


# --- Infinity --------------------------------------------------------------

INF_REQUEST = bytes([0xA5, 0x02, 0x00, 0x77, 0x1E])


def inf_field(pid, text):
    value = text.encode()
    if len(value) < 5:
        value += b"\x00"
    return struct.pack("<HB", pid, 0) + value


def inf_record(fields, spare=0):
    body = b"".join(inf_field(pid, text) for pid, text in fields) + bytes(spare)
    return bytes([8 + len(body)]) + bytes(7) + body


def inf_answer(fault):
    records = [
        inf_record([(1, "72"), (4, "1"), (0xFE22, "-0.2"), (198, "0.3"), (35, "OFF")]),
        inf_record([(32, "120"), (33, "80"), (34, "93"), (99, "1.5")], spare=2),
        inf_record([(100, "97"), (96, "14"), (126, "21"), (138, "36.85"), (139, "5.2"), (147, "--.-")]),
        inf_record([(163, "0.8"), (103, "38"), (122, "5"), (25, "---"), (28, "12"), (500, "99"), (1, "")]),
        bytes([0]),
    ]
    body = bytes(range(1, 21)) + bytes([len(records)]) + b"".join(records)
    data = bytes([0xA5]) + struct.pack("<H", len(body)) + body
    if fault == "flood":
        return bytes((i * 7) % 0x7F + 0x21 for i in range(20 * 1024)), data
    if fault == "corrupt":
        data = b"\x5a" + data[1:]
    if fault == "cut":
        data = data[:30]
    return b"", data


PROTOCOLS = {
    # request, answer(fault) -> (flood sent at once, answer paced), baud, pause before answering
    "nihonkohden": (NK_REQUEST, nk_answer, 9600, 0.0),
    "infinity": (INF_REQUEST, inf_answer, 19200, 0.05),
}


def play(peer, stop, proto, opts):
    request, answer, baud, pause = PROTOCOLS[proto]
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    k = 0
    while not stop.is_set():
        if not peer.link.expect(request, 0.2):
            continue
        faulty = fault if k == fault_at else ""
        if faulty == "silence":
            # nihonkohden: the requests of the silent time go unanswered too.
            if proto == "nihonkohden" or opts["--silence"] == "talk":
                hold_silence(stop, opts["--silence"])
                while peer.link.expect(request, 0):
                    pass
            out("CYCLE %d" % k)
            k += 1
            continue
        flood, data = answer(faulty)
        if flood:
            peer.link.send(flood)
        stop.wait(pause)
        send_paced(peer, data, baud, stop)
        out("CYCLE %d" % k)
        k += 1


def main(argv):
    if len(argv) < 2 or argv[1] not in PROTOCOLS:
        raise SystemExit(__doc__)
    opts = {"--fault": "", "--fault-at": "3", "--silence": "12"}
    for i in range(2, len(argv) - 1, 2):
        if argv[i] not in opts:
            raise SystemExit(__doc__)
        opts[argv[i]] = argv[i + 1]
    return run_simulator(lambda peer, stop: play(peer, stop, argv[1], opts))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

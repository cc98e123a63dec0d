#!/usr/bin/python3
"""Plays a Nihon Kohden HL7 gateway for the driver tests, written from the
gateway's message layouts (HL7 2.4 over TCP, MFER waveforms) alone: it
shares no code with the driver, and it encodes its MFER waves itself.

    hl7_gateway_sim.py --host 127.A.B.C [--bed NAME] [--patient ID]
                       [--results N] [--period S] [--step] [--no-query]
                       [--fault F] [--fault-at K] [--layout L] [--seconds S]

It listens on the loopback address --host: on port 9007 for the query
connection (unless --no-query) and on a free port for the main connection.
Standard output: READY <host>:<main port> first, then
  QUERY ok|bad <reason>   a patient query arrived (and was checked)
  ORDER <PID-3 as sent>   a waveform order arrived on the main connection
  RESULT K                result K (1, 2, ...) was sent
  ACK <control id>        an acknowledgement arrived (MSA|AA|id checked)
  ACK <control id> AE <text>  an application-error acknowledgement arrived
                          (MSA|AE|id|text: part of the result not taken)
  BAD <reason>            a message from the driver that is not as expected
  RECEIVED <hex>          at exit: every byte of the main connections
Ends when its standard input closes. Messages end with CR FS CR, segments
with CR; the gateway sends no start byte.

Query reply (after each query): three OBX lines, field 5 "bed^name^id":
  "OTHER-BED^Other^999", "<bed>^Patient^<patient HL7-escaped>",
  "<bed>2^Near^555" (a bed whose name only starts like ours).
Results start after the first order, one every --period seconds (default 1),
or, with --step, each when the test sends the line "next"; with --step the
line "close" closes the main connection (prints CLOSED): the gateway takes
the next one, waits for its order and goes on with the results (the "next"
lines that came meanwhile are results it held, sent one after the other,
each once the one before is acknowledged). Result K has
control id "CTL<K>" and, after PID and a numeric OBX (HR 72, ignored), two
WAVE observations whose fifth component is the Base64 of an MFER stream of
one channel, 16-bit little-endian samples:
  ECG  250 Hz (--ecg-rate R: R Hz), lead II, resolution 1 uV (unit V):
       sample i = (i % 250) - 100, S x 250 (S x R) + d samples with
       d = (K % 3) - 1 (blocks that drift by a sample)
  PLETH 125 Hz, resolution 0.01: sample i = i % 125, S x 125 samples
where S is the length of a result, --seconds (default 30)
so ECG's physical values are ((i % 250) - 100) x 1e-6 V and PLETH's
(i % 125) / 100. Each result waits for its acknowledgement (5 s).

Layouts of the observations (--layout), all legal HL7 results:
  flat     (default) PID, OBX|1 numeric HR, OBX|2 ECG, OBX|3 PLETH
  groups   an OBR group per wave, set ids restarting in each:
           OBR|1 OBX|1 ECG, OBR|2 OBX|1 PLETH, OBR|3 OBX|1 HR OBX|2 SPO2
  ones     as flat, every set id 1
  numerics-first  OBR|1 with OBX|1 HR and OBX|2 SPO2, then OBR|2 with
           OBX|1 ECG and OBX|2 PLETH
  pleth-first  as flat, the PLETH observation before the ECG one

Faults, in result --fault-at K (default 2):
  corrupt  first, a message of type ACK (no ORU) holding one WAVE
           observation that must not be acknowledged; then result K whose
           ECG observation carries bytes that are no MFER (PLETH stays good)
  cut      result K goes out in pieces of 1000 bytes 50 ms apart, and its
           ECG wave data item claims 100 samples more than it holds
  flood    5 MiB without an FS before result K (the driver must drop it),
           then, a second later, a lone FS
  garbage  before result K: a message of random bytes (no FS) ended by FS
  glued    before result K: the first half of another result (control id
           CUTK, its end lost), run straight into result K
  burst    before result K: random bytes without an FS, run straight into
           result K
  silent   after result K-1 nothing until the test sends "talk"; the
           connections stay open; a new query and order may come meanwhile
  repeat   result K's PLETH carries bytes that are no MFER (the result is
           answered AE); once answered, the gateway sends the same bytes
           again, --repeats times (default 3), each after its answer and,
           with --step, when the test sends "again" (else 0.2 s later);
           prints "AGAIN K" as each copy goes out
"""

import argparse
import base64
import os
import queue
import random
import socket
import sys
import threading
import time

CR, FS = b"\r", b"\x1c"
# How long the driver's answer to a result is waited for before it counts as
# missing: only a fail-safe, since a driver under a loaded machine (and a
# sanitizer) may take seconds to parse a result and answer it.
ACK_WAIT_SEC = 60
TRAILER = b"\r\x1c\r"

out_lock = threading.Lock()
received = bytearray()


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def hl7_escape(text):
    rep = {"\\": "\\E\\", "|": "\\F\\", "^": "\\S\\", "~": "\\R\\", "&": "\\T\\"}
    return "".join(rep.get(c, c) for c in text)


# --- MFER ---------------------------------------------------------------


def item(tag, value):
    """One tag-length-value item: short length up to 127, else 0x80+n."""
    n = len(value)
    if n < 128:
        return bytes([tag, n]) + value
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + value


def mfer_channel(rate, lead, exponent, count, sample, claim_extra=0):
    """An MFER stream of one channel of `count` int16 samples."""
    s = b""
    s += item(64, b"MFR simulated gateway")  # preamble: skipped by length
    s += item(1, b"\x01")  # little-endian
    s += item(5, b"\x01")  # one channel
    s += item(10, b"\x00")  # signed 16-bit
    s += item(4, count.to_bytes(2, "little"))  # samples per block
    attrs = b""
    if lead is not None:
        attrs += item(9, lead.to_bytes(2, "little"))
    attrs += item(11, bytes([0, 0]) + rate.to_bytes(2, "little"))
    attrs += item(12, bytes([0, exponent & 0xFF, 1]))
    s += bytes([63, 0]) + bytes([len(attrs)]) + attrs
    data = b"".join(int(sample(i)).to_bytes(2, "little", signed=True) for i in range(count))
    if claim_extra:
        # the block length announces more samples than the item holds
        s = s.replace(item(4, count.to_bytes(2, "little")), item(4, (count + claim_extra).to_bytes(2, "little")))
    s += item(30, data)
    return s


ECG_RATE = [250]  # --ecg-rate
SECONDS = [30]  # --seconds


def ecg(count, claim_extra=0):
    return mfer_channel(ECG_RATE[0], 2, -6, count, lambda i: (i % 250) - 100, claim_extra)


def pleth():
    return mfer_channel(125, None, -2, SECONDS[0] * 125, lambda i: i % 125)


def obx(n, ident, payload):
    b64 = base64.b64encode(payload).decode()
    return "OBX|%d|ED|%s|1|WAV^MFER^Base64^A^%s||||||F" % (n, ident, b64)


def message(segments):
    return "\r".join(segments).encode() + TRAILER


def msh(kind, control):
    stamp = time.strftime("%Y%m%d%H%M%S")
    return "MSH|^~\\&|NealTime Wave Data Server|RCV TEST|NealTime Wave Test Client|HIS Send TEST|%s||%s|%s|P|2.4" % (
        stamp, kind, control)


LAYOUT = ["flat"]  # --layout


def result(k, patient, bad_ecg=False, claim_extra=0, bad_pleth=False):
    drift = (k % 3) - 1
    ecg_bytes = os.urandom(300) if bad_ecg else ecg(SECONDS[0] * ECG_RATE[0] + drift, claim_extra)
    pleth_bytes = os.urandom(300) if bad_pleth else pleth()
    head = [msh("ORU^R01^ORU_R01", "CTL%d" % k), "PID|||%s" % hl7_escape(patient)]
    hr, spo2 = "OBX|%d|NM|HR||72|/min|||||F", "OBX|%d|NM|SPO2||98|%%|||||F"
    if LAYOUT[0] == "groups":
        body = ["OBR|1|||WAVE^ECGII", obx(1, "WAVE^ECGII", ecg_bytes), "OBR|2|||WAVE^SPO2IRAC",
                obx(1, "WAVE^SPO2IRAC", pleth_bytes), "OBR|3|||VITALS", hr % 1, spo2 % 2]
    elif LAYOUT[0] == "ones":
        body = [hr % 1, obx(1, "WAVE^ECGII", ecg_bytes), obx(1, "WAVE^SPO2IRAC", pleth_bytes)]
    elif LAYOUT[0] == "numerics-first":
        body = ["OBR|1|||VITALS", hr % 1, spo2 % 2, "OBR|2|||WAVE^ECGII^SPO2IRAC",
                obx(1, "WAVE^ECGII", ecg_bytes), obx(2, "WAVE^SPO2IRAC", pleth_bytes)]
    elif LAYOUT[0] == "pleth-first":
        body = [hr % 1, obx(2, "WAVE^SPO2IRAC", pleth_bytes), obx(3, "WAVE^ECGII", ecg_bytes)]
    else:
        body = [hr % 1, obx(2, "WAVE^ECGII", ecg_bytes), obx(3, "WAVE^SPO2IRAC", pleth_bytes)]
    return message(head + body)


# --- connections --------------------------------------------------------


def read_message(conn, timeout, keep=True):
    """Bytes up to and including the next FS (None at the end or time-out)."""
    conn.settimeout(timeout)
    buf = bytearray()
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            b = conn.recv(1)
        except socket.timeout:
            return None
        except OSError:
            return None
        if not b:
            return None
        buf += b
        if keep:
            received.extend(b)
        if b == FS:
            # the CR after FS
            try:
                conn.settimeout(1)
                cr = conn.recv(1)
                if keep:
                    received.extend(cr)
            except OSError:
                pass
            return bytes(buf)
    return None


def fields(segment):
    return segment.split("|")


def check_query(text):
    segs = [s for s in text.strip("\r\x1c").split("\r") if s]
    if len(segs) != 3:
        return "segments %d" % len(segs)
    m = fields(segs[0])
    if m[0] != "MSH" or m[1] != "^~\\&" or m[2] != "AdmitPatInfo Test Client" or m[8] != "QRY^R02^QRY_R02":
        return "msh"
    if len(m[6]) != 14 or not m[6].isdigit() or m[9] != m[6] or m[11] != "2.4":
        return "msh time"
    q = fields(segs[1])
    if q[0] != "QRD" or q[1] != m[6] or q[4] != "Directory^Patients" or q[9] != "APN":
        return "qrd"
    if segs[2] != "QRF|||||||||":
        return "qrf"
    return None


def serve_query(listener, args):
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        text = read_message(conn, 20, keep=False)
        if text is None:
            conn.close()
            continue
        why = check_query(text.decode("latin-1"))
        say("QUERY ok" if why is None else "QUERY bad " + why)
        lines = [
            "MSH|^~\\&|AdmitPatInfoServer|RCV TEST|AdmitPatInfo Test Client|HIS Send TEST|%s||ADR^A19|1|P|2.4" %
            time.strftime("%Y%m%d%H%M%S"),
            "OBX|1|CE|BED||OTHER-BED^Other^999||||||F",
            "OBX|2|CE|BED||%s^Patient^%s||||||F" % (args.bed, hl7_escape(args.patient)),
            "OBX|3|CE|BED||%s2^Near^555||||||F" % args.bed,
        ]
        # cut across two sends
        data = message(lines)
        try:
            conn.sendall(data[:40])
            time.sleep(0.05)
            conn.sendall(data[40:])
        except OSError:
            pass
        threading.Thread(target=drain, args=(conn,), daemon=True).start()


def drain(conn):
    try:
        conn.settimeout(None)
        while conn.recv(4096):
            pass
    except OSError:
        pass
    conn.close()


def check_order(text, results_sent):
    segs = [s for s in text.lstrip("\r").strip("\r\x1c").split("\r") if s]
    if len(segs) != 5:
        return None, "order segments %d" % len(segs)
    m = fields(segs[0])
    if m[2] != "NealTime Wave Test Client" or m[4] != "NealTime Wave Data Server" or m[8] != "OML^O21^OML_O21":
        return None, "order msh"
    p = fields(segs[1])
    if p[0] != "PID" or len(p) != 9:
        return None, "pid"
    if segs[2] != "ORC|RE" or segs[3] != "TQ1|1|||||||" or segs[4] != "OBR|1|||WAVE^ECGII^SPO2IRAC" + "|" * 21 + "A":
        return None, "orc/tq1/obr"
    return p[3], None


def check_ack(text, control):
    """None for an acknowledgement that is not as expected, else "" (AA) or
    " AE <text>" (an application error naming what was not taken)."""
    segs = [s for s in text.lstrip("\r").strip("\r\x1c").split("\r") if s]
    if len(segs) != 2:
        return None
    m = fields(segs[0])
    if m[8] != "ACK^R01^ACK" or m[9] != control or m[19] != "ASCII":
        return None
    if segs[1] == "MSA|AA|" + control:
        return ""
    a = fields(segs[1])
    if len(a) == 4 and a[0] == "MSA" and a[1] == "AE" and a[2] == control and a[3]:
        return " AE " + a[3]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--bed", default="BED-001")
    ap.add_argument("--patient", default="12345")
    ap.add_argument("--results", type=int, default=3)
    ap.add_argument("--period", type=float, default=1.0)
    ap.add_argument("--step", action="store_true")
    ap.add_argument("--no-query", action="store_true")
    ap.add_argument("--fault", default="")
    ap.add_argument("--fault-at", type=int, default=2)
    ap.add_argument("--ecg-rate", type=int, default=250)
    ap.add_argument("--layout", default="flat", choices=["flat", "groups", "ones", "numerics-first", "pleth-first"])
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=30)
    args = ap.parse_args()
    ECG_RATE[0] = args.ecg_rate
    SECONDS[0] = args.seconds
    LAYOUT[0] = args.layout
    if not args.host.startswith("127."):
        sys.exit("loopback addresses only")

    if not args.no_query:
        ql = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ql.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ql.bind((args.host, 9007))
        ql.listen(2)
        threading.Thread(target=serve_query, args=(ql, args), daemon=True).start()
    ml = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ml.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ml.bind((args.host, 0))
    ml.listen(2)

    commands = queue.Queue()
    eof = threading.Event()

    def read_stdin():
        for line in sys.stdin:
            commands.put(line.strip())
        eof.set()
        commands.put(None)

    threading.Thread(target=read_stdin, daemon=True).start()
    stop = threading.Event()

    def wait_command(*words):
        """The next of the words the test sent (None at the end)."""
        while True:
            c = commands.get()
            if c is None:
                commands.put(None)
                return None
            if c in words:
                return c

    def serve_main():
        k = 0
        silenced = False
        while not stop.is_set() and k < args.results:
            try:
                conn, _ = ml.accept()
            except OSError:
                return
            say("CONNECTED")
            if not args.no_query:
                text = read_message(conn, 60)
                if text is None:
                    conn.close()
                    continue
                patient, why = check_order(text.decode("latin-1"), k)
                if why:
                    say("BAD " + why)
                say("ORDER %s" % patient)
            while k < args.results and not stop.is_set():
                nxt = k + 1
                if args.fault == "silent" and nxt == args.fault_at and not silenced:
                    if not wait_command("talk"):
                        return
                    # the driver opened its connections anew meanwhile
                    silenced = True
                    conn.close()
                    break
                if args.step:
                    c = wait_command("next", "close")
                    if c is None:
                        return
                    if c == "close":
                        conn.close()
                        say("CLOSED")
                        break
                elif k:
                    time.sleep(args.period)
                try:
                    if nxt == args.fault_at and args.fault == "corrupt":
                        conn.sendall(message([msh("ACK^R01^ACK", "GW1"), "MSA|AA|X",
                                              obx(1, "WAVE^ECGII", ecg(7500))]))
                        conn.sendall(result(nxt, args.patient, bad_ecg=True))
                    elif nxt == args.fault_at and args.fault == "repeat":
                        data = result(nxt, args.patient, bad_pleth=True)
                        conn.sendall(data)
                    elif nxt == args.fault_at and args.fault == "cut":
                        data = result(nxt, args.patient, claim_extra=100)
                        for i in range(0, len(data), 1000):
                            conn.sendall(data[i:i + 1000])
                            time.sleep(0.05)
                    else:
                        if nxt == args.fault_at and args.fault == "flood":
                            conn.sendall(b"A" * (5 * 1024 * 1024) + FS + CR)
                            # an FS of its own once the flood is through, so
                            # that the driver finds the next message's start
                            time.sleep(1.0)
                            conn.sendall(FS + CR)
                            time.sleep(0.2)
                        if nxt == args.fault_at and args.fault == "garbage":
                            conn.sendall(bytes(random.choice(range(0, 0x1C)) for _ in range(500)) + FS)
                        head = b""
                        if nxt == args.fault_at and args.fault == "glued":
                            cut = result(nxt, args.patient).replace(b"CTL%d" % nxt, b"CUT%d" % nxt)
                            head = cut[:len(cut) // 2]
                        if nxt == args.fault_at and args.fault == "burst":
                            head = bytes(random.choice(range(0, 0x1C)) for _ in range(3000))
                        conn.sendall(head + result(nxt, args.patient))
                except OSError:
                    break
                k = nxt
                say("RESULT %d" % k)
                ack = read_message(conn, ACK_WAIT_SEC)
                if ack is None:
                    say("BAD no ack %d" % k)
                    break
                code = check_ack(ack.decode("latin-1"), "CTL%d" % k)
                if code is None:
                    say("BAD ack " + ack.decode("latin-1").replace("\r", " "))
                else:
                    say("ACK CTL%d%s" % (k, code))
                if k == args.fault_at and args.fault == "repeat":
                    # the same bytes again, each after the answer to the last
                    for _ in range(args.repeats):
                        if args.step:
                            if not wait_command("again"):
                                return
                        else:
                            time.sleep(0.2)
                        try:
                            conn.sendall(data)
                        except OSError:
                            break
                        say("AGAIN %d" % k)
                        ack = read_message(conn, ACK_WAIT_SEC)
                        code = None if ack is None else check_ack(ack.decode("latin-1"), "CTL%d" % k)
                        if code is None:
                            say("BAD ack again %d" % k)
                            break
                        say("ACK CTL%d%s" % (k, code))
            if conn.fileno() >= 0:
                threading.Thread(target=drain, args=(conn,), daemon=True).start()

    threading.Thread(target=serve_main, daemon=True).start()
    say("READY %s:%d" % (args.host, ml.getsockname()[1]))
    eof.wait()
    stop.set()
    say("RECEIVED " + bytes(received).hex())


if __name__ == "__main__":
    main()

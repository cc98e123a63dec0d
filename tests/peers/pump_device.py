#!/usr/bin/python3
"""Plays an infusion pump on a pseudo-terminal for the driver tests, written
from the devices' protocol descriptions alone.

    pump_device.py PROTOCOL [--period S] [--fault F] [--fault-at N] [--silence S] [--drug D]

PROTOCOL
  fms    Belmont FMS fluid infuser: waits for its start-up frame, then sends a
         status line (CR LF) every period
  pion   Bionet Pion TCI pump: streams its 7-bit packets every period
  pcbm   Fresenius Kabi PCBM interface: answers each STX/ETX question of the
         driver (checksum as the protocol gives it), with the pumps of
         --mask (decimal, default 5: pumps 1 and 3); sends an ENQ before each
         pump-mask answer; a cycle is one pass over the patient and the pumps
  agilia, link  Fresenius Kabi Agilia pump / Link+ station: waits for its
         start command, then streams one 'C' data frame per pump of --pumps
         (channels 'a'...) every period
  spacecom  B. Braun SpaceCom interface (address 2/1/1): answers ADMIN:ALIVE
         and each MEM:GET with the records of --pumps pumps (default 4) in
         two blocks (ETB, then ETX), waiting for the driver's ACK between
  orchestra  Fresenius Kabi Orchestra station: streams a frame of the patient
         block and --pumps pump blocks (default 8) every period
FAULT (once, at cycle N, default 3)
  corrupt   the cycle's fields hold no numbers (FMS), its packets carry a
            byte with bit 7 set inside them (Pion), its block 2 is numbered 3
            (Orchestra)
  cut       the cycle's line, packets or frame (inside block 2) are cut short
  (Agilia: corrupt puts an ESC inside pump 1's message, cut ends its frame
  early; flood comes between frames)
  (SpaceCom: corrupt sends a wrong checksum, cut ends the reply after its
  first block, flood sends a 100 KiB reply first)
  refuse    (PCBM) the first pump's answer is refused (character 1 not C)
  (PCBM: corrupt gives that answer a wrong checksum, cut sends it without
  its checksum and ETX, so that it runs into the next answer; flood comes
  before it)
  flood     200 KiB of bytes without any frame end, then the cycle as usual
  silence   nothing for --silence seconds (default 12), or with --silence
            talk until the test sends the line "talk" (SILENT printed as it
            falls silent), then on as usual

Cycle k (from 0) carries, for FMS: rate code 100+k (FLOW_RATE (100+k)*2.5),
input/output temperatures 37.0 and 36.5, ambient 22.5 and 23.0, total
1000+10k, pressure 50+k; for Pion: mode TCIE, drug D (default 0: propofol),
CT 5.000, CP (4000+k)/1000, CE (3000+k)/1000, dose low part 500+k and high
part 0, rate (255+k)/10; for Orchestra: weight 70.00 kg (0x1B58, so the
escape is always exercised) and for pump n: drug "Propofol 1%" (n 1),
"ml/h" (n 3), else "Drug n"; rate (10000n+k)/1000, infused (1000n+10k)/1000,
remaining (50000-k)/1000, pressure 20+n, concentration 10.000, CP
(2000+k)/1000 (letters FFFF for n >= 5), CE (1500+k)/1000, CT 3.000.

PCBM cycle k: age 0x1F8 months, sex 2, height 0xAF, weight 0x11170 g; pump n:
rate (1000n+10k)/1000, drug "Drug n", volume (500n+k)/1000, remaining
(50000-k)/1000, pressure 20+n, concentration 10.000, CP (2000+k)/1000, CE
(1500+k)/1000, CT 3.000.

Agilia/Link+ cycle k, pump n: mode TCI, drug "Drug n", rate (1000n+10k)/1000
mL/h, infused (500n+k)/1000, remaining (50000-k)/1000, pressure 20+n,
concentration 10.000 mg/mL, CP (2000+k)/1000, CE (1500+k)/1000, CT 3.000
ng/mL, weight 70 kg, age 504 months, sex F, height 175 cm; each message
ends with the first bytes of a block that does not fit in it.

SpaceCom cycle k (record number k), pump n: INRT 10n+k/10, INVI n+k/100,
INVTB 50-k/100, INSOL "Drug n", INDCON 10, TCIMOD 2, TCIMODEL 2, TCIPLA
2+k/100, TCIEFF _NV, TCITAR 3, and a key XYZ nobody knows.

Standard output: READY <pty path>, CYCLE <k> after each cycle went out, and
RECEIVED <hex> at exit (what the driver sent). Ends when standard input closes.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from device_peer import hold_silence, out, run_simulator, send_paced  # noqa: E402

FMS_START = bytes.fromhex("0a01198b982f88d1c278f6")
FMS_SECOND = bytes.fromhex("0a0119cfe32049df621078")


def fms_line(k, corrupt=False):
    if corrupt:
        return b"R#    --- T i--.- v--.- s - - -- -- -- l <--- mmHg\r\n"
    text = "R#    %3d T i37.0 v36.5 s 0 0 22.5 23.0 %d l <%d mmHg" % (100 + k, 1000 + 10 * k, 50 + k)
    return text.encode() + b"\r\n"


def pion_packet(ptype, value):
    return bytes([ptype, (value >> 14) & 0x03, (value >> 7) & 0x7F, value & 0x7F, 0xFC])


def pion_cycle(k, drug):
    packets = [(137, 1), (138, drug), (128, 5000), (131, 4000 + k), (132, 3000 + k),
               (139, 500 + k), (141, 0), (130, 255 + k)]
    return [pion_packet(t, v) for t, v in packets]


def orchestra_block(index, length, fields):
    block = bytearray(length + 2)
    block[0], block[1] = index, length
    for offset, data in fields:
        block[offset:offset + len(data)] = data
    return bytes(block)


def orchestra_frame(k, pumps, fault=""):
    blocks = [orchestra_block(0, 80, [(78, (7000).to_bytes(2, "big"))])]
    for n in range(1, pumps + 1):
        drug = {1: "Propofol 1%", 3: "ml/h"}.get(n, "Drug %d" % n).ljust(12).encode()
        cp = b"FFFF" if n >= 5 else (2000 + k).to_bytes(4, "big")
        index = 3 if fault == "corrupt" and n == 2 else n
        blocks.append(orchestra_block(index, 82, [
            (34, (10000 * n + k).to_bytes(4, "big")), (38, drug),
            (52, (1000 * n + 10 * k).to_bytes(4, "big")), (56, (20 + n).to_bytes(2, "big")),
            (58, (10000).to_bytes(4, "big")), (64, (50000 - k).to_bytes(4, "big")),
            (72, cp), (76, (1500 + k).to_bytes(4, "big")), (80, (3000).to_bytes(4, "big"))]))
    frame = b"".join(blocks)
    if fault == "cut":
        frame = frame[:len(blocks[0]) + len(blocks[1]) + 40]
    return frame.replace(b"\x1b", b"\x1b\x1b") + b"\x1bS"


def pcbm_message(text):
    total = sum(text) & 0xFFFF
    return b"\x02" + text + ("%02X" % (total ^ 0xFFFF))[-2:].encode() + b"\x03"


def pcbm_answer(command, k, mask):
    n = command[:1].decode()
    if command == b"0DC":
        return b"0CD"
    if command == b"0LE;b":
        return b"0CEb%02d" % mask
    if command == b"0LD;hijg":
        return b"0CDh1F8;i2;jAF;g11170"
    if command[1:] == b"DC":
        return n.encode() + b"CD"
    p = int(n)
    if command[1:] == b"LE;#d#e#g#k":
        return b"%dCE#d%X;#eDrug %d;#g%X;#k%X" % (p, 1000 * p + 10 * k, p, 500 * p + k, 50000 - k)
    if command[1:] == b"LE;#i#j#t#u":
        return b"%dCE#i%X;#j%X;#t%X\\%X;#u0\\%X" % (p, 20 + p, 10000, 2000 + k, 1500 + k, 3000)
    return None


def run_pcbm(peer, stop, opts):
    mask = int(opts["--mask"])
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    first_pump = min(b + 1 for b in range(8) if mask & (1 << b)) if mask else 0
    cursor, k = 0, -1
    while not stop.is_set():
        with peer.link.lock:
            data = bytes(peer.link.received[cursor:])
        start = data.find(b"\x02")
        end = data.find(b"\x03", start + 1) if start >= 0 else -1
        if end < 0:
            stop.wait(0.005)
            continue
        cursor += end + 1
        text = data[start + 1:end - 2]
        if data[end - 2:end] != ("%02X" % ((sum(text) & 0xFFFF) ^ 0xFFFF))[-2:].encode():
            out("BAD CHECKSUM " + text.hex())
            continue
        if text == b"0LE;b":
            if k >= 0:
                out("CYCLE %d" % k)
            k += 1
            peer.link.send(b"\x05")
        answer = pcbm_answer(text, k, mask)
        if answer is None:
            continue
        msg = pcbm_message(answer)
        if fault and k == fault_at and text == b"%dLE;#d#e#g#k" % first_pump:
            if fault == "corrupt":
                msg = msg[:-3] + (b"00" if msg[-3:-1] != b"00" else b"11") + b"\x03"
            elif fault == "refuse":
                msg = pcbm_message(answer[:1] + b"R" + answer[2:])
            elif fault == "cut":
                msg = msg[:-5]
            elif fault == "flood":
                peer.link.send(bytes((i * 7) % 0x7B + 0x20 for i in range(200 * 1024)))
        stop.wait(0.01)
        send_paced(peer, msg, 19200)


AGILIA_START = bytes.fromhex("1b4000000bc00b000000700108080013884e20ffff8c68"
                             "1b40010003a903000000006464" "2b2b")
LINK_START = bytes.fromhex("1b4000000bc0700108080013884e20ffff8c68")


def agilia_message(n, k):
    be = lambda v, size: v.to_bytes(size, "big")
    drug = ("Drug %d" % n).encode().ljust(20, b"\0")
    b7 = bytes([34, 7]) + drug + bytes(5) + be(10000, 4) + be(0x0602, 2) + bytes(2)
    b4 = bytes([16, 4]) + be(2000 + k, 4) + be(1500 + k, 4) + be(3000, 4) + be(0x0202, 2) + bytes(1)
    b1 = bytes([12, 1]) + be(70000, 4) + be(504, 2) + bytes([2]) + be(175, 2) + bytes(2)
    b2 = (bytes([25, 2, 9]) + be(1000 * n + 10 * k, 4) + be(0x0650, 2) + be(20 + n, 2) + bytes(1) +
          be(50000 - k, 4) + be(500 * n + k, 4) + bytes(6))
    # the message ends inside a last block that does not fit, which the
    # pump's walk leaves: the blocks before it are whole
    return b"C" + bytes(29) + b7 + b4 + b1 + b2 + bytes([30, 9, 1, 2])


def agilia_frame(n, k, fault=""):
    msg = agilia_message(n, k)
    if fault == "corrupt":
        msg = msg[:40] + b"\x1b" + msg[41:]
    frame = b"\x1b" + bytes([ord("a") + n - 1, 0, 0, len(msg) + 1, 0, 0x80]) + msg + b"\x00\x00"
    if fault == "cut":
        frame = frame[:60]
    return frame


def spacecom_sum(data):
    return ("%05u" % (sum(data) % 256)).encode()


def spacecom_records(k, pumps):
    records = []
    for n in range(1, pumps + 1):
        unit = "1/1/%d" % n
        for key, value in (("INRT", "%.1f" % (10 * n + k / 10)), ("INVI", "%.2f" % (n + k / 100)),
                           ("INVTB", "%.2f" % (50 - k / 100)), ("INSOL", "Drug %d" % n), ("INDCON", "10"),
                           ("TCIMOD", "2"), ("TCIMODEL", "2"), ("TCIPLA", "%.2f" % (2 + k / 100)),
                           ("TCIEFF", "_NV"), ("TCITAR", "3"), ("XYZ", "1")):
            records.append(("%d,%s,%s,%s" % (k, unit, key, value)).encode())
    return records


def run_spacecom(peer, stop, opts):
    pumps = int(opts["--pumps"]) if opts["--pumps"] != "8" else 4
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    cursor, k = 0, 0
    while not stop.is_set():
        with peer.link.lock:
            data = bytes(peer.link.received[cursor:])
        start = data.find(b"\x01")
        end = data.find(b"\x04", start + 1) if start >= 0 else -1
        if end < 0:
            stop.wait(0.005)
            continue
        cursor += end + 1
        frame = data[start:end + 1]
        etx = frame.find(b"\x03")
        if etx < 0 or frame[etx + 1:etx + 6] != spacecom_sum(frame[:etx + 1]) or int(frame[1:6]) != len(frame):
            out("BAD FRAME " + frame.hex())
            continue
        command = frame[frame.find(b">") + 1:etx]
        head = b"\x01" + b"00000" + b"\x02" + b"2/1/1>"
        if command == b"ADMIN:ALIVE":
            body = head + b"ADMIN:ALIVE\x03"
            send_paced(peer, body + spacecom_sum(body) + b"\x04", 9600)
            continue
        if command != b"MEM:GET":
            continue
        faulty = fault and k == fault_at
        if faulty and fault == "flood":
            body = head + b"x" * (100 * 1024) + b"\x03"
            peer.link.send(body + spacecom_sum(body) + b"\x04")
        records = spacecom_records(k, pumps)
        half = len(records) // 2
        first = head + b"\x1e".join(records[:half]) + b"\x17"
        with peer.link.lock:
            acks_before = peer.link.received.count(b"\x06")
        send_paced(peer, first, 9600)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with peer.link.lock:
                if peer.link.received.count(b"\x06") > acks_before:
                    break
            time.sleep(0.005)
        if faulty and fault == "cut":
            out("CYCLE %d" % k)
            k += 1
            continue
        second = b"\x02" + b"\x1e".join(records[half:]) + b"\x03"
        check = spacecom_sum(first + second)
        if faulty and fault == "corrupt":
            check = b"%05d" % ((int(check) + 1) % 256)
        send_paced(peer, second + check + b"\x04", 9600)
        out("CYCLE %d" % k)
        k += 1


def main(argv):
    if len(argv) < 2 or argv[1] not in ("fms", "pion", "orchestra", "pcbm", "agilia", "link", "spacecom"):
        raise SystemExit(__doc__)
    proto = argv[1]
    opts = {"--period": "1.0", "--fault": "", "--fault-at": "3", "--silence": "12", "--drug": "0", "--pumps": "8", "--mask": "5"}
    for i in range(2, len(argv) - 1, 2):
        opts[argv[i]] = argv[i + 1]
    return run_simulator(lambda peer, stop: play(peer, stop, proto, opts, argv))


def play(peer, stop, proto, opts, argv):
    period = float(opts["--period"])
    fault, fault_at = opts["--fault"], int(opts["--fault-at"])
    baud = 115200 if proto in ("pion", "agilia", "link") else 19200
    if proto == "pcbm":
        run_pcbm(peer, stop, opts)
    if proto == "spacecom":
        run_spacecom(peer, stop, opts)
    if proto in ("agilia", "link"):
        start = AGILIA_START if proto == "agilia" else LINK_START
        while not stop.is_set() and not peer.link.expect(start, 0.2):
            pass
    if proto == "fms":
        # The infuser answers only once it got its start-up sequence.
        while not stop.is_set() and not peer.link.expect(FMS_SECOND, 0.2):
            pass
    k = 0
    while proto not in ("pcbm", "spacecom") and not stop.is_set():
        faulty = fault and k == fault_at
        if faulty and fault == "silence":
            hold_silence(stop, opts["--silence"])
        if faulty and fault == "flood":
            junk = bytes((i * 7) % 0x7B + 0x20 for i in range(200 * 1024))
            peer.link.send(junk.replace(b"\r", b" ").replace(b"\x1b", b" "))
        if proto == "fms":
            data = fms_line(k, faulty and fault == "corrupt")
            if faulty and fault == "cut":
                data = data[:30] + b"\r\n"
            send_paced(peer, data, baud)
        elif proto in ("agilia", "link"):
            pumps = int(opts["--pumps"]) if "--pumps" in argv else 2
            frames = [agilia_frame(n, k, fault if faulty and n == 1 else "") for n in range(1, pumps + 1)]
            # No escaping exists: a frame holding an ESC of its own is not sent.
            data = b"".join(f for i, f in enumerate(frames) if f.count(b"\x1b") == 1 or (faulty and i == 0))
            send_paced(peer, data, baud)
        elif proto == "orchestra":
            send_paced(peer, orchestra_frame(k, int(opts["--pumps"]), fault if faulty else ""), baud)
        else:
            packets = pion_cycle(k, int(opts["--drug"]))
            if faulty and fault == "corrupt":
                packets = [p[:2] + b"\xff" + p[3:] for p in packets]
            elif faulty and fault == "cut":
                packets = [p[:3] + b"\xfc" for p in packets]
            send_paced(peer, b"".join(packets), baud)
        out("CYCLE %d" % k)
        k += 1
        stop.wait(period)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

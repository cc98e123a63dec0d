#!/usr/bin/python3
"""Plays the LiDCO haemodynamic monitor, from its documented message framing
alone: every message goes out as STX, the XML text, EOT, the CRC-16/CCITT-FALSE
of the text (polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR)
as four lower-case hexadecimal digits, and ETX.

  lidco_sim.py stream SECONDS [FAULT]   SECONDS of the monitor's output
  lidco_sim.py frame TEXT               one message as the monitor frames it
Both write raw bytes to standard output (frame: as hexadecimal text).

Each second carries one beat message and, every fifth second (from the first),
one observation message; the stream ends with an empty beat message:
  beat: CO 5.2, CI 2.6, SV 72, HR 72, ART_MBP 85, ART_SBP 120, ART_DBP 65,
        PP 55, SVV 12, PPV 11.5, SPV 6, HRV 3; also elements that are no track
        or carry attributes (<co>, <CO unit="x">, <NOTE>), which give nothing
  obs:  SVI 38, SVR 1100, SVRI 2200, DO2 800, DO2I 450
FAULT: corrupt  each second also sends a beat with a wrong CRC (CO 99), a
                beat whose CO is "---" and HR "x72" (no value) and a message
                of another type (<ALARM ...> with CO 98)
       cut      each second also sends a beat cut before its EOT (CO 97)
       flood    8 KiB of bytes without STX come first
       garbage  random bytes (STX among them) after every message
(Silence is the caller's: it simply stops sending.)
"""
import random
import sys

STX, ETX, EOT = b"\x02", b"\x03", b"\x04"


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def frame(text, crc=None, upper=False):
    digits = b"%04x" % (crc16(text) if crc is None else crc)
    return STX + text + EOT + (digits.upper() if upper else digits) + ETX


BEAT = (b'<BEAT time="%d"><CO>5.2</CO><CI>2.6</CI><SV>72</SV><HR>72</HR><ART_MBP>85</ART_MBP>'
        b'<ART_SBP>120</ART_SBP><ART_DBP>65</ART_DBP><PP>55</PP><SVV>12</SVV><PPV>11.5</PPV>'
        b'<SPV>6</SPV><HRV>3</HRV><co>9</co><CO unit="x">9</CO><NOTE>ok</NOTE></BEAT>')
OBS = b'<OBS time="%d"><SVI>38</SVI><SVR>1100</SVR><SVRI>2200</SVRI><DO2>800</DO2><DO2I>450</DO2I></OBS>'


def stream(seconds, fault, rng):
    out = bytearray()
    if fault == "flood":
        out += bytes(rng.choice(range(0x05, 0x100)) for _ in range(8192))
    for k in range(seconds):
        messages = [frame(BEAT % k)]
        if k % 5 == 0:
            messages.append(frame(OBS % k))
        if fault == "corrupt":
            bad = b'<BEAT time="%d"><CO>99</CO></BEAT>' % k
            messages.append(frame(bad, crc=crc16(bad) ^ 0x0101))
            messages.append(frame(b'<BEAT time="%d"><CO>---</CO><HR>x72</HR></BEAT>' % k))
            messages.append(frame(b'<ALARM time="%d"><CO>98</CO></ALARM>' % k))
        if fault == "cut":
            messages.append(STX + b'<BEAT time="%d"><CO>97</CO></BE' % k)
        for m in messages:
            out += m
            if fault == "garbage":
                out += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 40)))
    out += frame(b"<BEAT />")
    return bytes(out)


def main(argv):
    if len(argv) >= 3 and argv[1] == "frame":
        sys.stdout.write(frame(argv[2].encode()).hex())
        return 0
    if len(argv) >= 3 and argv[1] == "stream":
        fault = argv[3] if len(argv) > 3 else "none"
        sys.stdout.buffer.write(stream(int(argv[2]), fault, random.Random(31)))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

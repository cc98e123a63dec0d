#!/usr/bin/python3
# How long the program's end takes to close its recording files on a loaded
# machine: the real Medra, under a virtual X server, records one bed of many
# devices (demonstration devices and monitors that never connect), busy
# loops load the machine, SIGTERM ends it. Per run it prints the time from
# the signal to the last close of a recording file (the writer's descriptor
# closed after its sync, seen through inotify), whether gzip reads the file
# to its end, and how long the process took to end.
#
#   tests/support/with-xvfb.sh /usr/bin/python3 bench/end_under_load.py \
#       [--medra build/Medra] [--runs 10] [--burners 100] [--demo 120] [--silent 8] [--log]
#
# The busy loops start --settle seconds before the first run (the load
# average follows them in about a minute) and are ended by their own
# process ids after the last. Each run records --record seconds before the
# signal. While it measures, the measuring thread runs at real-time
# priority where it may, so that its own readings are not what the load
# delays.
import argparse
import ctypes
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

IN_CLOSE_WRITE = 0x00000008
IN_CREATE = 0x00000100
IN_NONBLOCK = 0o4000


def inotify(folder):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(IN_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_CLOSE_WRITE) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    return fd


def events(fd, buf):
    """The (mask, name) of every event read so far."""
    out = []
    try:
        buf += os.read(fd, 65536)
    except BlockingIOError:
        pass
    while len(buf) >= 16:
        _, mask, _, length = struct.unpack_from("iIII", buf, 0)
        if len(buf) < 16 + length:
            break
        name = buf[16:16 + length].rstrip(b"\0").decode()
        out.append((mask, name))
        del buf[:16 + length]
    return out


def full_listener():
    """A loopback listener whose queue is full: a connect to it hangs."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(0)
    filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    filler.connect(s.getsockname())
    return s, filler


def realtime(on):
    # Only this thread, and only while it measures: what it starts must not
    # inherit the priority.
    try:
        if on:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        else:
            os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
    except (PermissionError, AttributeError, OSError):
        pass


def burn(n):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(n)]


def stop(procs):
    for p in procs:
        p.kill()
    for p in procs:
        p.wait()


def one_run(args, home, address):
    rec = os.path.join(home, "rec", str(time.monotonic_ns()))
    os.makedirs(rec)
    devices = "".join("\n[DEV/Demo%d]\ntype=Demo\n" % i for i in range(args.demo))
    devices += "".join("\n[DEV/Monitor%d]\ntype=Intellivue\nport=%s\n" % (i, address) for i in range(args.silent))
    with open(os.path.join(home, "config/MedraRecorder/mr.conf"), "w") as f:
        f.write("CUT_FILE=0\nSAVEDIR=%s\n\n[BED/Many]\n%s" % (rec, devices))
    with open(os.path.join(home, "config/MedraRecorder/profile.ini"), "w") as f:
        f.write("[Global]\nMONITOR_VIEW=0\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), QT_QPA_PLATFORM="xcb")
    err = open(os.path.join(home, "stderr.txt"), "w")
    prog = subprocess.Popen([args.medra], env=env, stderr=err, stdout=subprocess.DEVNULL)
    # Recording: the file has grown past its header and first flushes.
    path = None
    until = time.monotonic() + 300
    while time.monotonic() < until:
        names = [os.path.join(d, n) for d, _, files in os.walk(rec) for n in files if n.endswith(".medra")]
        if names:
            path = names[0]
            if os.path.getsize(path) > 20000:
                break
        time.sleep(0.2)
    else:
        prog.kill()
        prog.wait()
        return None
    time.sleep(args.record)
    try:
        realtime(True)
        fd = inotify(os.path.dirname(path))
        buf = bytearray()
        load = os.getloadavg()[0]
        runnable = open("/proc/loadavg").read().split()[3]
        signalled = time.monotonic()
        prog.send_signal(signal.SIGTERM)
        last = None
        while prog.poll() is None:
            select.select([fd], [], [], 0.05)
            for mask, name in events(fd, buf):
                if name.endswith(".medra") and mask & IN_CLOSE_WRITE:
                    last = time.monotonic()
        ended = time.monotonic()
        # A close read only now came before the end, at the latest.
        for mask, name in events(fd, buf):
            if name.endswith(".medra") and mask & IN_CLOSE_WRITE:
                last = ended
        os.close(fd)
    finally:
        realtime(False)
    whole = subprocess.run(["gzip", "-t", path], stderr=subprocess.DEVNULL).returncode == 0
    if args.log:
        err.close()
        said = open(os.path.join(home, "stderr.txt")).read().splitlines()
        at = next((i for i, line in enumerate(said) if "signal 15: closing" in line), len(said))
        print("\n".join(said[at:]))
    return {
        "closed_ms": None if last is None else round((last - signalled) * 1000),
        "ended_ms": round((ended - signalled) * 1000),
        "whole": whole,
        "load": round(load),
        "runnable": runnable,
        "exit": prog.returncode,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--medra", default=os.path.join(os.path.dirname(__file__), "../build/Medra"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--burners", type=int, default=100)
    parser.add_argument("--demo", type=int, default=120)
    parser.add_argument("--silent", type=int, default=8)
    parser.add_argument("--log", action="store_true", help="print what the program logged from the signal on")
    parser.add_argument("--settle", type=float, default=150.0,
                        help="seconds of load before the first run (the load average follows in about a minute)")
    parser.add_argument("--record", type=float, default=10.0, help="seconds of recording before the signal")
    args = parser.parse_args()
    listener, filler = full_listener()
    address = "127.0.0.1:%d" % listener.getsockname()[1]
    figures = []
    # The load runs through every run, from well before the first.
    burners = burn(args.burners)
    try:
        time.sleep(args.settle)
        return measure(args, address, figures)
    finally:
        stop(burners)


def measure(args, address, figures):
    with tempfile.TemporaryDirectory(prefix="medra-end-bench.") as home:
        os.makedirs(os.path.join(home, "config/MedraRecorder"))
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        for n in range(args.runs):
            r = one_run(args, home, address)
            if r is None:
                print("run %d: the program did not record" % (n + 1))
                print(open(os.path.join(home, "stderr.txt")).read()[-2000:])
                return 1
            figures.append(r["closed_ms"])
            print("run %d: signal -> last file closed %s ms, process ended %d ms, whole %s, load %d (runnable %s), "
                  "exit %d" % (n + 1, r["closed_ms"], r["ended_ms"], r["whole"], r["load"], r["runnable"], r["exit"]),
                  flush=True)
        done = [f for f in figures if f is not None]
        if done:
            print("closed (ms): %s; most %d" % (" ".join(str(f) for f in done), max(done)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

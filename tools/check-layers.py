#!/usr/bin/env python3
"""Fails when an include points up the layers, when a plain C++ layer uses Qt,
when a thread of the headless layers is started without a guard, or when
code outside tests/ names a test friend (TrackCacheProbe, DisplayProbe).

Layers, bottom up: platform <- core, devices <- drivers, formats <- app <- ui;
sync (the download tool) sits beside ui. Its plain core, sync/core, is plain
C++ like app: it may use platform, core, app (not its qt/ side) and itself,
and no Qt. Sources in a qt/ subfolder of a layer belong to the Qt side and
may use ui; no plain file includes a header of a qt/ subfolder. core and devices form one
library, but core sees of devices only the device base class (the bed owns
its devices, a device hands its records to its bed).

Every include of the project's own headers is checked, whether written with
quotes or angle brackets, from the root ("app/Http.h") or relative to the
including file ("../app/Http.h", "Http.h").

Every thread of platform/, core/, devices/, drivers/, formats/ and the
services of app/ starts through GuardedThread (platform/Thread.h), which
runs the thread's whole body under its guard: what escapes a thread's body
would otherwise end the program. No file there but the starter names
std::thread or std::jthread (their id and the number of cores excepted),
std::async, the parallel algorithms, the C library's thread starts or a
timer that starts a thread, nor takes std::thread under another name (a
using-declaration, namespace std brought in or renamed). So neither an
unguarded start nor a guard around part of a body can be written there.

Paces, intervals and time-outs of the device layers run on the steady
clock; the wall clock only stamps records (a step of the computer's clock
would otherwise hold polls back or hurry them). In devices/ and drivers/ a
wall-clock time is refused where it measures an interval: compared with a
pace (a name that says interval, period, time-out, quiet, silence, abandon,
keep-alive, alive, retry, wait, poll, pace, gap or idle) or with a bound
that has no name (a bare number other than 0: a stamp's tolerance is named,
...SlackSec, ...JitterSec, so that it is told from a pace), or handed to a
call that waits or sleeps; and in drivers/
kept under a name that says it is when a poll or request went out (poll,
request, sent, send, query, keep-alive, alive, retry, ask). A wall-clock
time is a reading of the wall clock (ClockNow, the C library's time,
system_clock, gettimeofday, CLOCK_REALTIME, a device's wall-clock receive,
send, data or state time, an arrival's wall time, ReceivedWall) or a name
given one: a local within its block, a member (a name ending in _) in its
whole file, a parameter in the body of every function of that name that
is passed one in its place (a wall time handed on to where it is compared).

Usage: check-layers.py [ROOT]
"""
import pathlib
import re
import sys

PLAIN = {"platform", "core", "devices", "drivers", "formats", "app"}
# What each layer's files may include from the project's own folders.
ALLOWED = {
    "platform": {"platform"},
    "core": {"platform", "core", "devices"},
    "devices": {"platform", "core", "devices"},
    "drivers": {"platform", "core", "devices", "drivers"},
    "formats": {"platform", "core", "devices", "formats"},
    "app": {"platform", "core", "devices", "drivers", "formats", "app"},
    "ui": {"platform", "core", "devices", "drivers", "formats", "app", "ui"},
    "sync": {"platform", "core", "app", "ui", "sync"},
}
# sync/core, the download tool's plain core, and the one folder of sync it
# may include.
SYNC_CORE = {"platform", "core", "app", "sync"}
# Headers of a same-library neighbour that a layer may name; others of that
# folder are off limits.
NARROW = {("core", "devices"): {"devices/Device.h"}}
QT_SIDE = ALLOWED["ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)")


def resolve(root: pathlib.Path, path: pathlib.Path, name: str) -> str | None:
    """The project path ("app/Http.h") an include names, or None for a
    header that is not the project's own (system, Qt, generated)."""
    candidates = [path.parent / name, root / name]
    for c in candidates:
        try:
            rel = c.resolve().relative_to(root)
        except ValueError:
            continue
        if c.exists() and rel.parts and rel.parts[0] in ALLOWED:
            return rel.as_posix()
    # A root-style name of a project folder that does not exist is still ours.
    top = name.split("/", 1)[0]
    if "/" in name and top in ALLOWED and not name.startswith("."):
        return name
    return None


def sources(root: pathlib.Path, layers):
    """(layer, path) of every C and C++ source of the layers, in order."""
    for layer in layers:
        base = root / layer
        if base.is_dir():
            for path in sorted(base.rglob("*")):
                if path.suffix in (".h", ".hpp", ".cpp", ".c"):
                    yield layer, path


def check(root: pathlib.Path) -> list[str]:
    faults = []
    for layer, path in sources(root, ALLOWED):
        rel = path.relative_to(root)
        sync_core = rel.parts[:2] == ("sync", "core")
        qt_side = "qt" in rel.parts[1:-1] or (layer in ("ui", "sync") and not sync_core)
        allowed = QT_SIDE if qt_side and layer in PLAIN else SYNC_CORE if sync_core else ALLOWED[layer]
        for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            if kind == "<" and not qt_side and QT_HEADER.match(name):
                faults.append(f"{rel}:{n}: plain C++ layer {layer} includes Qt header {name}")
                continue
            target = resolve(root, path, name)
            if target is None:
                continue
            top = target.split("/", 1)[0]
            if kind == "<":
                faults.append(f"{rel}:{n}: project header {name} included with angle brackets")
            if name.startswith("../") or ("/" in name and name.split("/", 1)[0] not in ALLOWED):
                faults.append(f"{rel}:{n}: relative include {name}: name it from the root ({target})")
            if top not in allowed:
                faults.append(f"{rel}:{n}: {'sync/core' if sync_core else layer} includes {target}")
            elif sync_core and top == "sync" and not target.startswith("sync/core/"):
                faults.append(f"{rel}:{n}: sync/core includes {target}")
            elif not qt_side and "qt" in target.split("/")[1:-1]:
                faults.append(f"{rel}:{n}: plain file includes the Qt side's {target}")
            elif not qt_side and (layer, top) in NARROW and target not in NARROW[(layer, top)]:
                faults.append(f"{rel}:{n}: {layer} may include of {top} only "
                              f"{', '.join(sorted(NARROW[(layer, top)]))}, not {target}")
    return faults


# The layers below the window whose threads start only through the one
# starter; a qt/ subfolder (the Qt side) is not among them.
GUARDED_LAYERS = ("platform", "core", "devices", "drivers", "formats", "app")
STARTER = "platform/Thread.h"
# Comments and what string and character literals hold are blanked (newlines
# kept, for line numbers): neither a "//" in a string nor code in a comment
# misleads the check.
CODE_OR_COMMENT = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)
# Every other way to start a thread, or to name the thread type so that it
# can be started under another name. The thread type's id and the number of
# cores are no start.
THREAD_WAYS = [
    (re.compile(r"\bstd\s*::\s*j?thread\b(?!\s*::\s*(?:id|hardware_concurrency)\b)"), "names std::thread"),
    (re.compile(r"\bstd\s*::\s*async\b"), "starts std::async"),
    (re.compile(r"\bstd\s*::\s*execution\b"), "runs a parallel algorithm (its threads are unguarded)"),
    (re.compile(r"(?<![\w.>])(?:pthread_create|thrd_create|clone3?|__clone)\s*\("), "calls a thread start of the C library"),
    (re.compile(r"\bSIGEV_THREAD\b"), "has a timer start a thread"),
    (re.compile(r"\bboost\s*::\s*thread\b"), "names boost::thread"),
    (re.compile(r"\busing\s+namespace\s+(?:::\s*)?std\s*;"), "uses namespace std (std::thread unnamed)"),
    (re.compile(r"\busing\s+(?:::\s*)?std\s*::\s*(?:j?thread|async)\b"), "takes std::thread under its own name"),
    (re.compile(r"\bnamespace\s+\w+\s*=\s*(?:::\s*)?std\s*;"), "renames namespace std"),
]


def without_comments(text: str) -> str:
    def blank(m: re.Match) -> str:
        t = m.group(0)
        return t[0] + re.sub(r"[^\n]", " ", t[1:-1]) + t[-1] if t[0] in "\"'" else re.sub(r"[^\n]", " ", t)
    return CODE_OR_COMMENT.sub(blank, text)


def check_threads(root: pathlib.Path) -> list[str]:
    """Every thread of the headless layers starts through GuardedThread
    (platform/Thread.h), which runs its whole body under the guard: any
    other way to start one is refused, whatever it is called."""
    faults = []
    for _, path in sources(root, GUARDED_LAYERS):
        rel = path.relative_to(root)
        if "qt" in rel.parts[1:-1] or rel.as_posix() == STARTER:
            continue
        code = without_comments(path.read_text(errors="replace"))
        for pattern, what in THREAD_WAYS:
            for m in pattern.finditer(code):
                line = code.count("\n", 0, m.start()) + 1
                faults.append(f"{rel}:{line}: {what}: start a thread with GuardedThread ({STARTER}), "
                              "which runs its whole body under the guard")
    return faults


# Test friends: a class names them as friends so that tests reach its
# insides; any other code that defined one would get the same access. Only
# tests/ and the class's own header may name them.
TEST_FRIENDS = {"TrackCacheProbe": "core/Track.h", "DisplayProbe": "core/Display.h"}
PRODUCT_FOLDERS = ("platform", "core", "devices", "drivers", "formats", "filters", "app", "ui", "sync", "bench")


def check_test_friends(root: pathlib.Path) -> list[str]:
    faults = []
    for _, path in sources(root, PRODUCT_FOLDERS):
        rel = path.relative_to(root).as_posix()
        code = without_comments(path.read_text(errors="replace"))
        for name, owner in TEST_FRIENDS.items():
            if rel == owner:
                continue
            for m in re.finditer(rf"\b{name}\b", code):
                line = code.count("\n", 0, m.start()) + 1
                faults.append(f"{rel}:{line}: names the test friend {name} of {owner}: only tests/ may")
    return faults


# Where paces must not run on the wall clock; in the first, also no wall time
# kept as a poll's time (devices/ keeps the device's own wall-clock stamps).
WALL_PACE_LAYERS = ("drivers", "devices")
WALL_SOURCE = re.compile(r"\bClockNow\s*\(|\bstd\s*::\s*time\s*\(|(?<![\w.>:])time\s*\(\s*(?:nullptr|NULL|0)\s*\)|"
                         r"\bsystem_clock\b|\bgettimeofday\s*\(|\bCLOCK_REALTIME\b|\bGetLast(?:Recv|Send|Data)Time\s*\(|"
                         r"\bGetStateTime\s*\(|\bReceivedWall\s*\(|(?:\.|->)\s*wall\b")
# A name given a value: `name = ...`, `name.store(...)`, `name.exchange(...)`.
ASSIGNED = re.compile(r"(?<![\w.>])([A-Za-z_]\w*)\s*(?:=(?!=)|\.\s*(?:store|exchange)\s*\()\s*([^;]*)")
PACE_NAME = re.compile(r"(?i)(interval|period|timeout|time_out|quiet|silen|abandon|keepalive|alive|retry|wait|poll|pace|gap|idle)")
POLL_TIME_NAME = re.compile(r"(?i)(poll|request|sent|send|query|keepalive|alive|retry|ask)")
BARE_NUMBER = re.compile(r"(?<![\w.])(\d+\.?\d*(?:[eE][-+]?\d+)?|\.\d+)(?![\w.])")
COMPARISON = re.compile(r"(?<![<>=!-])(<=|>=|<|>)(?![<>=])")
# What stands between angle brackets without an operator is a template's
# arguments (std::atomic<double>, static_cast<int>), no comparison.
TEMPLATE_ARGUMENTS = re.compile(r"\b(\w+)\s*<([^<>()|;&]*)>")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# A function's definition (its name, its parameters, its body's opening) and
# a call; the words that take a bracket like a call are neither.
DEFINITION = re.compile(r"\b([A-Za-z_]\w*)\s*\(([^()]*)\)\s*(?:const\s*)?(?:override\s*)?(?:noexcept\s*)?\{")
CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
# A call that waits or sleeps: a wall-clock time in its arguments is a pace.
WAIT_CALL = re.compile(r"(?i)(wait|sleep)")
NOT_FUNCTIONS = {"if", "while", "for", "switch", "catch", "return", "sizeof", "alignof", "decltype", "static_cast",
                 "const_cast", "reinterpret_cast", "dynamic_cast", "defined"}


def without_templates(code: str) -> str:
    def blank(m: re.Match) -> str:
        if re.search(r"[-+*/%]|^\s*[\d.]", m.group(2)):
            return m.group(0)
        return m.group(1) + " " * (len(m.group(0)) - len(m.group(1)))
    previous = None
    while previous != code:
        previous, code = code, TEMPLATE_ARGUMENTS.sub(blank, code)
    return code


def block_end(code: str, at: int, opening: str = "{", closing: str = "}") -> int:
    """Where the block (or bracket) that holds position `at` closes."""
    depth = 0
    for i in range(at, len(code)):
        if code[i] == opening:
            depth += 1
        elif code[i] == closing:
            if depth == 0:
                return i
            depth -= 1
    return len(code)


def operand(code: str, at: int, step: int) -> str:
    """One side of the comparison operator at `at` (step -1: the left, +1:
    the right, from the operator's last character), up to where its
    expression ends: an unbalanced bracket, a top-level &&, ||, ?, :, ',',
    an assignment or the statement's end."""
    opening, closing = ("([", ")]") if step > 0 else (")]", "([")
    depth, i = 0, at
    while 0 <= i + step < len(code):
        i += step
        c = code[i]
        if c in opening:
            depth += 1
        elif c in closing:
            if depth == 0:
                break
            depth -= 1
        elif depth == 0:
            pair = code[i:i + 2] if step > 0 else code[i - 1:i + 1]
            if c in ";{}?," or pair in ("&&", "||"):
                break
            if c == ":" and code[i - 1] != ":" and code[i + 1:i + 2] != ":":
                break
            if c == "=" and code[i - 1] not in "=!<>" and code[i + 1:i + 2] != "=":
                break
    return code[at + 1:i] if step > 0 else code[i + 1:at]


def top_level_parts(code: str, start: int, end: int) -> list[tuple[str, int]]:
    """The comma-separated parts of code[start:end] outside brackets, each
    with where it begins."""
    parts, depth, begin = [], 0, start
    for i in range(start, end):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append((code[begin:i], begin))
            begin = i + 1
    if code[begin:end].strip():
        parts.append((code[begin:end], begin))
    return parts


def wall_pace_faults(rel: str, code: str, poll_times: bool, wall_parameters: dict[tuple[str, int], set[int]],
                     wall_arguments: dict[tuple[str, int], set[int]]) -> list[str]:
    """The file's faults. wall_parameters: by function name and number of
    arguments, the places of the parameters that are given a wall-clock time
    somewhere in the layers; wall_arguments gains those this file passes."""
    code = without_templates(code)
    named = []  # (name, from, to): where a name holds a wall-clock time
    for m in DEFINITION.finditer(code):
        if m.group(1) in NOT_FUNCTIONS:
            continue
        parameters = [text for text, _ in top_level_parts(code, m.start(2), m.end(2)) if text.strip() != "void"]
        required = sum(1 for text in parameters if "=" not in text)
        for (name, count), places in wall_parameters.items():
            if name != m.group(1) or not required <= count <= len(parameters):
                continue
            for place in places:
                names = IDENTIFIER.findall(parameters[place].split("=")[0])
                if names:
                    named.append((names[-1], m.end(), block_end(code, m.end())))

    def wall(text: str, at: int) -> bool:
        if WALL_SOURCE.search(text):
            return True
        names = set(IDENTIFIER.findall(text))
        return any(n in names and start <= at < end for n, start, end in named)

    grown = True
    while grown:
        grown = False
        for m in ASSIGNED.finditer(code):
            if m.group(1) == "return" or not wall(m.group(2), m.start()):
                continue
            span = (m.group(1), 0, len(code)) if m.group(1).endswith("_") else \
                (m.group(1), m.start(), block_end(code, m.start()))
            if span not in named:
                named.append(span)
                grown = True

    def line(at: int) -> int:
        return code.count("\n", 0, at) + 1

    faults = []
    for m in CALL.finditer(code):
        if m.group(1) in NOT_FUNCTIONS:
            continue
        arguments = top_level_parts(code, m.end(), block_end(code, m.end(), "(", ")"))
        for place, (argument, at) in enumerate(arguments):
            if not wall(argument, at):
                continue
            wall_arguments.setdefault((m.group(1), len(arguments)), set()).add(place)
            if WAIT_CALL.search(m.group(1)):
                faults.append(f"{rel}:{line(m.start())}: waits for a time measured on the wall clock "
                              f"({' '.join(argument.split())}): waits run on the steady clock (SteadyNow)")
    if poll_times:
        for m in ASSIGNED.finditer(code):
            if POLL_TIME_NAME.search(m.group(1)) and wall(m.group(2), m.start()):
                faults.append(f"{rel}:{line(m.start())}: keeps a wall-clock time as when a poll or request went "
                              f"out ({m.group(1)}): keep the steady clock's (SteadyNow)")
    for m in COMPARISON.finditer(code):
        left, right = operand(code, m.start(), -1), operand(code, m.end() - 1, +1)
        if not wall(left + " " + right, m.start()):
            continue
        clause = re.sub(r"^(?:return|if|while)\b\s*", "", " ".join(f"{left} {m.group(1)} {right}".split()))
        paces = [n for n in IDENTIFIER.findall(clause) if PACE_NAME.search(n)]
        numbers = [n for n in BARE_NUMBER.findall(clause) if float(n) != 0]
        if paces:
            faults.append(f"{rel}:{line(m.start())}: measures a pace on the wall clock ({clause}): "
                          "paces, intervals and time-outs run on the steady clock (SteadyNow)")
        elif numbers:
            faults.append(f"{rel}:{line(m.start())}: compares a wall-clock time with a bound without a name "
                          f"({clause}): a pace runs on the steady clock; a stamp's tolerance is named (...SlackSec)")
    return faults


def check_wall_paces(root: pathlib.Path) -> list[str]:
    """Paces, intervals and time-outs of the device layers run on the
    steady clock; the wall clock only stamps records."""
    files = [(layer, path.relative_to(root).as_posix(), without_comments(path.read_text(errors="replace")))
             for layer, path in sources(root, WALL_PACE_LAYERS)]
    # A wall time passed to a function is followed into its body, through
    # as many calls as it is handed on.
    wall_parameters: dict[tuple[str, int], set[int]] = {}
    while True:
        faults, wall_arguments = [], {}
        for layer, rel, code in files:
            faults += wall_pace_faults(rel, code, layer == "drivers", wall_parameters, wall_arguments)
        if wall_arguments == wall_parameters:
            return faults
        wall_parameters = wall_arguments


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    faults = check(root) + check_test_friends(root)
    threads = check_threads(root)
    paces = check_wall_paces(root)
    for f in faults + threads + paces:
        print(f)
    print(f"layering: {len(faults)} include(s) pointing up the layers or test friend(s) named outside tests/")
    print(f"threads: {len(threads)} thread(s) started without a guard")
    print(f"paces: {len(paces)} pace(s) or interval(s) measured on the wall clock")
    return 1 if faults or threads or paces else 0


if __name__ == "__main__":
    sys.exit(main())

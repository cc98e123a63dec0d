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
wall-clock time is followed, whatever it is called, to where it is compared
(<, <=, >, >=: a time against a bound, two times' difference against
anything, 0 too) or handed to a call that waits or sleeps, and refused
there; handing it on as a stamp, keeping it, and testing whether it is set
(== 0, != 0) stay legal. A wall-clock time is a reading (ClockNow, the C library's time,
gettimeofday, clock_gettime of CLOCK_REALTIME, timespec_get, system_clock,
high_resolution_clock, a device's wall-clock receive, send, data or state
time, an arrival's wall time), a call of a function of the plain layers
that returns one, or a name given one (assigned, added to, in an element,
in brackets, by a structured binding): a local within its block, a member
(a name ending in _) in its class's header and source, a field of a struct
or a container filled with them in its whole file, a reference or pointer
a helper gives one, a parameter in the body of every function of that name
that is passed one in its place; what holds a field given one is one where
a call waits. A call that compares (std::isgreater) compares. What a call makes
of a wall-clock time it is handed is no wall-clock time (a stamp formatted
or stored), unless the call is arithmetic or a conversion. The stamp
comparisons of tools/wall-clock-stamps.txt pass until they move to the
steady clock.

Usage: check-layers.py [ROOT]
"""
import collections
import functools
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


# Where paces, intervals and time-outs must not run on the wall clock.
WALL_PACE_LAYERS = ("drivers", "devices")
# Where a helper that hands out a wall-clock reading may be defined: a call
# of it in the device layers is a reading too.
WALL_HELPER_LAYERS = ("platform", "core", "devices", "drivers", "formats", "app")
# A reading of the wall clock: the program's clock, the C library's (time,
# gettimeofday, clock_gettime of CLOCK_REALTIME, timespec_get), the standard
# library's wall clocks (high_resolution_clock is system_clock in libstdc++),
# a device's wall-clock receive, send, data or state time and an arrival's
# wall time.
WALL_SOURCE = re.compile(r"\bClockNow\s*\(|(?<![\w.>:])(?:(?:std\s*)?::\s*)?time\s*\(|"
                         r"\b(?:system_clock|high_resolution_clock)\b|\bgettimeofday\s*\(|\bCLOCK_REALTIME\w*|"
                         r"\btimespec_get\s*\(|\bGetLast(?:Recv|Send|Data)Time\s*\(|\bGetStateTime\s*\(|"
                         r"\bReceivedWall\s*\(|(?:\.|->)\s*wall\b")
# Words one of which every reading holds: a cheap test before the pattern.
WALL_WORDS = ("ClockNow", "time", "_clock", "CLOCK_REALTIME", "GetLast", "GetStateTime", "ReceivedWall", "wall")


def has_reading(text: str, helper: re.Pattern | None = None) -> bool:
    return (any(w in text for w in WALL_WORDS) and WALL_SOURCE.search(text) is not None) or \
        (helper is not None and helper.search(text) is not None)


# The C library's readings that write into what their arguments point at.
WALL_INTO = re.compile(r"(?<![\w.>:])(?:(?:std\s*)?::\s*)?(gettimeofday|clock_gettime|time|timespec_get)\s*\(")
# A name given a value: `name = ...`, `name += ...`, `name[i] = ...`,
# `name.store(...)`, `name.exchange(...)`, `name{...}` (a local or member:
# lower case first, not a type's braces).
ASSIGNED = re.compile(r"(?<![\w.>])([A-Za-z_]\w*)(?:\s*\[[^\]]*\])*\s*(?:[-+*/%]?=(?!=)|\.\s*(?:store|exchange)\s*\()\s*"
                      r"([^;]*)|(?<![\w.>:])([a-z_]\w*)\s*\{([^{};]*)\}")
# The names a structured binding gives: `auto [t, n] = ...`.
BINDING = re.compile(r"\bauto\s*&{0,2}\s*\[([^\]]*)\]\s*=\s*([^;]*)")
# A name given a value in brackets: a local after its type (`double t(...)`),
# a member in a constructor's list (`: start_(...)`).
DIRECT = re.compile(r"(?:\b(\w+)[\s&*]+|[:,]\s*(?=\w+_\s*\())([a-z_]\w*)\s*\(")
# Words before a name and a bracket that make it a call, not a declaration.
NOT_TYPES = {"return", "else", "do", "case", "throw", "new", "delete", "goto", "co_return", "co_yield", "co_await",
             "operator", "and", "or", "not"}
# A field given a value (`state.askedAt = ...`) and a container given one
# (`sent_.push_back(...)`): the field's or container's name holds a
# wall-clock time in the whole file.
FIELD_ASSIGNED = re.compile(r"(?:(?<![\w.>])([A-Za-z_]\w*)\s*)?(?:\.|->)\s*([A-Za-z_]\w*)\s*=(?!=)\s*([^;]*)")
PUT = re.compile(r"(?<![\w.>])([A-Za-z_]\w*)\s*(?:\.|->)\s*(?:push_back|emplace_back|push_front|emplace_front|push|"
                 r"emplace|insert)\s*\(")
RETURN = re.compile(r"\breturn\b([^;]*);")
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
WAIT_CALL = re.compile(r"(?i)wait|sleep|until|lock_for|^p?poll$|^p?select$")
# A call that compares its arguments.
COMPARING_CALL = re.compile(r"^(?:is(?:greater|less)(?:equal)?|islessgreater|cmp_(?:less|greater)(?:_equal)?)$")
NOT_FUNCTIONS = {"if", "while", "for", "switch", "catch", "return", "sizeof", "alignof", "decltype", "static_cast",
                 "const_cast", "reinterpret_cast", "dynamic_cast", "defined"}
# Calls whose value is that of their arguments (arithmetic, conversions, a
# load): a wall-clock time in them is one in their value. What any other
# call returns is no wall-clock time unless it is a reading or a helper
# that returns one (a stamp handed to a call is no time the call returns).
PASS_THROUGH = {"abs", "fabs", "floor", "ceil", "round", "lround", "llround", "trunc", "fmod", "remainder", "min", "max",
                "clamp", "difftime", "double", "float", "int", "long", "unsigned", "size_t", "int32_t", "int64_t",
                "uint32_t", "uint64_t", "time_t", "load", "exchange", "duration", "duration_cast", "time_point_cast",
                "seconds", "milliseconds", "microseconds", "nanoseconds", "count", "time_since_epoch", "move"}
# How many a container holds is no time, whatever its elements are.
SIZE = re.compile(r"\b[A-Za-z_]\w*\s*(?:\.|->)\s*(?:size|empty|length|capacity)\s*\(\s*\)")
# The casts' target types: `static_cast<double>(x)` is x.
CASTS = re.compile(r"\b(static_cast|reinterpret_cast|const_cast|dynamic_cast)\s*<[^;{}()]*?>\s*\(")


def without_templates(code: str) -> str:
    code = CASTS.sub(lambda m: m.group(1) + " " * (len(m.group(0)) - len(m.group(1)) - 1) + "(", code)

    def blank(m: re.Match) -> str:
        if re.search(r"[-+*/%?]|^\s*[\d.]", m.group(2)):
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


@functools.lru_cache(maxsize=None)
def givings(code: str) -> list[tuple[str, str, int, bool]]:
    """Where the file's code gives a name a value: (the name, the value,
    where, whether the name holds for the whole file)."""
    found = []
    for m in ASSIGNED.finditer(code):
        name, value = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
        if name not in ("return", "auto"):
            found.append((name, value, m.start(), False))
    for m in BINDING.finditer(code):
        found += [(name, m.group(2), m.start(), False) for name in IDENTIFIER.findall(m.group(1))]
    for m in DIRECT.finditer(code):
        if m.group(1) not in NOT_TYPES and m.group(2) not in NOT_FUNCTIONS:
            found.append((m.group(2), code[m.end():block_end(code, m.end(), "(", ")")], m.start(2), False))
    for m in FIELD_ASSIGNED.finditer(code):
        found.append((m.group(2), m.group(3), m.start(), True))
    for m in PUT.finditer(code):
        found.append((m.group(1), code[m.end():block_end(code, m.end(), "(", ")")], m.end(), False))
    return found


class WallTimes:
    """Where a file's code holds a wall-clock time: a reading (WALL_SOURCE,
    a call of a helper that returns one), or a name given one: a local
    within its block, a member (a name ending in _) in its whole file, a
    parameter in the body of every function of that name that is passed one
    in its place."""

    def __init__(self, code: str, helpers: set[str | tuple[str, int]], wall_parameters: dict[tuple[str, int], set[int]],
                 members: set[str] = frozenset()):
        self.code = code
        outs = {h for h in helpers if isinstance(h, tuple)}
        # Members given a wall-clock time in the class's header or source.
        self.named: list[tuple[str, int, int]] = [(name, 0, len(code)) for name in sorted(members)]
        helpers = {h for h in helpers if isinstance(h, str)}
        # A helper called as a function, a static or a member function.
        self.helper = re.compile(r"\b(?:" + "|".join(sorted(helpers)) + r")\s*\(") if helpers else None
        # What a helper gives a wall-clock time through a reference or a
        # pointer.
        for m in CALL.finditer(code) if outs else ():
            arguments = top_level_parts(code, m.end(), block_end(code, m.end(), "(", ")"))
            for place, (argument, at) in enumerate(arguments):
                target = re.fullmatch(r"\s*&?\s*([A-Za-z_]\w*)\s*", argument)
                if target and (m.group(1), place) in outs:
                    self.name(target.group(1), at)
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
                        self.name(names[-1], m.end())
        # What the C library's readings write into.
        for m in WALL_INTO.finditer(code):
            arguments = top_level_parts(code, m.end(), block_end(code, m.end(), "(", ")"))
            if m.group(1) == "clock_gettime" and not (arguments and "CLOCK_REALTIME" in arguments[0][0]):
                continue
            for argument, at in arguments:
                target = re.fullmatch(r"\s*&\s*([A-Za-z_]\w*)\s*", argument)
                if target:
                    self.name(target.group(1), at)
        grown = True
        while grown:
            grown = False
            for name, value, at, whole_file in givings(code):
                if self.wall(value, at):
                    grown = self.name(name, at, whole_file) or grown
        # What holds a field given a wall-clock time (a timeval a wait is
        # handed): a wall-clock time where a call waits.
        self.holders = [(m.group(1), m.start()) for m in FIELD_ASSIGNED.finditer(code)
                        if m.group(1) and self.wall(m.group(3), m.start())]

    def name(self, name: str, at: int, whole_file: bool = False) -> bool:
        span = (name, 0, len(self.code)) if whole_file or name.endswith("_") else (name, at, block_end(self.code, at))
        if span in self.named:
            return False
        self.named.append(span)
        return True

    def value(self, text: str) -> str:
        """The text with the arguments of calls blanked whose value is not
        that of their arguments."""
        out, i = [], 0
        for m in CALL.finditer(text):
            if m.start() < i:
                continue
            name = m.group(1)
            if name in NOT_FUNCTIONS or name in PASS_THROUGH or WALL_SOURCE.match(text, m.start()) or \
                    (self.helper and self.helper.match(text, m.start())):
                continue
            end = block_end(text, m.end(), "(", ")")
            out.append(text[i:m.end()] + re.sub(r"[^\n]", " ", text[m.end():end]))
            i = end
        return "".join(out) + text[i:]

    def holder(self, text: str, at: int) -> bool:
        """Whether `text` is (the address of) what holds a field given a
        wall-clock time before `at`, in the same block."""
        m = re.fullmatch(r"\s*&?\s*([A-Za-z_]\w*)\s*", text)
        return m is not None and any(name == m.group(1) and given <= at < (len(self.code) if name.endswith("_") else
                                                                            block_end(self.code, given))
                                     for name, given in self.holders)

    def wall(self, text: str, at: int) -> bool:
        """Whether the value of `text` (at `at` in the file) holds a
        wall-clock time."""
        text = self.value(SIZE.sub(" ", text))
        if has_reading(text, self.helper):
            return True
        names = set(IDENTIFIER.findall(text))
        return any(n in names and start <= at < end for n, start, end in self.named)


# What opens a lambda's body: a return there is the lambda's.
LAMBDA_OPENING = re.compile(r"\]\s*(?:\([^()]*\)\s*)?(?:mutable\s*)?(?:noexcept\s*)?(?:->\s*[\w:\s]+)?$")


def in_lambda(code: str, body: int, at: int) -> bool:
    """Whether position `at` of the function whose body opens at `body`
    lies in a lambda's body."""
    opened = []
    for i in range(body, at):
        if code[i] == "{":
            opened.append(i)
        elif code[i] == "}" and opened:
            opened.pop()
    return any(LAMBDA_OPENING.search(code, max(0, b - 200), b) for b in opened)


def wall_helpers(code: str, times: WallTimes) -> set[str | tuple[str, int]]:
    """The functions of the file that return a wall-clock time, and (name,
    place) of the reference or pointer parameters they give one."""
    found: set[str | tuple[str, int]] = set()
    for m in DEFINITION.finditer(code):
        if m.group(1) in NOT_FUNCTIONS:
            continue
        end = block_end(code, m.end())
        for r in RETURN.finditer(code, m.end(), end):
            if times.wall(r.group(1), r.start()) and not in_lambda(code, m.end(), r.start()):
                found.add(m.group(1))
        for place, (text, _) in enumerate(top_level_parts(code, m.start(2), m.end(2))):
            names = IDENTIFIER.findall(text.split("=")[0])
            if names and re.search(r"[&*]", text) and \
                    any(name == names[-1] and m.end() <= at < end and times.wall(value, at)
                        for name, value, at, _ in givings(code)):
                found.add((m.group(1), place))
    return found


def wall_pace_faults(rel: str, code: str, times: WallTimes, wall_arguments: dict[tuple[str, int], set[int]]) -> list[str]:
    """The file's faults: a wall-clock time compared (an interval between
    two, or a time against a bound, is a pace; a step's sign is an
    interval's), or in the arguments of a call that waits or sleeps.
    wall_arguments gains the places of the arguments this file passes a
    wall-clock time in, by function name and number of arguments."""

    def line(at: int) -> int:
        return code.count("\n", 0, at) + 1

    faults = []
    for m in CALL.finditer(code):
        if m.group(1) in NOT_FUNCTIONS:
            continue
        arguments = top_level_parts(code, m.end(), block_end(code, m.end(), "(", ")"))
        for place, (argument, at) in enumerate(arguments):
            wall = times.wall(argument, at)
            if wall:
                wall_arguments.setdefault((m.group(1), len(arguments)), set()).add(place)
            if WAIT_CALL.search(m.group(1)) and (wall or times.holder(argument, at)):
                faults.append(f"{rel}:{line(m.start())}: waits for a time measured on the wall clock "
                              f"({' '.join(argument.split())}): waits run on the steady clock (SteadyNow)")
            elif wall and COMPARING_CALL.match(m.group(1)):
                faults.append(f"{rel}:{line(m.start())}: compares a time of the wall clock "
                              f"({m.group(1)}({' '.join(argument.split())})): paces, intervals "
                              "and time-outs run on the steady clock (SteadyNow); the wall clock only stamps")
    for m in COMPARISON.finditer(code):
        left, right = operand(code, m.start(), -1), operand(code, m.end() - 1, +1)
        if not times.wall(left, m.start()) and not times.wall(right, m.start()):
            continue
        clause = re.sub(r"^(?:return|if|while)\b\s*", "", " ".join(f"{left} {m.group(1)} {right}".split()))
        faults.append(f"{rel}:{line(m.start())}: compares a time of the wall clock ({clause}): paces, intervals "
                      "and time-outs run on the steady clock (SteadyNow); the wall clock only stamps")
    return faults


# Comparisons of wall-clock stamps that the device layers made before this
# check followed the wall clock: their stamps' distance from the clock
# (a stream's drift, a clock step, a chain of blocks). Each is to move to the
# steady clock; one that moves is taken off the list, and a comparison not on
# it is refused. A line: "path: the comparison", as the check prints it.
KNOWN_STAMP_COMPARISONS = "tools/wall-clock-stamps.txt"


def known_stamp_comparisons(root: pathlib.Path) -> list[str]:
    path = root / KNOWN_STAMP_COMPARISONS
    if not path.exists():
        return []
    return [line.strip() for line in path.read_text().splitlines() if line.strip() and not line.startswith("#")]


def check_wall_paces(root: pathlib.Path) -> tuple[list[str], int]:
    """Paces, intervals and time-outs of the device layers run on the
    steady clock; the wall clock only stamps records. The faults, and how
    many listed stamp comparisons were found."""
    faults, listed = [], 0
    # A line stands for one comparison: the same words twice in a file are
    # listed twice.
    left = collections.Counter(known_stamp_comparisons(root))
    for fault in wall_pace_comparisons(root):
        rel, _, rest = fault.split(":", 2)
        clause = re.search(r"\((.*)\): paces", rest)
        key = f"{rel}: {clause.group(1)}" if clause else None
        if left[key] > 0:
            left[key] -= 1
            listed += 1
        else:
            faults.append(fault)
    faults += [f"{KNOWN_STAMP_COMPARISONS}: {k}: no longer found: take it off the list"
               for k, n in left.items() for _ in range(n)]
    return faults, listed


# A preprocessor line but a macro's definition: `#include <sys/time.h>` is
# no comparison.
DIRECTIVE = re.compile(r"^[ \t]*#(?![ \t]*define\b)(?:\\\n|[^\n])*", re.M)


def wall_pace_comparisons(root: pathlib.Path) -> list[str]:
    def read(layers):
        return [(path.relative_to(root).as_posix(),
                 without_templates(DIRECTIVE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)),
                                                 without_comments(path.read_text(errors="replace")))))
                for _, path in sources(root, layers)]
    paced = read(WALL_PACE_LAYERS)
    everywhere = read(WALL_HELPER_LAYERS)
    # A function that returns a wall-clock time is a reading, through as
    # many helpers as hand one on (what a function makes of its arguments
    # is its callers' business: a stamp handed in is no reading).
    def helper_calls(helpers):
        names = sorted({h if isinstance(h, str) else h[0] for h in helpers})
        return re.compile(r"\b(?:" + "|".join(names) + r")\s*\(") if names else None
    # A member given a wall-clock time in a class's source holds one in its
    # header too, and the other way round (the files of one stem).
    helpers: set[str | tuple[str, int]] = set()
    members: dict[str, set[str]] = {}
    while True:
        found, kept = set(), collections.defaultdict(set)
        for rel, code in everywhere:
            stem = rel.rsplit(".", 1)[0]
            if has_reading(code, helper_calls(helpers)) or stem in members:
                times = WallTimes(code, helpers, {}, members.get(stem, set()))
                found |= wall_helpers(code, times)
                kept[stem] |= {name for name, _, _ in times.named if name.endswith("_")}
        kept = {stem: names for stem, names in kept.items() if names}
        if found <= helpers and kept == members:
            break
        helpers |= found
        members = kept
    # A wall time passed to a function is followed into its body, through
    # as many calls as it is handed on.
    wall_parameters: dict[tuple[str, int], set[int]] = {}
    readings = {rel for rel, code in paced if has_reading(code, helper_calls(helpers)) or rel.rsplit(".", 1)[0] in members}
    while True:
        faults, wall_arguments = [], {}
        called = {name for name, _ in wall_parameters}
        for rel, code in paced:
            # Only a file with a reading, or a function that is handed one,
            # can hold a wall-clock time.
            if rel in readings or any(m.group(1) in called for m in DEFINITION.finditer(code)):
                times = WallTimes(code, helpers, wall_parameters, members.get(rel.rsplit(".", 1)[0], set()))
                faults += wall_pace_faults(rel, code, times, wall_arguments)
        if wall_arguments == wall_parameters:
            return faults
        wall_parameters = wall_arguments


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    faults = check(root) + check_test_friends(root)
    threads = check_threads(root)
    paces, listed = check_wall_paces(root)
    for f in faults + threads + paces:
        print(f)
    print(f"layering: {len(faults)} include(s) pointing up the layers or test friend(s) named outside tests/")
    print(f"threads: {len(threads)} thread(s) started without a guard")
    print(f"paces: {len(paces)} pace(s) or interval(s) measured on the wall clock "
          f"({listed} stamp comparison(s) listed in {KNOWN_STAMP_COMPARISONS})")
    return 1 if faults or threads or paces else 0


if __name__ == "__main__":
    sys.exit(main())

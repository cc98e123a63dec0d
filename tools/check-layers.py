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


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent).resolve()
    faults = check(root) + check_test_friends(root)
    threads = check_threads(root)
    for f in faults + threads:
        print(f)
    print(f"layering: {len(faults)} include(s) pointing up the layers or test friend(s) named outside tests/")
    print(f"threads: {len(threads)} thread(s) started without a guard")
    return 1 if faults or threads else 0


if __name__ == "__main__":
    sys.exit(main())

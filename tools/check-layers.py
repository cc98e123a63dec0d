#!/usr/bin/env python3
"""Fails when an include points up the layers, or when a plain C++ layer uses Qt.

Layers, bottom up: platform <- core, devices <- drivers, formats <- app <- ui;
sync (the download tool) sits beside ui. Sources in a qt/ subfolder of a
layer belong to the Qt side and may use ui. Usage: check-layers.py [ROOT]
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
QT_SIDE = ALLOWED["ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)")


def check(root: pathlib.Path) -> list[str]:
    faults = []
    for layer in ALLOWED:
        base = root / layer
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
                continue
            rel = path.relative_to(root)
            qt_side = "qt" in rel.parts[1:-1] or layer in ("ui", "sync")
            allowed = QT_SIDE if qt_side and layer in PLAIN else ALLOWED[layer]
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                top = name.split("/", 1)[0]
                if kind == '"' and "/" in name and top in ALLOWED and top not in allowed:
                    faults.append(f"{rel}:{n}: {layer} includes {name}")
                if kind == "<" and not qt_side and QT_HEADER.match(name):
                    faults.append(f"{rel}:{n}: plain C++ layer {layer} includes Qt header {name}")
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    faults = check(root.resolve())
    for f in faults:
        print(f)
    print(f"layering: {len(faults)} include(s) pointing up the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

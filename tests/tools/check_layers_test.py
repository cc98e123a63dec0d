#!/usr/bin/env python3
"""The include checker finds every kind of upward or sideways include in a
small tree it is shown, and passes the includes the layers allow; its thread
check finds a thread of the headless layers started without a guard."""
import importlib.util
import pathlib
import sys
import tempfile

spec = importlib.util.spec_from_file_location(
    "check_layers", pathlib.Path(__file__).resolve().parents[2] / "tools" / "check-layers.py")
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

# (file, its text, whether the checker must object)
CASES = [
    ("app/Http.h", "", False),
    ("ui/Main.h", "", False),
    ("devices/Device.h", "", False),
    ("devices/Registry.h", "", False),
    ("core/Good.cpp", '#include "core/Other.h"\n#include "devices/Device.h"\n#include <vector>\n', False),
    ("core/Other.h", "", False),
    ("core/Same.cpp", '#include "Other.h"\n', False),
    ("app/Fine.cpp", '#include "core/Other.h"\n#include <curl/curl.h>\n', False),
    ("app/qt/Dialog.cpp", '#include "ui/Main.h"\n#include <QDialog>\n', False),
    ("app/UsesUi.cpp", '#include "ui/Main.h"\n', True),
    ("app/Angle.cpp", "#include <core/Other.h>\n", True),
    ("app/AngleUp.cpp", "#include <ui/Main.h>\n", True),
    ("core/Relative.cpp", '#include "../app/Http.h"\n', True),
    ("formats/RelativeDown.cpp", '#include "../core/Other.h"\n', True),
    ("core/Registry.cpp", '#include "devices/Registry.h"\n', True),
    ("drivers/x/Qt.cpp", "#include <QString>\n", True),
    ("platform/Up.cpp", '#include "core/Other.h"\n', True),
    ("app/qt/Shell.h", "", False),
    ("app/UsesQtSide.cpp", '#include "app/qt/Shell.h"\n', True),
    ("sync/Dialog.cpp", '#include "ui/Main.h"\n#include "sync/core/Tree.h"\n#include <QDialog>\n', False),
    ("sync/core/Tree.h", "", False),
    ("sync/core/Fine.cpp", '#include "app/Http.h"\n#include "core/Other.h"\n#include "sync/core/Tree.h"\n', False),
    ("sync/core/UsesUi.cpp", '#include "ui/Main.h"\n', True),
    ("sync/core/UsesDialog.cpp", '#include "sync/Dialog.h"\n', True),
    ("sync/core/Qt.cpp", "#include <QString>\n", True),
    ("sync/core/QtSide.cpp", '#include "app/qt/Shell.h"\n', True),
    ("drivers/x/Guarded.cpp", 't_ = std::thread([this] { RunGuarded("x", [this] { Loop(); }); });\n', False),
    ("drivers/x/Bare.cpp", "t_ =\n    std::thread(&X::Loop, this);\n", True),
    ("devices/Braces.cpp", "t_ = std::thread{[] { Loop(); }};\n", True),
    ("core/Helpers.cpp", "std::vector<std::thread> hs;\nhs.emplace_back([&] { RunCaught(run, nullptr); });\n"
     "hs.emplace_back(run);\n", True),
    ("formats/Async.cpp", "auto f = std::async(std::launch::async, [] { Work(); });\n", True),
    ("core/Mentioned.cpp", '// std::thread(&X::Loop, this) was here\nstd::thread t{};\nauto s = "std::thread(";\n', False),
    ("app/Unchecked.cpp", "t_ = std::thread(&X::Loop, this);\n", False),
    ("drivers/x/Declared.cpp", "std::thread t(&X::Loop, this);\n", True),
    ("drivers/x/DeclaredGuarded.cpp", 'std::thread t([this] { RunGuarded("x", [this] { Loop(); }); });\n', False),
    ("devices/Jthread.cpp", "std::jthread j{[] { Loop(); }};\n", True),
    ("core/MadeUnique.cpp", "auto p = std::make_unique<std::thread>(&X::Loop, this);\n", True),
    ("core/Pool.h", "class Pool {\n    std::vector<std::thread> helpers_;\n};\n", False),
    ("core/Pool.cpp", "void Pool::Start() { helpers_.emplace_back(&Pool::Work, this); }\n", True),
    ("devices/Returns.h", "std::thread Start(int n);\nstd::thread Spawn(const std::string& name, Pool* pool);\n", False),
    ("devices/Moved.cpp", "std::thread t(std::move(work));\nstd::thread u(work, n);\n", True),
    ("core/Ids.cpp", "std::thread::id me = std::this_thread::get_id();\nauto n = std::thread::hardware_concurrency();\n"
     "std::thread idle;\n", False),
]


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name, text, _ in CASES:
            p = root / name
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        faults = check_layers.check(root) + check_layers.check_threads(root)
    failed = 0
    for name, _, bad in CASES:
        found = [f for f in faults if f.startswith(name + ":")]
        if bool(found) != bad:
            print(f"FAIL {name}: expected {'a fault' if bad else 'none'}, got {found}")
            failed += 1
    print(f"layering checker: {len(CASES) - failed} of {len(CASES)} cases judged right")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Every fuzz target has inputs to start from: generated seeds (make_seeds.py
writes at least one input for it) or a kept corpus (files in
tests/fuzz/corpus/NAME/), so no target starts from nothing and stalls at its
reader's first check."""
import pathlib
import subprocess
import sys
import tempfile

fuzz = pathlib.Path(__file__).resolve().parents[1] / "fuzz"
with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([sys.executable, str(fuzz / "make_seeds.py"), tmp], check=True)
    missing = []
    for src in sorted(fuzz.glob("fuzz_*.cpp")):
        name = src.stem[len("fuzz_"):]
        seeds = any((pathlib.Path(tmp) / name).glob("*"))
        kept = any(p.is_file() for p in (fuzz / "corpus" / name).glob("*"))
        if not seeds and not kept:
            missing.append(name)
for name in missing:
    print(f"fuzz target {name} has no seeds in make_seeds.py and no kept corpus in tests/fuzz/corpus/{name}/")
sys.exit(1 if missing else 0)

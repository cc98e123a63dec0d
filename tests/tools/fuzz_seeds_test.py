#!/usr/bin/env python3
"""Every fuzz target has seeds: make_seeds.py writes at least one input for
each tests/fuzz/fuzz_*.cpp, or its kept corpus tests/fuzz/corpus/<name>/
holds some, so no target starts from nothing and stalls at its reader's
first check."""
import pathlib
import subprocess
import sys
import tempfile

fuzz = pathlib.Path(__file__).resolve().parents[1] / "fuzz"
with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([sys.executable, str(fuzz / "make_seeds.py"), tmp], check=True)
    missing = [src.stem[len("fuzz_"):] for src in sorted(fuzz.glob("fuzz_*.cpp"))
               if not any((pathlib.Path(tmp) / src.stem[len("fuzz_"):]).glob("*"))
               and not any((fuzz / "corpus" / src.stem[len("fuzz_"):]).glob("*"))]
for name in missing:
    print(f"fuzz target {name} has no seeds in make_seeds.py")
sys.exit(1 if missing else 0)

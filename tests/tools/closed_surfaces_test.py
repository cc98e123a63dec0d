#!/usr/bin/env python3
"""The closed surfaces stay closed: code of a pane or a dialog that writes a
field of one of these types fails to compile, while the operations the type
offers for the same changes compile.

One row per type: its header, the target whose compile line a file of a pane
or dialog gets (include paths, Qt's flags, the language level), a body that
uses the type as it allows, and writes into its fields, each of which must be
refused by the compiler as out of reach (private or protected) or read-only.
The body that is allowed must compile: a refusal for any other reason (a
header not found, a typo in a row) would otherwise pass unseen.

Beyond the rows' writes, every data member the class declares in its header
is read from the class itself (clang's syntax tree of the header, so a member
added later is covered without a new row) and a pane's naming of each must be
refused as out of reach. Only named constants (static constexpr members) may
be public: they cannot be changed by anyone.

Usage: closed_surfaces_test.py BUILD_DIR   (the build's compile_commands.json)
A missing clang++ skips the test (exit 77), or fails it where the test command
installed every tool (MEDRA_REQUIRE_TEST_TOOLS=1).
"""
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# (type, header, target, parameters of the body, what the type allows,
#  writes it refuses)
SURFACES = [
    ("CMRWnd", "ui/CMRWnd.h", "medra_ui", "CMRWnd& w, QWidget* pane, TRACK* track",
     [
         "w.ShowSidePane(PaneMode::Events);",
         "w.ShowLogPane();",
         "w.ClosePane(pane);",
         "w.GiveKeysTo(pane);",
         "w.AttachPanes(pane, nullptr, nullptr, nullptr);",
         "w.SetEventDialog(nullptr);",
         "w.PointerAt(POINT{1, 2});",
         "(void)w.TrackArea().Width();",
     ],
     [
         "w.paneMode = PaneMode::Events;",
         "w.logShown = 1;",
         "w.inputPane = pane;",
         "w.paneLog = pane;",
         "w.eventDialog = nullptr;",
         "w.trackArea = RECT{};",
         "w.mousePoint = POINT{1, 2};",
         "w.hoverTrack = track;",
         "w.resizeTrack = track;",
         "w.fitToWindow = 1;",
         "w.tabPage = 1;",
         "w.maximized = true;",
         "w.endProgram = nullptr;",
         "w.toolButtons.Clear();",
         "w.TrackArea() = RECT{};",
         "w.ToolButtons().Clear();",
     ]),
    # The bed: panes and dialogs read its state and change it through its
    # operations; its view (BedView) is the window's own state.
    ("DISPLAY", "core/Display.h", "medra_ui", "DISPLAY& bed, TRACK* track",
     [
         "bed.MarkModified();",
         "bed.ClearModified();",
         "bed.CancelFileWork();",
         "bed.MarkShowsFile();",
         "bed.SetPlayTime(1);",
         "bed.StartPlaying(1, 2);",
         "bed.AnchorPlay(1, 2);",
         "bed.StopPlaying();",
         "bed.SetTimePage(1);",
         "bed.SetTimePos(1);",
         "bed.SetUtcOffset(0);",
         "bed.StartWaitingForPatient();",
         "DISPLAY::SetLoadChunkHook(nullptr);",
         "bed.View().hscale = 1;",
         "(void)(bed.Id() + bed.DataVersion() + bed.CaseCount() + bed.PlayTime() + bed.TimePage() + bed.UtcOffset());",
         "(void)(bed.IsLoading() || bed.IsSaving() || bed.IsEditing() || bed.IsModified() || bed.ShowsFile());",
         "(void)bed.GetPatientDetails().age;",
     ],
     [
         "bed.loadShown = true;",
         "bed.readIncomplete = true;",
         "bed.saveFailed = true;",
         "bed.editing = true;",
         "bed.loading = true;",
         "bed.saving = true;",
         "bed.cancel = true;",
         "bed.playing = true;",
         "bed.modified = true;",
         "bed.recording = true;",
         "bed.fileFlag = true;",
         "bed.patientPresent = true;",
         "bed.utcOffset = 1;",
         "bed.waitRef = 1;",
         "bed.playTime = 1;",
         "bed.playAnchorClock = 1;",
         "bed.playAnchorTime = 1;",
         "bed.timeTotal = 1;",
         "bed.timePage = 1;",
         "bed.timePos = 1;",
         "bed.patientAge = 1;",
         "bed.patientSex = \"F\";",
         "bed.patientWeight = 1;",
         "bed.patientHeight = 1;",
         "bed.statusSeq = 1;",
         "++bed.dataVersion;",
         "++bed.caseCount;",
         "bed.filesToMerge.clear();",
         "bed.view.hscale = 1;",
         "bed.editThread = GuardedThread();",
         "bed.loadThread = GuardedThread();",
         "bed.saveThread = GuardedThread();",
         "(void)bed.id;",
         "DISPLAY::watchdogPassMs = 1;",
         "DISPLAY::loadHoldForTests = nullptr;",
         "DISPLAY::loadChunkForTests = nullptr;",
         "DISPLAY::loadChunkRecordsForTests = 1;",
         "bed.TrackListLocked().push_back(track);",
         "bed.TrackOrderLocked().clear();",
     ]),
]

# How GCC and clang say that a member is out of reach or a view is const.
REFUSED = re.compile(r"private|protected|read-only|discards qualifiers|inaccessible|not marked const|"
                     r"no viable overloaded '='")


def compile_line(build: pathlib.Path, target: str) -> list[str]:
    """The compiler and its flags for a source of the target, without the
    source, the output and the precompiled header."""
    for entry in json.loads((build / "compile_commands.json").read_text()):
        words = entry.get("arguments") or shlex.split(entry["command"])
        if not any(f"/{target}.dir/" in w for w in words):
            continue
        kept, skip = [], False
        for w in words:
            if skip:
                skip = False
            elif w in ("-o", "-c", "-include"):
                skip = True
            elif w != "-Winvalid-pch" and w != entry["file"]:
                kept.append(w)
        return kept
    raise SystemExit(f"no compile line of {target} in {build / 'compile_commands.json'}")


def errors_by_line(compiler: list[str], source: str, workdir: pathlib.Path) -> dict[int, list[str]]:
    path = workdir / "snippet.cpp"
    path.write_text(source)
    done = subprocess.run(compiler + ["-fsyntax-only", "-fmax-errors=0", str(path)], capture_output=True,
                          text=True, cwd=workdir)
    found: dict[int, list[str]] = {}
    for m in re.finditer(rf"^{re.escape(str(path))}:(\d+):\d+: error: (.*)$", done.stderr, re.M):
        found.setdefault(int(m.group(1)), []).append(m.group(2))
    if done.returncode != 0 and not found:
        found[0] = [done.stderr.strip() or f"compiler exit {done.returncode}"]
    return found


def body(header: str, params: str, lines: list[str]) -> tuple[str, int]:
    """A file of a pane: the header, then one function holding the lines;
    gives the text and the line number of the first of them."""
    head = f'#include "{header}"\n\n#include <QWidget>\n#include <type_traits>\n\nvoid PaneCode({params})\n{{\n'
    return head + "".join(f"    {line}\n" for line in lines) + "}\n", head.count("\n") + 1


def clang_compiler() -> str | None:
    for name in ("clang++-14", "clang++"):
        if found := shutil.which(name):
            return found
    return None


def json_objects(text: str):
    """The objects of clang's filtered dump: one JSON object per matching
    declaration, written one after another."""
    decoder, at = json.JSONDecoder(), 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return
        obj, at = decoder.raw_decode(text, at)
        yield obj


def declared_members(clang: str, compiler: list[str], type_name: str, header: str,
                     workdir: pathlib.Path) -> list[tuple[str, str]]:
    """Every data member (name, access) that the class's definition in its
    header declares, static ones included; members a macro of another file
    brings in (Qt's Q_OBJECT) are not the class's own."""
    flags = [w for w in compiler[1:] if not w.startswith("-W")]
    source = workdir / "members.cpp"
    source.write_text(f'#include "{header}"\n')
    done = subprocess.run([clang, *flags, "-Wno-everything", "-fsyntax-only", "-Xclang", "-ast-dump=json",
                           "-Xclang", f"-ast-dump-filter={type_name}", str(source)],
                          capture_output=True, text=True, cwd=workdir)
    if done.returncode != 0:
        raise SystemExit(f"clang could not read {header}: {done.stderr.strip()[:2000]}")
    for decl in json_objects(done.stdout):
        if (decl.get("kind") != "CXXRecordDecl" or decl.get("name") != type_name
                or not decl.get("completeDefinition")):
            continue
        access = "private" if decl.get("tagUsed") == "class" else "public"
        members = []
        for inner in decl.get("inner", []):
            if inner["kind"] == "AccessSpecDecl":
                access = inner["access"]
                continue
            if inner["kind"] not in ("FieldDecl", "VarDecl"):
                continue
            spelled = inner.get("loc", {}).get("spellingLoc", {}).get("file")
            if spelled and not spelled.endswith(header):
                continue
            if "name" not in inner:
                raise SystemExit(f"{type_name}: an unnamed data member (an anonymous union?) cannot be checked")
            if inner["kind"] == "VarDecl" and inner.get("constexpr"):
                continue
            members.append((inner["name"], inner.get("access", access)))
        return members
    raise SystemExit(f"clang found no definition of {type_name} in {header}")


def main() -> int:
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    clang = clang_compiler()
    if clang is None:
        if os.environ.get("MEDRA_REQUIRE_TEST_TOOLS") == "1":
            print("clang++ missing where the test command installs it (tools/install-deps.sh test)",
                  file=sys.stderr)
            return 1
        print("clang++ missing: the data members cannot be read from the headers; skipped")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        workdir = pathlib.Path(tmp)
        for type_name, header, target, params, allowed, refused in SURFACES:
            compiler = compile_line(build, target)
            members = declared_members(clang, compiler, type_name, header, workdir)
            if not members:
                failures.append(f"{type_name}: no data member read from {header}")
                continue
            obj = params.split(",")[0].split()[-1].lstrip("&*")
            # Naming a member is access-checked even where nothing is evaluated,
            # whatever its type (a mutex, a bit-field, a reference).
            named = [f"(void)std::is_void<decltype({obj}.{name})>::value;" for name, _ in members]
            text, first = body(header, params, named)
            errors = errors_by_line(compiler, text, workdir)
            reached = 0
            for i, (name, access) in enumerate(members):
                said = errors.get(first + i, [])
                if any(REFUSED.search(e) for e in said):
                    reached += 1
                else:
                    failures.append(f"{type_name}: data member `{name}` ({access}) is within a pane's reach"
                                    + (f" ({'; '.join(said)})" if said else " (naming it compiles)"))
            print(f"{type_name}: {reached} of {len(members)} data members read from {header} out of reach")
            text, _ = body(header, params, allowed)
            if errors := errors_by_line(compiler, text, workdir):
                failures.append(f"{type_name}: what it allows does not compile: {errors}")
                continue
            text, first = body(header, params, refused)
            errors = errors_by_line(compiler, text, workdir)
            held = 0
            for i, line in enumerate(refused):
                said = errors.get(first + i, [])
                if any(REFUSED.search(e) for e in said):
                    held += 1
                else:
                    failures.append(f"{type_name}: `{line}` from a pane is not refused as out of reach"
                                    + (f" ({'; '.join(said)})" if said else " (it compiles)"))
            print(f"{type_name}: {held} of {len(refused)} field writes refused, {len(allowed)} operations compile")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

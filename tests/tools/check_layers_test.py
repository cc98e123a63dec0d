#!/usr/bin/env python3
"""The layer check, run as its command over a small tree, finds every kind
of upward or sideways include and passes the includes the layers allow; its
thread check refuses every way to start a thread in the headless layers but
the starter (GuardedThread), whatever the thread type is called there; its
pace check follows a wall-clock time of the device layers, whatever it is
called and through helpers, to a comparison or a wait and refuses it there,
and passes the wall clock's stamps. The command fails over a tree with a
fault and passes the legal cases alone."""
import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check-layers.py"
# A stamp's drift from the clock, and its line in the list of such
# comparisons still to move to the steady clock.
CLAUSE = "std::fabs(t - now) > kDriftSec"
DRIFT = f"void P::Place(double t)\n{{\n    const double now = ClockNow();\n    if ({CLAUSE})\n        Rebase(now);\n}}\n"
LISTED = f"drivers/x/Listed.cpp: {CLAUSE}"
TEST_FRIENDS = {"TrackCacheProbe": "core/Track.h", "DisplayProbe": "core/Display.h"}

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
    # Threads: the starter is the one way; every other start fails, whatever it is called.
    ("platform/Thread.h", "class GuardedThread {\n    std::thread thread_;\n};\n", False),
    ("drivers/x/Started.cpp", 't_ = GuardedThread(GetName() + ": the poll thread", [this] { Poll(); });\n'
     "GuardedThread idle;\nstd::vector<GuardedThread> hs;\nhs.emplace_back(\"a helper\", run);\n", False),
    ("core/Ids.cpp", "std::thread::id me = std::this_thread::get_id();\nauto n = std::thread::hardware_concurrency();\n"
     "using namespace std::chrono;\n", False),
    ("core/Mentioned.cpp", '// std::thread(&X::Loop, this) was here\nauto s = "std::thread(";\n', False),
    ("app/qt/Window.cpp", "t_ = std::thread(&X::Loop, this);\n", False),
    ("drivers/x/Bare.cpp", "t_ =\n    std::thread(&X::Loop, this);\n", True),
    ("drivers/x/Guarded.cpp", 't_ = std::thread([this] { RunGuarded("x", [this] { Loop(); }); });\n', True),
    # a guard around part of the body
    ("core/Partial.cpp", 't_ = std::thread([this] {\n    RunGuarded("x", [this] { Loop(); });\n    Tail();\n});\n', True),
    # a helper of platform/ that starts one for a layer above
    ("platform/Spawn.h", "template <class F> std::thread Spawn(F f) { return std::thread(f); }\n", True),
    ("core/UsesSpawn.cpp", '#include "platform/Spawn.h"\nauto t = Spawn([] { Loop(); });\n', False),
    # a type alias, a using-declaration, namespace std brought in or renamed
    ("devices/Alias.cpp", "using Worker = std::thread;\nWorker w([] { Loop(); });\n", True),
    ("devices/Typedef.h", "typedef std::jthread Worker;\n", True),
    ("drivers/x/UsingDecl.cpp", "using std::thread;\nthread t([] { Loop(); });\n", True),
    ("drivers/x/UsingNamespace.cpp", "using namespace std;\nthread t([] { Loop(); });\n", True),
    ("formats/Renamed.cpp", "namespace s = std;\ns::thread t([] { Loop(); });\n", True),
    # the C library's starts and a timer that starts a thread
    ("drivers/x/Posix.cpp", "pthread_t p;\npthread_create(&p, nullptr, &Entry, this);\n", True),
    ("core/C11.cpp", "thrd_t t;\nthrd_create(&t, &Entry, nullptr);\n", True),
    ("core/Timer.cpp", "sigevent ev{};\nev.sigev_notify = SIGEV_THREAD;\n", True),
    # threads held in any container
    ("core/Deque.cpp", "std::deque<std::thread> pool;\npool.emplace_back([] { Loop(); });\n", True),
    ("core/Helpers.cpp", "std::vector<std::thread> hs;\nhs.emplace_back([&] { RunCaught(run, nullptr); });\n", True),
    ("formats/Async.cpp", "auto f = std::async(std::launch::async, [] { Work(); });\n", True),
    ("formats/Parallel.cpp", "std::for_each(std::execution::par, v.begin(), v.end(), f);\n", True),
    ("core/MadeUnique.cpp", "auto p = std::make_unique<std::thread>(&X::Loop, this);\n", True),
    ("app/Service.cpp", "t_ = std::thread(&X::Loop, this);\n", True),
    # Paces on the wall clock: a poll's pace, a quiet line, a once-a-second
    # post, a keep-alive, a receive time, the C library's clock.
    ("drivers/x/PollPace.cpp", "void P::Poll()\n{\n    const double now = ClockNow();\n"
     "    if (now - lastPoll_.load() > kPollIntervalSec) {\n        Send();\n        lastPoll_ = now;\n    }\n}\n", True),
    ("devices/QuietLine.cpp", "double last = 0;\nconst double since = ClockNow() - last;\n"
     "if (since < timing.periodSec && stop(int((timing.periodSec - since) * 1000)))\n    return;\n", True),
    ("drivers/x/OnceASecond.cpp", "void P::Parse()\n{\n    double now = ClockNow();\n"
     "    if (now > lastNumbers_ + 1) {\n        lastNumbers_ = now;\n    }\n}\n", True),
    ("drivers/x/KeepAliveTime.cpp", "double sentWall = 0;\nsentWall = ClockNow();\nif (SteadyNow() > 0 && ClockNow() >= sentWall + kAlive)\n"
     "    Send();\n", True),
    ("drivers/x/ReceiveTime.cpp", "while (ClockNow() - GetLastRecvTime() <= kQuietSec)\n    Wait();\n", True),
    ("drivers/x/CTime.cpp", "void P::Tick()\n{\n    const time_t now = time(nullptr);\n"
     "    if (now >= askedAt_ + 2)\n        Ask();\n}\n", True),
    ("drivers/x/ArrivalPace.cpp", "const Arrival at = ReceivedAt();\nif (at.wall - lastAsk_ > kRetrySec)\n    Ask();\n",
     True),
    # Whatever the names: a helper that returns a reading (in the file, or
    # in a layer below), the global time(), high_resolution_clock, a bound
    # that says nothing of paces, two readings' difference against anything.
    ("drivers/x/Helper.cpp", "static double Now()\n{\n    const double t = ClockNow();\n    return t;\n}\n"
     "void P::Tick()\n{\n    if (Now() - lastByte_ > kNoByteForSec)\n        Reset();\n}\n", True),
    ("core/WallSeconds.cpp", "double WallSeconds()\n{\n    return ClockNow();\n}\n", False),
    ("drivers/x/HelperBelow.cpp", "void P::Tick()\n{\n    const double t = Clock::WallSeconds();\n"
     "    if (t > due_)\n        Ask();\n}\n", True),
    ("devices/Paced.cpp", "void Paced::Set()\n{\n    due_ = ClockNow() + 1;\n}\ndouble Paced::Due() const\n{\n"
     "    return due_;\n}\n", False),
    ("drivers/x/MemberHelper.cpp", "if (pace_.Due() < SteadyNow())\n    Poll();\n", True),
    ("drivers/x/GlobalTime.cpp", "void P::Tick()\n{\n    const auto now = ::time(nullptr);\n"
     "    if (now - lastByte_ > kNoByteForSec)\n        Reset();\n}\n", True),
    ("devices/HighResolution.cpp", "void D::Tick()\n{\n    const auto t0 = std::chrono::high_resolution_clock::now();\n"
     "    Work();\n    if (std::chrono::duration<double>(std::chrono::high_resolution_clock::now() - t0).count() > kLimit)\n"
     "        Stop();\n}\n", True),
    ("drivers/x/NoByteFor.cpp", "if (ClockNow() - lastByte_ > kNoByteForSec)\n    Reset();\n", True),
    ("drivers/x/OnceASecondNamed.cpp", "void P::Parse()\n{\n    const double before = ClockNow();\n    Work();\n"
     "    const double t = ClockNow();\n    if (t - before > kOnceASecond)\n        Post();\n}\n", True),
    ("drivers/x/TimeOfDay.cpp", "timeval tv{};\ngettimeofday(&tv, nullptr);\nif (tv.tv_sec > deadline_)\n    Stop();\n", True),
    ("drivers/x/RealtimeSpec.cpp", "timespec ts{};\nclock_gettime(CLOCK_REALTIME, &ts);\nif (ts.tv_sec - last_ >= 5)\n    Poll();\n",
     True),
    ("devices/WaitUntil.cpp", "cv_.wait_until(lock, std::chrono::system_clock::now() + std::chrono::seconds(1));\n", True),
    ("drivers/x/IntervalKept.cpp", "const int ms = int((due_ - ClockNow()) * 1000);\nif (ms)\n    WaitStop(ms);\n", True),
    # A wall time kept in a struct's field, or in a container.
    ("drivers/x/FieldPace.cpp", "void P::Ask()\n{\n    state_.askedAt = ClockNow();\n}\nvoid P::Tick(double now)\n{\n"
     "    if (now > state_.askedAt + kRetrySec)\n        Ask();\n}\n", True),
    ("drivers/x/KeptTimes.cpp", "void P::Sent()\n{\n    sent_.push_back(ClockNow());\n}\nvoid P::Tick()\n{\n"
     "    while (!sent_.empty() && SteadyNow() - sent_.front() > kReplySec)\n        sent_.pop_front();\n}\n", True),
    # A wall time kept in an element, added to a name, given in brackets, to
    # a structured binding, through a pointer or to a member in the class's
    # other file, compared through a call or past a ternary.
    ("drivers/x/ElementPace.cpp", "void P::Ask(int k)\n{\n    askedAt_[k] = ClockNow();\n}\nvoid P::Tick(int k)\n{\n"
     "    if (SteadyNow() > askedAt_[k] + kRetrySec)\n        Ask(k);\n}\n", True),
    ("drivers/x/AddedPace.cpp", "double due = kRetrySec;\ndue += ClockNow();\nif (SteadyNow() > due)\n    Ask();\n", True),
    ("drivers/x/BracketPace.cpp", "const double sent(ClockNow());\nif (SteadyNow() - sent > kRetrySec)\n    Ask();\n", True),
    ("devices/StartedPace.cpp", "D::D() : startedAt_(ClockNow())\n{\n}\nbool D::Late() const\n{\n"
     "    return SteadyNow() - startedAt_ > kOpenSec;\n}\n", True),
    ("drivers/x/BoundPace.cpp", "static std::pair<double, int> LastAsk()\n{\n    return {ClockNow(), asks_};\n}\n"
     "void P::Tick()\n{\n    const auto& [sent, n] = LastAsk();\n    if (SteadyNow() - sent > kRetrySec)\n"
     "        Ask(n);\n}\n", True),
    ("drivers/x/OutPace.cpp", "static void ReadClock(double* at)\n{\n    *at = ClockNow();\n}\nvoid P::Tick()\n{\n"
     "    double at = 0;\n    ReadClock(&at);\n    if (SteadyNow() - at > kRetrySec)\n        Ask();\n}\n", True),
    ("drivers/x/Kept.cpp", "void Kept::Sent()\n{\n    sentAt_ = ClockNow();\n}\n", False),
    ("drivers/x/Kept.h", "class Kept {\n    bool Late() const { return SteadyNow() - sentAt_ > kReplySec; }\n"
     "    double SentAt() const { return sentAt_; }\n    double sentAt_ = 0;\n};\n", True),
    ("drivers/x/KeptAsked.cpp", "if (SteadyNow() > kept_.SentAt() + kReplySec)\n    Ask();\n", True),
    ("drivers/x/CompareCall.cpp", "if (std::isgreater(ClockNow(), due_))\n    Ask();\n", True),
    ("drivers/x/TernaryPace.cpp", "const double t = ClockNow();\nconst int late = t < due_ ? 1 : n > 2;\n", True),
    # A wait measured on the wall clock, and on the steady one.
    ("drivers/x/SelectTimeout.cpp", "timeval tv{};\ntv.tv_sec = long(due_ - ClockNow());\nselect(fd_ + 1, &set, nullptr, nullptr, &tv);\n",
     True),
    ("devices/LockUntil.cpp", "m_.try_lock_until(std::chrono::system_clock::now() + std::chrono::seconds(1));\n", True),
    ("devices/WallWait.cpp", "void D::Hold()\n{\n    WaitStop(int((nextPass_ - ClockNow()) * 1000));\n}\n", True),
    ("devices/SteadyWait.cpp", "void D::Hold()\n{\n    WaitStop(int((nextPass_ - SteadyNow()) * 1000));\n}\n", False),
    # A wall time handed on through calls (from another file, then within
    # the callee's) to where it is compared with a time-out.
    ("drivers/x/SlotCaller.cpp", "void P::Parse()\n{\n    ParseBlock(block_, ClockNow());\n}\n", False),
    ("drivers/x/SlotTimeout.cpp", "void P::ParseBlock(const uint8_t* b, double now)\n{\n    CheckSlots(now);\n}\n"
     "void P::CheckSlots(double now)\n{\n    if (now - slotSeen_ > kSlotTimeoutSec)\n        Reset();\n}\n", True),
    # A stamp's distance from the clock is an interval on the wall clock too.
    ("drivers/x/ClockWentBack.cpp", "void P::Tick()\n{\n    const double t = ClockNow();\n    const double since = t - last_;\n"
     "    if (since < 0)\n        Rebase(t);\n}\n", True),
    ("drivers/x/StampTolerance.cpp", "void P::Parse()\n{\n    const double now = ClockNow();\n"
     "    double t = lastFrame_ + kFrameSec;\n    lastFrame_ = std::fabs(t - now) > kClockSlackSec ? now : t;\n}\n", True),
    # A comparison of stamps on the list of those still to move passes, as
    # often as it is listed; a listed one no longer found fails the list.
    ("drivers/x/Listed.cpp", DRIFT, False),
    ("drivers/x/ListedOnce.cpp", DRIFT + DRIFT, True),
    ("tools/wall-clock-stamps.txt", f"# still to move\n{LISTED}\ndrivers/x/ListedOnce.cpp: {CLAUSE}\n"
     "drivers/x/Gone.cpp: t - before > kDriftSec\n", True),
    # Stamps, steady paces, a name that holds a wall time in one block and a
    # steady one in the next, how many stamps are kept, a wall time's test
    # for being set, a stamp handed to a call whose result is compared, the
    # steady clock of the C library, the device's own wall-clock stamps, and
    # layers above the devices.
    ("drivers/x/Stamps.cpp", "void P::Parse()\n{\n    const double now = ClockNow();\n    for (const auto& v : values_)\n"
     "        PutNum(v.name, now, v.value);\n    PutWave(\"ECG\", now - static_cast<double>(n) / rate_, samples_);\n"
     "    sentWall_ = now;\n    if (at.wall != 0 && at.wall == at.wall)\n        Keep(at.wall);\n"
     "    if (Send(Hl7Time(ClockNow())) < kFewBytes)\n        Fail();\n}\n", False),
    ("drivers/x/SteadyPace.cpp", "std::atomic<double> lastPoll_{0};\nvoid P::Poll()\n{\n    const double now = SteadyNow();\n"
     "    if (now - lastPoll_.load() > kPollIntervalSec) {\n        lastPoll_ = now;\n        Send();\n    }\n}\n", False),
    ("drivers/x/TwoClocks.cpp", "void P::Stamp()\n{\n    const double now = ClockNow();\n    PutNum(\"HR\", now, 60);\n}\n"
     "void P::Tick()\n{\n    const double now = SteadyNow();\n    if (now - lastByte_ >= kAbandonSec)\n"
     "        Reset();\n}\n", False),
    ("drivers/x/StampHandedOn.cpp", "void P::Parse()\n{\n    Place(ClockNow(), 3);\n}\nvoid P::Place(double t, int n)\n{\n"
     "    for (int i = 0; i < n; ++i)\n        PutNum(\"HR\", t + i, n);\n}\n"
     "void P::Place(double steady)\n{\n    if (steady - lastPoll_ > kPollIntervalSec)\n        Poll();\n}\n", False),
    ("drivers/x/SteadyField.cpp", "void P::Ask()\n{\n    state_.askedAt = SteadyNow();\n    names_.push_back(Hl7Time(ClockNow()));\n"
     "}\nvoid P::Tick(double now)\n{\n    if (now > state_.askedAt + kRetrySec && names_.size() > 2)\n        Ask();\n}\n", False),
    ("drivers/x/MonotonicSpec.cpp", "timespec stamp{}, ts{};\nclock_gettime(CLOCK_REALTIME, &stamp);\n"
     "PutNum(\"HR\", stamp.tv_sec, 60);\nclock_gettime(CLOCK_MONOTONIC, &ts);\nif (ts.tv_sec - last_ >= 5)\n    Poll();\n",
     False),
    ("drivers/x/KeptCount.cpp", "void P::Sent(int k)\n{\n    sent_[k] = ClockNow();\n    if (sent_.size() > kMaxKept)\n"
     "        sent_.erase(sent_.begin());\n}\n", False),
    ("drivers/x/LambdaStamp.cpp", "int P::Count()\n{\n    const auto stamp = [] { return ClockNow(); };\n"
     "    PutNum(\"HR\", stamp(), 60);\n    return n_;\n}\nvoid P::Tick()\n{\n    if (Count() > 3)\n        Reset();\n}\n", False),
    ("drivers/x/SystemHeader.cpp", "#include <sys/ioctl.h>\nstatic double Taken()\n{\n    return ClockNow();\n}\n", False),
    ("devices/Stamps.cpp", "void D::Sent()\n{\n    lastSendTime_.store(ClockNow());\n    lastSendSteady_.store(SteadyNow());\n}\n",
     False),
    ("formats/Progress.cpp", "if (ClockNow() - lastReport_ > kReportIntervalSec)\n    Report();\n", False),
] + [
    # Each test friend: its own class's header names it; code outside tests/ may not.
    case
    for name, owner in TEST_FRIENDS.items()
    for case in (
        (owner, f"class Owner {{\n    friend struct {name};\n}};\n", False),
        (f"ui/Sneaky{name}.cpp", f"struct {name} {{\n    static void Set(Owner& o) {{ o.hidden = 0; }}\n}};\n", True),
        (f"formats/Sneaky{name}.h", f"struct {name};\n", True),
        (f"bench/Sneaky{name}.cpp", f"struct {name} {{}};\n", True),
        (f"tests/support/{name}.h", f"struct {name} {{}};\n", False),
    )
]


def run_checker(cases) -> tuple[int, list[str]]:
    """The checker's command run over a tree of the cases, as CTest runs it
    over the sources: its exit status and what it printed."""
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name, text, _ in cases:
            p = root / name
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text)
        done = subprocess.run([sys.executable, str(CHECKER), str(root)], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


def main() -> int:
    failed = 0
    status, faults = run_checker(CASES)
    if status != 1:
        print(f"FAIL the checker ended with {status} over a tree with faults, not 1")
        failed += 1
    for name, _, bad in CASES:
        found = [f for f in faults if f.startswith(name + ":")]
        if bool(found) != bad:
            print(f"FAIL {name}: expected {'a fault' if bad else 'none'}, got {found}")
            failed += 1
    # The legal cases alone pass (with their line of the list).
    status, faults = run_checker([c for c in CASES if not c[2]] + [("tools/wall-clock-stamps.txt", LISTED + "\n", False)])
    if status != 0:
        print(f"FAIL the checker ended with {status} over the legal cases alone: {faults}")
        failed += 1
    print(f"layering checker: {'every case judged right' if not failed else f'{failed} wrong'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

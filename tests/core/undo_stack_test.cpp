// The bed's undo stack: what stays done, and what can still be redone, when
// a command fails on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/Cmd.h"
#include "core/UndoStack.h"

namespace {
// A command that logs its steps and fails the ones it is told to (by
// returning false, or by throwing when `throws` is set).
struct Scripted : CMD {
    Scripted(std::string name, std::vector<std::string>& log, bool failDo = false, bool failUndo = false)
        : CMD(nullptr), name(std::move(name)), log(log), failDo(failDo), failUndo(failUndo)
    {
    }
    ~Scripted() override { log.push_back("delete " + name); }
    bool Do() override
    {
        log.push_back("do " + name);
        return Outcome(failDo);
    }
    bool Undo() override
    {
        log.push_back("undo " + name);
        return Outcome(failUndo);
    }
    bool Outcome(bool fail) const
    {
        if (fail && throws)
            throw std::runtime_error(name + " could not be cut");
        return !fail;
    }
    std::string name;
    std::vector<std::string>& log;
    bool failDo, failUndo;
    bool throws = false;
};
}  // namespace

// Three commands a, b, c done, then two undone; each case makes one step fail
// and says where the stack ends up.
TEST(UndoStack, AFailingStepDropsTheCommandAndTheLaterOnes)
{
    struct Case {
        const char* what;
        bool bFailsRedo, bFailsUndo;
        int undos;  // after the three are done
        bool redo;  // then one redo
        size_t size, position;
        bool throws = false;  // b's failing step throws instead
    };
    const Case cases[] = {
        // b cannot be undone: b and c go, a stays done.
        {"undo fails", false, true, 2, false, 1, 1},
        // b cannot be redone: b and c go, a stays done, nothing to redo.
        {"redo fails", true, false, 2, true, 1, 1},
        // Nothing fails: b redone, c can still be redone.
        {"all succeed", false, false, 2, true, 3, 2},
        // A step that throws fails the same way, and its reason reaches the
        // caller (the edit thread logs it).
        {"undo throws", false, true, 2, false, 1, 1, true},
        {"redo throws", true, false, 2, true, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        UndoStack stack;
        ASSERT_TRUE(stack.Do(std::make_unique<Scripted>("a", log)));
        auto b = std::make_unique<Scripted>("b", log, false, c.bFailsUndo);
        Scripted* bp = b.get();
        ASSERT_TRUE(stack.Do(std::move(b)));
        bp->failDo = c.bFailsRedo;  // the first Do succeeded
        bp->throws = c.throws;
        ASSERT_TRUE(stack.Do(std::make_unique<Scripted>("c", log)));
        bool ok = true;
        std::string thrown;
        try {
            for (int i = 0; i < c.undos; ++i)
                ok = stack.Undo() && ok;
            if (c.redo)
                ok = stack.Redo() && ok;
        } catch (const std::runtime_error& e) {
            ok = false;
            thrown = e.what();
        }
        EXPECT_EQ(ok, !c.bFailsRedo && !c.bFailsUndo);
        EXPECT_EQ(thrown, c.throws ? "b could not be cut" : "");
        EXPECT_EQ(stack.Size(), c.size);
        EXPECT_EQ(stack.Position(), c.position);
        EXPECT_EQ(stack.CanRedo(), c.position < c.size);
        EXPECT_TRUE(stack.CanUndo());
    }
}

// A command that fails when first done is deleted and leaves the stack as it
// was, with what could be redone; one that succeeds drops the redo side.
TEST(UndoStack, ANewCommandReplacesWhatCouldBeRedoneOnlyWhenDone)
{
    std::vector<std::string> log;
    UndoStack stack;
    EXPECT_FALSE(stack.Do(nullptr));
    EXPECT_FALSE(stack.Undo());
    EXPECT_FALSE(stack.Redo());
    ASSERT_TRUE(stack.Do(std::make_unique<Scripted>("a", log)));
    ASSERT_TRUE(stack.Undo());
    EXPECT_FALSE(stack.Do(std::make_unique<Scripted>("x", log, true)));
    EXPECT_EQ(stack.Size(), 1u);
    EXPECT_TRUE(stack.CanRedo());
    ASSERT_TRUE(stack.Do(std::make_unique<Scripted>("y", log)));
    EXPECT_EQ(stack.Size(), 1u);
    EXPECT_EQ(stack.Position(), 1u);
    EXPECT_FALSE(stack.CanRedo());
    stack.Clear();
    EXPECT_EQ(stack.Size(), 0u);
    EXPECT_FALSE(stack.CanUndo());
    EXPECT_EQ(log, (std::vector<std::string>{"do a", "undo a", "do x", "delete x", "do y", "delete a", "delete y"}));
}

// Runs ForEachTrack on a given number of threads while it lives.
struct ForcedEditThreads {
    explicit ForcedEditThreads(unsigned n) { ForEachTrackThreadsForTests.store(n); }
    ~ForcedEditThreads() { ForEachTrackThreadsForTests.store(0); }
};

// The pieces of a range edit run on helper threads: what one throws on a
// helper fails the whole call with its text, once every piece has run.
TEST(ForEachTrack, AHelperFailureFailsTheCallWithItsText)
{
    ForcedEditThreads forced(2);  // a helper beside the caller, however many cores there are
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> helperRan{false};
    std::atomic<int> ran{0};
    std::string thrown;
    try {
        ForEachTrack(64, [&](size_t i) {
            ++ran;
            if (std::this_thread::get_id() != caller) {
                helperRan.store(true);
                throw std::runtime_error("track " + std::to_string(i) + " could not be cut");
            }
            // The caller leaves the pieces to the helpers until one took one.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!helperRan.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        });
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    EXPECT_TRUE(helperRan.load());
    EXPECT_EQ(ran.load(), 64);
    EXPECT_EQ(thrown.rfind("track ", 0), 0u) << thrown;
    EXPECT_NE(thrown.find(" could not be cut"), std::string::npos) << thrown;
}

// A helper that cannot be started (no thread, or no memory for one) after
// others have started leaves the pieces to those and to the caller: the call
// ends with every piece run once, and the program lives.
TEST(ForEachTrack, AHelperThatCannotStartLeavesItsShareToTheOthers)
{
    ForcedEditThreads forced(3);  // two helpers beside the caller, however many cores there are
    for (bool noMemory : {true, false}) {
        SCOPED_TRACE(noMemory);
        int starts = 0;
        ForEachTrackHelperForTests = [&] {
            if (++starts < 2)
                return;
            if (noMemory)
                throw std::bad_alloc();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        std::vector<std::atomic<int>> runs(64);
        EXPECT_NO_THROW(ForEachTrack(runs.size(), [&](size_t i) { ++runs[i]; }));
        ForEachTrackHelperForTests = nullptr;
        EXPECT_EQ(starts, 2);
        for (size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

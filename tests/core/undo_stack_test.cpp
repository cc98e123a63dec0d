// The bed's undo stack: what stays done, and what can still be redone, when
// a command fails on the way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Cmd.h"
#include "core/UndoStack.h"

namespace {
// A command that logs its steps and fails the ones it is told to.
struct Scripted : CMD {
    Scripted(std::string name, std::vector<std::string>& log, bool failDo = false, bool failUndo = false)
        : CMD(nullptr), name(std::move(name)), log(log), failDo(failDo), failUndo(failUndo)
    {
    }
    ~Scripted() override { log.push_back("delete " + name); }
    bool Do() override
    {
        log.push_back("do " + name);
        return !failDo;
    }
    bool Undo() override
    {
        log.push_back("undo " + name);
        return !failUndo;
    }
    std::string name;
    std::vector<std::string>& log;
    bool failDo, failUndo;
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
    };
    const Case cases[] = {
        // b cannot be undone: b and c go, a stays done.
        {"undo fails", false, true, 2, false, 1, 1},
        // b cannot be redone: b and c go, a stays done, nothing to redo.
        {"redo fails", true, false, 2, true, 1, 1},
        // Nothing fails: b redone, c can still be redone.
        {"all succeed", false, false, 2, true, 3, 2},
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
        ASSERT_TRUE(stack.Do(std::make_unique<Scripted>("c", log)));
        bool ok = true;
        for (int i = 0; i < c.undos; ++i)
            ok = stack.Undo() && ok;
        if (c.redo)
            ok = stack.Redo() && ok;
        EXPECT_EQ(ok, !c.bFailsRedo && !c.bFailsUndo);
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

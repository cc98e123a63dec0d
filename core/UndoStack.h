// UndoStack: the edits done on one bed, oldest first, and how far they are
// done. The commands below Position() are done; those from it on were undone
// and can be redone. The stack owns its commands. It does not lock: its owner
// (the bed) lets one thread at a time walk it.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

class CMD;

class UndoStack {
public:
    UndoStack();
    ~UndoStack();
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;

    // Runs cmd; when it succeeds, drops the commands that could be redone and
    // keeps cmd on top. False (cmd deleted, the stack as it was) when cmd is
    // null or fails.
    bool Do(std::unique_ptr<CMD> cmd);
    // Undoes the command below the position / redoes the one at it. False when
    // there is none, or when the command fails: a command that cannot be
    // undone (redone) is deleted with every command after it, so what was
    // done before it stays done and nothing is left to redo. A command that
    // throws is deleted the same way before the exception goes on.
    bool Undo();
    bool Redo();
    bool CanUndo() const { return pos_ > 0; }
    bool CanRedo() const { return pos_ < cmds_.size(); }
    // Deletes every command.
    void Clear();

    size_t Size() const { return cmds_.size(); }
    size_t Position() const { return pos_; }

private:
    // Deletes the commands from index p on; the position stays within.
    void DropFrom(size_t p);
    // Undoes or redoes command p; a command that fails or throws is deleted
    // with every one after it (what it threw is thrown on).
    bool RunStep(size_t p, bool (CMD::*step)());

    std::vector<std::unique_ptr<CMD>> cmds_;
    size_t pos_ = 0;
};

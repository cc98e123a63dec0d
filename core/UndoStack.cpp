#include "core/UndoStack.h"

#include <algorithm>
#include <utility>

#include "core/Cmd.h"

UndoStack::UndoStack() = default;
UndoStack::~UndoStack() = default;

bool UndoStack::Do(std::unique_ptr<CMD> cmd)
{
    if (!cmd || !cmd->Do())
        return false;
    DropFrom(pos_);
    cmds_.push_back(std::move(cmd));
    pos_ = cmds_.size();
    return true;
}

bool UndoStack::Undo()
{
    if (!CanUndo())
        return false;
    const size_t p = pos_ - 1;
    if (!RunStep(p, &CMD::Undo))
        return false;
    pos_ = p;
    return true;
}

bool UndoStack::Redo()
{
    if (!CanRedo())
        return false;
    const size_t p = pos_;
    if (!RunStep(p, &CMD::Do))
        return false;
    pos_ = p + 1;
    return true;
}

bool UndoStack::RunStep(size_t p, bool (CMD::*step)())
{
    // A step that throws failed too: its command goes with every one after
    // it before the failure travels on to the caller.
    try {
        if ((cmds_[p].get()->*step)())
            return true;
    } catch (...) {
        DropFrom(p);
        throw;
    }
    DropFrom(p);
    return false;
}

void UndoStack::Clear()
{
    DropFrom(0);
}

void UndoStack::DropFrom(size_t p)
{
    // Newest first, as the commands were stacked.
    while (cmds_.size() > p)
        cmds_.pop_back();
    pos_ = std::min(pos_, cmds_.size());
}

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
    if (!cmds_[p]->Undo()) {
        DropFrom(p);
        return false;
    }
    pos_ = p;
    return true;
}

bool UndoStack::Redo()
{
    if (!CanRedo())
        return false;
    const size_t p = pos_;
    if (!cmds_[p]->Do()) {
        DropFrom(p);
        return false;
    }
    pos_ = p + 1;
    return true;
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

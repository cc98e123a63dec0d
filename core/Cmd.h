// CMD: an edit of a bed's data that can be undone and redone. The bed owns
// its commands (its undo stack); the subclasses live beside the edits.
#pragma once

class DISPLAY;

class CMD {
public:
    explicit CMD(DISPLAY* bed) : bed(bed) {}
    virtual ~CMD() = default;
    virtual bool Do() = 0;
    virtual bool Undo() = 0;

    DISPLAY* bed;
};

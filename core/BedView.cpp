#include "core/BedView.h"

#include "core/Display.h"

const REC* ActiveEvent(const DISPLAY& bed)
{
    return bed.view.activeEventCase == bed.caseCount.load() ? bed.view.activeEvent : nullptr;
}

void SetActiveEvent(DISPLAY& bed, const REC* event)
{
    bed.view.activeEvent = event;
    bed.view.activeEventCase = bed.caseCount.load();
}

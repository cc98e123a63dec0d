/*
 * Stores the active marker with the bed's case number, so a new case reads as null.
 */
#include "core/BedView.h"

#include "core/Display.h"

const REC* ActiveEvent(const DISPLAY& bed)
{
    return bed.View().activeEventCase == bed.CaseCount() ? bed.View().activeEvent : nullptr;
}

void SetActiveEvent(DISPLAY& bed, const REC* event)
{
    bed.View().activeEvent = event;
    bed.View().activeEventCase = bed.CaseCount();
}

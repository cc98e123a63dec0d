#include "platform/Allocator.h"

#include <malloc.h>

void TuneAllocator()
{
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, int(kHeapGrowthBytes));
}

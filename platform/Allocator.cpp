#include "platform/Allocator.h"

#include <malloc.h>

void TuneAllocator()
{
    mallopt(M_TOP_PAD, int(kHeapGrowthBytes));
}

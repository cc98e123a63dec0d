// The heap's huge pages: taken only where their first touch costs no more
// than 4-KiB pages', as measured at start or as MEDRA_HUGE_PAGES says.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include "platform/Allocator.h"

TEST(HugePages, TakenOnlyWhereTheyFaultInNoSlower)
{
    struct Case {
        double huge, small;
        bool pays;
    } cases[] = {
        {0.07, 48.0, true},  // faults cost most per page: a huge page is one fault for 512
        {0.3, 0.5, true},   {0.5, 0.5, true}, {2.0, 0.5, false},  // a virtual machine's slow huge pages
        {7.0, 0.5, false},  {-1, 0.5, false},                     // no huge pages (the advice refused)
        {0.3, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HugePagesPay(c.huge, c.small), c.pays) << c.huge << " against " << c.small;

    EXPECT_EQ(HugePagesFromText(nullptr), HugePages::Probe);
    EXPECT_EQ(HugePagesFromText("on"), HugePages::On);
    EXPECT_EQ(HugePagesFromText("off"), HugePages::Off);
    EXPECT_EQ(HugePagesFromText("yes"), HugePages::Probe);
}

// The probe's choice follows its figures; where huge pages are not taken the
// process gets none unasked either.
TEST(HugePages, TheChoiceAtStartHolds)
{
    TuneAllocator(HugePages::Probe);
    const HugePageChoice probed = HeapHugePages();
    EXPECT_EQ(probed.huge, HugePagesPay(probed.hugeSecPerGib, probed.smallSecPerGib));
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), probed.huge ? 0 : 1);

    TuneAllocator(HugePages::Off);
    EXPECT_FALSE(HeapHugePages().huge);
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 1);
    TuneAllocator(HugePages::Probe);  // started without: stays so
    EXPECT_FALSE(HeapHugePages().huge);
    TuneAllocator(HugePages::On);
    EXPECT_TRUE(HeapHugePages().huge);
    EXPECT_EQ(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0), 0);
}

// The heap's huge pages: taken unless their first touch costs clearly more
// than 4-KiB pages', as measured at start or as MEDRA_HUGE_PAGES says.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <string>
#include <vector>

#include "platform/Allocator.h"

TEST(HugePages, TakenUnlessTheyFaultInClearlySlower)
{
    struct Case {
        double huge, small;
        bool pays;
    } cases[] = {
        {0.07, 48.0, true},  // faults cost most per page: a huge page is one fault for 512
        {0.3, 0.5, true},   {0.5, 0.5, true},  {0.9, 0.5, true},  // a near thing keeps them
        {2.0, 0.5, false},  {7.0, 0.5, false},                    // a virtual machine's slow huge pages
        {-1, 0.5, false},                                         // no huge pages (the advice refused)
        {0.3, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HugePagesPay(c.huge, c.small), c.pays) << c.huge << " against " << c.small;

    EXPECT_EQ(HugePagesFromText(nullptr), HugePages::Probe);
    EXPECT_EQ(HugePagesFromText("on"), HugePages::On);
    EXPECT_EQ(HugePagesFromText("off"), HugePages::Off);
    EXPECT_EQ(HugePagesFromText("yes"), HugePages::Probe);
}

namespace {
// The probe's tries, as a machine would time them: huge and 4 KiB tries
// alternate, the next figure of each list a try (the last one repeats).
struct Tries {
    std::vector<double> huge, small;
    size_t hugeTaken = 0, smallTaken = 0;
};
double NextTry(bool huge, void* context)
{
    Tries& t = *static_cast<Tries*>(context);
    std::vector<double>& list = huge ? t.huge : t.small;
    size_t& taken = huge ? t.hugeTaken : t.smallTaken;
    const double v = list[std::min(taken, list.size() - 1)];
    ++taken;
    return v;
}
}  // namespace

// A busy machine holds up a try now and then: one slow try, or several,
// never makes the probe give up huge pages that fault in fast; huge pages
// that are slow in every try (a virtual machine) are not taken however the
// 4 KiB tries were held up. The probe stops at the first huge try that
// pays (its start's cost), after every 4 KiB try (a later one may be the
// best and turn the answer).
TEST(HugePages, TheProbeDecidesFromSeveralTries)
{
    struct Case {
        const char* what;
        std::vector<double> huge, small;
        bool huge_chosen;
        size_t hugeTries;
    } cases[] = {
        {"fast huge pages", {0.1}, {0.4}, true, 1},
        {"the first huge try held up", {4.0, 0.1}, {0.4}, true, 2},
        {"every huge try but the last held up", {3.0, 5.0, 2.0, 4.0, 0.2}, {0.4}, true, 5},
        {"the 4 KiB tries fast, a huge try held up", {0.3, 9.0, 0.3}, {0.3}, true, 1},
        {"slightly dearer huge pages", {0.6}, {0.4}, true, 1},
        {"the best 4 KiB try last", {0.6}, {0.4, 0.4, 0.4, 0.4, 0.2}, false, 5},
        {"a virtual machine's slow huge pages", {2.0}, {0.5}, false, 5},
        {"slow huge pages, the first 4 KiB try held up", {2.0}, {6.0, 0.5}, false, 5},
        {"slow huge pages, a huge try held up", {2.5, 9.0, 2.0}, {0.5}, false, 5},
        {"no huge pages", {-1}, {0.5}, false, 1},
    };
    for (const Case& c : cases) {
        Tries tries{c.huge, c.small};
        const HugePageChoice chosen = ChooseHugePages(NextTry, &tries);
        EXPECT_EQ(chosen.huge, c.huge_chosen) << c.what;
        EXPECT_EQ(chosen.huge, HugePagesPay(chosen.hugeSecPerGib, chosen.smallSecPerGib)) << c.what;
        EXPECT_EQ(tries.hugeTaken, c.hugeTries) << c.what;
    }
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

#include "drivers/demo/DemoTemplates.h"

#include <iterator>

namespace {
template <size_t N>
std::vector<float> Copy(const float (&a)[N])
{
    return std::vector<float>(std::begin(a), std::end(a));
}
}  // namespace

const DemoTemplateSet& GetDemoTemplates()
{
    using namespace demo_templates;
    // A function-local static is initialised exactly once, even when several
    // demonstration devices start their generators at the same moment.
    static const DemoTemplateSet set{Copy(kEcg), Copy(kPleth), Copy(kArt), Copy(kCvp), Copy(kEeg), Copy(kCo2)};
    return set;
}

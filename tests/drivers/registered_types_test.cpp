#include <gtest/gtest.h>

#include "devices/Registry.h"
#include "support/DriverChecks.h"

// Every type of the registry has its driver built in, and that driver,
// constructed on its own or by the type's factory, carries the row's facts.
TEST(RegisteredTypes, EveryRowHasADriverThatTakesItsFacts)
{
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types)
            medra::test::ExpectRegisteredType(type.Label());
}

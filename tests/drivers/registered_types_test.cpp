#include <gtest/gtest.h>

#include <memory>

#include "devices/Device.h"
#include "devices/Registry.h"
#include "support/DriverChecks.h"

// Every type of the registry has its driver built in, and that driver,
// constructed on its own or by the type's factory, carries the row's facts.
TEST(RegisteredTypes, EveryRowHasADriverThatTakesItsFacts)
{
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types) {
            medra::test::ExpectRegisteredType(type.Label());
            // The defaults of the settings a driver adds are its row's.
            if (type.settings.empty())
                continue;
            std::unique_ptr<DEVICE> bare(FindDriver(type.Label())());
            ASSERT_NE(bare, nullptr);
            const DeviceSettings saved = bare->SaveSettings();
            for (const auto& [key, value] : type.settings) {
                const auto it = saved.find(key);
                EXPECT_TRUE(it != saved.end() && it->second == value) << type.Label() << ": " << key;
            }
        }
}

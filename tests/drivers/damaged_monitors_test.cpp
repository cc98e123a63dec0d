// Damaged input of the networked monitors and the anaesthesia machines: rows
// of the damaged-unit table (damaged_units.h).
#include "damaged_units.h"

namespace medra::test {

std::vector<DamagedUnitRows> MonitorDamagedUnits()
{
    return {};
}

}  // namespace medra::test

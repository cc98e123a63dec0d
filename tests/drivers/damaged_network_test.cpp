// Damaged input of the networked monitors and gateways: rows
// of the damaged-unit table (damaged_units.h).
#include "damaged_units.h"

namespace medra::test {

std::vector<DamagedUnitRows> NetworkDamagedUnits()
{
    return {};
}

}  // namespace medra::test

// Damaged input of the anaesthesia machines and the Infinity monitor: rows
// of the damaged-unit table (damaged_units.h).
#include "damaged_units.h"

namespace medra::test {

std::vector<DamagedUnitRows> MachineDamagedUnits()
{
    return {};
}

}  // namespace medra::test

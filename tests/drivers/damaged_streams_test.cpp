// Damaged input of the continuous acquisition streams: rows of the
// damaged-unit table (damaged_units.h).
#include "damaged_units.h"

namespace medra::test {

std::vector<DamagedUnitRows> StreamDamagedUnits()
{
    return {};
}

}  // namespace medra::test

// The importers' tests read their files on a machine whose clock runs an hour
// behind UTC, so that a reader that ignores the bias shows.
#pragma once
#include "support/CollectTarget.h"

namespace medra::test {

struct Collector : CollectTarget {
    Collector() { bias = -3600; }
};

}  // namespace medra::test

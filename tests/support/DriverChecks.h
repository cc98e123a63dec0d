// Checks every driver's registration should pass (GoogleTest assertions).
#pragma once
#include <string>

namespace medra::test {

// The registered type of that label is created with the label, position and
// defaults of its registry row, and its settings survive SaveSettings ->
// CreateDeviceFromSettings (name, port, read-only flag and every key).
void ExpectRegisteredType(const std::string& label);

}  // namespace medra::test

#pragma once
// Texts nested deep, for the tests of readers of outside input.
#include <string>

namespace medra::test {

// `open` depth times, then `inner`, then `close` depth times.
inline std::string Nested(int depth, const std::string& open, const std::string& close, const std::string& inner = "")
{
    std::string s;
    for (int n = 0; n < depth; ++n)
        s += open;
    s += inner;
    for (int n = 0; n < depth; ++n)
        s += close;
    return s;
}

}  // namespace medra::test

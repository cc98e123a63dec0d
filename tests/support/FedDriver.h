// A driver whose parser the test feeds directly, as the reader thread would:
//
//   auto* d = static_cast<Fed<Laxtha>*>(bed.Add(new Fed<Laxtha>));
//   d->Feed(bytes);   // appended to the receive buffer, then parsed
#pragma once
#include <cstdint>
#include <vector>

namespace medra::test {

template <class Driver>
struct Fed : Driver {
    void Feed(const std::vector<uint8_t>& b)
    {
        this->AppendReceived(b.data(), b.size());
        this->ProcessInput();
    }
};

}  // namespace medra::test

// A certificate authority made for one test (openssl), and a server
// certificate it signed for 127.0.0.1, for loopback TLS peers.
#pragma once
#include <string>

#include "support/support.h"

namespace medra::test {

struct TestCa {
    TestCa();
    TempDir dir;
    std::string caCert;      // the authority's certificate (PEM)
    std::string serverCert;  // for 127.0.0.1 and localhost
    std::string serverKey;
    std::string otherCaCert;  // an authority that signed nothing here
};

// The node program and the installed socket.io peer (tests/peers/node_modules);
// empty when either is missing.
std::string NodeProgram();

}  // namespace medra::test

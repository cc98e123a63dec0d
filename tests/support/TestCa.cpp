#include "support/TestCa.h"

#include <filesystem>
#include <stdexcept>

namespace medra::test {

namespace {

void Openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = RunProcess(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("openssl failed: " + r.err);
}

void MakeAuthority(const std::string& key, const std::string& cert, const std::string& name)
{
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
             "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
}

}  // namespace

TestCa::TestCa()
{
    caCert = dir.file("ca.pem");
    const std::string caKey = dir.file("ca.key");
    MakeAuthority(caKey, caCert, "Medra Test CA");
    otherCaCert = dir.file("other.pem");
    MakeAuthority(dir.file("other.key"), otherCaCert, "Medra Other CA");
    serverKey = dir.file("server.key");
    serverCert = dir.file("server.pem");
    const std::string csr = dir.file("server.csr");
    const std::string ext = dir.file("server.ext");
    WriteFile(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n");
    Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", serverKey, "-out", csr, "-subj", "/CN=127.0.0.1"});
    Openssl({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial", "-out", serverCert, "-days",
             "2", "-extfile", ext});
}

std::string NodeProgram()
{
    for (const char* p : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"})
        if (std::filesystem::exists(p) &&
            std::filesystem::exists(std::string(MEDRA_TEST_DIR) + "/peers/node_modules/socket.io"))
            return p;
    return {};
}

}  // namespace medra::test

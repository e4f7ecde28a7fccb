#pragma once
// Certificates made at test time: a trusted test CA with server certificates for localhost and
// 127.0.0.1 and for a wrong host name, and a second CA that nothing trusts.
#include <string>

namespace tavrune::test {

struct CertFiles {
    std::string cert;  // PEM certificate path
    std::string key;   // PEM private key path
};

struct TestPki {
    std::string dir;
    std::string ca;              // PEM of the test CA that tests trust
    CertFiles server;            // localhost and 127.0.0.1, issued by the test CA
    CertFiles wrong_host;        // only "wrong-host.invalid", issued by the test CA
    std::string untrusted_ca;    // PEM of a CA nobody trusts
    CertFiles untrusted_server;  // localhost and 127.0.0.1, issued by the untrusted CA
};

// Made once per process in a temporary directory, removed at exit.
const TestPki& test_pki();

// Makes the client trust the test CA through its supplementary bundle (TAVRUNE_CA_BUNDLE).
void trust_test_ca();

}  // namespace tavrune::test

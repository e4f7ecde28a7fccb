#include "support/tls_certs.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace tavrune::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Every OpenSSL failure here becomes a runtime_error naming the step, which stops setup where it
// failed.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Giving both issuer and subject lets the "hash" and "keyid" values compute key identifiers;
    // for a self-signed certificate both are the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // -1 appends the extension at the end; the certificate keeps its own copy, so the local one is
    // freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Issues a certificate for key; a null issuer makes it self-signed.
CertPtr make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                  bool is_ca, const std::string& alt_names) {
    CertPtr cert(X509_new(), &X509_free);
    check(cert != nullptr, "X509_new");
    X509* c = cert.get();
    // Value 2 means X.509 v3, which the extensions below require.
    X509_set_version(c, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the random 64-bit serial below 2^63, so it encodes as a positive
    // integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Validity starts an hour back, so the certificate is valid at once despite small clock
    // differences, and ends 3600 × 24 × 30 = 2,592,000 seconds (30 days) ahead.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 30);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // With no issuer, the issuer name equals the subject and the certificate's own key signs it.
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));
    if (is_ca) {
        add_ext(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(c, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(c, signer, NID_ext_key_usage, "serverAuth");
        add_ext(c, signer, NID_subject_alt_name, alt_names);
    }
    add_ext(c, signer, NID_subject_key_identifier, "hash");
    // Only issued certificates get an authority key identifier; self-signed ones point at no other
    // key.
    if (issuer) add_ext(c, signer, NID_authority_key_identifier, "keyid");
    check(X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void write_cert(const std::string& path, X509* cert) {
    BIO* bio = BIO_new_file(path.c_str(), "w");
    check(bio != nullptr, "writing a certificate");
    PEM_write_bio_X509(bio, cert);
    BIO_free(bio);
}

void write_key(const std::string& path, EVP_PKEY* key) {
    BIO* bio = BIO_new_file(path.c_str(), "w");
    check(bio != nullptr, "writing a key");
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(bio);
}

struct PkiOwner {
    TestPki pki;
    // Each CA is made before the certificates it signs, because make_cert needs the CA certificate
    // and key; local gives server certificates both a DNS and an IP name.
    PkiOwner() {
        char tmpl[] = "/tmp/tavrune-pki-XXXXXX";
        check(mkdtemp(tmpl) != nullptr, "temporary directory");
        pki.dir = tmpl;
        const auto at = [&](const char* file) { return pki.dir + "/" + file; };
        const std::string local = "DNS:localhost,IP:127.0.0.1";

        KeyPtr ca_key = make_key();
        CertPtr ca = make_cert(ca_key.get(), "Tavrune Test CA", nullptr, nullptr, true, "");
        pki.ca = at("ca.pem");
        write_cert(pki.ca, ca.get());

        KeyPtr server_key = make_key();
        CertPtr server =
            make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false, local);
        pki.server = {at("server.pem"), at("server-key.pem")};
        write_cert(pki.server.cert, server.get());
        write_key(pki.server.key, server_key.get());

        KeyPtr wrong_key = make_key();
        CertPtr wrong = make_cert(wrong_key.get(), "wrong-host.invalid", ca.get(), ca_key.get(),
                                  false, "DNS:wrong-host.invalid");
        pki.wrong_host = {at("wrong-host.pem"), at("wrong-host-key.pem")};
        write_cert(pki.wrong_host.cert, wrong.get());
        write_key(pki.wrong_host.key, wrong_key.get());

        KeyPtr other_ca_key = make_key();
        CertPtr other_ca =
            make_cert(other_ca_key.get(), "Untrusted CA", nullptr, nullptr, true, "");
        pki.untrusted_ca = at("untrusted-ca.pem");
        write_cert(pki.untrusted_ca, other_ca.get());
        KeyPtr other_key = make_key();
        CertPtr other = make_cert(other_key.get(), "localhost", other_ca.get(), other_ca_key.get(),
                                  false, local);
        pki.untrusted_server = {at("untrusted-server.pem"), at("untrusted-server-key.pem")};
        write_cert(pki.untrusted_server.cert, other.get());
        write_key(pki.untrusted_server.key, other_key.get());
    }
    ~PkiOwner() {
        std::error_code ec;
        std::filesystem::remove_all(pki.dir, ec);
    }
};

}  // namespace

const TestPki& test_pki() {
    // The first call generates the PKI; C++ initialises this static once even across threads, and
    // its destructor runs at exit.
    static PkiOwner owner;
    return owner.pki;
}

void trust_test_ca() {
    // The final 1 overwrites any existing value.
    setenv("TAVRUNE_CA_BUNDLE", test_pki().ca.c_str(), 1);
}

}  // namespace tavrune::test

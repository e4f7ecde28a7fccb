/*
 * Tests the HTTPS helper _request and the refusal wording _err_text against a local ScriptedServer
 * that speaks TLS. Each test scripts the server's answers and makes requests. It then checks two
 * things: the returned Reply, which carries the status and an optional parsed object, and the
 * requests the server recorded in seen(). The fixture's SetUp calls trust_test_ca before every
 * test. Tests that expect success depend on that call. The certificate and bundle tests also
 * depend on the TAVRUNE_CA_BUNDLE variable and on the resource directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scripted_server.h"
#include "support/tls_certs.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/https.h"

using namespace tavrune;
using namespace tavrune::relayclient;
using json_text::Json;
using test::Answer;
using test::ScriptedServer;

namespace {

class HttpsTest : public ::testing::Test {
  protected:
    // Runs before each test. Requests to a server with the default certificate are expected to
    // succeed only after this.
    void SetUp() override { test::trust_test_ca(); }
};

TEST_F(HttpsTest, AnyStatusComesBackWithItsObjectAndRedirectsAreNotFollowed) {
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Both redirects point elsewhere, and the 302 points at port 1 on localhost. Following either
    // one would show up as a second recorded request or as a transport failure.
    const Case cases[] = {
        {301, {{"Location", "/elsewhere/"}}},
        {302, {{"Location", "https://localhost:1/x/"}}},
        {404, {}},
        {500, {}},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        // Answer fields are status, body, extra headers and a delay. The delay is zero here;
        // TransportFailuresCarryLibcurlsText gives it 5000 to make the server slow.
        server.answers({{c.status, R"({"t":"vr_err","msg":"non"})", c.headers, 0}});
        const Reply reply = _request(server.url());
        EXPECT_EQ(reply.status, c.status);
        // The body is parsed whatever the status, so callers can read the message of an error
        // reply.
        ASSERT_TRUE(reply.object) << c.status;
        EXPECT_EQ(*reply.object, Json::parse(R"({"t":"vr_err","msg":"non"})"));
        // Exactly one recorded request proves the Location header was not followed.
        EXPECT_EQ(server.seen().size(), 1u) << "status " << c.status << " was followed";
    }
}

TEST_F(HttpsTest, BodiesThatAreNotOneStrictJsonObjectGiveNoObject) {
    // Cases cover an empty body, a leading byte-order mark, ill-formed UTF-8, a valid non-object,
    // truncation and trailing text. None of them is an error: each still gives status 200, only
    // without an object.
    const std::string cases[] = {
        "",
        "\xff\xfe{}",
        "{\"t\":\"\xc3\x28\"}",  // ill-formed UTF-8 inside a string
        "[1,2]",
        "\"vr_ok\"",
        "\xEF\xBB\xBF{\"t\":\"vr_ok\"}",  // byte-order mark
        "{\"t\":\"vr_ok\"",
        "{\"t\":\"vr_ok\"} trailing",
    };
    // One server serves every case; answers() replaces the scripted reply before each request.
    ScriptedServer server;
    for (const auto& body : cases) {
        server.answers({{200, body, {}, 0}});
        const Reply reply = _request(server.url());
        EXPECT_EQ(reply.status, 200);
        EXPECT_FALSE(reply.object) << body;
    }
}

TEST_F(HttpsTest, ReplyCapIsTwoMebibytes) {
    ScriptedServer server;
    // json_object_of_size(n) gives a JSON object text of exactly n bytes. A reply of exactly the
    // cap must be accepted whole.
    server.answers({{200, test::json_object_of_size(MAX_RESPONSE_BYTES), {}, 0}});
    const Reply at_cap = _request(server.url());
    ASSERT_TRUE(at_cap.object);
    // The object's own syntax takes 18 bytes of the total. A pad string of the remaining length
    // proves nothing was cut.
    EXPECT_EQ((*at_cap.object)["pad"].get<std::string>().size(), MAX_RESPONSE_BYTES - 18);

    server.answers({{200, test::json_object_of_size(MAX_RESPONSE_BYTES + 1), {}, 0}});
    // One byte over the cap throws RelayError with this exact message instead of returning a
    // shortened reply.
    try {
        (void)_request(server.url());
        FAIL() << "a reply over the cap was accepted";
    } catch (const RelayError& e) {
        EXPECT_STREQ(e.what(), "réponse trop grosse");
    }
}

TEST_F(HttpsTest, PostSendsAsciiJsonWithTheExactHeaders) {
    ScriptedServer server;
    server.answers({{200, R"({"t":"vr_ok"})", {}, 0}});
    Json body = Json::object();
    body["op"] = "deposit";
    // Non-ASCII text checks that the request body is sent as pure ASCII.
    body["name"] = "é😀";
    body["n"] = 3;
    const Reply reply = _request(server.url(), body);
    EXPECT_EQ(reply.status, 200);

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/tavrune-relay/");
    EXPECT_EQ(seen[0].body, R"({"op":"deposit","name":"\u00e9\ud83d\ude00","n":3})");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_EQ(seen[0].header("User-Agent"), "Tavrune/3.5");
    EXPECT_EQ(seen[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Connection"), "close");
    // The request must not ask for compressed replies and must not send an Expect header.
    EXPECT_FALSE(seen[0].has_header("Accept-Encoding"));
    EXPECT_FALSE(seen[0].has_header("Expect"));
}

// Passing no body makes _request issue a GET. The query string stays part of the target.
TEST_F(HttpsTest, GetCarriesNoBodyAndNoContentType) {
    ScriptedServer server;
    server.answers({{200, R"({"t":"vr_info_ok"})", {}, 0}});
    (void)_request(server.url() + "?op=info");
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/tavrune-relay/?op=info");
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_FALSE(seen[0].has_header("Content-Type"));
    EXPECT_EQ(seen[0].header("User-Agent"), "Tavrune/3.5");
}

// One certificate names the wrong host and the other comes from an issuer that is not trusted.
TEST_F(HttpsTest, CertificateFailuresHappenBeforeAnythingIsSent) {
    const test::CertFiles certs[] = {test::test_pki().wrong_host,
                                     test::test_pki().untrusted_server};
    for (const auto& cert : certs) {
        ScriptedServer server(cert);
        server.answers({{200, R"({"t":"vr_ok"})", {}, 0}});
        // Both the host name and the address must be rejected for each bad certificate.
        for (const char* host : {"127.0.0.1", "localhost"}) {
            Json body = {{"op", "deposit"}};
            EXPECT_THROW((void)_request(server.url(host), body), TransportError) << cert.cert;
        }
        // Verification fails during the handshake, so the server never records the POST or its
        // body.
        EXPECT_TRUE(server.seen().empty()) << cert.cert;
    }
}

TEST_F(HttpsTest, HostNameAndAddressBothMatchTheGoodCertificate) {
    ScriptedServer server;
    server.answers({{200, R"({"t":"vr_ok"})", {}, 0}});
    // The good certificate must match the name and the address alike.
    EXPECT_EQ(_request(server.url("localhost")).status, 200);
    EXPECT_EQ(_request(server.url("127.0.0.1")).status, 200);
}

TEST_F(HttpsTest, TransportFailuresCarryLibcurlsText) {
    ScriptedServer server;
    // The 5000 delay outlasts the one-unit timeout passed to _request below.
    server.answers({{200, R"({"t":"vr_ok"})", {}, 5000}});
    const std::string slow = server.url();
    // The inner server is destroyed at the end of its scope, leaving a URL whose port no longer
    // answers.
    std::string closed_port;
    {
        ScriptedServer gone;
        closed_port = gone.url();
    }
    // The cases are a timeout, a refused connection, and a plain-http URL to port 1.
    const std::string cases[] = {slow, closed_port, "http://127.0.0.1:1/tavrune-relay/"};
    for (const auto& url : cases) {
        try {
            (void)_request(url, std::nullopt, 1);
            ADD_FAILURE() << url << " did not fail";
        } catch (const TransportError& e) {
            // kind() names the error class. Callers such as info build their wording from it.
            EXPECT_STREQ(e.kind(), "TransportError");
            EXPECT_FALSE(std::string(e.what()).empty());
            // The message must be non-empty and fit on one line.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST_F(HttpsTest, BundleFromTheResourceDirectoryWhenTheVariableIsUnset) {
    // Builds a resource directory laid out as assets/ca-bundle.pem, holding the test CA.
    const auto dir = std::filesystem::path(test::test_pki().dir) / "resources";
    std::filesystem::create_directories(dir / "assets");
    std::filesystem::copy_file(test::test_pki().ca, dir / "assets" / "ca-bundle.pem",
                               std::filesystem::copy_options::overwrite_existing);
    // The previous resource directory is restored at the end so later tests see the usual setting.
    const std::string previous = resource_dir();
    // With the variable unset, the resource directory is the only place left to find a bundle.
    unsetenv("TAVRUNE_CA_BUNDLE");
    set_resource_dir(dir.string());
    EXPECT_EQ(supplementary_ca_bundle(), (dir / "assets" / "ca-bundle.pem").string());
    ScriptedServer server;
    server.answers({{200, R"({"t":"vr_ok"})", {}, 0}});
    EXPECT_EQ(_request(server.url()).status, 200);

    // Without any bundle the test CA is unknown; a missing bundle file is not an error of its own.
    set_resource_dir((dir / "nowhere").string());
    EXPECT_FALSE(supplementary_ca_bundle());
    EXPECT_THROW((void)_request(server.url()), TransportError);
    // A variable naming a file that does not exist still ends in TransportError, not in a separate
    // error.
    setenv("TAVRUNE_CA_BUNDLE", (dir / "missing.pem").c_str(), 1);
    EXPECT_THROW((void)_request(server.url()), TransportError);
    set_resource_dir(previous);
}

// A msg member is printed before the status only when it is a non-empty string or a non-zero
// number. For example, {"msg":42} gives "42 (HTTP 403)" but {"msg":0} gives "HTTP 403". A null,
// false, empty or container msg, a missing msg, and no reply at all also fall back to "HTTP 403".
TEST(ErrText, WordsTheRefusal) {
    struct Case {
        std::optional<Json> reply;
        std::string expected;
    };
    const Case cases[] = {
        {Json::parse(R"({"msg":"interdit"})"), "interdit (HTTP 403)"},
        {Json::parse(R"({"msg":42})"), "42 (HTTP 403)"},
        {Json::parse(R"({"msg":""})"), "HTTP 403"},
        {Json::parse(R"({"msg":null})"), "HTTP 403"},
        {Json::parse(R"({"msg":false})"), "HTTP 403"},
        {Json::parse(R"({"msg":0})"), "HTTP 403"},
        {Json::parse(R"({"msg":[]})"), "HTTP 403"},
        {Json::parse(R"({"msg":{}})"), "HTTP 403"},
        {Json::parse(R"({"t":"vr_err"})"), "HTTP 403"},
        {std::nullopt, "HTTP 403"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_err_text(403, c.reply), c.expected);
}

}  // namespace

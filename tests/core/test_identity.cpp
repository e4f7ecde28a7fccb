/*
 * Tests IdentityStore, which keeps a key pair and a display name in one JSON file inside a
 * directory. It supports create, unlock, exists, rename and delete_file. Each test gets its own
 * mkdtemp directory, which TearDown removes. Files are planted at the store's path with
 * _atomic_write, and expected keys come from the vectors.json and identity.json test vectors.
 * unlock answers every fault with an empty result, while create and rename let failures reach the
 * caller as exceptions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/paths.h"
#include "tavrune_desktop/core/cryptobox.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/identity.h"
#include "tavrune_desktop/core/json_text.h"

using namespace tavrune;
using json_text::Json;
namespace fs = std::filesystem;

namespace {

// The passphrase that wraps the private key in the vector identity file. Its é makes the non-ASCII
// bytes count, so the same phrase with a plain e must fail.
const std::string VECTOR_PASSPHRASE = "phrase d'essai é";

// Parsed once on first use and kept for the rest of the process.
const Json& vectors() {
    static const Json v = *json_text::parse_object(read_file(test::vectors_path("vectors.json")));
    return v;
}
const Json& alice() {
    return vectors()["keys"]["alice"];
}
// Returns a fresh copy on every call, so each case can change its own file freely.
Json vector_file() {
    return *json_text::parse_object(read_file(test::vectors_path("identity.json")));
}

class IdentityStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable
        // buffer.
        std::string tmpl = (fs::temp_directory_path() / "tavrune-identity-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes straight to the store's own path, so tests can plant any text where unlock reads.
    void write(const std::string& text) const { _atomic_write(store().path, text); }
    void write_json(const Json& file) const { write(json_text::identity_form(file)); }
    // Each call builds a new store over the same directory. Results therefore depend only on what
    // was written to the file.
    [[nodiscard]] IdentityStore store() const { return IdentityStore(dir); }

    std::string dir;
};

}  // namespace

TEST_F(IdentityStoreTest, NewFileHasExactlyTheSixMembersInOrder) {
    // Surrounding spaces are trimmed from the name, but the inner space and the emoji are kept.
    const Identity id = store().create("  Zoé 😀  ", "abcd");
    EXPECT_EQ(id.display_name, "Zoé 😀");

    const std::string file = read_file(store().path);
    const std::string pub = cryptobox::b64(id.public_key);
    const std::regex layout(
        "\\{\n"
        " \"v\": 1,\n"
        " \"pub\": \"" +
        pub +
        "\",\n"
        " \"priv_wrapped\": \"([A-Za-z0-9_-]{102})\",\n"
        " \"short_id\": \"" +
        id.short_id +
        "\",\n"
        " \"fingerprint\": \"" +
        id.fingerprint +
        "\",\n"
        " \"display_name\": \"Zo\\\\u00e9 \\\\ud83d\\\\ude00\"\n"
        "\\}");
    std::smatch m;
    // Capture group 1 is the wrapped private key, 102 characters of unpadded base64url.
    ASSERT_TRUE(std::regex_match(file, m, layout)) << file;

    // 32 key bytes take 43 unpadded base64url characters.
    EXPECT_EQ(pub.size(), 43u);
    EXPECT_EQ(id.public_key, cryptobox::public_from_private(id.private_key));
    EXPECT_EQ(id.short_id, cryptobox::short_id(id.public_key));
    EXPECT_EQ(id.fingerprint, cryptobox::fingerprint(id.public_key));
    // Decoding the captured text and unwrapping it with the same passphrase must give back the
    // private key.
    EXPECT_EQ(cryptobox::unwrap_private_key(cryptobox::b64d(m[1].str()), "abcd"), id.private_key);
}

TEST_F(IdentityStoreTest, CreateThenUnlockGivesTheSameIdentity) {
    EXPECT_FALSE(store().exists());
    // The passphrase is not trimmed. Four spaces unlock the file and three do not.
    const Identity made = store().create("Zoé", "    ");  // spaces only: used as typed
    EXPECT_TRUE(store().exists());
    EXPECT_FALSE(store().unlock("   "));
    auto back = store().unlock("    ");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->short_id, made.short_id);
    EXPECT_EQ(back->fingerprint, made.fingerprint);
    EXPECT_EQ(back->public_key, made.public_key);
    EXPECT_EQ(back->private_key, made.private_key);
    EXPECT_EQ(back->display_name, "Zoé");
}

TEST_F(IdentityStoreTest, BlankNameBecomesTheDefault) {
    // A tab and a no-break space (bytes C2 A0) count as blank. The default name is stored in the
    // file, not only returned.
    EXPECT_EQ(store().create(" \t\xC2\xA0 ", "abcd").display_name, "Tavrune PC");
    EXPECT_EQ(store().unlock("abcd")->display_name, "Tavrune PC");
}

TEST_F(IdentityStoreTest, CreateReplacesAnExistingFile) {
    write_json(vector_file());
    // create overwrites whatever file was there, so the vector passphrase no longer unlocks it.
    const Identity made = store().create("", "abcd");
    EXPECT_FALSE(store().unlock(VECTOR_PASSPHRASE));
    EXPECT_EQ(store().unlock("abcd")->public_key, made.public_key);
}

TEST_F(IdentityStoreTest, CreateFailureGoesToTheCaller) {
    // A non-empty directory at the file's path cannot be replaced by the atomic write.
    fs::create_directory(store().path);  // a non-empty directory where the file should be
    _atomic_write(store().path + "/x", std::string_view("x"));
    EXPECT_THROW((void)store().create("Zoé", "abcd"), FileError);
    // exists() stays false because a directory is not a regular file.
    EXPECT_FALSE(store().exists());
}

TEST_F(IdentityStoreTest, UnlocksTheVectorFile) {
    write(read_file(test::vectors_path("identity.json")));
    auto id = store().unlock(VECTOR_PASSPHRASE);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->display_name, "Alice Zoé");
    EXPECT_EQ(id->short_id, alice()["short_id"].get<std::string>());
    EXPECT_EQ(id->fingerprint, alice()["fingerprint"].get<std::string>());
    EXPECT_EQ(cryptobox::b64(id->public_key), alice()["public_b64"].get<std::string>());
    EXPECT_EQ(cryptobox::hex(id->private_key), alice()["private_hex"].get<std::string>());
}

// Shows what unlock does when short_id, fingerprint or display_name is missing or empty. Missing
// or empty ones are recomputed from pub or fall back to the default name. Non-empty ones are
// returned as stored, even when they do not match the key.
TEST_F(IdentityStoreTest, OptionalMembersFallBackOrAreUsedUnchanged) {
    const Bytes pub = cryptobox::b64d(alice()["public_b64"].get<std::string>());
    struct Case {
        const char* what;
        Json file;
        std::string short_id, fingerprint, name;
    };
    // Removing "v" as well shows that the version member is not required either.
    auto without = [](std::vector<const char*> keys) {
        Json f = vector_file();
        for (const char* k : keys)
            f.erase(k);
        return f;
    };
    auto with = [](const char* key, Json value) {
        Json f = vector_file();
        f[key] = std::move(value);
        return f;
    };
    const std::string sid = cryptobox::short_id(pub);
    const std::string fp = cryptobox::fingerprint(pub);
    const Case cases[] = {
        {"all three missing", without({"short_id", "fingerprint", "display_name", "v"}), sid, fp,
         "Tavrune PC"},
        {"empty texts", with("short_id", ""), sid, fp, "Alice Zoé"},
        {"empty name", with("display_name", ""), sid, fp, "Tavrune PC"},
        {"stored short id is not checked", with("short_id", "TAV-00000000"), "TAV-00000000", fp,
         "Alice Zoé"},
        {"stored fingerprint is not checked", with("fingerprint", "X"), sid, "X", "Alice Zoé"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_json(c.file);
        auto id = store().unlock(VECTOR_PASSPHRASE);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->short_id, c.short_id);
        EXPECT_EQ(id->fingerprint, c.fingerprint);
        EXPECT_EQ(id->display_name, c.name);
        // The public key always comes from pub, whatever the other members hold.
        EXPECT_EQ(cryptobox::b64(id->public_key), alice()["public_b64"].get<std::string>());
    }
}

TEST_F(IdentityStoreTest, MembersInAnyOrderAreAccepted) {
    const Json v = vector_file();
    Json reordered = Json::object();
    // Unknown members are ignored and the order of members does not matter. The file also lacks v
    // and short_id.
    for (const char* k : {"display_name", "priv_wrapped", "fingerprint", "extra", "pub"})
        reordered[k] = k == std::string("extra") ? Json::array({1}) : v[k];
    // Written in compact form, so unlock is not tied to the identity layout's whitespace.
    write(json_text::compact(reordered));
    EXPECT_TRUE(store().unlock(VECTOR_PASSPHRASE));
}

TEST_F(IdentityStoreTest, EveryFaultGivesNothing) {
    const std::string bob_pub = vectors()["keys"]["bob"]["public_b64"].get<std::string>();
    // A wrapped key of 31 bytes under the right passphrase: unwraps, but is no X25519 key.
    const std::string short_key =
        cryptobox::b64(cryptobox::wrap_private_key(Bytes(31, 7), VECTOR_PASSPHRASE));
    auto with = [](const char* key, Json value) {
        Json f = vector_file();
        f[key] = std::move(value);
        return json_text::identity_form(f);
    };
    auto without = [](const char* key) {
        Json f = vector_file();
        f.erase(key);
        return json_text::identity_form(f);
    };
    struct Case {
        const char* what;
        // When there is no text, the case writes no file at all.
        std::optional<std::string> text;  // nothing: no file at all
        std::string passphrase;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, VECTOR_PASSPHRASE},
        {"wrong passphrase", json_text::identity_form(vector_file()), "phrase d'essai e"},
        {"not JSON", "pas du JSON", VECTOR_PASSPHRASE},
        {"JSON but not an object", "[1, 2]", VECTOR_PASSPHRASE},
        {"empty file", "", VECTOR_PASSPHRASE},
        {"no pub", without("pub"), VECTOR_PASSPHRASE},
        {"no priv_wrapped", without("priv_wrapped"), VECTOR_PASSPHRASE},
        {"pub of another key", with("pub", bob_pub), VECTOR_PASSPHRASE},
        {"pub not a text", with("pub", 12), VECTOR_PASSPHRASE},
        {"pub not base64url", with("pub", "EZE5AqP7Bp3OaFVlnHGR_-O2-nbv18lLAtkyQMFY3Xoé"),
         VECTOR_PASSPHRASE},
        {"wrapped key of 16 bytes", with("priv_wrapped", cryptobox::b64(Bytes(16, 1))),
         VECTOR_PASSPHRASE},
        {"wrapped key truncated", with("priv_wrapped", cryptobox::b64(Bytes(40, 1))),
         VECTOR_PASSPHRASE},
        {"private key of the wrong length", with("priv_wrapped", short_key), VECTOR_PASSPHRASE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The error code swallows the failure when there is no file from an earlier case.
        fs::remove(store().path, ec);
        if (c.text) write(*c.text);
        // Every case must give an empty result rather than an exception.
        EXPECT_FALSE(store().unlock(c.passphrase));
    }
}

TEST_F(IdentityStoreTest, ExistsOnlyForARegularFile) {
    EXPECT_FALSE(store().exists());
    fs::create_directory(store().path);
    EXPECT_FALSE(store().exists());
    fs::remove(store().path);
    write("{}");
    EXPECT_TRUE(store().exists());
}

// rename rewrites only display_name, trimmed. Other members, including unknown ones, keep their
// place and value, and the file is written back in identity form.
TEST_F(IdentityStoreTest, RenameKeepsEveryOtherMemberInPlace) {
    Json file = vector_file();
    file["extra"] = "kept";
    write_json(file);
    store().rename("  Bob é ");
    Json expected = file;
    expected["display_name"] = "Bob é";
    EXPECT_EQ(read_file(store().path), json_text::identity_form(expected));
    EXPECT_EQ(store().unlock(VECTOR_PASSPHRASE)->display_name, "Bob é");

    // A file without the member gets it at the end; a blank name is the default.
    file.erase("display_name");
    write_json(file);
    // A blank name becomes the default name. Because the member is missing, it is appended last.
    store().rename(" ");
    expected = file;
    expected["display_name"] = "Tavrune PC";
    EXPECT_EQ(read_file(store().path), json_text::identity_form(expected));
}

TEST_F(IdentityStoreTest, RenameFailuresGoToTheCaller) {
    // With no file, rename throws FileError.
    EXPECT_THROW(store().rename("Bob"), FileError);
    write("pas du JSON");
    // Text that is not JSON throws an Error, and the file must stay byte-for-byte as it was.
    EXPECT_THROW(store().rename("Bob"), Error);
    EXPECT_EQ(read_file(store().path), "pas du JSON");
}

TEST_F(IdentityStoreTest, DeleteRemovesTheFileAndIgnoresAbsence) {
    write_json(vector_file());
    // The second delete_file finds no file and must not throw.
    store().delete_file();
    EXPECT_FALSE(fs::exists(store().path));
    EXPECT_NO_THROW(store().delete_file());
}

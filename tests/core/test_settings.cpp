/*
 * Tests Settings, which keeps the JSON document from settings.json in a directory and writes it
 * back. Loading falls back to the defaults when the file is missing, empty, unparsable, not an
 * object, prefixed with a byte order mark, or not valid UTF-8. Saving writes relays, poll_s,
 * read_receipts and geometry first, then unknown members in file order, indented one space per
 * level. Typed reads fall back to the caller's default, and relay entries match on exact URL text.
 * Each change saves at once, a failed save keeps the change in memory, and changes from two
 * threads must all survive.
 */
#include "tavrune_desktop/core/settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/store_temp_dir.h"
#include "tavrune_desktop/core/errors.h"
#include "tavrune_desktop/core/relayproto.h"

using namespace tavrune;
using test::StoreTempDir;

namespace {

// The exact bytes written for the defaults: four members, one-space indent, and no trailing
// newline.
const std::string DEFAULT_FILE =
    "{\n \"relays\": [],\n \"poll_s\": 30,\n \"read_receipts\": true,\n \"geometry\": \"\"\n}";

struct FileCase {
    const char* name;
    // Case data for the load-then-save test: the file to write before loading, or none, and the
    // exact bytes expected after saving.
    std::optional<std::string> before;  // nothing: no file
    std::string after;                  // the file once loaded and saved
};

class SettingsFile : public ::testing::TestWithParam<FileCase> {};

// Saving right after loading must reproduce these bytes exactly, so each case fixes both what
// loading keeps and how saving lays it out.
TEST_P(SettingsFile, LoadThenSaveWritesExactBytes) {
    StoreTempDir dir;
    if (GetParam().before) dir.put("settings.json", *GetParam().before);
    Settings s(dir.path());
    s.save();
    EXPECT_EQ(dir.read("settings.json"), GetParam().after);
}

// Each case's name becomes the test name suffix. Every damaged input, down to a lone trailing
// comma or a bad two-byte sequence, must reload as the plain defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        FileCase{"missing", std::nullopt, DEFAULT_FILE},
        FileCase{"only_poll", R"({"poll_s": 60})",
                 "{\n \"relays\": [],\n \"poll_s\": 60,\n \"read_receipts\": true,\n"
                 " \"geometry\": \"\"\n}"},
        FileCase{"unknown_members_follow_in_file_order",
                 R"({"zeta": {"a": [1, "é"], "b": {}}, "geometry": "900x700+5+5", "alpha": null})",
                 "{\n \"relays\": [],\n \"poll_s\": 30,\n \"read_receipts\": true,\n"
                 " \"geometry\": \"900x700+5+5\",\n \"zeta\": {\n  \"a\": [\n   1,\n   \"é\"\n"
                 "  ],\n  \"b\": {}\n },\n \"alpha\": null\n}"},
        FileCase{
            "relay_entry_non_ascii_and_hand_edited",
            R"({"relays": [{"url": "https://a.example/", "label": "Nœud \u00e9"}, {"note": 1}]})",
            "{\n \"relays\": [\n  {\n   \"url\": \"https://a.example/\",\n"
            "   \"label\": \"Nœud é\"\n  },\n  {\n   \"note\": 1\n  }\n ],\n"
            " \"poll_s\": 30,\n \"read_receipts\": true,\n \"geometry\": \"\"\n}"},
        FileCase{"not_json", R"({"poll_s": 60,)", DEFAULT_FILE},
        FileCase{"top_level_array", R"([{"poll_s": 60}])", DEFAULT_FILE},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF{\"poll_s\": 60}", DEFAULT_FILE},
        FileCase{"invalid_utf8", "{\"geometry\": \"\xC3\x28\"}", DEFAULT_FILE},
        FileCase{"empty", "", DEFAULT_FILE}),
    [](const auto& p) { return std::string(p.param.name); });

// Reads are served from the defaults without creating the file. settings_form of DEFAULT_SETTINGS
// must match DEFAULT_FILE byte for byte.
TEST(Settings, DefaultsWithoutFileAndNothingWritten) {
    StoreTempDir dir;
    Settings s(dir.path());
    EXPECT_TRUE(s.relays().empty());
    EXPECT_EQ(s.get("poll_s", 0), 30);
    EXPECT_TRUE(s.get("read_receipts", false));
    EXPECT_EQ(s.get<std::string>("geometry", "x"), "");
    EXPECT_FALSE(dir.exists("settings.json"));
    EXPECT_EQ(json_text::settings_form(DEFAULT_SETTINGS), DEFAULT_FILE);
}

// Loading a damaged file leaves it as it was. The next change, here set, saves at once and
// replaces it with a valid document that a fresh Settings reads back.
TEST(Settings, DamagedFileIsLeftUntouchedUntilNextSave) {
    StoreTempDir dir;
    dir.put("settings.json", "not json");
    Settings s(dir.path());
    EXPECT_EQ(dir.read("settings.json"), "not json");
    s.set("poll_s", 45);
    EXPECT_EQ(Settings(dir.path()).get("poll_s", 0), 45);
}

// A value of the wrong type reads as the default. So does a number the requested type cannot hold:
// 1e30 read as int, or 18446744073709551615 (2^64 - 1) read as int64_t.
TEST(Settings, ReadsFallBackOnValuesOfAnotherType) {
    StoreTempDir dir;
    dir.put(
        "settings.json",
        R"({"poll_s": "abc", "read_receipts": 0, "geometry": 5, "big": 1e30, "huge": 18446744073709551615})");
    Settings s(dir.path());
    EXPECT_EQ(s.get("poll_s", 30), 30);
    EXPECT_TRUE(s.get("read_receipts", true));
    EXPECT_EQ(s.get<std::string>("geometry", ""), "");
    EXPECT_EQ(s.get("big", 7), 7);
    EXPECT_EQ(s.get<int64_t>("huge", 7), 7);
    EXPECT_EQ(s.get("missing", 9), 9);
    // The odd values are still written back as they were.
    s.save();
    Settings again(dir.path());
    // with_lock hands the raw document to the callback, so this checks that "abc" is saved back
    // unchanged, not replaced by the default.
    EXPECT_EQ(again.with_lock([](const Settings::Json& d) { return d.at("poll_s"); }), "abc");
}

TEST(Settings, UpdateChangesAndSavesInOneStep) {
    StoreTempDir dir;
    Settings s(dir.path());
    // update changes the document and saves it in the same call, so a fresh Settings on the same
    // directory sees the new geometry.
    s.update([](Settings::Json& d) { d["geometry"] = "1000x800+0+0"; });
    EXPECT_EQ(Settings(dir.path()).get<std::string>("geometry", ""), "1000x800+0+0");
    // A callback that throws saves nothing.
    EXPECT_THROW(s.update([](Settings::Json& d) {
        d["poll_s"] = 99;
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    // The file still holds 30, saved with the defaults by the first update, not the 99 set before
    // the throw.
    EXPECT_EQ(Settings(dir.path()).get("poll_s", 0), 30);
}

TEST(SettingsRelays, NewEntriesAndTheirLabels) {
    StoreTempDir dir;
    Settings s(dir.path());
    // An unknown URL is appended with defaults: label equal to the URL (SUGGESTED_QVL_LABEL for
    // the suggested URL), enabled true, validated false, empty status. The options passed override
    // single members.
    s.upsert_relay(relayproto::SUGGESTED_QVL_URL);
    s.upsert_relay("https://b.example/r/", {.enabled = false});
    const auto list = s.relays();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (RelayEntry{relayproto::SUGGESTED_QVL_URL, relayproto::SUGGESTED_QVL_LABEL,
                                   true, false, ""}));
    EXPECT_EQ(list[1],
              (RelayEntry{"https://b.example/r/", "https://b.example/r/", false, false, ""}));
    // Members in the written order; a given value keeps the default's place.
    EXPECT_EQ(dir.read("settings.json"),
              "{\n \"relays\": [\n  {\n   \"url\": \"" + relayproto::SUGGESTED_QVL_URL +
                  "\",\n   \"label\": \"" + relayproto::SUGGESTED_QVL_LABEL +
                  "\",\n   \"enabled\": true,\n   \"validated\": false,\n   \"status\": \"\"\n  },"
                  "\n  {\n   \"url\": \"https://b.example/r/\",\n   \"label\": "
                  "\"https://b.example/r/\",\n   \"enabled\": false,\n   \"validated\": false,\n"
                  "   \"status\": \"\"\n  }\n ],\n \"poll_s\": 30,\n \"read_receipts\": true,\n"
                  " \"geometry\": \"\"\n}");
}

TEST(SettingsRelays, UpsertOfKnownUrlChangesOnlyGivenMembersInPlace) {
    StoreTempDir dir;
    Settings s(dir.path());
    // A later upsert of the same URL changes only the options it names and keeps the entry at its
    // first position.
    s.upsert_relay("https://a.example/", {.label = "A"});
    s.upsert_relay("https://b.example/", {.validated = true});
    s.upsert_relay("https://a.example/", {.validated = true, .status = "OK · testé 10:00"});
    // Exact text: another spelling of the same address is another entry.
    s.upsert_relay("https://A.example/");
    const auto list = Settings(dir.path()).relays();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (RelayEntry{"https://a.example/", "A", true, true, "OK · testé 10:00"}));
    EXPECT_EQ(list[1].url, "https://b.example/");
    EXPECT_EQ(list[2].url, "https://A.example/");
}

// active_relays keeps object entries with a string url whose "validated" is true and whose
// "enabled" is true or absent. Entry 2 is not validated, 3 is disabled, and 5 uses non-boolean
// values. The url-less object and the bare string are skipped.
TEST(SettingsRelays, ActiveMeansEnabledOrUnsaidAndValidated) {
    StoreTempDir dir;
    dir.put("settings.json", R"({"relays": [
        {"url": "https://1.example/", "validated": true},
        {"url": "https://2.example/", "enabled": true},
        {"url": "https://3.example/", "enabled": false, "validated": true},
        {"url": "https://4.example/", "enabled": true, "validated": true},
        {"url": "https://5.example/", "enabled": "yes", "validated": 1},
        {"label": "no url", "enabled": true, "validated": true},
        "https://6.example/"]})");
    Settings s(dir.path());
    EXPECT_EQ(s.active_relays(),
              (std::vector<std::string>{"https://1.example/", "https://4.example/"}));
    const auto list = s.relays();
    // relays() lists the five objects that carry a url; the url-less object and the bare string
    // are left out.
    ASSERT_EQ(list.size(), 5u);
    // The first entry in the file has no label.
    EXPECT_EQ(list[0].label, "https://1.example/");  // no label: the url is shown
}

// Entries whose url is missing or not a string stay in the file untouched and are never matched.
// After a.example is removed and b.example appended, three entries remain.
TEST(SettingsRelays, EntriesWithoutUrlAreKeptAndNeverMatched) {
    StoreTempDir dir;
    dir.put("settings.json",
            R"({"relays": [{"label": "hand"}, {"url": 5}, {"url": "https://a.example/"}]})");
    Settings s(dir.path());
    s.upsert_relay("https://b.example/", {.status = "x"});
    s.remove_relay("https://a.example/");
    EXPECT_FALSE(s.update_relay("https://a.example/", {.status = "y"}));
    const auto d = Settings(dir.path()).snapshot();
    ASSERT_EQ(d["relays"].size(), 3u);
    EXPECT_EQ(d["relays"][0], Settings::Json({{"label", "hand"}}));
    EXPECT_EQ(d["relays"][1], Settings::Json({{"url", 5}}));
    EXPECT_EQ(d["relays"][2]["url"], "https://b.example/");
}

// A relays member that is not an array reads as empty, and removing from it does nothing. The
// upsert then leaves a one-entry list on disk.
TEST(SettingsRelays, RelayListThatIsNotAListHoldsNothing) {
    StoreTempDir dir;
    dir.put("settings.json", R"({"relays": null})");
    Settings s(dir.path());
    EXPECT_TRUE(s.relays().empty());
    s.remove_relay("https://a.example/");
    s.upsert_relay("https://a.example/");
    EXPECT_EQ(Settings(dir.path()).relays().size(), 1u);
}

TEST(SettingsRelays, RemoveAndUpdateOfUnknownUrl) {
    StoreTempDir dir;
    Settings s(dir.path());
    s.upsert_relay("https://a.example/");
    // The on-disk text is replaced with "stale" to detect whether the next call writes the file.
    const std::string before = dir.read("settings.json");
    dir.put("settings.json", "stale");
    s.remove_relay("https://zz.example/");  // nothing to remove, still rewrites the file
    EXPECT_EQ(dir.read("settings.json"), before);

    dir.put("settings.json", "stale");
    // update_relay of an unknown URL returns false and does not write the file.
    EXPECT_FALSE(s.update_relay("https://zz.example/", {.status = "late"}));
    EXPECT_EQ(dir.read("settings.json"), "stale");  // a removed node does not come back
    EXPECT_TRUE(s.update_relay("https://a.example/", {.status = "OK"}));
    EXPECT_EQ(Settings(dir.path()).relays().at(0).status, "OK");

    s.remove_relay("https://a.example/");
    EXPECT_TRUE(Settings(dir.path()).relays().empty());
}

// With the file blocked, each change still lands in memory before its save throws FileError. A
// later save writes both changes.
TEST(Settings, FailedSaveKeepsChangeForNextSave) {
    StoreTempDir dir;
    Settings s(dir.path());
    dir.block("settings.json");
    EXPECT_THROW(s.upsert_relay("https://a.example/"), FileError);
    EXPECT_THROW(s.set("poll_s", 20), FileError);
    EXPECT_EQ(s.relays().size(), 1u);
    EXPECT_EQ(s.get("poll_s", 0), 20);
    dir.unblock("settings.json");
    s.save();
    Settings again(dir.path());
    EXPECT_EQ(again.relays().size(), 1u);
    EXPECT_EQ(again.get("poll_s", 0), 20);
}

// Two threads share one Settings, and each upserts and validates 100 relays of its own. All 200
// must end up active, and no thread's write may be lost.
TEST(Settings, ConcurrentChangesAreNeverLost) {
    StoreTempDir dir;
    Settings s(dir.path());
    constexpr int N = 100;
    auto worker = [&](const std::string& prefix) {
        for (int i = 0; i < N; ++i) {
            const std::string url = "https://" + prefix + std::to_string(i) + ".example/";
            s.upsert_relay(url);
            s.update_relay(url, {.validated = true});
            // i % 10 == 0 fires for i = 0, 10, ..., 90, so each prefix key must end at 90.
            if (i % 10 == 0) s.update([&](Settings::Json& d) { d[prefix] = i; });
        }
    };
    std::thread a(worker, "a");
    std::thread b(worker, "b");
    a.join();
    b.join();
    Settings again(dir.path());
    EXPECT_EQ(again.active_relays().size(), 2u * N);
    EXPECT_EQ(again.get("a", 0), 90);
    EXPECT_EQ(again.get("b", 0), 90);
}

}  // namespace

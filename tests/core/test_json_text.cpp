#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/json_text.h"

using namespace tavrune;
using json_text::Json;

namespace {

// Nested containers, empty ones, every kind of scalar and the characters that need escaping.
Json sample() {
    // Members are added in non-alphabetical order; every expected text keeps that order.
    Json v = Json::object();
    v["a"] = Json::array({1, Json::object({{"b", "é"}})});
    v["c"] = Json::object();
    v["d"] = Json::array();
    v["e"] = "\x01\"\\/\x7f\t";
    v["x"] = true;
    v["n"] = nullptr;
    v["f"] = 1.5;
    v["i"] = -3;
    return v;
}

// Parsed once on first use and kept for the process.
const Json& vectors() {
    static const Json v = *json_text::parse_object(read_file(test::vectors_path("vectors.json")));
    return v;
}

}  // namespace

TEST(JsonForms, EachFormByteForByte) {
    struct Case {
        const char* form;
        std::string (*write)(const Json&);
        std::string expected;
    };
    const Case cases[] = {
        {"identity", json_text::identity_form,
         "{\n \"a\": [\n  1,\n  {\n   \"b\": \"\\u00e9\"\n  }\n ],\n \"c\": {},\n \"d\": [],\n"
         " \"e\": \"\\u0001\\\"\\\\/\\u007f\\t\",\n \"x\": true,\n \"n\": null,\n \"f\": 1.5,\n"
         " \"i\": -3\n}"},
        {"settings", json_text::settings_form,
         "{\n \"a\": [\n  1,\n  {\n   \"b\": \"é\"\n  }\n ],\n \"c\": {},\n \"d\": [],\n"
         " \"e\": \"\\u0001\\\"\\\\/\x7f\\t\",\n \"x\": true,\n \"n\": null,\n \"f\": 1.5,\n"
         " \"i\": -3\n}"},
        {"store", json_text::store_form,
         "{\"a\": [1, {\"b\": \"é\"}], \"c\": {}, \"d\": [], \"e\": \"\\u0001\\\"\\\\/\x7f\\t\", "
         "\"x\": true, \"n\": null, \"f\": 1.5, \"i\": -3}"},
        {"compact", json_text::compact,
         "{\"a\":[1,{\"b\":\"é\"}],\"c\":{},\"d\":[],\"e\":\"\\u0001\\\"\\\\/\x7f\\t\",\"x\":true,"
         "\"n\":null,\"f\":1.5,\"i\":-3}"},
        {"request", json_text::request_body,
         "{\"a\":[1,{\"b\":\"\\u00e9\"}],\"c\":{},\"d\":[],\"e\":\"\\u0001\\\"\\\\/\\u007f\\t\","
         "\"x\":true,\"n\":null,\"f\":1.5,\"i\":-3}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // Compares each writer's output on the same sample against its expected text.
        EXPECT_EQ(c.write(sample()), c.expected);
    }
}

TEST(JsonForms, CharactersBeyondTheBasicPlaneAreSurrogatePairs) {
    const std::string expected = vectors()["request_bodies"]["with_non_ascii"].get<std::string>();
    // The expected text comes from the vectors, so request bodies must match the stored reference
    // exactly.
    EXPECT_EQ(json_text::request_body(Json::object({{"op", "x"}, {"msg", "é😀"}})), expected);
    // Keys are escaped like values.
    EXPECT_EQ(json_text::identity_form(Json::object({{"clé", 1}})), "{\n \"cl\\u00e9\": 1\n}");
}

// Parsing a reference text and writing it back with its own writer must reproduce it exactly. This
// keeps stored files and request bodies stable through a read-and-write cycle.
TEST(JsonForms, VectorTextsRewriteIdentically) {
    struct Case {
        const char* what;
        std::string text;
        std::string (*write)(const Json&);
    };
    const Case cases[] = {
        {"store plaintext", vectors()["store_file"]["plaintext"].get<std::string>(),
         json_text::store_form},
        {"deposit request", vectors()["request_bodies"]["deposit"].get<std::string>(),
         json_text::request_body},
        {"card", vectors()["card_alice"]["text"].get<std::string>(), json_text::compact},
        {"identity file", read_file(test::vectors_path("identity.json")), json_text::identity_form},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = json_text::parse_object(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(c.write(*parsed), c.text);
    }
}

TEST(JsonParse, KeepsMemberOrder) {
    auto v = json_text::parse_object(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    ASSERT_TRUE(v);
    // Both top-level and nested members must come out in the order they were read.
    EXPECT_EQ(json_text::compact(*v), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST(JsonParse, AcceptsOnlyWholeValidTexts) {
    // Leading and trailing whitespace around the value is allowed.
    EXPECT_TRUE(json_text::parse("[1, \"\\u00e9\"]"));
    EXPECT_TRUE(json_text::parse(" \n{\"a\": \"é\"}\n "));
    const std::string bad[] = {
        "",
        "{",
        "{\"a\":1} x",
        "{\"a\":1,}",
        "{'a':1}",
        "{\"a\":\"\xC3\"}",                   // truncated UTF-8
        "{\"a\":\"\xED\xA0\x80\"}",           // encoded surrogate
        "\xEF\xBB\xBF{\"a\":1}",              // byte-order mark
        "{\"a\":1} // note",                  // comments are not JSON
        "[1e99999]",                          // number out of range
        std::string("{\"a\":\"x\0y\"}", 11),  // raw control character
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json_text::parse(text));
    }
}

TEST(JsonParse, DeepNestingGivesNothingOrAValueButNeverCrashes) {
    // 200000 levels of nesting. The balanced text must parse, the unclosed one must give nothing,
    // and neither may crash the process.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(json_text::parse(deep));
    EXPECT_FALSE(json_text::parse(std::string(200000, '[')));
}

TEST(JsonParse, ObjectOnly) {
    EXPECT_TRUE(json_text::parse_object("{}"));
    // These texts are valid JSON but not objects, including a string that looks like one, so only
    // parse accepts them.
    for (const char* text : {"[]", "\"{}\"", "1", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(json_text::parse(text));
        EXPECT_FALSE(json_text::parse_object(text));
    }
}

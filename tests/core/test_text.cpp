/*
 * Table-driven checks of the Unicode text helpers: trimming and collapsing of Unicode white space,
 * full lower-casing, UTF-8 decoding with replacement, and code point counting. Each row pairs an
 * input with its exact expected output, and SCOPED_TRACE names the row in any failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "tavrune_desktop/core/text.h"

using namespace tavrune;

namespace {
// The UTF-8 bytes of U+FFFD, which decode_utf8 puts in place of bad input.
const std::string FFFD = "\xEF\xBF\xBD";
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  Zoé  ", "Zoé"},
        {"\t\r\n Zoé\n", "Zoé"},
        {"\xC2\xA0Zoé\xE3\x80\x80", "Zoé"},      // no-break space, ideographic space
        {"\xE2\x80\xA8Zoé\xE2\x80\x83", "Zoé"},  // line separator, em space
        {"a  b", "a  b"},                        // inner space stays
        {"\xE2\x80\x8BZoé", "\xE2\x80\x8BZoé"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::trim(c.in), c.out);
    }
}

// collapse_ws trims both ends and turns each run of white space, including no-break and em spaces,
// into one ASCII space. A string of only white space becomes empty.
TEST(Text, CollapseJoinsWordsWithOneSpace) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  Alice \t\n Zoé  ", "Alice Zoé"},
        {"a\xC2\xA0\xE2\x80\x83"
         "b",
         "a b"},
        {"one", "one"},
        {" \n ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::collapse_ws(c.in), c.out);
    }
}

TEST(Text, FullLowerCasing) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"ÉCOLE Zoé", "école zoé"},
        {"Straße", "straße"},              // ß stays (lower-casing, not case folding)
        {"İstanbul", "i\xCC\x87stanbul"},  // İ becomes i + combining dot above
        {"ΟΔΟΣ", "οδος"},                  // final sigma
        {"ǅ", "ǆ"},                        // title-case digraph
        {"123 !?", "123 !?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(text::lower(c.in), c.out);
    }
}

// A truncated but otherwise valid sequence becomes a single replacement, as in "ok" followed by a
// cut three-byte sequence. Bytes that can never form valid UTF-8, such as an encoded surrogate, an
// overlong form or a value beyond U+10FFFF, give one replacement per byte.
TEST(Text, DecodeReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"valid text unchanged", "é😀\n", "é😀\n"},
        {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
        {"encoded surrogate", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"overlong slash", "\xC0\xAF", FFFD + FFFD},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"truncated at the end", "ok\xE2\x82", "ok" + FFFD},
        {"lone continuation", "\x80", FFFD},
        {"invalid lead byte",
         "\xFF"
         "a",
         FFFD + "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text::decode_utf8(c.in), c.out);
        // is_valid_utf8 must be true exactly when decoding changes nothing.
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Text, LengthAndPrefixCountCodePoints) {
    // Counts are code points, not bytes: é takes 2 bytes and 😀 takes 4, yet the length is 3 and
    // prefix 2 keeps both. A count past the end returns the whole string.
    EXPECT_EQ(text::length("é😀a"), 3u);
    EXPECT_EQ(text::prefix("é😀a", 2), "é😀");
    EXPECT_EQ(text::prefix("é😀a", 0), "");
    EXPECT_EQ(text::prefix("é😀a", 10), "é😀a");
}

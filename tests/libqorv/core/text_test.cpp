// The library's string, pattern and dump helpers.
#include <gtest/gtest.h>

#include "qorv/text.h"
#include "qorv/wipe.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(LibraryText, SplitKeepsALeadingEmptyPieceButNoTrailingOne)
{
    EXPECT_EQ(qorv::split("", ','), Pieces{});
    EXPECT_EQ(qorv::split("a,b,", ','), (Pieces{"a", "b"}));
    EXPECT_EQ(qorv::split(",a", ','), (Pieces{"", "a"}));
    EXPECT_EQ(qorv::split("a,,b", ','), (Pieces{"a", "", "b"}));
    EXPECT_EQ(qorv::split("one", ','), Pieces{"one"});
}

TEST(LibraryText, StripSuffixAndTheOtherStringHelpers)
{
    EXPECT_EQ(qorv::strip_suffix("image.bin.vecc", ".*"), "image.bin");
    EXPECT_EQ(qorv::strip_suffix("noext", ".*"), "noext");
    EXPECT_EQ(qorv::strip_suffix("Tolmar.mf", ".mf"), "Tolmar");
    EXPECT_EQ(qorv::strip_suffix("Tolmar.mf", ".crt"), "Tolmar.mf");
    EXPECT_FALSE(qorv::ends_with("mf", "Tolmar.mf"));
    EXPECT_TRUE(qorv::starts_with("SHA256-abc", "SHA256-"));

    std::string padded = " \t\r\n\v\fkey value\f\v\n\r\t ";
    qorv::trim(padded);
    EXPECT_EQ(padded, "key value");
    std::string blank = " \t ";
    qorv::trim(blank);
    EXPECT_EQ(blank, "");

    EXPECT_EQ(qorv::to_uppercase("cn=Root-ca_\xe4z"), "CN=ROOT-CA_\xe4Z");
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(qorv::bin2hex(bytes, sizeof bytes), "000fa5ff");
    EXPECT_EQ(qorv::fmt("%s-%04d", "id", 7), "id-0007");
    EXPECT_EQ(qorv::fmt("%s", ""), "");
}

TEST(LibraryText, MatchPatternWholeTextWithStarsAndQuestionMarks)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*c", "ac", true},
        {"a*c", "abbbc", true},
        {"a*", "a", false},
        {"a*", "abc", true},
        {"*", "", false},
        {"*", "x", true},
        {"*.crt", "root.crt", true},
        {"*.crt", "root.crt.bak", false},
        {"*b*", "abc", true},
        {"*b*", "ab", false},
        {"", "", true},
        {"", "a", false},
        {"CN=*,O=?", "CN=x,O=y", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qorv::match_pattern(c.pattern, c.text), c.matches)
            << c.pattern << " ~ " << c.text;
}

TEST(LibraryText, HexDumpPadsTheLastLineAndEndsWithoutALineBreak)
{
    std::uint8_t bytes[17];
    for (std::uint8_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<std::uint8_t>('A' + i);
    bytes[1] = 0x00;
    const std::string first =
        "00000000: 41 00 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  A.CDEFGHIJKLMNOP";
    const std::string second =
        "00000010: 51 " + std::string(15 * 3, ' ') + " Q" + std::string(15, ' ');
    EXPECT_EQ(qorv::hexd(bytes, sizeof bytes), first + "\n" + second);
    EXPECT_EQ(qorv::hexd(bytes, 0), "");
}

TEST(LibraryText, WipeClearsEveryByte)
{
    std::uint8_t secret[40];
    std::fill(std::begin(secret), std::end(secret), 0x5A);
    qorv::wipe(secret + 1, 38);
    EXPECT_EQ(secret[0], 0x5A);
    EXPECT_EQ(secret[39], 0x5A);
    for (int i = 1; i < 39; ++i)
        EXPECT_EQ(secret[i], 0) << i;
}

}  // namespace

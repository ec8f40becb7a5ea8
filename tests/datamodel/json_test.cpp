// The reader into dynamic trees, its leniency and limits, and the number text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "datamodel/json.h"
#include "datamodel/number_text.h"

namespace dataModel {
namespace {

using Type = PropertyType;

Property readTree(const std::string& text, bool* ok = nullptr)
{
    Property root("root", Type::undefined, true);
    const bool result = Json::read(text, root);
    if (ok != nullptr)
        *ok = result;
    return root;
}

Property member(const Property& p, const char* name)
{
    return p.asObject()[name];
}

Property member(const Property& p, unsigned int i)
{
    return p.asObject()[i];
}

TEST(JsonRead, ArraysAndObjects)
{
    bool ok = false;
    Property array = readTree("[1,2,3]", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(array.asObject()->isArray());
    ASSERT_EQ(array.asObject()->size(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(member(array, i).name(), std::to_string(i));
        EXPECT_EQ(member(array, i).getType(), Type::integer);
        EXPECT_EQ(member(array, i).asInteger(), i + 1);
    }

    Property object = readTree(R"({a:1, "b": "x", c: [true, null, 2.5, -3, 1.5e3, word]})", &ok);
    EXPECT_TRUE(ok);
    EXPECT_FALSE(object.asObject()->isArray());
    EXPECT_EQ(member(object, "a").asInteger(), 1);
    EXPECT_EQ(member(object, "b").asString(), "x");
    Property c = member(object, "c");
    EXPECT_EQ(member(c, 0u).getType(), Type::boolean);
    EXPECT_EQ(member(c, 1u).getType(), Type::undefined);
    EXPECT_EQ(member(c, 2u).asString(), "2.5");
    EXPECT_EQ(member(c, 3u).asInteger(), -3);
    EXPECT_EQ(member(c, 4u).asString(), "1500.0");
    EXPECT_EQ(member(c, 5u).asString(), "0.0");

    Property nested = readTree(R"({"outer": {"inner": {"deep": [[1], [2, 3]]}}})");
    Property deep = member(member(member(nested, "outer"), "inner"), "deep");
    EXPECT_EQ(member(member(deep, 1u), 1u).asInteger(), 3);
}

TEST(JsonRead, ValuesAppendToWhatTheTargetHolds)
{
    // Every top-level value goes into the same target; arrays append.
    Property root = readTree("[1] [2, 3]");
    EXPECT_EQ(root.asObject()->size(), 3u);
    EXPECT_EQ(member(root, 2u).asInteger(), 3);
}

TEST(JsonRead, StringEscapes)
{
    struct Case {
        std::string text;
        std::string value;
    };
    const std::vector<Case> cases = {
        {R"(["a\"b\\c\/d"])", "a\"b\\c/d"},
        {R"(["\b\f\n\r\t"])", "\b\f\n\r\t"},
        {R"(["\u0041\u00e9\u20AC"])", "A\xC3\xA9\xE2\x82\xAC"},
        {R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
        {R"(["\u12"])", "u12"},  // too few digits: the "u" as it stands
        {R"(["\q"])", "q"},      // any other escaped character is itself
        {"[\"line\nbreak\"]", "line\nbreak"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(member(readTree(c.text), 0u).asString(), c.value) << c.text;
}

TEST(JsonRead, KeysOfOldFilesAreMapped)
{
    Property mapped = readTree("{VersionInfos: 1, Order: 2}");
    EXPECT_EQ(member(mapped, 0u).name(), "Manifest");
    EXPECT_EQ(member(mapped, 1u).name(), "Code");

    // Quoted keys are taken as they stand, and an object that already has the old name keeps it.
    Property quoted = readTree(R"({"Order": 2})");
    EXPECT_EQ(member(quoted, 0u).name(), "Order");
    Property root("root", Type::undefined, true);
    Json::read(R"({"Order": 1})", root);
    Json::read("{Order: 2}", root);
    EXPECT_EQ(root.asObject()->size(), 1u);
    EXPECT_EQ(member(root, "Order").asInteger(), 2);
}

TEST(JsonRead, MalformedTextsGiveFalseAndKeepWhatWasRead)
{
    struct Case {
        std::string text;
        unsigned int members;  // of the root object afterwards
    };
    const std::vector<Case> cases = {
        {"[1, 2", 2},       // unterminated array
        {"{a: \"open", 1},  // unterminated string
        {"{1: 2}", 1},      // a value where a key belongs goes to the empty name
        {"{a: 1 2}", 1},    // the second value goes to the last key read
        {"{[1]}", 1},       // an array where a key belongs
        {"[\"\\", 1},       // a backslash at the very end
        {"{a:", 0},         // a key and nothing else
        {"{", 0},
    };
    for (const Case& c : cases) {
        bool ok = true;
        Property root = readTree(c.text, &ok);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(root.asObject()->size(), c.members) << c.text;
    }
    Property valueForKey = readTree("{a: 1 2}");
    EXPECT_EQ(member(valueForKey, "a").asInteger(), 2);
    Property emptyName = readTree("{1: 2}");
    EXPECT_EQ(member(emptyName, 0u).name(), "");
}

TEST(JsonRead, LenientSeparatorsAndStrayCharacters)
{
    bool ok = false;
    Property root = readTree("garbage ; [1;2 ; 3} ] }", &ok);
    // The word at the top level is a value of the root too; the stray closers are skipped.
    EXPECT_TRUE(ok);
    EXPECT_EQ(root.asObject()->size(), 3u);
    EXPECT_EQ(member(root, 2u).asInteger(), 3);
}

TEST(JsonRead, NestingBeyondTheLimitIsSkippedWithoutRecursion)
{
    // At the limit the text is read whole.
    std::string atLimit = std::string(maxNesting, '[') + "7" + std::string(maxNesting, ']');
    bool ok = false;
    Property root = readTree(atLimit, &ok);
    EXPECT_TRUE(ok);
    Property p = root;
    for (unsigned int level = 1; level < maxNesting; ++level)
        p = member(p, 0u);
    EXPECT_EQ(member(p, 0u).asInteger(), 7);

    // One level deeper: the innermost container is skipped, the rest is read.
    std::string beyond = "[" + atLimit + ", 5]";
    root = readTree(beyond, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(member(root, 1u).asInteger(), 5);

    // A megabyte of opening brackets, and the same with strings inside, end cleanly.
    const std::string brackets(1 << 20, '[');
    EXPECT_FALSE(Json::read(brackets, root));
    std::string mixed;
    for (int i = 0; i < 100000; ++i)
        mixed += i % 2 ? "{\"]\":" : "[\"[\",";
    Property other("o", Type::undefined, true);
    EXPECT_FALSE(Json::read(mixed, other));
}

TEST(JsonRead, PositionsEndBehindWhatWasRead)
{
    const std::string text = R"(x ["a", {b: 1}] "s" 12.5e1 tail)";
    Property target("t", Type::undefined, true);
    unsigned int pos = 2;
    EXPECT_TRUE(Json::parseObject(text, pos, target));
    EXPECT_EQ(text.substr(pos), R"( "s" 12.5e1 tail)");
    pos += 1;
    EXPECT_TRUE(Json::parseString(text, pos, target));
    EXPECT_EQ(target.asString(), "s");
    pos += 1;
    EXPECT_TRUE(Json::parseOther(text, pos, target));
    EXPECT_EQ(target.asString(), "125.0");
    EXPECT_EQ(text.substr(pos), " tail");

    // Called on the wrong character they refuse and leave the position.
    pos = 0;
    EXPECT_FALSE(Json::parseObject(text, pos, target));
    EXPECT_FALSE(Json::parseString(text, pos, target));
    EXPECT_EQ(pos, 0u);
}

TEST(NumberText, Forms)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {inf, "inf"},
        {-inf, "-inf"},
        {5.0, "5.0"},
        {1500.0, "1500.0"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789012.5, "123456789012.5"},
        {1e12, "1000000000000.0"},
        {1e13, "1e13"},
        {1e-12, "0.000000000001"},
        {1.5e-13, "1.5e-13"},
        {-2.5e-15, "-2.5e-15"},
        {1e20, "1e20"},
        {9007199254740992.0, "9.007199254740992e15"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},  // the smallest normal double
        {-123.456, "-123.456"},
    };
    for (const auto& [x, text] : cases)
        EXPECT_EQ(numberText(x), text);
}

TEST(NumberText, ReadsBackToTheSameDouble)
{
    std::mt19937_64 random(20261229);
    for (int i = 0; i < 5000; ++i) {
        double x;
        const std::uint64_t bits = random();
        std::memcpy(&x, &bits, sizeof(x));
        if (!std::isfinite(x))
            continue;
        const std::string text = numberText(x);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), x) << text;
    }
}

}  // namespace
}  // namespace dataModel

// Values, their conversions between kinds, objects and deep copies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datamodel/generic_object.h"
#include "datamodel/property.h"

namespace dataModel {
namespace {

using Type = PropertyType;

// One setter call applied to a property; the table below names them.
struct Setter {
    const char* label;
    void (*apply)(Property&);
};

const Setter setBoolTrue{"setBoolean(true)", [](Property& p) { p.setBoolean(true); }};
const Setter setInt42{"setInteger(42)", [](Property& p) { p.setInteger(42); }};
const Setter setIntNeg{"setInteger(-7)", [](Property& p) { p.setInteger(-7); }};
const Setter setNumNeg{"setNumber(-2.7)", [](Property& p) { p.setNumber(-2.7); }};
const Setter setNumHalf{"setNumber(0.5)", [](Property& p) { p.setNumber(0.5); }};
const Setter setStr1e3{"setString(1e3)", [](Property& p) { p.setString("1e3"); }};
const Setter setStrFalse{"setString(false)", [](Property& p) { p.setString("false"); }};
const Setter setStrZeroDot{"setString(0.0)", [](Property& p) { p.setString("0.0"); }};
const Setter setStrWord{"setString(abc)", [](Property& p) { p.setString("abc"); }};
const Setter setStrNeg{"setString(-12x)", [](Property& p) { p.setString("-12x"); }};

TEST(PropertyConversion, FixedPropertiesConvertIntoTheirKind)
{
    struct Case {
        Type kind;
        Setter setter;
        std::string expected;  // asString of the result
    };
    const std::vector<Case> cases = {
        {Type::boolean, setInt42, "true"},
        {Type::boolean, setNumHalf, "true"},
        {Type::boolean, setStrFalse, "false"},
        {Type::boolean, setStrZeroDot, "false"},
        {Type::boolean, setStrWord, "true"},
        {Type::integer, setBoolTrue, "1"},
        {Type::integer, setNumNeg, "-2"},
        {Type::integer, setStr1e3, "1"},
        {Type::integer, setStrNeg, "-12"},
        {Type::integer, setStrWord, "0"},
        {Type::number, setBoolTrue, "1.0"},
        {Type::number, setIntNeg, "-7.0"},
        {Type::number, setStr1e3, "1000.0"},
        {Type::number, setStrWord, "0.0"},
        {Type::string, setBoolTrue, "true"},
        {Type::string, setIntNeg, "-7"},
        {Type::string, setNumNeg, "-2.7"},
        {Type::undefined, setInt42, "<undefined>"},
        {Type::object, setInt42, "{ properties:0 }"},
    };
    for (const Case& c : cases) {
        Property p("p", c.kind, false);
        c.setter.apply(p);
        EXPECT_EQ(p.getType(), c.kind) << c.setter.label;
        EXPECT_EQ(p.asString(), c.expected)
            << c.setter.label << " into kind " << static_cast<int>(c.kind);
    }
}

TEST(PropertyConversion, DynamicPropertiesTakeTheSettersKind)
{
    Property p("p", Type::integer, true);
    p.setString("1e3");
    EXPECT_EQ(p.getType(), Type::string);
    EXPECT_EQ(p.asString(), "1e3");
    p.setNumber(1500);
    EXPECT_EQ(p.getType(), Type::number);
    EXPECT_EQ(p.asString(), "1500.0");
    p.setUndefined(nullptr);
    EXPECT_EQ(p.getType(), Type::undefined);
    EXPECT_EQ(p.asString(), "<undefined>");

    Property fixed("f", Type::integer, false);
    fixed.setInteger(5);
    fixed.setUndefined(nullptr);
    EXPECT_EQ(fixed.asInteger(), 5);
}

TEST(PropertyConversion, DecimalTextToInteger)
{
    const std::vector<std::pair<std::string, long long>> cases = {
        {"123", 123},
        {"-45", -45},
        {"12ab", 12},
        {"", 0},
        {"-", 0},
        {"+5", 0},
        {"9223372036854775807", std::numeric_limits<long long>::max()},
        {"-9223372036854775808", std::numeric_limits<long long>::min()},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(decimalToInteger(text), value) << '"' << text << '"';
}

TEST(PropertyConversion, NumbersOutsideTheIntegerRangeBecomeZero)
{
    // A plain cast of these is undefined behaviour (x86 answers the minimum for all of them).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, long long>> cases = {
        {9.3e18, 0},
        {-9.3e18, 0},
        {1e300, 0},
        {inf, 0},
        {-inf, 0},
        {nan, 0},
        {-9223372036854775808.0, std::numeric_limits<long long>::min()},
        {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
        {-0.9, 0},
    };
    for (const auto& [x, expected] : cases) {
        Property p("p", Type::integer, false);
        p.setNumber(x);
        EXPECT_EQ(p.asInteger(), expected) << x;
    }
    EXPECT_EQ(toNumber("1e999"), 0.0);
    EXPECT_EQ(toNumber("x"), 0.0);
    EXPECT_EQ(toNumber(" 2.5z"), 2.5);
}

TEST(PropertyBinding, BoundPropertiesWriteThroughAndChangeTypeUnbinds)
{
    long long code = 0;
    std::string text;
    Property c("Code", &code);
    Property t("Text", &text);
    c.setString("42");
    t.setNumber(0.25);
    EXPECT_EQ(code, 42);
    EXPECT_EQ(text, "0.25");
    EXPECT_FALSE(c.isDynamic());

    Property copy(c);  // a copy stays bound to the same field
    copy.setInteger(7);
    EXPECT_EQ(code, 7);

    c.changeType(Type::string);
    c.setString("99");
    EXPECT_EQ(code, 7);
    EXPECT_EQ(c.asString(), "99");
}

TEST(GenericObject, MembersByPositionAndName)
{
    Property root("root", Type::object, true);
    Property::Object obj = root.asObject();
    obj[0u].setInteger(1);
    obj[1u].setInteger(2);
    EXPECT_TRUE(obj->isArray());
    EXPECT_EQ(obj.toString(), "[ items:2 ]");
    EXPECT_EQ(obj[5u].name(), "INVALID");
    EXPECT_EQ(obj->size(), 2u);

    Property named("n", Type::object, true);
    Property::Object o = named.asObject();
    o["a"].setString("x");
    o["a"].setInteger(3);  // the same member again
    EXPECT_FALSE(o->isArray());
    EXPECT_EQ(o->size(), 1u);
    EXPECT_EQ(o["a"].asString(), "3");
    EXPECT_TRUE(o->isEmpty(1));
    o["b"];
    EXPECT_TRUE(o->isEmpty(1));  // created but undefined
    EXPECT_EQ(o.toString(), "{ properties:2 }");

    std::vector<std::string> names;
    for (const Property& member : o)
        names.push_back(std::string(member.name()));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST(GenericObject, AReferenceToAMemberSurvivesTheObjectsGrowth)
{
    Property root("root", Type::object, true);
    Property::Object obj = root.asObject();
    Property first = obj["first"];
    for (int i = 0; i < 1000; ++i)
        obj["m" + std::to_string(i)].setInteger(i);
    first.setString("still here");
    EXPECT_EQ(obj[0u].asString(), "still here");
    EXPECT_EQ(obj["m999"].asInteger(), 999);
}

TEST(GenericObject, TheInvalidPropertyIgnoresEverySetter)
{
    Property invalid = Property::invalid();
    invalid.setInteger(4);
    invalid.setString("x");
    invalid.setObject(Property::Object());
    EXPECT_EQ(invalid.getType(), Type::undefined);
    EXPECT_EQ(Property::invalid().getType(), Type::undefined);
    EXPECT_EQ(Property::invalid().name(), "INVALID");
    EXPECT_EQ(Property("u", Type::undefined, true).asObject()->size(), 0u);
}

// Builds {name: "dev", ids: [1, 2], inner: {flag: true}} in a dynamic property.
Property sampleTree()
{
    Property tree("tree", Type::object, true);
    Property::Object obj = tree.asObject();
    obj["name"].setString("dev");
    Property ids = obj["ids"];
    ids.setObject(Property::Object());
    ids.asObject()[0u].setInteger(1);
    ids.asObject()[1u].setInteger(2);
    Property inner = obj["inner"];
    inner.setObject(Property::Object());
    inner.asObject()["flag"].setBoolean(true);
    return tree;
}

TEST(DeepCopy, CopiesAWholeTreeWithoutSharingObjects)
{
    Property source = sampleTree();
    Property copy("copy", Type::undefined, true);
    Property::deepCopy(source, copy);
    Property::Object c = copy.asObject();
    EXPECT_NE(c.get(), source.asObject().get());
    EXPECT_EQ(c["name"].asString(), "dev");
    EXPECT_EQ(c["ids"].asObject()[1u].asInteger(), 2);
    EXPECT_TRUE(c["inner"].asObject()["flag"].asBoolean());

    // Changing the copy leaves the source alone.
    c["inner"].asObject()["flag"].setBoolean(false);
    EXPECT_TRUE(source.asObject()["inner"].asObject()["flag"].asBoolean());
}

TEST(DeepCopy, ArraysAppendAndObjectsOverwriteFromPositionZero)
{
    Property target = sampleTree();
    Property::Object t = target.asObject();
    Property ids = t["ids"];
    Property more("more", Type::object, true);
    more.asObject()[0u].setInteger(3);
    Property::deepCopy(more, ids);
    EXPECT_EQ(ids.asObject()->size(), 3u);
    EXPECT_EQ(ids.asObject()[2u].asInteger(), 3);

    Property patch("patch", Type::object, true);
    patch.asObject()["renamed"].setInteger(9);
    Property::deepCopy(patch, target);
    EXPECT_EQ(t[0u].name(), "renamed");
    EXPECT_EQ(t[0u].asInteger(), 9);
    EXPECT_EQ(t[1u].name(), "ids");
}

TEST(DeepCopy, OntoItselfOrItsOwnMemberIsSafe)
{
    Property tree = sampleTree();
    Property::deepCopy(tree, tree);
    EXPECT_EQ(tree.asObject()->size(), 3u);

    // setObject with the property's own object leaves it as it is.
    tree.setObject(tree.asObject());
    EXPECT_EQ(tree.asObject()->size(), 3u);

    // Replacing a tree by one of its own members: the member outlives the emptying.
    Property inner = tree.asObject()["inner"];
    tree.setObject(inner.asObject());
    EXPECT_EQ(tree.asObject()->size(), 1u);
    EXPECT_TRUE(tree.asObject()["flag"].asBoolean());

    // A copy of a tree into its own member terminates.
    Property again = sampleTree();
    Property member = again.asObject()["inner"];
    Property::deepCopy(again, member);
    EXPECT_EQ(member.asObject()["name"].asString(), "dev");
}

TEST(DeepCopy, IntoFixedPropertiesConverts)
{
    std::string text;
    Property bound("t", &text);
    Property number("n", Type::number, true);
    number.setNumber(1e13);
    Property::deepCopy(number, bound);
    EXPECT_EQ(text, "1e13");

    // An object into a fixed scalar copies nothing and keeps the kind.
    Property::deepCopy(sampleTree(), bound);
    EXPECT_EQ(bound.getType(), Type::string);
    EXPECT_EQ(text, "1e13");
}

}  // namespace
}  // namespace dataModel

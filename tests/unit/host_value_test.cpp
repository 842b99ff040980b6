// Numbers, values, paths, diagnostics and type JSON.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "host/diag.h"
#include "host/value.h"

using namespace host;

namespace {

// typeFromJSON's result as these cases check it: the type, or nullptr and the
// error's text.
TypeRef orNull(runtime::Result<TypeRef> r, std::string& err) {
  // err is written only on failure, so a caller that tests it for emptiness must pass a fresh
  // string each time.
  if (!r.ok()) {
    err = r.error().text();
    return nullptr;
  }
  return r.value();
}

// For literals that must parse. A rejected one is recorded as a failure that names the text, and
// the test goes on with a default Number instead of reading an empty optional.
Number num(const char* s) {
  auto n = Number::parse(s);
  EXPECT_TRUE(n.has_value()) << s;
  return n.value_or(Number());
}

// The canonical text has no exponent, no leading zeros, no trailing fraction zeros and no sign on
// zero; a plus sign survives only on +Inf. For "-12.3400e1" the point moves one place right and
// the trailing zeros go, giving "-123.4".
TEST(NumberTest, ParseCanonicalisesOrRejects) {
  struct Case {
    const char* in;
    const char* want;  // nullptr = rejected
  };
  // Size limits apply to the digits that would be written out, not to the exponent alone: zero
  // with a huge exponent is still "0", while 1 with a huge exponent is rejected. Spaces on either
  // side are rejected too, not trimmed.
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"007", "7"},
      {"+5", "5"},
      {"1.50", "1.5"},
      {"-12.3400e1", "-123.4"},
      {"1e3", "1000"},
      {"1E+3", "1000"},
      {"0.001e-2", "0.00001"},
      {"123.456e-5", "0.00123456"},
      {".5", "0.5"},
      {"5.", "5"},
      {"0e999999999999999999", "0"},
      {"123456789012345678901234567890.000", "123456789012345678901234567890"},
      {"-Inf", "-Inf"},
      {"+Inf", "+Inf"},
      {"", nullptr},
      {"-", nullptr},
      {".", nullptr},
      {"e5", nullptr},
      {"1e", nullptr},
      {"1e+", nullptr},
      {"1.2.3", nullptr},
      {"0x10", nullptr},
      {" 1", nullptr},
      {"1 ", nullptr},
      {"NaN", nullptr},
      {"1e999999999999", nullptr},  // would expand beyond any sane length
  };
  for (const Case& c : cases) {
    auto n = Number::parse(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(n.has_value()) << c.in << " -> " << (n ? n->text() : "");
    } else {
      // Must be an ASSERT: the next line reads through the optional.
      ASSERT_TRUE(n.has_value()) << c.in;
      EXPECT_EQ(n->text(), c.want) << c.in;
    }
  }
}

// Only the sign of compare's result is checked. As text "9" sorts after "10", and reading the
// fraction digits as whole numbers would put 1.09 above 1.1; both must come out the other way. The
// infinities lie beyond all finite values tried.
TEST(NumberTest, ComparesNumericallyNotTextually) {
  EXPECT_LT(num("9").compare(num("10")), 0);
  EXPECT_GT(num("-9").compare(num("-10")), 0);
  EXPECT_LT(num("0.25").compare(num("0.5")), 0);
  EXPECT_LT(num("-0.5").compare(num("0")), 0);
  EXPECT_LT(num("1.09").compare(num("1.1")), 0);
  EXPECT_EQ(num("1.0").compare(num("1")), 0);
  EXPECT_LT(num("-Inf").compare(num("-1e300")), 0);
  EXPECT_GT(num("+Inf").compare(num("1e300")), 0);
  // The two differ only in their 30th digit, which a comparison by way of double would lose.
  EXPECT_LT(num("123456789012345678901234567889").compare(num("123456789012345678901234567890")), 0);
}

// Both ends of the int64_t range convert, and one step past either end gives an empty optional,
// not a wrapped or clamped number. Fractions and infinities give an empty optional too.
TEST(NumberTest, Int64RangeAndIntegers) {
  EXPECT_EQ(num("9223372036854775807").toInt64(), std::optional<int64_t>(INT64_MAX));
  EXPECT_EQ(num("-9223372036854775808").toInt64(), std::optional<int64_t>(INT64_MIN));
  EXPECT_FALSE(num("9223372036854775808").toInt64());
  EXPECT_FALSE(num("-9223372036854775809").toInt64());
  EXPECT_FALSE(num("1.5").toInt64());
  EXPECT_FALSE(num("+Inf").toInt64());
  // Whether a number is an integer depends on its value, not its spelling: 1e18 is one although it
  // was written with an exponent.
  EXPECT_TRUE(num("1e18").isInteger());
  EXPECT_FALSE(num("1e-18").isInteger());
  EXPECT_EQ(Number::fromUint64(UINT64_MAX).text(), "18446744073709551615");
  // INT64_MIN has no positive counterpart in int64_t, so code that negates the input first to get
  // at its digits would overflow here.
  EXPECT_EQ(Number::fromInt64(INT64_MIN).text(), "-9223372036854775808");
}

// A double becomes the short decimal that reads back as the same double, so 0.1 gives "0.1" and
// not its long binary expansion. Negative zero loses its sign, and NaN gives an empty optional
// because Number has no text for it.
TEST(NumberTest, DoublesConvertBothWays) {
  EXPECT_EQ(Number::fromDouble(0.1)->text(), "0.1");
  EXPECT_EQ(Number::fromDouble(1e21)->text(), "1000000000000000000000");
  EXPECT_EQ(Number::fromDouble(-0.0)->text(), "0");
  EXPECT_EQ(Number::fromDouble(-2.5e-3)->text(), "-0.0025");
  EXPECT_FALSE(Number::fromDouble(std::nan("")));
  EXPECT_EQ(Number::fromDouble(-std::numeric_limits<double>::infinity())->text(), "-Inf");

  EXPECT_EQ(num("0.1").toDouble(), 0.1);
  EXPECT_EQ(num("9007199254740993").toDouble(), 9007199254740992.0);  // nearest, ties to even
  // Out of range is not an error in this direction: too large a magnitude becomes infinity with
  // the number's sign, and too small a one becomes zero.
  EXPECT_EQ(num("1e400").toDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(num("-1e400").toDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(num("1e-400").toDouble(), 0.0);
}

// exactDouble is stricter than a round trip: the decimal must equal some double digit for digit.
// 1e20 passes because it is 2^20 times 5^20, and 5^20 fits in 53 bits. 9007199254740993 is 2^53 +
// 1, which needs 54 bits, so it fails.
TEST(NumberTest, ExactDoubleMeansTheBinaryValueIsTheDecimal) {
  EXPECT_TRUE(num("0.5").exactDouble());
  EXPECT_TRUE(num("-1.25").exactDouble());
  EXPECT_TRUE(num("1e20").exactDouble());
  EXPECT_TRUE(num("9007199254740992").exactDouble());
  EXPECT_FALSE(num("9007199254740993").exactDouble());
  EXPECT_FALSE(num("0.1").exactDouble());  // 0.1000000000000000055511151231257827...
  EXPECT_FALSE(num("1e400").exactDouble());
  // The smallest subnormal, written out in full (1074 fractional digits).
  char buf[1200];
  auto r = std::to_chars(buf, buf + sizeof buf, std::numeric_limits<double>::denorm_min(), std::chars_format::fixed,
                         1074);
  ASSERT_EQ(r.ec, std::errc());
  // to_chars writes no terminating null, so the text is cut at r.ptr before it is handed on as a C
  // string. "0." and 1074 digits make 1076 characters, which fit the buffer.
  Number tiny = num(std::string(buf, r.ptr).c_str());
  EXPECT_TRUE(tiny.exactDouble());
  EXPECT_FALSE(Number::fromDouble(std::numeric_limits<double>::denorm_min())->exactDouble());  // "5e-324" is short
}

// ---------------------------------------------------------------- values

TEST(ValueTest, SetRemovesDuplicatesAndKeepsCanonicalOrder) {
  // Known strings come first in byte order, so "B" (0x42) precedes "b" (0x62); then the unknown,
  // and null last. The second "b" is dropped, leaving four of the five.
  Value strings = Value::set(Type::string(), {Value::string("b"), Value::null(Type::string()), Value::string("B"),
                                              Value::unknown(Type::string()), Value::string("b")});
  EXPECT_EQ(strings.render(), R"(["B","b",<unknown>,<null>])");

  // Elements are compared as numbers: 9.0 is the same element as 9, and 10 comes after 9 although
  // its text would sort before it.
  Value numbers = Value::set(Type::number(), {Value::number(10), Value::number(9), Value::number(num("9.0")),
                                              Value::number(-1)});
  EXPECT_EQ(numbers.render(), "[-1,9,10]");

  Value bools = Value::set(Type::boolean(), {Value::boolean(true), Value::boolean(false), Value::boolean(true)});
  EXPECT_EQ(bools.render(), "[false,true]");
}

// Two unknowns may still turn out to be different values, so neither can be dropped as a
// duplicate. Nulls are known to be equal and collapse: four elements go in and three remain.
TEST(ValueTest, SetKeepsElementsThatAreNotWhollyKnown) {
  Value unknowns = Value::set(Type::string(), {Value::unknown(Type::string()), Value::unknown(Type::string()),
                                               Value::null(Type::string()), Value::null(Type::string())});
  EXPECT_EQ(unknowns.render(), "[<unknown>,<unknown>,<null>]");
  TypeRef ot = Type::object({{"k", Type::string()}, {"v", Type::string()}});
  Value partly = Value::object(ot, {{"k", Value::string("A")}, {"v", Value::unknown(Type::string())}});
  // The rule reaches inside elements: one unknown attribute is enough to keep both copies, even
  // though they come from the same variable.
  EXPECT_EQ(Value::set(ot, {partly, partly}).length(), 2u);
}

TEST(ValueTest, SetsOfObjectsCompareAsSets) {
  TypeRef ot = Type::object({{"n", Type::number()}, {"s", Type::string()}});
  Value a = Value::object(ot, {{"n", Value::number(1)}, {"s", Value::string("x")}});
  Value b = Value::object(ot, {{"n", Value::number(2)}, {"s", Value::string("x")}});
  // "n" is left out on purpose, so this element carries a null number and the set has to order
  // null attributes as well.
  Value c = Value::object(ot, {{"s", Value::string("y")}});
  // The repeated a collapses, leaving three elements. s2 is built in the reverse order and must
  // still be equal.
  Value s1 = Value::set(ot, {a, b, c, a});
  Value s2 = Value::set(ot, {c, b, a});
  EXPECT_EQ(s1.length(), 3u);
  EXPECT_TRUE(s1.equals(s2));
  EXPECT_FALSE(s1.equals(Value::set(ot, {a, b})));
  // A list with the same elements is not a set.
  EXPECT_FALSE(s1.equals(Value::list(ot, {a, b, c})));
}

// The type decides which attributes an object has. "tags" is declared but not given, so it becomes
// a null of its declared type; "bogus" is given but not declared, so it disappears. That is why
// the length is 2.
TEST(ValueTest, ObjectFillsMissingAttributesAndDropsStrangers) {
  TypeRef inner = Type::list(Type::string());
  TypeRef ot = Type::object({{"name", Type::string()}, {"tags", inner}});
  Value o = Value::object(ot, {{"name", Value::string("x")}, {"bogus", Value::boolean(true)}});
  ASSERT_EQ(o.length(), 2u);
  ASSERT_NE(o.attr("tags"), nullptr);
  EXPECT_TRUE(o.attr("tags")->isNull());
  EXPECT_TRUE(o.attr("tags")->type()->equals(*inner));
  EXPECT_EQ(o.attr("bogus"), nullptr);
  EXPECT_EQ(o.render(), R"({"name":"x","tags":<null>})");

  // withAttr hands back a changed object and leaves the one it was called on as it was.
  Value changed = o.withAttr("name", Value::string("y"));
  EXPECT_EQ(changed.attr("name")->asString(), "y");
  EXPECT_EQ(o.attr("name")->asString(), "x");
  EXPECT_EQ(Value::emptyObject(ot).attr("name")->isNull(), true);
}

// Equality needs the same type, the same state (null, unknown or known) and the same contents. An
// empty string or list is a known value, so it never equals a null of its type.
TEST(ValueTest, EqualityCoversTypeStateAndContents) {
  EXPECT_TRUE(Value::null(Type::string()).equals(Value::null(Type::string())));
  EXPECT_FALSE(Value::null(Type::string()).equals(Value::null(Type::number())));
  EXPECT_FALSE(Value::null(Type::string()).equals(Value::unknown(Type::string())));
  EXPECT_FALSE(Value::string("").equals(Value::null(Type::string())));
  EXPECT_TRUE(Value::number(num("1.50")).equals(Value::number(num("1.5"))));
  EXPECT_FALSE(Value::list(Type::string(), {}).equals(Value::null(Type::list(Type::string()))));
  EXPECT_FALSE(Value::unknown(Type::string()).isWhollyKnown());
  // isWhollyKnown looks into elements: an unknown one makes the list not wholly known, while a
  // null one does not, since null is a settled value.
  EXPECT_FALSE(Value::list(Type::string(), {Value::unknown(Type::string())}).isWhollyKnown());
  EXPECT_TRUE(Value::list(Type::string(), {Value::null(Type::string())}).isWhollyKnown());
}

// Asking a value for the wrong kind gives zero, an empty container or nullptr instead of failing.
// asString therefore cannot tell a null string from an empty one; callers who care must ask isNull
// first.
TEST(ValueTest, AccessorsReturnEmptyDefaultsOnMismatch) {
  Value s = Value::string("x");
  EXPECT_EQ(s.asNumber().text(), "0");
  EXPECT_TRUE(s.elements().empty());
  EXPECT_TRUE(s.entries().empty());
  EXPECT_EQ(s.attr("a"), nullptr);
  EXPECT_EQ(Value::null(Type::string()).asString(), "");
  EXPECT_EQ(Value::unknown(Type::list(Type::string())).length(), 0u);
}

TEST(ValueTest, RenderQuotesLikeGo) {
  // Control bytes with a short escape use it (\n, \t) and others are written in hex, such as \x01.
  // A byte that is not valid UTF-8 is written in hex as well, as the 0xFF below shows.
  EXPECT_EQ(Value::string("a\"b\\c\n\t\x01").render(), R"("a\"b\\c\n\t\x01")");
  EXPECT_EQ(Value::string("h\xC3\xA9").render(), "\"h\xC3\xA9\"");  // valid UTF-8 kept
  EXPECT_EQ(Value::string("bad\xFF").render(), R"("bad\xff")");
  TypeRef mt = Type::map(Type::number());
  // Keys are rendered in sorted order, whatever order they were given in.
  EXPECT_EQ(Value::map(Type::number(), {{"b", Value::number(2)}, {"a", Value::number(num("0.5"))}}).render(),
            R"({"a":0.5,"b":2})");
  EXPECT_EQ(Value::unknown(mt).render(), "<unknown>");
}

// ---------------------------------------------------------------- paths

TEST(PathTest, RendersFrameworkText) {
  // Each kind of step has its own form: attributes joined by dots, list indexes and quoted map
  // keys in brackets, and set elements in parentheses after a space.
  Path p = Path().attr("a").attr("b").index(0).key("k").elem(Value::string("x")).attr("c");
  EXPECT_EQ(p.toString(), R"(a.b[0]["k"] ("x").c)");
  // An object element is named by an identifying attribute, never by its other values.
  TypeRef ot = Type::object({{"n", Type::number()}});
  EXPECT_EQ(Path().attr("s").elem(Value::object(ot, {{"n", Value::number(3)}})).toString(), "s (an element)");
  TypeRef vt = Type::object({{"key", Type::string()}, {"value", Type::string()}});
  EXPECT_EQ(Path().attr("variables")
                .elem(Value::object(vt, {{"key", Value::string("A")}, {"value", Value::string("s3cret")}}))
                .attr("target")
                .toString(),
            R"(variables (key "A").target)");
  EXPECT_EQ(Path().index(2).toString(), "[2]");
  EXPECT_EQ(Path().toString(), "");
  // Each parent() call drops one step from the end: first ".c", then the set element.
  EXPECT_EQ(p.parent().parent().toString(), R"(a.b[0]["k"])");
  EXPECT_TRUE(p == Path().attr("a").attr("b").index(0).key("k").elem(Value::string("x")).attr("c"));
  EXPECT_FALSE(p == Path().attr("a").attr("b").index(0).key("k").elem(Value::string("y")).attr("c"));
}

TEST(PathTest, WalkAndTypeAtFollowEveryStepKind) {
  TypeRef leaf = Type::object({{"v", Type::string()}});
  // "d" is declared here but gets no value below, so it holds a null. The last walk case relies on
  // that.
  TypeRef root = Type::object({{"l", Type::list(leaf)},
                               {"m", Type::map(Type::number())},
                               {"s", Type::set(Type::string())},
                               {"t", Type::tuple({Type::string(), Type::boolean()})},
                               {"d", Type::dynamic()}});
  Value v = Value::object(
      root, {{"l", Value::list(leaf, {Value::object(leaf, {{"v", Value::string("deep")}})})},
             {"m", Value::map(Type::number(), {{"k", Value::number(7)}})},
             {"s", Value::set(Type::string(), {Value::string("e")})},
             {"t", Value::tuple(Type::tuple({Type::string(), Type::boolean()}),
                                {Value::string("t0"), Value::boolean(true)})}});

  // walk follows the path through actual values and gives nullptr when a step finds nothing: an
  // index past the end or below zero, an absent key, an absent set element, or a step below null.
  const Value* deep = walk(v, Path().attr("l").index(0).attr("v"));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->asString(), "deep");
  EXPECT_EQ(walk(v, Path().attr("m").key("k"))->asNumber().text(), "7");
  EXPECT_EQ(walk(v, Path().attr("s").elem(Value::string("e")))->asString(), "e");
  EXPECT_TRUE(walk(v, Path().attr("t").index(1))->asBool());
  EXPECT_EQ(walk(v, Path().attr("l").index(1)), nullptr);
  EXPECT_EQ(walk(v, Path().attr("l").index(-1)), nullptr);
  EXPECT_EQ(walk(v, Path().attr("m").key("nope")), nullptr);
  EXPECT_EQ(walk(v, Path().attr("s").elem(Value::string("nope"))), nullptr);
  EXPECT_EQ(walk(v, Path().attr("d").attr("x")), nullptr);  // null: nothing below

  // typeAt follows types only, so list index 5 and any map key resolve without such an element
  // existing. A tuple has one type per position, so index 2 of a two-element tuple has none. Below
  // a dynamic type everything is dynamic.
  EXPECT_EQ(typeAt(root, Path().attr("l").index(5).attr("v"))->kind, TypeKind::String);
  EXPECT_EQ(typeAt(root, Path().attr("m").key("any"))->kind, TypeKind::Number);
  EXPECT_EQ(typeAt(root, Path().attr("t").index(1))->kind, TypeKind::Bool);
  EXPECT_EQ(typeAt(root, Path().attr("t").index(2)), nullptr);
  EXPECT_EQ(typeAt(root, Path().attr("nope")), nullptr);
  EXPECT_EQ(typeAt(root, Path().attr("d").attr("x"))->kind, TypeKind::Dynamic);
}

// Two diagnostics are the same only if severity, path, summary and detail all match. What remains
// is the plain S error, the S warning, the S errors at a and b, and the T error from other: four
// errors and one warning.
TEST(DiagnosticsTest, DropsExactDuplicatesOnly) {
  Diagnostics d;
  d.addError("S", "D");
  d.addError("S", "D");
  d.addWarning("S", "D");
  d.addAttributeError(Path().attr("a"), "S", "D");
  d.addAttributeError(Path().attr("a"), "S", "D");
  d.addAttributeError(Path().attr("b"), "S", "D");
  Diagnostics other;
  other.addError("S", "D");
  other.addError("T", "D");
  d.append(other);
  EXPECT_EQ(d.items().size(), 5u);
  EXPECT_EQ(d.errorCount(), 4u);
  EXPECT_EQ(d.warningCount(), 1u);
  EXPECT_TRUE(d.hasError());
  // Appending a list to itself must neither loop without end nor add anything, as each item is
  // already there.
  d.append(d);
  EXPECT_EQ(d.items().size(), 5u);
}

// ---------------------------------------------------------------- type JSON

TEST(TypeJSONTest, RoundTripsEveryKind) {
  // Each text is already in the form typeToJSON writes: no spaces, attributes in name order, and a
  // list of optional names only where there are some. That is why the output can be compared with
  // the input byte for byte.
  const char* texts[] = {
      R"("string")",
      R"("dynamic")",
      R"(["list","number"])",
      R"(["set",["map","bool"]])",
      R"(["object",{"a":"string","b":["list","dynamic"]}])",
      R"(["object",{"a":"string","b":"number"},["b"]])",
      R"(["tuple",["string",["object",{}]]])",
      R"(["tuple",[]])",
  };
  for (const char* t : texts) {
    std::string err;
    TypeRef ty = orNull(typeFromJSON(t), err);
    ASSERT_NE(ty, nullptr) << t << ": " << err;
    EXPECT_EQ(typeToJSON(*ty), t);
  }
  std::string err;
  // Attributes given out of order are sorted by name, so "a" comes first although "z" was written
  // first.
  TypeRef ty = orNull(typeFromJSON(R"(["object",{"z":"string","a":"number"},["z"]])"), err);
  ASSERT_NE(ty, nullptr);
  EXPECT_EQ(ty->attrs[0].first, "a");
  EXPECT_EQ(ty->optionalAttrs, std::vector<std::string>{"z"});
  EXPECT_EQ(Type::list(Type::set(Type::string()))->friendlyName(), "list of set of string");
}

TEST(TypeJSONTest, MalformedIsAnErrorNotACrash) {
  // A thousand nested lists are well-formed JSON and name a valid type, yet must be refused for
  // their depth.
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += R"(["list",)";
  deep += R"("string")";
  for (int i = 0; i < 1000; ++i) deep += "]";
  // Besides broken JSON these hold well-formed JSON that names no type: an unknown kind, a missing
  // or extra argument, an optional name that is no attribute of the object, and a string that is
  // not UTF-8.
  const std::string bad[] = {
      "",
      "strin",
      R"("str")",
      R"("string" "number")",
      R"(["list"])",
      R"(["list","string","extra"])",
      R"(["list",5])",
      R"(["object",["a"]])",
      R"(["object",{"a":"string"},["b"]])",
      R"(["object",{"a":"string"},[1]])",
      R"(["object",{"a":"string"},"a"])",
      R"(["tuple","string"])",
      R"(["widget","string"])",
      R"([])",
      R"([5])",
      R"({"a":"string"})",
      "\"\xFF\"",
      deep,
  };
  for (const std::string& b : bad) {
    std::string err;
    // Only the first 60 bytes go into the message, because the nested case is thousands of bytes
    // long.
    EXPECT_EQ(orNull(typeFromJSON(b), err), nullptr) << b.substr(0, 60);
    EXPECT_FALSE(err.empty()) << b.substr(0, 60);
  }
}

}  // namespace

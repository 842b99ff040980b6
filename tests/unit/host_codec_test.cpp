// msgpack and JSON codecs: round trips, byte-exact encodings written out by
// hand, Terraform's leniencies and malformed input.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/internal/codec.h"

using namespace host;

namespace {

// A decoder's result as these cases check it: the value, or false and the
// error's text.
bool take(runtime::Result<Value> r, Value& out, std::string& err) {
  // On failure out keeps its old value, and on success err is not cleared, so a test that reuses
  // them should look only at the one the result refers to.
  if (!r.ok()) {
    err = r.error().text();
    return false;
  }
  out = std::move(r).value();
  return true;
}

// The null pointer marks the failure; err then says why.
TypeRef orNull(runtime::Result<TypeRef> r, std::string& err) {
  if (!r.ok()) {
    err = r.error().text();
    return nullptr;
  }
  return r.value();
}

// "D4 00 00" -> bytes; quoted runs like 'abc' are copied literally.
std::string hex(std::string_view h) {
  std::string out;
  // Each branch moves i itself: one for a space, past the closing quote for a run, two for a digit
  // pair. "A3 '0.1'" becomes A3 30 2E 31. Digits must come in pairs, and a run cannot contain a
  // quote.
  for (size_t i = 0; i < h.size();) {
    if (h[i] == ' ') {
      ++i;
    } else if (h[i] == '\'') {
      size_t end = h.find('\'', i + 1);
      out.append(h.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // stoi takes a std::string, hence the copy of the two digits. Values above 127 are stored as
      // the same byte whether or not char is signed.
      out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// Gives every byte string one spelling, upper-case pairs with single spaces, so that a mismatch
// prints readably.
std::string toHex(std::string_view b) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The loop variable is unsigned because a negative char would give a negative index into kHex.
  // DF splits into D (13) and F (15).
  for (unsigned char c : b) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// For numbers that an int64 cannot hold or a double cannot hold exactly. The text must be a valid
// number, as the result is not checked.
Number num(const char* s) { return Number::parse(s).value(); }

// Returns a value, so it cannot use ASSERT_NE. A bad type text is recorded as a failure and the
// null type is still returned.
TypeRef type(const char* json) {
  std::string err;
  TypeRef t = orNull(typeFromJSON(json), err);
  EXPECT_NE(t, nullptr) << json << ": " << err;
  return t;
}

// A value of every kind, with nulls, nested collections and dynamic attributes.
struct Rich {
  // inner, item and tup have to stay above root: members are initialized in declaration order, and
  // root's initializer reads all three.
  TypeRef inner = Type::object({{"x", Type::string()}, {"y", Type::list(Type::number())}});
  TypeRef item = Type::object({{"a", Type::string()}, {"d", Type::dynamic()}});
  TypeRef tup = Type::tuple({Type::string(), Type::number()});
  TypeRef root = Type::object({
      {"s", Type::string()},
      {"n", Type::number()},
      {"big", Type::number()},
      {"frac", Type::number()},
      {"b", Type::boolean()},
      {"l", Type::list(Type::string())},
      {"st", Type::set(Type::number())},
      {"m", Type::map(Type::boolean())},
      {"o", inner},
      {"t", tup},
      {"d", Type::dynamic()},
      {"dnull", Type::dynamic()},
      {"items", Type::list(item)},
      {"empty", Type::list(Type::string())},
      {"nothing", Type::set(Type::string())},
  });

  // "dnull", "nothing" and the second item's "d" are left out on purpose of the literal and read
  // as null, so the round trips cover absent attributes too. "big" and "frac" are numbers that a
  // double cannot hold exactly.
  Value value() const {
    TypeRef listOfNumbers = Type::list(Type::number());
    return Value::object(
        root,
        {{"s", Value::string("h\xC3\xA9llo \"q\"")},
         {"n", Value::number(-42)},
         {"big", Value::number(num("123456789012345678901234567890"))},
         {"frac", Value::number(num("0.1"))},
         {"b", Value::boolean(true)},
         {"l", Value::list(Type::string(), {Value::string("a"), Value::null(Type::string()), Value::string("")})},
         {"st", Value::set(Type::number(), {Value::number(3), Value::number(num("2.5")), Value::number(-7)})},
         {"m", Value::map(Type::boolean(), {{"k1", Value::boolean(false)}, {"k2", Value::boolean(true)}})},
         {"o", Value::object(inner, {{"x", Value::string("in")},
                                     {"y", Value::list(Type::number(), {Value::number(1), Value::number(2)})}})},
         {"t", Value::tuple(tup, {Value::string("t"), Value::number(num("1e20"))})},
         {"d", Value::map(Type::list(Type::number()), {{"z", Value::list(Type::number(), {Value::number(5)})}})},
         {"items", Value::list(item, {Value::object(item, {{"a", Value::string("first")},
                                                           {"d", Value::boolean(false)}}),
                                      Value::object(item, {{"a", Value::string("second")}})})},
         {"empty", Value::list(Type::string(), {})}});
  }
};

// ---------------------------------------------------------------- msgpack

TEST(MsgpackTest, RoundTripsEveryKind) {
  // Encodes, decodes against the same type and compares. The second encoding must give the same
  // bytes, which also catches differences in order or number form that equals() might accept.
  Rich r;
  Value v = r.value();
  std::string bytes = encodeMsgpack(v, r.root);
  Value back;
  std::string err;
  ASSERT_TRUE(take(decodeMsgpack(bytes, r.root), back, err)) << err;
  EXPECT_TRUE(back.equals(v)) << back.render() << "\n" << v.render();
  // The schema only says dynamic here, so this type can come only from the type JSON stored beside
  // the value.
  EXPECT_EQ(back.attr("d")->type()->friendlyName(), "map of list of number");
  EXPECT_TRUE(back.attr("nothing")->isNull());
  EXPECT_EQ(encodeMsgpack(back, r.root), bytes);
}

// Puts unknowns in place of a primitive, a collection, an object and dynamic attributes.
TEST(MsgpackTest, RoundTripsUnknownsAtEveryLevel) {
  Rich r;
  Value v = r.value()
                .withAttr("s", Value::unknown(Type::string()))
                .withAttr("l", Value::unknown(Type::list(Type::string())))
                .withAttr("d", Value::unknown(Type::dynamic()))
                .withAttr("dnull", Value::unknown(Type::number()))  // dynamic attribute, known type
                .withAttr("o", Value::unknown(r.inner));
  Value back;
  std::string err;
  ASSERT_TRUE(take(decodeMsgpack(encodeMsgpack(v, r.root), r.root), back, err)) << err;
  EXPECT_TRUE(back.equals(v)) << back.render();
  // An unknown of a known type in a dynamic attribute travels with its type, so Number comes back.
  // The unknown in "d" has no type to send and is written bare.
  EXPECT_EQ(back.attr("dnull")->type()->kind, TypeKind::Number);
  EXPECT_FALSE(back.isWhollyKnown());
}

// Fixes the wire form of each kind. Integers take the shortest form that holds them, so the cases
// sit on both sides of a limit: 127 is 7F but 128 is CC 80, and -32 is E0 but -33 is D0 DF.
TEST(MsgpackTest, EncodesExactBytes) {
  struct Case {
    Value v;
    TypeRef t;
    const char* want;
  };
  // "b" is declared first, yet the expected bytes start with "a", so declaration order must not
  // reach the output.
  TypeRef ab = Type::object({{"b", Type::number()}, {"a", Type::string()}});
  TypeRef dyn = Type::object({{"d", Type::dynamic()}});
  // 2^64 is too big for an integer code but exact as a double, so it becomes CB. 2^64 + 1 is not
  // exact and becomes text: B4 is A0 plus its 20 digits. A 32-byte string is the first too long
  // for the one-byte header and needs D9. In the dynamic cases C4 08 counts the quotes around
  // "string" as well.
  const Case cases[] = {
      {Value::string("x"), Type::string(), "A1 78"},
      {Value::null(Type::string()), Type::string(), "C0"},
      {Value::unknown(Type::string()), Type::string(), "D4 00 00"},
      {Value::unknown(Type::string()).withNotNull(true), Type::string(), "D4 00 00"},
      {Value::boolean(false), Type::boolean(), "C2"},
      {Value::number(0), Type::number(), "00"},
      {Value::number(127), Type::number(), "7F"},
      {Value::number(128), Type::number(), "CC 80"},
      {Value::number(256), Type::number(), "CD 01 00"},
      {Value::number(65536), Type::number(), "CE 00 01 00 00"},
      {Value::number(4294967296), Type::number(), "CF 00 00 00 01 00 00 00 00"},
      {Value::number(-1), Type::number(), "FF"},
      {Value::number(-32), Type::number(), "E0"},
      {Value::number(-33), Type::number(), "D0 DF"},
      {Value::number(-129), Type::number(), "D1 FF 7F"},
      {Value::number(INT64_MIN), Type::number(), "D3 80 00 00 00 00 00 00 00"},
      {Value::number(num("0.5")), Type::number(), "CB 3F E0 00 00 00 00 00 00"},
      {Value::number(num("18446744073709551616")), Type::number(), "CB 43 F0 00 00 00 00 00 00"},  // 2^64
      {Value::number(num("+Inf")), Type::number(), "CB 7F F0 00 00 00 00 00 00"},
      // Not exact in binary: plain decimal text, never a rounded float.
      {Value::number(num("0.1")), Type::number(), "A3 '0.1'"},
      {Value::number(num("18446744073709551617")), Type::number(), "B4 '18446744073709551617'"},
      {Value::number(num("1e-7")), Type::number(), "A9 '0.0000001'"},
      {Value::string(std::string(32, 'z')), Type::string(), "D9 20 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz'"},
      // Attributes in byte order, every one present.
      {Value::object(ab, {{"a", Value::string("x")}}), ab, "82 A1 'a' A1 'x' A1 'b' C0"},
      {Value::set(Type::string(), {Value::string("b"), Value::string("a")}), Type::set(Type::string()),
       "92 A1 'a' A1 'b'"},
      {Value::map(Type::number(), {{"k", Value::number(1)}}), Type::map(Type::number()), "81 A1 'k' 01"},
      // Dynamic: [type JSON as bin, value]; bare nil or unknown without a type.
      {Value::object(dyn, {{"d", Value::string("x")}}), dyn, "81 A1 'd' 92 C4 08 '\"string\"' A1 'x'"},
      {Value::object(dyn, {{"d", Value::null(Type::string())}}), dyn, "81 A1 'd' 92 C4 08 '\"string\"' C0"},
      {Value::object(dyn, {}), dyn, "81 A1 'd' C0"},
      {Value::object(dyn, {{"d", Value::unknown(Type::dynamic())}}), dyn, "81 A1 'd' D4 00 00"},
      {Value::object(dyn, {{"d", Value::list(Type::boolean(), {Value::boolean(true)})}}), dyn,
       "81 A1 'd' 92 C4 0F '[\"list\",\"bool\"]' 91 C3"},
  };
  for (const Case& c : cases) {
    // The expected text goes through hex and toHex too, which turns its quoted runs into the same
    // digit pairs as the actual bytes.
    EXPECT_EQ(toHex(encodeMsgpack(c.v, c.t)), toHex(hex(c.want))) << c.v.render();
  }
}

// Includes valid forms that the exact encodings above do not use, such as a 32-bit float, binary
// data for a string, or a two-byte length for one character.
TEST(MsgpackTest, DecodesWhatOtherEncodersWrite) {
  struct Case {
    const char* bytes;
    const char* type;
    const char* want;  // render()
  };
  // A repeated map key keeps its last value: C3 then C2 for "k" gives false. Equal set elements
  // merge, but two unknowns both stay, since they may turn out to differ. In "C7 03 0C 81 01 C2",
  // 03 is the payload length, 0C is code 12, and the payload is a one-entry map from 1 to false.
  const Case cases[] = {
      {"CF FF FF FF FF FF FF FF FF", R"("number")", "18446744073709551615"},
      {"D0 80", R"("number")", "-128"},
      {"D1 80 00", R"("number")", "-32768"},
      {"D2 80 00 00 00", R"("number")", "-2147483648"},
      {"D3 80 00 00 00 00 00 00 00", R"("number")", "-9223372036854775808"},
      {"CC FF", R"("number")", "255"},
      {"CA 3F C0 00 00", R"("number")", "1.5"},
      {"CB 40 09 21 FB 54 44 2D 18", R"("number")", "3.141592653589793"},
      {"CB FF F0 00 00 00 00 00 00", R"("number")", "-Inf"},
      {"BE '123456789012345678901234567890'", R"("number")", "123456789012345678901234567890"},
      {"A3 '1e3'", R"("number")", "1000"},
      {"C4 01 'x'", R"("string")", R"("x")"},
      {"DA 00 01 'y'", R"("string")", R"("y")"},
      {"82 A1 'b' 02 A1 'a' 01", R"(["object",{"a":"number","b":"number"}])", R"({"a":1,"b":2})"},
      {"82 A1 'k' C3 A1 'k' C2", R"(["map","bool"])", R"({"k":false})"},
      {"DC 00 02 A1 'b' A1 'a'", R"(["set","string"])", R"(["a","b"])"},
      {"92 A1 'b' A1 'b'", R"(["set","string"])", R"(["b"])"},
      {"92 D4 00 00 D4 00 00", R"(["set","string"])", "[<unknown>,<unknown>]"},
      {"92 A1 'x' 05", R"(["tuple",["string","number"]])", R"(["x",5])"},
      {"92 A8 '\"number\"' 05", R"("dynamic")", "5"},
      {"C0", R"("dynamic")", "<null>"},
      // Every extension is an unknown; only refinements of code 12 are read.
      {"D4 00 00", R"("string")", "<unknown>"},
      {"D4 05 07", R"("string")", "<unknown>"},
      {"C7 00 05", R"(["list","string"])", "<unknown>"},
      {"C7 03 0C 81 01 C2", R"("dynamic")", "<unknown>"},
      {"C7 05 0C 81 02 A2 'ab'", R"("string")", "<unknown>"},
      {"C7 05 0C 81 03 92 01 C3", R"("number")", "<unknown>"},
      {"C7 03 0C 81 05 02", R"(["set","string"])", "<unknown>"},
      {"C7 04 0C 81 09 A1 'x'", R"("bool")", "<unknown>"},  // unknown keys ignored
  };
  for (const Case& c : cases) {
    Value v;
    std::string err;
    // ASSERT ends the whole test at the first case that fails to decode, because v would hold
    // nothing worth rendering.
    ASSERT_TRUE(take(decodeMsgpack(hex(c.bytes), type(c.type)), v, err)) << c.bytes << ": " << err;
    EXPECT_EQ(v.render(), c.want) << c.bytes;
  }
}

// Key 1 says whether the value may be null, so false (C2) sets the not-null flag. True (C3) and an
// unknown without refinements both leave it unset.
TEST(MsgpackTest, ReadsTheNotNullRefinement) {
  Value v;
  std::string err;
  ASSERT_TRUE(take(decodeMsgpack(hex("C7 03 0C 81 01 C2"), Type::string()), v, err)) << err;
  EXPECT_TRUE(v.isUnknown());
  EXPECT_TRUE(v.unknownNotNull());
  ASSERT_TRUE(take(decodeMsgpack(hex("C7 03 0C 81 01 C3"), Type::string()), v, err)) << err;
  EXPECT_FALSE(v.unknownNotNull());
  ASSERT_TRUE(take(decodeMsgpack(hex("D4 00 00"), Type::string()), v, err)) << err;
  EXPECT_FALSE(v.unknownNotNull());
}

TEST(MsgpackTest, MalformedInputIsAnError) {
  TypeRef deepType = Type::string();
  std::string deepBytes;
  // Type and bytes grow together, each 91 being an array of one element. The input therefore fits
  // its type at every level, and only the depth limit can reject it.
  for (int i = 0; i < 300; ++i) {
    deepType = Type::list(deepType);
    deepBytes += "91 ";
  }
  deepBytes += "A1 'x'";
  // A 1025-byte refinement payload: a string prefix of 1020 bytes.
  const std::string bigRefinement = hex("C9 00 00 04 01 0C 81 02 DA 03 FC") + std::string(1020, 'a');

  struct Case {
    std::string bytes;
    TypeRef type;
    const char* err;  // expected substring
  };
  // Some inputs claim more than they hold: "DD FF FF FF FF" announces over four billion elements
  // and then ends, and must be reported as a plain early end. The long path case shows how a
  // location builds up: element 0 of "a" is the empty map (80), and element 1 maps "k" to a
  // dynamic value declared as number but holding true.
  const Case cases[] = {
      {"", type(R"("string")"), "unexpected end"},
      {hex("A3 'ab'"), type(R"("string")"), "unexpected end"},
      {hex("CD 01"), type(R"("number")"), "unexpected end"},
      {hex("A1 'x' 00"), type(R"("string")"), "extra data after the value (1 bytes)"},
      {hex("C1"), type(R"("string")"), "invalid msgpack code"},
      {hex("05"), type(R"("string")"), "a string is required"},
      {hex("A3 'abc'"), type(R"("number")"), "a number is required"},
      {hex("CB 7F F8 00 00 00 00 00 00"), type(R"("number")"), "NaN"},
      {hex("00"), type(R"("bool")"), "a bool is required"},
      {hex("81 A1 'a' C0"), type(R"(["list","string"])"), "a list is required"},
      {hex("91 A1 'a'"), type(R"(["map","string"])"), "a map is required"},
      {hex("81 01 A1 'x'"), type(R"(["map","string"])"), "a string key is required"},
      {hex("91 A1 'x'"), type(R"(["tuple",["string","number"]])"), "a tuple of length 2 is required"},
      {hex("81 A1 'a' C0"), type(R"(["object",{"a":"string","b":"string"}])"),
       "an object with 2 attributes is required (1 given)"},
      {hex("82 A1 'a' C0 A1 'z' C0"), type(R"(["object",{"a":"string","b":"string"}])"), "unsupported attribute \"z\""},
      {hex("82 A1 'a' C0 A1 'a' C0"), type(R"(["object",{"a":"string","b":"string"}])"), "duplicate attribute \"a\""},
      {hex("81 A1 'x' 05"), type(R"(["object",{"x":"string"}])"), "AttributeName(\"x\"): a string is required"},
      {hex("81 A1 'a' 92 80 81 A1 'k' 92 C4 08 '\"number\"' C3"),
       type(R"(["object",{"a":["list",["map","dynamic"]]}])"),
       "AttributeName(\"a\").ElementKeyInt(1).ElementKeyString(\"k\"): a number is required"},
      {hex("DD FF FF FF FF"), type(R"(["list","string"])"), "unexpected end"},
      {hex("DF FF FF FF FF"), type(R"(["map","string"])"), "unexpected end"},
      {hex("DB FF FF FF FF 'x'"), type(R"("string")"), "unexpected end"},
      {hex(deepBytes), deepType, "nested too deeply"},
      // Extensions: longer payloads only under code 12, and a bounded one.
      {hex("D5 05 00 00"), type(R"("string")"), "unsupported extension type 0x05 with len 2"},
      {hex("C7 03 FF 81 01 C2"), type(R"("string")"), "unsupported extension type 0xff with len 3"},
      {bigRefinement, type(R"("string")"), "too long (1025 bytes)"},
      {hex("C7 02 0C 01 02"), type(R"("string")"), "refinements must be a map"},
      {hex("C7 03 0C 81 01 05"), type(R"("string")"), "nullness refinement must be a bool"},
      {hex("C7 04 0C 81 02 A1 'x'"), type(R"("number")"), "string prefix refinement on a non-string"},
      {hex("C7 03 0C 81 05 02"), type(R"("string")"), "length bound refinement on a non-collection"},
      {hex("C7 03 0C 82 01 C2"), type(R"("string")"), "truncated unknown value refinements"},
      // Dynamic values.
      {hex("92 C4 03 'foo' C0"), type(R"("dynamic")"), "invalid type of a dynamically-typed value"},
      {hex("93 C4 08 '\"string\"' C0 C0"), type(R"("dynamic")"), "two-element array"},
      {hex("92 05 05"), type(R"("dynamic")"), "type of a dynamically-typed value is required"},
      {hex("A1 'x'"), type(R"("dynamic")"), "two-element array"},
  };
  // v and err are new for each case, so an unexpected success leaves err empty and the substring
  // check fails too instead of matching an earlier text.
  for (const Case& c : cases) {
    Value v;
    std::string err;
    // At most 16 bytes are printed, since a few of these inputs run to hundreds of bytes or more.
    EXPECT_FALSE(take(decodeMsgpack(c.bytes, c.type), v, err)) << toHex(c.bytes.substr(0, 16));
    EXPECT_NE(err.find(c.err), std::string::npos) << toHex(c.bytes.substr(0, 16)) << ": " << err;
  }
}

TEST(MsgpackTest, ErrorTextsStayPrintableWithBinaryKeys) {
  Value v;
  std::string err;
  // The map has one entry, as the type asks, so the count check passes and decoding gets as far as
  // the bad name. Its bytes FF and 0A appear as escapes with lower-case digits.
  ASSERT_FALSE(take(decodeMsgpack(hex("81 A2 FF 0A C0"), type(R"(["object",{"a":"string"}])")), v, err));
  EXPECT_EQ(err, R"(unsupported attribute "\xff\x0a")");
}

// ---------------------------------------------------------------- JSON

TEST(JSONTest, RoundTripsEveryKind) {
  // The same check as for msgpack. Encoding the decoded value again must give identical text, so
  // attribute order and number spelling have to be stable.
  Rich r;
  Value v = r.value();
  std::string text = encodeJSON(v, r.root);
  Value back;
  std::string err;
  ASSERT_TRUE(take(decodeJSON(text, r.root), back, err)) << err << "\n" << text;
  EXPECT_TRUE(back.equals(v)) << back.render();
  EXPECT_EQ(encodeJSON(back, r.root), text);
}

TEST(JSONTest, EncodesPlainDecimalsAndAllAttributes) {
  TypeRef t = Type::object({{"n", Type::number()},
                            {"f", Type::number()},
                            {"s", Type::string()},
                            {"d", Type::dynamic()},
                            {"i", Type::number()},
                            {"x", Type::list(Type::string())}});
  // "x" is not set and the set is given as 2, 1. The string holds a quote, a backslash, a line
  // feed, a control byte and a byte that is not valid UTF-8.
  Value v = Value::object(t, {{"n", Value::number(num("12345678901234567890123"))},
                              {"f", Value::number(num("1.5e-7"))},
                              {"s", Value::string("a\"\\\n\x01\xFF")},
                              {"d", Value::set(Type::number(), {Value::number(2), Value::number(1)})},
                              {"i", Value::number(num("-Inf"))}});
  // Attributes come out in byte order: d, f, i, n, s, x. JSON has no infinity, so "-Inf" is a
  // string, while 1.5e-7 is written without an exponent. The invalid byte FF becomes U+FFFD, whose
  // three bytes need an ordinary literal between the raw ones.
  EXPECT_EQ(encodeJSON(v, t),
            R"({"d":{"value":[1,2],"type":["set","number"]},"f":0.00000015,"i":"-Inf",)"
            R"("n":12345678901234567890123,"s":"a\"\\\n\u0001)"
            "\xEF\xBF\xBD"
            R"(","x":null})");
  Value back;
  std::string err;
  ASSERT_TRUE(take(decodeJSON(encodeJSON(v, t), t), back, err)) << err;
  // Only this attribute is compared, because the replaced byte in "s" means the decoded value no
  // longer equals the original.
  EXPECT_EQ(back.attr("i")->asNumber().text(), "-Inf");
}

// Covers conversions between strings and primitives, plus missing parts that are read as null.
TEST(JSONTest, AcceptsTerraformsLeniencies) {
  struct Case {
    const char* text;
    const char* type;
    std::string want;  // render()
  };
  // A number read as a string keeps its spelling, so 1.50 stays "1.50", while "12.50" read as a
  // number becomes 12.5. 9007199254740993 is 2^53 + 1, which a double would round, so digits must
  // not pass through one. A dynamic object with a type but no value is null.
  const Case cases[] = {
      {R"("12.50")", R"("number")", "12.5"},
      {R"(9007199254740993)", R"("number")", "9007199254740993"},
      {R"(123456789012345678901234567890)", R"("number")", "123456789012345678901234567890"},
      {R"(-18446744073709551616)", R"("number")", "-18446744073709551616"},
      {R"(1.25E2)", R"("number")", "125"},
      {R"("1e400")", R"("number")", "1" + std::string(400, '0')},
      {R"("true")", R"("bool")", "true"},
      {R"("false")", R"("bool")", "false"},
      {R"(5)", R"("string")", R"("5")"},
      {R"(1.50)", R"("string")", R"("1.50")"},
      {R"(true)", R"("string")", R"("true")"},
      {R"(null)", R"(["list","string"])", "<null>"},
      {R"({"a":"x"})", R"(["object",{"a":"string","b":["list","string"]}])", R"({"a":"x","b":<null>})"},
      {R"(["b","a","b"])", R"(["set","string"])", R"(["a","b"])"},
      {R"({"type":["list","number"],"value":[1,"2"]})", R"("dynamic")", "[1,2]"},
      {R"({"type":"string"})", R"("dynamic")", "<null>"},
      {R"(null)", R"("dynamic")", "<null>"},
      {" [ \"x\" , 2 ] ", R"(["tuple",["string","number"]])", R"(["x",2])"},
  };
  for (const Case& c : cases) {
    Value v;
    std::string err;
    ASSERT_TRUE(take(decodeJSON(c.text, type(c.type)), v, err)) << c.text << ": " << err;
    EXPECT_EQ(v.render(), c.want) << c.text;
  }
}

// By default an attribute missing from the type is an error, and the path names the object holding
// it. With true as the third argument such attributes are dropped at every level: the second input
// has one at the top and one inside "o".
TEST(JSONTest, UnknownAttributesFailUnlessIgnored) {
  TypeRef t = type(R"(["object",{"a":"string","o":["object",{"b":"number"}]}])");
  Value v;
  std::string err;
  EXPECT_FALSE(take(decodeJSON(R"({"a":"x","o":{"b":1,"gone":2}})", t), v, err));
  EXPECT_EQ(err, R"(AttributeName("o"): unsupported attribute "gone")");
  ASSERT_TRUE(take(decodeJSON(R"({"a":"x","gone":true,"o":{"b":1,"gone":2}})", t, true), v, err)) << err;
  EXPECT_EQ(v.render(), R"({"a":"x","o":{"b":1}})");
}

TEST(JSONTest, MalformedInputIsAnError) {
  // The brackets balance, so the text is valid JSON and fails only because of its depth.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  struct Case {
    std::string text;
    const char* type;
    const char* err;
  };
  // A bare 1e400 is out of range, although the quoted form is accepted above. A repeated map key
  // is an error here, unlike in msgpack, where the last value wins. The byte FF is refused on
  // input even though the encoder replaces it on output.
  const Case cases[] = {
      {"", R"("string")", "invalid JSON"},
      {R"("x" "y")", R"("string")", "invalid JSON"},
      {R"({"a":)", R"(["map","string"])", "invalid JSON"},
      {"\"\xFF\"", R"("string")", "invalid JSON"},
      {"1e400", R"("number")", "number out of range"},
      {deep, R"("dynamic")", "nested too deeply"},
      {R"({"a":1})", R"("string")", "a string is required"},
      {R"("abc")", R"("number")", "a number is required"},
      {R"(true)", R"("number")", "a number is required"},
      {R"("yes")", R"("bool")", "a bool is required"},
      {R"({})", R"(["list","string"])", "a list is required"},
      {R"([])", R"(["map","string"])", "a map is required"},
      {R"({"k":1,"k":2})", R"(["map","number"])", "duplicate map key \"k\""},
      {R"({"a":1,"a":2})", R"(["object",{"a":"number"}])", "duplicate attribute \"a\""},
      {R"(["x"])", R"(["tuple",["string","number"]])", "a tuple of length 2 is required"},
      {R"([1,{}])", R"(["list","number"])", "ElementKeyInt(1): a number is required"},
      {R"({"value":1})", R"("dynamic")", "missing type"},
      {R"({"value":1,"type":"number","x":1})", R"("dynamic")", "invalid key \"x\""},
      {R"({"value":1,"type":"numb"})", R"("dynamic")", "invalid type of a dynamically-typed value"},
      {R"("x")", R"("dynamic")", "must be an object"},
  };
  // The same scheme as the msgpack cases: a fresh value and error for each input, and a match on
  // part of the message. The input is cut to 40 characters because the nested one has 2000.
  for (const Case& c : cases) {
    Value v;
    std::string err;
    EXPECT_FALSE(take(decodeJSON(c.text, type(c.type)), v, err)) << c.text.substr(0, 40);
    EXPECT_NE(err.find(c.err), std::string::npos) << c.text.substr(0, 40) << ": " << err;
  }
}

}  // namespace

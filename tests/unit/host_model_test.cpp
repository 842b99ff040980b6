// Model records bound to object values through a schema's declarations:
// reading, writing back, the conversion errors of 64-bit integers, nulls and
// unknowns, and bindings that cannot fit their attribute.
#include <gtest/gtest.h>

#include <cmath>

#include "host/model.h"
#include "host/schema.h"

using namespace host;

namespace {

// Element record of Site's rules. Both fields use wrappers that can hold null or unknown, so a
// rule without a port can still be read.
struct Rule {
  String name;
  Int64 port;
};

// Has one field for each kind of binding. The wrapped fields can hold null or unknown, while the
// plain map and vector cannot, so such values for labels or tags are conversion errors. extra
// keeps a raw Value because its attribute is dynamic.
struct Site {
  String id;
  Bool enabled;
  Int64 count;
  Float64 ratio;
  Tri<Number> big;
  Tri<std::vector<Rule>> rules;
  std::map<std::string, std::string> labels;
  std::vector<std::string> tags;
  Value extra;
};

// The record's fields bound where the schema declares them.
const Block& siteBlock() {
  // Built on first use, which lets the namespace-level constants below call it during static
  // initialization. The reference stays valid for the rest of the program.
  static const Block b = [] {
    Block block;
    block.attributes = {
        attr::string("id", Mode::Optional).bind(&Site::id),
        attr::boolean("enabled", Mode::Optional).bind(&Site::enabled),
        attr::int64("count", Mode::Optional).bind(&Site::count),
        attr::float64("ratio", Mode::Optional).bind(&Site::ratio),
        attr::number("big", Mode::Optional).bind(&Site::big),
        attr::listNested("rules",
                         {attr::string("name", Mode::Optional).bind(&Rule::name),
                          attr::int64("port", Mode::Optional).bind(&Rule::port)},
                         Mode::Optional)
            .bind(&Site::rules),
        attr::map("labels", Type::string(), Mode::Optional).bind(&Site::labels),
        attr::set("tags", Type::string(), Mode::Optional).bind(&Site::tags),
        attr::dynamic("extra", Mode::Optional).bind(&Site::extra),
        attr::string("unbound", Mode::Optional),
    };
    return block;
  }();
  return b;
}

// Returns false when the value does not fit the record, with the reasons added to d.
bool readModel(const Value& v, Site& out, Diagnostics& d) { return readObject(siteBlock(), v, out, d); }
Value writeModel(const Site& s) { return writeObject(siteBlock(), s); }

const TypeRef kSite = siteBlock().valueType();
// Taken from kSite, so it must be defined after it. Using the schema's own element type keeps
// hand-built rules consistent with the list they go into.
const TypeRef kRule = kSite->attr("rules")->get()->elem;

Number num(const char* s) { return Number::parse(s).value(); }

// port is a Value and not an integer so that tests can pass null, fractions or numbers out of
// range.
Value rule(const char* name, Value port) {
  return Value::object(kRule, {{"name", Value::string(name)}, {"port", std::move(port)}});
}

// A valid baseline in which overrides replace whole attributes, so a test can spoil one and expect
// exactly one error. "unbound" is left out on purpose.
Value site(ValueMap overrides = {}) {
  ValueMap attrs = {
      {"id", Value::string("s1")},
      {"enabled", Value::unknown(Type::boolean())},
      {"count", Value::number(INT64_MAX)},
      {"ratio", Value::number(num("0.1"))},
      {"big", Value::number(num("123456789012345678901234567890"))},
      {"rules", Value::list(kRule, {rule("a", Value::number(80)), rule("b", Value::null(Type::number()))})},
      {"labels", Value::map(Type::string(), {{"env", Value::string("prod")}})},
      {"tags", Value::set(Type::string(), {Value::string("y"), Value::string("x")})},
      {"extra", Value::boolean(true)},
  };
  // The keys are already present, and a plain insert would keep the baseline value.
  for (auto& [k, v] : overrides) attrs.insert_or_assign(k, v);
  return Value::object(kSite, std::move(attrs));
}

TEST(ModelTest, ReadsNestedRecordAndWritesItBack) {
  Site s;
  Diagnostics d;
  ASSERT_TRUE(readModel(site(), s, d));
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(s.id.get(), "s1");
  EXPECT_TRUE(s.enabled.isUnknown());
  // INT64_MAX has to survive exactly; passing through a double would round it up to 2^63.
  EXPECT_EQ(s.count.get(), INT64_MAX);
  EXPECT_EQ(s.ratio.get(), 0.1);
  EXPECT_EQ(s.big->text(), "123456789012345678901234567890");
  ASSERT_EQ(s.rules->size(), 2u);
  EXPECT_EQ(s.rules.get()[0].port.get(), 80);
  // A null field inside an element is fine because Int64 can hold it, unlike a null element, which
  // is refused further down.
  EXPECT_TRUE(s.rules.get()[1].port.isNull());
  EXPECT_EQ(s.labels.at("env"), "prod");
  // The set was given as "y", "x" and is read as "x", "y", so the vector does not follow the order
  // of writing.
  EXPECT_EQ(s.tags, (std::vector<std::string>{"x", "y"}));

  // Writing back gives the same value: 0.1 stays the decimal 0.1, the
  // unbound attribute is null.
  Value back = writeModel(s);
  EXPECT_TRUE(back.equals(site())) << back.render() << "\n" << site().render();
}

TEST(ModelTest, Int64RejectsFractionsAndOverflow) {
  struct Case {
    Value v;
    const char* detail;
  };
  // 9223372036854775808 is 2^63, one more than an int64 can hold. -1e19 is printed in plain
  // digits, and infinity is reported as not an integer instead of out of range.
  const Case cases[] = {
      {Value::number(num("1.5")), "Value 1.5 is not an integer."},
      {Value::number(num("9223372036854775808")), "Value 9223372036854775808 cannot be represented as a 64-bit integer."},
      {Value::number(num("-1e19")), "Value -10000000000000000000 cannot be represented as a 64-bit integer."},
      {Value::number(num("+Inf")), "Value +Inf is not an integer."},
  };
  for (const Case& c : cases) {
    Site s;
    Diagnostics d;
    EXPECT_FALSE(readModel(site({{"count", c.v}}), s, d));
    ASSERT_EQ(d.items().size(), 1u);
    EXPECT_EQ(d.items()[0].summary, "Int64 Type Validation Error");
    EXPECT_EQ(d.items()[0].detail, c.detail);
    ASSERT_TRUE(d.items()[0].path.has_value());
    EXPECT_EQ(d.items()[0].path->toString(), "count");
  }
  // Nested fields carry their full path.
  Site s;
  Diagnostics d;
  // The first rule is valid, so the index in the expected path must be that of the failing
  // element, 1, and not simply the first.
  Value rules = Value::list(kRule, {rule("a", Value::number(1)), rule("b", Value::number(num("2.5")))});
  EXPECT_FALSE(readModel(site({{"rules", rules}}), s, d));
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_EQ(d.items()[0].path->toString(), "rules[1].port");
}

TEST(ModelTest, NullsAndUnknownsWhereTheFieldCannotHoldThem) {
  struct Case {
    ValueMap overrides;
    const char* path;
    const char* detail;
  };
  // tags and labels fail with different wording, and a bad map element is reported under its key.
  // rules can be null as a whole, but a null element inside it is still an error.
  const Case cases[] = {
      {{{"tags", Value::null(Type::set(Type::string()))}}, "tags",
       "Received null value, however the target type cannot handle null values."},
      {{{"tags", Value::unknown(Type::set(Type::string()))}}, "tags",
       "Received unknown value, however the target type cannot handle unknown values."},
      {{{"labels", Value::null(Type::map(Type::string()))}}, "labels", "expected a known map value"},
      {{{"labels", Value::map(Type::string(), {{"k", Value::unknown(Type::string())}})}}, "labels[\"k\"]",
       "collection element is null or unknown"},
      {{{"rules", Value::list(kRule, {Value::null(kRule)})}}, "rules[0]", "collection element is null or unknown"},
  };
  for (const Case& c : cases) {
    Site s;
    Diagnostics d;
    EXPECT_FALSE(readModel(site(c.overrides), s, d)) << c.path;
    ASSERT_EQ(d.items().size(), 1u) << c.path;
    EXPECT_EQ(d.items()[0].summary, "Value Conversion Error");
    EXPECT_EQ(d.items()[0].detail, c.detail);
    EXPECT_EQ(d.items()[0].path->toString(), c.path);
  }
  // A whole unknown object: the error has no path to point at.
  Site s;
  Diagnostics d;
  EXPECT_FALSE(readModel(Value::unknown(kSite), s, d));
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_FALSE(d.items()[0].path.has_value());
}

TEST(ModelTest, CollectionWithAnElementNotYetKnownReadsAsUnknown) {
  // A configured set that references something still to be created.
  Site s;
  Diagnostics d;
  // One unknown element makes the whole list unknown, and the known rule "a" is not kept apart
  // from it. A null element in the same place would be an error.
  ASSERT_TRUE(readModel(site({{"rules", Value::list(kRule, {rule("a", Value::number(1)), Value::unknown(kRule)})}}), s, d));
  EXPECT_FALSE(d.hasError());
  EXPECT_TRUE(s.rules.isUnknown());
  EXPECT_TRUE(writeModel(s).attr("rules")->isUnknown());
}

TEST(ModelTest, Float64WritesShortestDecimalAndNeverNaN) {
  // The shortest decimal that reads back as the same double is written, so 0.1 does not grow extra
  // digits. 1e21 is spelled out without an exponent, and NaN, which has no decimal form, becomes
  // null.
  EXPECT_EQ(Conv<double>::write(0.1, Type::number()).asNumber().text(), "0.1");
  EXPECT_EQ(Conv<double>::write(1e21, Type::number()).asNumber().text(), "1000000000000000000000");
  EXPECT_TRUE(Conv<double>::write(std::nan(""), Type::number()).isNull());
  double out = 0;
  Diagnostics d;
  // 9007199254740993 is 2^53 + 1 and lies halfway between two doubles, so it rounds to the even
  // neighbour, 9007199254740992. Lost precision is accepted here, unlike in the Int64 conversion.
  EXPECT_TRUE(Conv<double>::read(Value::number(num("9007199254740993")), out, d, Path().attr("r")));
  EXPECT_EQ(out, 9007199254740992.0);
  EXPECT_FALSE(Conv<double>::read(Value::string("1"), out, d, Path().attr("r")));
  // The single diagnostic belongs to the string; the rounded read before it added none.
  EXPECT_EQ(d.items().size(), 1u);
}

TEST(ModelTest, BindingsThatCannotFitFailWhenTheSchemaIsBuilt) {
  // Its name field has the same type as Rule's, so the failures below come from the owning record
  // and not from the field type.
  struct Other {
    String name;
  };
  // A field whose type cannot hold the attribute's values.
  EXPECT_THROW(attr::string("id", Mode::Optional).bind(&Site::enabled), std::logic_error);
  EXPECT_THROW(attr::boolean("enabled", Mode::Optional).bind(&Site::id), std::logic_error);
  EXPECT_THROW(attr::string("labels", Mode::Optional).bind(&Site::labels), std::logic_error);
  EXPECT_THROW(attr::map("tags", Type::string(), Mode::Optional).bind(&Site::tags), std::logic_error);
  // Nested attributes bound to two different records.
  EXPECT_THROW(attr::listNested("rules",
                                {attr::string("name", Mode::Optional).bind(&Rule::name),
                                 attr::string("other", Mode::Optional).bind(&Other::name)},
                                Mode::Optional)
                   .bind(&Site::rules),
               std::logic_error);
  // Nested attributes bound to another record than the collection's elements.
  EXPECT_THROW(attr::listNested("rules", {attr::string("name", Mode::Optional).bind(&Other::name)}, Mode::Optional)
                   .bind(&Site::rules),
               std::logic_error);
  // Top-level declarations of one object binding fields of two records.
  Block mixed;
  mixed.attributes = {attr::string("id", Mode::Optional).bind(&Site::id),
                      attr::string("name", Mode::Optional).bind(&Other::name)};
  // Filling the block does not compare its top-level attributes with each other; the mix of
  // records is found when checkBindings runs over the finished block.
  EXPECT_THROW(checkBindings(mixed, "mixed"), std::logic_error);
  EXPECT_NO_THROW(checkBindings(siteBlock(), "site"));
}

}  // namespace

// Model records bound to object values: reading, writing back, and the
// conversion errors of 64-bit integers, nulls and unknowns.
#include <gtest/gtest.h>

#include <cmath>

#include "host/model.h"

using namespace host;

namespace {

struct Rule {
  String name;
  Int64 port;
};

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

}  // namespace

template <>
struct host::ModelOf<Rule> {
  static const Model<Rule>& get() {
    static const auto m = Model<Rule>().field("name", &Rule::name).field("port", &Rule::port);
    return m;
  }
};

template <>
struct host::ModelOf<Site> {
  static const Model<Site>& get() {
    static const auto m = Model<Site>()
                              .field("id", &Site::id)
                              .field("enabled", &Site::enabled)
                              .field("count", &Site::count)
                              .field("ratio", &Site::ratio)
                              .field("big", &Site::big)
                              .field("rules", &Site::rules)
                              .field("labels", &Site::labels)
                              .field("tags", &Site::tags)
                              .field("extra", &Site::extra);
    return m;
  }
};

namespace {

const TypeRef kRule = Type::object({{"name", Type::string()}, {"port", Type::number()}});
const TypeRef kSite = Type::object({{"id", Type::string()},
                                    {"enabled", Type::boolean()},
                                    {"count", Type::number()},
                                    {"ratio", Type::number()},
                                    {"big", Type::number()},
                                    {"rules", Type::list(kRule)},
                                    {"labels", Type::map(Type::string())},
                                    {"tags", Type::set(Type::string())},
                                    {"extra", Type::dynamic()},
                                    {"unbound", Type::string()}});

Number num(const char* s) { return Number::parse(s).value(); }

Value rule(const char* name, Value port) {
  return Value::object(kRule, {{"name", Value::string(name)}, {"port", std::move(port)}});
}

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
  EXPECT_EQ(s.count.get(), INT64_MAX);
  EXPECT_EQ(s.ratio.get(), 0.1);
  EXPECT_EQ(s.big->text(), "123456789012345678901234567890");
  ASSERT_EQ(s.rules->size(), 2u);
  EXPECT_EQ(s.rules.get()[0].port.get(), 80);
  EXPECT_TRUE(s.rules.get()[1].port.isNull());
  EXPECT_EQ(s.labels.at("env"), "prod");
  EXPECT_EQ(s.tags, (std::vector<std::string>{"x", "y"}));

  // Writing back gives the same value: 0.1 stays the decimal 0.1, the
  // unbound attribute is null.
  Value back = writeModel(s, kSite);
  EXPECT_TRUE(back.equals(site())) << back.render() << "\n" << site().render();
}

TEST(ModelTest, Int64RejectsFractionsAndOverflow) {
  struct Case {
    Value v;
    const char* detail;
  };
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
  ASSERT_TRUE(readModel(site({{"rules", Value::list(kRule, {rule("a", Value::number(1)), Value::unknown(kRule)})}}), s, d));
  EXPECT_FALSE(d.hasError());
  EXPECT_TRUE(s.rules.isUnknown());
  EXPECT_TRUE(writeModel(s, kSite).attr("rules")->isUnknown());
}

TEST(ModelTest, Float64WritesShortestDecimalAndNeverNaN) {
  EXPECT_EQ(Conv<double>::write(0.1, Type::number()).asNumber().text(), "0.1");
  EXPECT_EQ(Conv<double>::write(1e21, Type::number()).asNumber().text(), "1000000000000000000000");
  EXPECT_TRUE(Conv<double>::write(std::nan(""), Type::number()).isNull());
  double out = 0;
  Diagnostics d;
  EXPECT_TRUE(Conv<double>::read(Value::number(num("9007199254740993")), out, d, Path().attr("r")));
  EXPECT_EQ(out, 9007199254740992.0);
  EXPECT_FALSE(Conv<double>::read(Value::string("1"), out, d, Path().attr("r")));
  EXPECT_EQ(d.items().size(), 1u);
}

}  // namespace

// Stock validators: exact messages, null/unknown handling, usage errors and
// the combination validators' path expressions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/internal/engine.h"
#include "host/schema.h"
#include "support/test_provider.h"

namespace {

using namespace host;
using testprov::num;
using testprov::obj;
using testprov::str;

// Checks validators alone and then as part of a resource schema. The first tests pass a single
// value through run, which calls the validator directly and collects its diagnostics, and compare
// the texts with the rows of a table. The Combinations fixture instead sends whole configurations
// through an Engine built on the test provider, because those rules look at neighbouring
// attributes. Expected messages are compared in full, so a change of wording in a validator has to
// be made here too.
struct Case {
  std::string name;
  ValidatorRef validator;
  Value value;
  std::string summary;  // empty: no diagnostic expected
  std::string detail;
};

// Any kind other than Set gives a list, where order and duplicates matter, as the uniqueness case
// needs.
Value strings(TypeKind kind, std::vector<std::string> xs) {
  ValueList elems;
  for (auto& x : xs) elems.push_back(str(x));
  return kind == TypeKind::Set ? Value::set(Type::string(), elems) : Value::list(Type::string(), elems);
}

// The path supplies the "name" in "Attribute name ...". The configuration is an empty object, so
// this suits validators that judge their own value and not those that look up other attributes.
Diagnostics run(const ValidatorRef& v, const Value& value, const Path& path = Path{}.attr("name")) {
  Context ctx;
  Value config = Value::emptyObject(Type::object({}));
  Diagnostics diags;
  v->validate(ValidatorRequest{ctx, path, value, config}, diags);
  return diags;
}

TEST(Validators, MessagesMatchTheFrameworkWording) {
  // The byte and character counts differ on purpose: "\xc3\xa9t\xe2\x82\xac" has 6 bytes but 3
  // characters, hence "got: 3". In the last row eachValue puts the element into the path, which
  // turns "name" into "name (\"z\")".
  const std::vector<Case> cases = {
      {"length between", validate::lengthBetween(1, 3), str("abcd"), "Invalid Attribute Value Length",
       "Attribute name string length must be between 1 and 3, got: 4"},
      // Characters, not bytes: "é" is one; an invalid byte counts as one character.
      {"length counts characters", validate::lengthAtMost(1), str("\xc3\xa9"), "", ""},
      {"length counts characters, too long", validate::lengthAtMost(2), str("\xc3\xa9t\xe2\x82\xac"),
       "Invalid Attribute Value Length", "Attribute name string length must be at most 2, got: 3"},
      {"length counts an invalid byte as one", validate::lengthBetween(3, 3), str("a\xff\xc3"), "", ""},
      {"length at least", validate::lengthAtLeast(2), str("a"), "Invalid Attribute Value Length",
       "Attribute name string length must be at least 2, got: 1"},
      {"length within", validate::lengthBetween(1, 3), str("abc"), "", ""},
      {"regex", validate::regexMatches("^[a-z]+$", ""), str("A1"), "Invalid Attribute Value Match",
       "Attribute name value must match regular expression '^[a-z]+$', got: A1"},
      {"regex with message", validate::regexMatches("^[a-z]+$", "must be lower case"), str("A1"),
       "Invalid Attribute Value Match", "Attribute name must be lower case, got: A1"},
      {"regex searches unanchored", validate::regexMatches("[0-9]{2}", ""), str("ab12cd"), "", ""},
      {"one of", validate::oneOf({"a", "b\"c"}), str("x"), "Invalid Attribute Value Match",
       "Attribute name value must be one of: [\"a\" \"b\\\"c\"], got: \"x\""},
      {"one of passes", validate::oneOf({"a", "b"}), str("b"), "", ""},
      {"none of", validate::noneOf({"a"}), str("a"), "Invalid Attribute Value Match",
       "Attribute name value must be none of: [\"a\"], got: \"a\""},
      {"int64 one of", validate::int64OneOf({1, 2}), num(3), "Invalid Attribute Value Match",
       "Attribute name value must be one of: [\"1\" \"2\"], got: 3"},
      {"int64 between", validate::int64Between(1, 10), num(11), "Invalid Attribute Value",
       "Attribute name value must be between 1 and 10, got: 11"},
      {"int64 at least", validate::int64AtLeast(1), num(0), "Invalid Attribute Value",
       "Attribute name value must be at least 1, got: 0"},
      {"int64 at most", validate::int64AtMost(900), num(901), "Invalid Attribute Value",
       "Attribute name value must be at most 900, got: 901"},
      {"float64 between", validate::float64Between(0.5, 1.5), num(2), "Invalid Attribute Value",
       "Attribute name value must be between 0.500000 and 1.500000, got: 2.000000"},
      {"list size", validate::sizeAtLeast(2), strings(TypeKind::List, {"a"}), "Invalid Attribute Value",
       "Attribute name list must contain at least 2 elements, got: 1"},
      {"set size", validate::sizeAtMost(1), strings(TypeKind::Set, {"a", "b"}), "Invalid Attribute Value",
       "Attribute name set must contain at most 1 elements, got: 2"},
      {"map size", validate::sizeBetween(1, 2), Value::map(Type::string(), {}), "Invalid Attribute Value",
       "Attribute name map must contain at least 1 elements and at most 2 elements, got: 0"},
      {"unique", validate::uniqueValues(), strings(TypeKind::List, {"a", "b", "a"}), "Duplicate List Value",
       "This attribute contains duplicate values of: \"a\""},
      {"each value", validate::eachValue({validate::oneOf({"a"})}), strings(TypeKind::Set, {"z"}),
       "Invalid Attribute Value Match", "Attribute name (\"z\") value must be one of: [\"a\"], got: \"z\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics d = run(c.validator, c.value);
    if (c.summary.empty()) {
      // The streamed detail is evaluated only when the check fails, and then there is a first item
      // to read.
      EXPECT_TRUE(d.empty()) << d.items()[0].detail;
      continue;
    }
    // Also fixes the number of reports: the value "a" that occurs twice gives one diagnostic, not
    // one per occurrence. Being an ASSERT, it stops the test before the indexing below.
    ASSERT_EQ(d.items().size(), 1u);
    EXPECT_EQ(d.items()[0].severity, Severity::Error);
    EXPECT_EQ(d.items()[0].summary, c.summary);
    EXPECT_EQ(d.items()[0].detail, c.detail);
    ASSERT_TRUE(d.items()[0].path.has_value());
  }
}

TEST(Validators, NullAndUnknownAreNeverJudged) {
  // The limits would catch a validator that misread its input: a null string taken for an empty
  // one has length 0 and would break lengthBetween(1, 2).
  const std::vector<std::pair<ValidatorRef, TypeRef>> all = {
      {validate::lengthBetween(1, 2), Type::string()}, {validate::regexMatches("^a$", ""), Type::string()},
      {validate::oneOf({"a"}), Type::string()},        {validate::int64Between(1, 2), Type::number()},
      {validate::int64OneOf({1}), Type::number()},     {validate::sizeAtLeast(1), Type::list(Type::string())},
      {validate::uniqueValues(), Type::list(Type::string())},
  };
  for (const auto& [v, t] : all) {
    EXPECT_TRUE(run(v, Value::null(t)).empty()) << v->description();
    // An unknown value is settled later, so an error now could reject a configuration that turns
    // out valid.
    EXPECT_TRUE(run(v, Value::unknown(t)).empty()) << v->description();
  }
}

TEST(Validators, MisuseIsReportedNotIgnored) {
  // The minimum 3 is above the maximum 1, so no length could pass; the report must blame the
  // validator and not the value.
  Diagnostics d = run(validate::lengthBetween(3, 1), str("ab"));
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Invalid Validator Usage");

  // The unclosed parenthesis is no valid pattern. It has to surface as a diagnostic during
  // validation, not as an exception.
  d = run(validate::regexMatches("(", ""), str("x"));
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Invalid Validator Usage");

  // A string validator on a number attribute.
  d = run(validate::oneOf({"a"}), num(1));
  // Had the number simply been treated as not in the list, the summary would be "Invalid Attribute
  // Value Match".
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Invalid Validator Usage");
}

// ---------------------------------------------------------------- combinations

class Combinations : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new engine and backend for each test, so nothing carries over between them.
    engine_ = std::make_unique<Engine>(testprov::newTestProvider(std::make_shared<testprov::Backend>()));
    type_ = engine_->resourceType("test_combo")->type;
    // Needs type_ from the line before. Elements of the environment set are built with this type
    // further down.
    envType_ = testprov::elemType(type_, "environment");
  }

  // Within the fixture's tests the bare name validate means this method; it hides the namespace of
  // the same name used above. It takes the attributes by value and moves them into the object.
  Diagnostics validate(ValueMap attrs) {
    Diagnostics d;
    engine_->validateResourceConfig(ctx_, *engine_->resourceType("test_combo"), obj(type_, std::move(attrs)), d);
    return d;
  }

  // Joins summary and detail into one string, so comparing two vectors checks texts, number and
  // order at once.
  static std::vector<std::string> details(const Diagnostics& d) {
    std::vector<std::string> out;
    for (const Diagnostic& x : d.items()) out.push_back(x.summary + " | " + x.detail);
    return out;
  }

  Context ctx_;
  std::unique_ptr<Engine> engine_;
  TypeRef type_;
  TypeRef envType_;
};

// A sensitive value never appears in what its validators say.
TEST_F(Combinations, SensitiveValuesStayOutOfMessages) {
  const std::string secret = "Sup3r-Secret-Value";
  // x is given to satisfy the rule that exactly one of x and y is set; without it a further
  // diagnostic would join the three expected ones.
  Diagnostics d = validate({{"secret", str(secret)}, {"x", str("x")}});
  ASSERT_EQ(d.items().size(), 3u);
  for (const Diagnostic& x : d.items()) {
    EXPECT_EQ(x.detail.find(secret), std::string::npos) << x.detail;
    EXPECT_EQ(x.summary.find(secret), std::string::npos) << x.summary;
  }
  // The pattern and the one-of checks quote the value: it is replaced.
  EXPECT_NE(d.items()[0].detail.find("got: (sensitive value)"), std::string::npos) << d.items()[0].detail;
}

TEST_F(Combinations, ConflictsAlsoRequiresAndExactlyOne) {
  // Matches the separator that details() puts between summary and detail.
  const std::string one = "Invalid Attribute Combination | ";
  struct Row {
    std::string name;
    ValueMap attrs;
    std::vector<std::string> want;
  };
  // Rows about a, b and c also set x, or "set one of x or y" would be reported as well. An unknown
  // value holds the judgement back: b may still turn out null, which would be no conflict, and an
  // unknown y may yet be the one that is set.
  const std::vector<Row> rows = {
      {"conflict", {{"a", str("1")}, {"b", str("2")}, {"x", str("x")}},
       {one + "Attribute \"b\" cannot be specified when \"a\" is specified"}},
      {"conflict with unknown other waits", {{"a", str("1")}, {"b", Value::unknown(Type::string())}, {"x", str("x")}},
       {}},
      {"also requires", {{"c", str("1")}, {"x", str("x")}},
       {one + "Attribute \"a\" must be specified when \"c\" is specified"}},
      {"also requires satisfied", {{"c", str("1")}, {"a", str("1")}, {"x", str("x")}}, {}},
      {"exactly one: none", {}, {one + "set one of x or y"}},
      {"exactly one: two", {{"x", str("1")}, {"y", str("2")}},
       {one + "set only one of x or y"}},
      {"exactly one: other unknown", {{"y", Value::unknown(Type::string())}}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(details(validate(r.attrs)), r.want);
  }
}

TEST_F(Combinations, AtLeastOneOfInsideSetElementsNamesTheElement) {
  // Has a key but neither target nor custom_ids, which is what the rule objects to.
  Value elem = obj(envType_, {{"key", str("K")}});
  Value env = Value::set(envType_, {elem});
  Diagnostics d = validate({{"x", str("x")}, {"environment", env}});

  // One problem, reported once in words, naming the element by its key.
  ASSERT_EQ(d.items().size(), 1u);
  // The element appears by its key "K" and not as a full printout of its value, in the path as
  // well as in the text.
  EXPECT_EQ(d.items()[0].path->toString(), R"(environment (key "K").target)");
  EXPECT_EQ(d.items()[0].detail, R"(environment (key "K"): set target or custom_ids)");

  // Each element is a problem of its own.
  Value other = obj(envType_, {{"key", str("L")}});
  d = validate({{"x", str("x")}, {"environment", Value::set(envType_, {elem, other})}});
  // K and L both lack the two attributes, so the rule reports once per element.
  EXPECT_EQ(d.items().size(), 2u);

  // Either one given satisfies both; an empty set fails the size check only.
  Value withTarget = obj(envType_, {{"key", str("K")}, {"target", Value::set(Type::string(), {str("production")})}});
  EXPECT_TRUE(validate({{"x", str("x")}, {"environment", Value::set(envType_, {withTarget})}}).empty());
  // An empty set is still a given value, so the at-least-one rule is met and what remains is the
  // complaint about its size.
  Value empty = obj(envType_, {{"key", str("K")}, {"target", Value::set(Type::string(), {})}});
  d = validate({{"x", str("x")}, {"environment", Value::set(envType_, {empty})}});
  ASSERT_EQ(d.items().size(), 1u);
  // This is the summary of the size validators; the combination rule would say "Invalid Attribute
  // Combination".
  EXPECT_EQ(d.items()[0].summary, "Invalid Attribute Value");
}

TEST_F(Combinations, DeprecatedAttributeWarnsOnlyWhenSet) {
  Diagnostics d = validate({{"x", str("x")}, {"old", str("v")}});
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_EQ(d.items()[0].severity, Severity::Warning);
  EXPECT_EQ(d.items()[0].summary, "Attribute Deprecated");
  EXPECT_EQ(d.items()[0].detail, "Use b instead.");
  // An unknown value may end up null, and then the deprecated attribute would not be in use, so no
  // warning is given yet.
  EXPECT_TRUE(validate({{"x", str("x")}, {"old", Value::unknown(Type::string())}}).empty());
}

}  // namespace

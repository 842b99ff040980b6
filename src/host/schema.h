// Schemas: attributes with modes, nested attributes and blocks, static
// defaults, plan modifiers and validators.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/context.h"
#include "host/diag.h"
#include "host/value.h"

namespace host {

enum class Mode : uint8_t { Required, Optional, Computed, OptionalComputed };

enum class Nesting : uint8_t { None, Single, List, Set, Map };

// ---------------------------------------------------------------- validators

struct ValidatorRequest {
  Context& ctx;
  const Path& path;      // where the value sits (set elements included)
  const Value& value;    // the configured value: null, unknown or known
  const Value& config;   // the whole configuration object
};

class Validator {
 public:
  virtual ~Validator() = default;
  virtual std::string description() const = 0;
  virtual std::string markdownDescription() const { return description(); }
  virtual void validate(const ValidatorRequest& req, Diagnostics& diags) const = 0;
};
using ValidatorRef = std::shared_ptr<const Validator>;

// ---------------------------------------------------------------- plan modifiers

struct PlanModifierRequest {
  Context& ctx;
  const Path& path;
  const Value& config;   // this attribute's configured value
  const Value& state;    // this attribute's prior value (null on create)
  const Value& plan;     // this attribute's planned value so far
  const Value& configRoot;
  const Value& stateRoot;  // null object on create
  const Value& planRoot;
  // The object holding this attribute has no prior counterpart (a nested
  // object or element that this plan adds), so there is no prior value to keep.
  bool newObject = false;
};

struct PlanModifierResponse {
  Value plan;                    // starts as the request's plan
  bool requiresReplace = false;
  Diagnostics diags;
};

class PlanModifier {
 public:
  virtual ~PlanModifier() = default;
  virtual std::string description() const = 0;
  virtual void modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const = 0;
};
using PlanModifierRef = std::shared_ptr<const PlanModifier>;

// ---------------------------------------------------------------- attributes and blocks

struct Attribute;
struct NestedBlock;

struct Attribute {
  std::string name;
  TypeRef type;                 // plain attributes
  Nesting nesting = Nesting::None;
  std::vector<Attribute> nested;  // nested attributes (nesting != None)
  Mode mode = Mode::Optional;
  bool int64 = false;           // number type holding whole 64-bit values only
  bool sensitive = false;
  std::string description;
  std::string deprecationMessage;  // non-empty = deprecated
  std::optional<Value> defaultValue;  // static default; requires a computed mode
  std::vector<PlanModifierRef> planModifiers;
  std::vector<ValidatorRef> validators;

  bool required() const { return mode == Mode::Required; }
  bool optional() const { return mode == Mode::Optional || mode == Mode::OptionalComputed; }
  bool computed() const { return mode == Mode::Computed || mode == Mode::OptionalComputed; }
  // The value type: `type`, or the object / collection of objects for nested attributes.
  TypeRef valueType() const;
  const Attribute* nestedAttr(std::string_view n) const;
};

struct Block {
  std::vector<Attribute> attributes;
  std::vector<NestedBlock> blocks;
  std::string description;
  std::string deprecationMessage;

  TypeRef valueType() const;
  const Attribute* attribute(std::string_view n) const;
  const NestedBlock* block(std::string_view n) const;
};

struct NestedBlock {
  std::string typeName;
  Nesting nesting = Nesting::Single;  // Single, List, Set
  Block block;
  int64_t minItems = 0;
  int64_t maxItems = 0;
  std::vector<ValidatorRef> validators;  // given the block's whole value
  std::vector<PlanModifierRef> planModifiers;
};

struct Schema {
  int64_t version = 0;
  Block block;
  TypeRef valueType() const { return block.valueType(); }
};

// ---------------------------------------------------------------- attribute builders
//
// Short forms used by the provider's schema declarations:
//   attr::string("name", Mode::Required).validate(v).sensitive()

class AttrBuilder {
 public:
  AttrBuilder(std::string name, TypeRef type, Mode mode);
  AttrBuilder(std::string name, Nesting nesting, std::vector<Attribute> nested, Mode mode);
  explicit AttrBuilder(Attribute a) : a_(std::move(a)) {}
  AttrBuilder& sensitive(bool s = true);
  AttrBuilder& describe(std::string d);
  AttrBuilder& deprecated(std::string message);
  AttrBuilder& byDefault(Value v);
  AttrBuilder& modify(PlanModifierRef m);
  AttrBuilder& validate(ValidatorRef v);
  operator Attribute() const { return a_; }  // NOLINT
  Attribute build() const { return a_; }

 private:
  Attribute a_;
};

namespace attr {
AttrBuilder string(std::string name, Mode mode);
AttrBuilder boolean(std::string name, Mode mode);
AttrBuilder int64(std::string name, Mode mode);   // number type, integer checked
AttrBuilder float64(std::string name, Mode mode);  // number type
AttrBuilder number(std::string name, Mode mode);
AttrBuilder dynamic(std::string name, Mode mode);
AttrBuilder list(std::string name, TypeRef elem, Mode mode);
AttrBuilder set(std::string name, TypeRef elem, Mode mode);
AttrBuilder map(std::string name, TypeRef elem, Mode mode);
AttrBuilder single(std::string name, std::vector<Attribute> nested, Mode mode);
AttrBuilder listNested(std::string name, std::vector<Attribute> nested, Mode mode);
AttrBuilder setNested(std::string name, std::vector<Attribute> nested, Mode mode);
AttrBuilder mapNested(std::string name, std::vector<Attribute> nested, Mode mode);
}  // namespace attr

// ---------------------------------------------------------------- stock plan modifiers

namespace planmod {
PlanModifierRef useStateForUnknown();          // copies a null prior value too
PlanModifierRef useNonNullStateForUnknown();   // skips when the prior value is null
PlanModifierRef requiresReplace();
PlanModifierRef requiresReplaceIfConfigured();
using ReplaceIfFunc = std::function<bool(const PlanModifierRequest&, Diagnostics&)>;
PlanModifierRef requiresReplaceIf(ReplaceIfFunc f, std::string description);
}  // namespace planmod

// ---------------------------------------------------------------- stock validators
//
// Messages are the Go plug-in framework's, word for word.

namespace validate {
// strings
ValidatorRef lengthBetween(int64_t min, int64_t max);
ValidatorRef lengthAtLeast(int64_t min);
ValidatorRef lengthAtMost(int64_t max);
ValidatorRef regexMatches(const std::string& pattern, std::string message);  // RE2 syntax
ValidatorRef oneOf(std::vector<std::string> values);
ValidatorRef noneOf(std::vector<std::string> values);
// int64 and float64
ValidatorRef int64Between(int64_t min, int64_t max);
ValidatorRef int64AtLeast(int64_t min);
ValidatorRef int64AtMost(int64_t max);
ValidatorRef int64OneOf(std::vector<int64_t> values);
ValidatorRef float64Between(double min, double max);
// collections ("list", "set" or "map" taken from the value's type)
ValidatorRef sizeAtLeast(int64_t n);
ValidatorRef sizeAtMost(int64_t n);
ValidatorRef sizeBetween(int64_t min, int64_t max);
ValidatorRef uniqueValues();
// applies element validators to each element of a list or set of primitives
ValidatorRef eachValue(std::vector<ValidatorRef> inner);
// combinations; paths are expressions relative to the attribute's parent
// (siblings: "other") or absolute with a leading "/" ("/root_attr").
ValidatorRef conflictsWith(std::vector<std::string> others);
ValidatorRef alsoRequires(std::vector<std::string> others);
ValidatorRef atLeastOneOf(std::vector<std::string> others);
ValidatorRef exactlyOneOf(std::vector<std::string> others);
}  // namespace validate

}  // namespace host

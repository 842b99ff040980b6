// Schemas: attributes with modes, nested attributes and blocks, static
// defaults, plan modifiers and validators.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <string>
#include <utility>
#include <vector>

#include "runtime/context.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/value.h"

namespace host {

// The runtime's context and logging, under the names authors use.
using runtime::Context;
using runtime::LogFields;
using runtime::Logger;
using runtime::LogLevel;
using runtime::StopSignal;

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
  // The rule as the page of the attribute `self` states it: a combination
  // leaves the attribute itself out of the others it names.
  virtual std::string markdownDescriptionOf(const std::string& /*self*/) const { return markdownDescription(); }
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
  // What the provider's Configure handed on (empty when nothing), for plan
  // values that follow the provider's configuration.
  const std::any* providerData = nullptr;
};

struct PlanModifierResponse {
  Value plan;                    // starts as the request's plan
  bool requiresReplace = false;
  Diagnostics diags;
};

class PlanModifier {
 public:
  // What a modifier does to a plan, as generated documentation tells it.
  enum class Effect : uint8_t { Other, KeepsPriorValue, Replaces };
  virtual ~PlanModifier() = default;
  virtual std::string description() const = 0;
  virtual Effect effect() const { return Effect::Other; }
  virtual void modify(const PlanModifierRequest& req, PlanModifierResponse& resp) const = 0;
};
using PlanModifierRef = std::shared_ptr<const PlanModifier>;

// ---------------------------------------------------------------- attributes and blocks

struct Attribute;
struct NestedBlock;

// Ties a declaration to one field of a model record: how to read the
// declared value into the field and write the field back. `nested` is the
// shape of the declaration's own nested attributes or block, if any.
struct Binding {
  const std::type_info* record = nullptr;  // the record that holds the field
  std::function<bool(const Value&, void* rec, Diagnostics&, const Path&, const Shape& nested)> read;
  std::function<Value(const void* rec, const TypeRef&, const Shape& nested)> write;
};
using BindingRef = std::shared_ptr<const Binding>;

struct Attribute {
  std::string name;
  TypeRef type;                 // plain attributes
  Nesting nesting = Nesting::None;
  std::vector<Attribute> nested;  // nested attributes (nesting != None)
  Mode mode = Mode::Optional;
  bool int64 = false;           // number type holding whole 64-bit values only
  bool sensitive = false;
  // Write-only: the configured value reaches Create and Update but never a
  // plan or a state (Terraform 1.11 or later). Never computed, never inside
  // a set.
  bool writeOnly = false;
  std::string description;
  std::string deprecationMessage;  // non-empty = deprecated
  std::optional<Value> defaultValue;  // static default; requires a computed mode
  std::vector<PlanModifierRef> planModifiers;
  std::vector<ValidatorRef> validators;
  BindingRef binding;  // the model field, when bound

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
  BindingRef binding;  // the model field, when bound
};

// The value type of a nested block: its object, or a list, set or map of it.
TypeRef blockValueType(const NestedBlock& b);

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
  AttrBuilder& writeOnly(bool w = true);
  AttrBuilder& describe(std::string d);
  AttrBuilder& deprecated(std::string message);
  AttrBuilder& byDefault(Value v);
  AttrBuilder& modify(PlanModifierRef m);
  AttrBuilder& validate(ValidatorRef v);
  // Binds the attribute to a field of a model record. A field whose C++
  // type cannot hold the attribute's values (or nested attributes bound to
  // another record) fails here, when the schema is built.
  template <class R, class M>
  AttrBuilder& bind(M R::*member);
  operator Attribute() const { return a_; }  // NOLINT
  Attribute build() const { return a_; }

 private:
  Attribute a_;
};

// Nested blocks, for the few places that need block syntax.
class BlockBuilder {
 public:
  BlockBuilder(std::string typeName, Nesting nesting, std::vector<Attribute> attributes,
               std::vector<NestedBlock> blocks = {});
  BlockBuilder& describe(std::string d);
  BlockBuilder& items(int64_t min, int64_t max);
  BlockBuilder& validate(ValidatorRef v);
  BlockBuilder& modify(PlanModifierRef m);
  template <class R, class M>
  BlockBuilder& bind(M R::*member);
  operator NestedBlock() const;  // NOLINT
 private:
  std::unique_ptr<NestedBlock> b_;
};

// Throws std::logic_error naming `what` when the bound field type M cannot
// hold values of type `t` declared with `shape`.
void bindingMismatch(const std::string& what, const std::string& why);
// The record every bound declaration of `shape` binds (nullptr when none),
// throwing when two of them bind different records.
const std::type_info* boundRecord(const Shape& shape, const std::string& what);

// Whether field type M can hold values of type `t`.
template <class M>
struct FieldFits {
  static std::string check(const TypeRef& t, const Shape& shape) {
    if constexpr (std::is_same_v<M, Value>) {
      return "";
    } else if constexpr (std::is_same_v<M, std::string>) {
      return t->kind == TypeKind::String ? "" : "a text field cannot hold this attribute";
    } else if constexpr (std::is_same_v<M, bool>) {
      return t->kind == TypeKind::Bool ? "" : "a bool field cannot hold this attribute";
    } else if constexpr (std::is_same_v<M, int64_t> || std::is_same_v<M, double> || std::is_same_v<M, Number>) {
      return t->kind == TypeKind::Number ? "" : "a number field cannot hold this attribute";
    } else if constexpr (IsTri<M>::value) {
      return FieldFits<typename IsTri<M>::Inner>::check(t, shape);
    } else if constexpr (IsCollection<M>::value && !IsMapField<M>::value) {
      if (t->kind != TypeKind::List && t->kind != TypeKind::Set) return "a vector field needs a list or set";
      return FieldFits<typename M::value_type>::check(t->elem, shape);
    } else if constexpr (IsMapField<M>::value) {
      if (t->kind != TypeKind::Map) return "a map field needs a map";
      return FieldFits<typename M::mapped_type>::check(t->elem, shape);
    } else {
      if (t->kind != TypeKind::Object) return "a record field needs an object";
      const std::type_info* r = boundRecord(shape, "nested fields");
      if (r && *r != typeid(M)) return "its nested attributes are bound to another record";
      return "";
    }
  }
};

template <class M>
BindingRef makeBinding(const std::type_info& record, M* /*tag*/, std::function<M&(void*)> field,
                       std::function<const M&(const void*)> cfield) {
  auto b = std::make_shared<Binding>();
  b->record = &record;
  b->read = [field](const Value& v, void* rec, Diagnostics& d, const Path& p, const Shape& nested) {
    return Conv<M>::read(v, field(rec), d, p, &nested);
  };
  b->write = [cfield](const void* rec, const TypeRef& t, const Shape& nested) {
    return Conv<M>::write(cfield(rec), t, &nested);
  };
  return b;
}

template <class R, class M>
AttrBuilder& AttrBuilder::bind(M R::*member) {
  const Shape nested{&a_.nested, nullptr};
  const std::string why = FieldFits<M>::check(a_.valueType(), nested);
  if (!why.empty()) bindingMismatch("attribute \"" + a_.name + "\"", why);
  a_.binding = makeBinding<M>(
      typeid(R), static_cast<M*>(nullptr), [member](void* r) -> M& { return static_cast<R*>(r)->*member; },
      [member](const void* r) -> const M& { return static_cast<const R*>(r)->*member; });
  return *this;
}

template <class R, class M>
BlockBuilder& BlockBuilder::bind(M R::*member) {
  const Shape nested{&b_->block.attributes, &b_->block.blocks};
  const std::string why = FieldFits<M>::check(blockValueType(*b_), nested);
  if (!why.empty()) bindingMismatch("block \"" + b_->typeName + "\"", why);
  b_->binding = makeBinding<M>(
      typeid(R), static_cast<M*>(nullptr), [member](void* r) -> M& { return static_cast<R*>(r)->*member; },
      [member](const void* r) -> const M& { return static_cast<const R*>(r)->*member; });
  return *this;
}

// Reads a whole object value (configuration, plan or state of a type, or a
// nested object) into the record its declarations are bound to.
template <class R>
bool readObject(const Block& block, const Value& v, R& out, Diagnostics& d, const Path& p = {}) {
  const Shape shape{&block.attributes, &block.blocks};
  return Conv<R>::read(v, out, d, p, &shape);
}
template <class R>
Value writeObject(const Block& block, const R& r) {
  const Shape shape{&block.attributes, &block.blocks};
  return Conv<R>::write(r, block.valueType(), &shape);
}
// The same for the nested attributes of one attribute (an element of a
// list or set of objects, say).
template <class R>
bool readNested(const Attribute& a, const Value& v, R& out, Diagnostics& d, const Path& p = {}) {
  const Shape shape{&a.nested, nullptr};
  return Conv<R>::read(v, out, d, p, &shape);
}
template <class R>
Value writeNested(const Attribute& a, const R& r) {
  const Shape shape{&a.nested, nullptr};
  TypeRef t = a.valueType();
  while (t->kind != TypeKind::Object && t->elem) t = t->elem;
  return Conv<R>::write(r, t, &shape);
}

// Checks that every declaration of an object binds fields of one record.
void checkBindings(const Block& block, const std::string& what);
// Throws std::logic_error naming the attribute when a write-only attribute is
// computed, has a default or sits inside a set (Terraform could not match
// its elements once the value is left out).
void checkWriteOnly(const Block& block, const std::string& what);
// Whether the block declares a write-only attribute at any depth.
bool hasWriteOnly(const Block& block);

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
// Keeps the prior value while unknown when `f` says the value stays as it is.
using KeepIfFunc = std::function<bool(const PlanModifierRequest&)>;
PlanModifierRef useStateForUnknownIf(KeepIfFunc f, std::string description);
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

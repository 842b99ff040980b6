// Typed attribute values as Terraform exchanges them: types, numbers of any
// precision, null / unknown / known values, and attribute paths.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace host {

// ---------------------------------------------------------------- types

enum class TypeKind : uint8_t { String, Number, Bool, Dynamic, List, Set, Map, Object, Tuple };

struct Type;
using TypeRef = std::shared_ptr<const Type>;

struct Type {
  TypeKind kind = TypeKind::Dynamic;
  TypeRef elem;                                         // list, set, map
  std::vector<std::pair<std::string, TypeRef>> attrs;   // object, sorted by name
  std::vector<std::string> optionalAttrs;               // object, sorted
  std::vector<TypeRef> elems;                           // tuple

  static TypeRef string();
  static TypeRef number();
  static TypeRef boolean();
  static TypeRef dynamic();
  static TypeRef list(TypeRef elem);
  static TypeRef set(TypeRef elem);
  static TypeRef map(TypeRef elem);
  // Attributes are sorted by name on construction.
  static TypeRef object(std::vector<std::pair<std::string, TypeRef>> attrs,
                        std::vector<std::string> optionalAttrs = {});
  static TypeRef tuple(std::vector<TypeRef> elems);

  bool isPrimitive() const { return kind <= TypeKind::Bool; }
  bool isCollection() const {
    return kind == TypeKind::List || kind == TypeKind::Set || kind == TypeKind::Map;
  }
  // The type of an object attribute, or nullptr.
  const TypeRef* attr(std::string_view name) const;
  // Structural equality (optional attribute markers included).
  bool equals(const Type& other) const;
  // Terraform's friendly name: "string", "list of string", "object", ...
  std::string friendlyName() const;
};

inline bool operator==(const Type& a, const Type& b) { return a.equals(b); }

// Type JSON as used in schemas and dynamic values.
std::string typeToJSON(const Type& t);
// Fails on malformed type JSON.
runtime::Result<TypeRef> typeFromJSON(std::string_view json);

// ---------------------------------------------------------------- numbers

// An arbitrary-precision decimal kept as canonical text: optional "-", digits,
// optional "." and digits without trailing zeros, no exponent ("0", "-12",
// "3.25", "123456789012345678901234567890"). Infinities are "+Inf" / "-Inf".
class Number {
 public:
  Number() : text_("0") {}
  static Number fromInt64(int64_t v);
  static Number fromUint64(uint64_t v);
  // NaN is rejected (returns nullopt); infinities are kept.
  static std::optional<Number> fromDouble(double v);
  // Accepts decimal text with optional sign, fraction and exponent.
  static std::optional<Number> parse(std::string_view text);

  const std::string& text() const { return text_; }
  bool isInteger() const;
  bool isInfinite() const { return text_ == "+Inf" || text_ == "-Inf"; }
  std::optional<int64_t> toInt64() const;
  double toDouble() const;  // nearest double
  // True when toDouble() converts back to exactly this number.
  bool exactDouble() const;
  int compare(const Number& other) const;  // -1, 0, 1
  bool operator==(const Number& o) const { return text_ == o.text_; }
  bool operator!=(const Number& o) const { return text_ != o.text_; }
  bool operator<(const Number& o) const { return compare(o) < 0; }

 private:
  std::string text_;
};

// ---------------------------------------------------------------- values

class Value;
using ValueMap = std::map<std::string, Value>;
using ValueList = std::vector<Value>;

class Value {
 public:
  enum class State : uint8_t { Null, Unknown, Known };

  Value();  // null of dynamic type
  static Value null(TypeRef t);
  static Value unknown(TypeRef t);
  static Value string(std::string s);
  static Value number(Number n);
  static Value number(int64_t n) { return number(Number::fromInt64(n)); }
  static Value boolean(bool b);
  static Value list(TypeRef elemType, ValueList elems);
  // Duplicate elements are removed; elements are kept in a canonical order.
  static Value set(TypeRef elemType, ValueList elems);
  static Value map(TypeRef elemType, ValueMap entries);
  // Missing attributes are filled with nulls of their type; unknown names are dropped.
  static Value object(TypeRef objectType, ValueMap attrs);
  static Value tuple(TypeRef tupleType, ValueList elems);
  // An object of the given type with every attribute null.
  static Value emptyObject(TypeRef objectType);

  const TypeRef& type() const { return type_; }
  TypeKind kind() const { return type_->kind; }
  State state() const { return state_; }
  bool isNull() const { return state_ == State::Null; }
  bool isUnknown() const { return state_ == State::Unknown; }
  bool isKnown() const { return state_ == State::Known; }
  bool isNullOrUnknown() const { return state_ != State::Known; }
  // Known all the way down.
  bool isWhollyKnown() const;
  // An unknown value that is known not to be null (refinement).
  bool unknownNotNull() const { return notNull_; }
  Value withNotNull(bool b) const {
    Value v = *this;
    v.notNull_ = b;
    return v;
  }

  // Accessors for known values; they return empty defaults on a mismatch.
  const std::string& asString() const;
  const Number& asNumber() const;
  bool asBool() const;
  const ValueList& elements() const;  // list, set, tuple
  const ValueMap& entries() const;    // map entries or object attributes
  size_t length() const;              // elements or entries

  // Object attribute; nullptr when absent or when this is not a known object.
  const Value* attr(std::string_view name) const;
  // Copy with one attribute replaced (known objects only).
  Value withAttr(const std::string& name, Value v) const;

  // Exact equality of type, state and contents (sets compare as sets).
  bool equals(const Value& other) const;
  bool operator==(const Value& o) const { return equals(o); }
  bool operator!=(const Value& o) const { return !equals(o); }

  // cty-like text used in diagnostics: "x" quoted, numbers plain, objects
  // {"a":<v>} with sorted keys, lists [v,v], <null>, <unknown>.
  std::string render() const;

 private:
  // A value of this type in this state, its contents still empty.
  static Value of(TypeRef t, State state);

  TypeRef type_;
  State state_ = State::Null;
  bool notNull_ = false;
  bool b_ = false;
  std::string s_;
  Number n_;
  ValueList elems_;
  ValueMap attrs_;
};

// ---------------------------------------------------------------- paths

struct PathStep {
  enum class Kind : uint8_t { Attr, Index, Key, SetElem };
  Kind kind = Kind::Attr;
  std::string name;                    // Attr name or Key
  int64_t index = 0;                   // Index
  std::shared_ptr<const Value> elem;   // SetElem
};

struct Path {
  std::vector<PathStep> steps;

  Path attr(std::string name) const;
  Path index(int64_t i) const;
  Path key(std::string k) const;
  Path elem(const Value& v) const;
  Path parent() const;
  bool empty() const { return steps.empty(); }
  // The text a user reads: a.b[0]["k"].c, with a set element named by an
  // identifying attribute and never by its values: variables (key "A").target.
  std::string toString() const;
  bool operator==(const Path& o) const;

 private:
  Path with(PathStep step) const;
};

// Follows a path through a value; returns nullptr when a step does not exist.
const Value* walk(const Value& root, const Path& path);
// The type at a path inside an object type, or nullptr.
TypeRef typeAt(const TypeRef& root, const Path& path);

}  // namespace host

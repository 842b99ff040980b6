// Model records: plain structs whose fields mirror a schema's attributes.
// Each attribute is bound to its field where the schema declares it
// (`attr::string("url", Mode::Computed).bind(&Hook::URL)`, schema.h); values
// are converted to and from records through those bindings.
//
// Field types: Tri<T> (null / unknown / known) of std::string, bool, int64_t,
// double, Number, std::vector<X>, std::map<std::string, X> or a bound record;
// a raw Value; or any of those without Tri when null can never occur.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <type_traits>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "host/diag.h"
#include "host/value.h"

namespace host {

template <class T>
class Tri {
 public:
  Tri() = default;  // null
  Tri(T v) : state_(Value::State::Known), v_(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  static Tri null() { return Tri(); }
  static Tri unknown() {
    Tri t;
    t.state_ = Value::State::Unknown;
    return t;
  }
  bool isNull() const { return state_ == Value::State::Null; }
  bool isUnknown() const { return state_ == Value::State::Unknown; }
  bool isKnown() const { return state_ == Value::State::Known; }
  Value::State state() const { return state_; }
  // The known value, or T{} when null or unknown.
  const T& get() const { return v_; }
  T& mut() { return v_; }
  T valueOr(T d) const { return isKnown() ? v_ : std::move(d); }
  const T* operator->() const { return &v_; }
  bool operator==(const Tri& o) const { return state_ == o.state_ && (!isKnown() || v_ == o.v_); }
  bool operator!=(const Tri& o) const { return !(*this == o); }

 private:
  Value::State state_ = Value::State::Null;
  T v_{};
};

using String = Tri<std::string>;
using Bool = Tri<bool>;
using Int64 = Tri<int64_t>;
using Float64 = Tri<double>;

// Known text, or null when empty: the usual mapping of optional API strings.
inline String stringOrNull(const std::string& s) { return s.empty() ? String() : String(s); }

// An API's optional member as an attribute: known when present, else null.
template <class T>
Tri<T> fromOptional(const std::optional<T>& v) {
  return v ? Tri<T>(*v) : Tri<T>();
}
// The value when known, else null: an unknown one never reaches a state.
template <class T>
Tri<T> knownOrNull(const Tri<T>& v) {
  return v.isKnown() ? v : Tri<T>();
}
// An attribute as an API's optional member: present when known (an unknown
// value is left to the platform) ...
template <class T>
std::optional<T> presentWhenKnown(const Tri<T>& v) {
  if (!v.isKnown()) return std::nullopt;
  return v.get();
}
// ... or present unless null (an unknown value is sent as T{}).
template <class T>
std::optional<T> presentUnlessNull(const Tri<T>& v) {
  if (v.isNull()) return std::nullopt;
  return v.get();
}
// Where a record's fields are declared: the attributes (and nested blocks)
// of the object that holds them. Records are read and written through the
// bindings of these declarations.
struct Attribute;
struct NestedBlock;
struct Shape {
  const std::vector<Attribute>* attributes = nullptr;
  const std::vector<NestedBlock>* blocks = nullptr;
};
// Reads or writes the bound fields of a record of type `record` (schema.cpp).
bool readBoundFields(const Shape& shape, const Value& obj, const std::type_info& record, void* out, Diagnostics& d,
                     const Path& p);
Value writeBoundFields(const Shape& shape, const void* rec, const std::type_info& record, const TypeRef& objectType);

void conversionError(Diagnostics& d, const Path& p, const std::string& detail);

template <class T, class = void>
struct Conv;

template <class T>
struct IsTri : std::false_type {};
template <class T>
struct IsTri<Tri<T>> : std::true_type {
  using Inner = T;
};
template <class T>
struct IsMapField : std::false_type {};
template <class T>
struct IsMapField<std::map<std::string, T>> : std::true_type {};

template <class T>
struct IsCollection : std::false_type {};
template <class T>
struct IsCollection<std::vector<T>> : std::true_type {};
template <class T>
struct IsCollection<std::map<std::string, T>> : std::true_type {};

template <>
struct Conv<std::string> {
  static bool read(const Value& v, std::string& out, Diagnostics& d, const Path& p, const Shape* = nullptr) {
    if (v.kind() != TypeKind::String) {
      conversionError(d, p, "expected a string value");
      return false;
    }
    out = v.asString();
    return true;
  }
  static Value write(const std::string& s, const TypeRef&, const Shape* = nullptr) { return Value::string(s); }
};

template <>
struct Conv<bool> {
  static bool read(const Value& v, bool& out, Diagnostics& d, const Path& p, const Shape* = nullptr) {
    if (v.kind() != TypeKind::Bool) {
      conversionError(d, p, "expected a bool value");
      return false;
    }
    out = v.asBool();
    return true;
  }
  static Value write(bool b, const TypeRef&, const Shape* = nullptr) { return Value::boolean(b); }
};

template <>
struct Conv<Number> {
  static bool read(const Value& v, Number& out, Diagnostics& d, const Path& p, const Shape* = nullptr) {
    if (v.kind() != TypeKind::Number) {
      conversionError(d, p, "expected a number value");
      return false;
    }
    out = v.asNumber();
    return true;
  }
  static Value write(const Number& n, const TypeRef&, const Shape* = nullptr) { return Value::number(n); }
};

template <>
struct Conv<int64_t> {
  static bool read(const Value& v, int64_t& out, Diagnostics& d, const Path& p, const Shape* = nullptr);
  static Value write(int64_t n, const TypeRef&, const Shape* = nullptr) { return Value::number(n); }
};

template <>
struct Conv<double> {
  static bool read(const Value& v, double& out, Diagnostics& d, const Path& p, const Shape* = nullptr);
  static Value write(double n, const TypeRef&, const Shape* = nullptr);
};

template <>
struct Conv<Value> {
  static bool read(const Value& v, Value& out, Diagnostics&, const Path&, const Shape* = nullptr) {
    out = v;
    return true;
  }
  static Value write(const Value& v, const TypeRef&, const Shape* = nullptr) { return v; }
};

template <class T>
struct Conv<Tri<T>> {
  static bool read(const Value& v, Tri<T>& out, Diagnostics& d, const Path& p, const Shape* shape = nullptr) {
    if (v.isNull()) {
      out = Tri<T>::null();
      return true;
    }
    if (v.isUnknown() || partlyUnknown(v)) {
      out = Tri<T>::unknown();
      return true;
    }
    T inner{};
    if (!Conv<T>::read(v, inner, d, p, shape)) return false;
    out = Tri<T>(std::move(inner));
    return true;
  }
  // A list, set or map with an element not yet known (a reference to
  // something still to be created) cannot be held as plain elements: the
  // whole collection reads as unknown until every element is known.
  static bool partlyUnknown(const Value& v) {
    if constexpr (IsCollection<T>::value) {
      if (!v.isKnown() || (v.kind() != TypeKind::List && v.kind() != TypeKind::Set &&
                           v.kind() != TypeKind::Map && v.kind() != TypeKind::Tuple))
        return false;
      if (v.kind() == TypeKind::Map) {
        for (const auto& [k, e] : v.entries())
          if (e.isUnknown()) return true;
        return false;
      }
      for (const Value& e : v.elements())
        if (e.isUnknown()) return true;
    }
    return false;
  }
  static Value write(const Tri<T>& t, const TypeRef& type, const Shape* shape = nullptr) {
    if (t.isNull()) return Value::null(type);
    if (t.isUnknown()) return Value::unknown(type);
    return Conv<T>::write(t.get(), type, shape);
  }
};

template <class T>
struct Conv<std::vector<T>> {
  static bool read(const Value& v, std::vector<T>& out, Diagnostics& d, const Path& p, const Shape* shape = nullptr) {
    if (v.isNullOrUnknown()) {
      conversionError(d, p, v.isNull() ? "Received null value, however the target type cannot handle null values."
                                        : "Received unknown value, however the target type cannot handle unknown values.");
      return false;
    }
    if (v.kind() != TypeKind::List && v.kind() != TypeKind::Set && v.kind() != TypeKind::Tuple) {
      conversionError(d, p, "expected a list or set value");
      return false;
    }
    out.clear();
    bool ok = true;
    int64_t i = 0;
    for (const Value& e : v.elements()) {
      T item{};
      Path ep = v.kind() == TypeKind::Set ? p.elem(e) : p.index(i);
      if (!readElem(e, item, d, ep, shape)) ok = false;
      out.push_back(std::move(item));
      ++i;
    }
    return ok;
  }
  static Value write(const std::vector<T>& xs, const TypeRef& type, const Shape* shape = nullptr) {
    ValueList elems;
    elems.reserve(xs.size());
    const TypeRef& et = type->elem ? type->elem : type;
    for (const T& x : xs) elems.push_back(Conv<T>::write(x, et, shape));
    if (type->kind == TypeKind::Set) return Value::set(et, std::move(elems));
    return Value::list(et, std::move(elems));
  }
  static bool readElem(const Value& e, T& item, Diagnostics& d, const Path& p, const Shape* shape = nullptr) {
    if (e.isNullOrUnknown() && !std::is_same_v<T, Value>) {
      conversionError(d, p, "collection element is null or unknown");
      return false;
    }
    return Conv<T>::read(e, item, d, p, shape);
  }
};

template <class T>
struct Conv<std::map<std::string, T>> {
  static bool read(const Value& v, std::map<std::string, T>& out, Diagnostics& d, const Path& p,
                   const Shape* shape = nullptr) {
    if (v.isNullOrUnknown() || (v.kind() != TypeKind::Map && v.kind() != TypeKind::Object)) {
      conversionError(d, p, "expected a known map value");
      return false;
    }
    out.clear();
    bool ok = true;
    for (const auto& [k, e] : v.entries()) {
      T item{};
      // Elements obey the same rule as list elements: no null or unknown.
      if (!Conv<std::vector<T>>::readElem(e, item, d, p.key(k), shape)) ok = false;
      out.emplace(k, std::move(item));
    }
    return ok;
  }
  static Value write(const std::map<std::string, T>& xs, const TypeRef& type, const Shape* shape = nullptr) {
    ValueMap entries;
    const TypeRef& et = type->elem ? type->elem : type;
    for (const auto& [k, x] : xs) entries.emplace(k, Conv<T>::write(x, et, shape));
    return Value::map(et, std::move(entries));
  }
};

// A record: any other class, read and written through the bindings of the
// attributes that declare its fields.
template <class T>
struct IsPlainField : std::false_type {};
template <>
struct IsPlainField<std::string> : std::true_type {};
template <>
struct IsPlainField<Value> : std::true_type {};
template <>
struct IsPlainField<Number> : std::true_type {};
template <class T>
struct IsPlainField<Tri<T>> : std::true_type {};
template <class T>
struct IsPlainField<std::vector<T>> : std::true_type {};
template <class T>
struct IsPlainField<std::map<std::string, T>> : std::true_type {};

template <class T>
inline constexpr bool kIsRecord = std::is_class_v<T> && !IsPlainField<T>::value;

template <class R>
struct Conv<R, std::enable_if_t<kIsRecord<R>>> {
  static bool read(const Value& v, R& out, Diagnostics& d, const Path& p, const Shape* shape = nullptr) {
    if (!v.isKnown() || v.kind() != TypeKind::Object) {
      conversionError(d, p, v.isNull() ? "Received null value, however the target type cannot handle null values."
                          : v.isUnknown() ? "Received unknown value, however the target type cannot handle unknown values."
                                          : "expected an object value");
      return false;
    }
    if (!shape) return true;
    return readBoundFields(*shape, v, typeid(R), &out, d, p);
  }
  static Value write(const R& r, const TypeRef& type, const Shape* shape = nullptr) {
    if (!shape) return Value::null(type);
    return writeBoundFields(*shape, &r, typeid(R), type);
  }
};

}  // namespace host

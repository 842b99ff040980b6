// JSON records of the platform's API, described once per record:
//
//   struct Hook { std::string Name; std::optional<std::string> Ref; std::string TeamID; };
//   template <> struct client::RecordOf<Hook> {
//     static const Record<Hook>& get() {
//       static const auto r = Record<Hook>()
//           .field("name", &Hook::Name)
//           .field("ref", &Hook::Ref, kOmitEmpty)
//           .field("teamId", &Hook::TeamID, kNotSent);
//       return r;
//     }
//   };
//
// Decoding matches keys exactly or, failing that, without regard to case;
// unknown keys are ignored; a missing key leaves the field empty; null leaves
// an optional field absent. Encoding keeps the declared field order; an
// absent optional is written as null unless kOmitEmpty; kOmitEmpty leaves out
// "", false, 0, absent values and empty lists or maps; kNotSent fields never
// appear in a body; kSecret fields show as "(redacted)" in the log form of a
// body; kString carries a number inside a JSON string.
//
// A type with a custom JSON form specialises JsonCodec<T>.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/error.h"

namespace client {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

enum FieldFlags : unsigned {
  kNone = 0,
  kOmitEmpty = 1,
  kNotSent = 2,
  kSecret = 4,
  kString = 8,
};

template <class R>
class Record;
template <class R>
struct RecordOf;  // specialise with `static const Record<R>& get()`

template <class T, class = void>
struct HasRecord : std::false_type {};
template <class T>
struct HasRecord<T, std::void_t<decltype(RecordOf<T>::get())>> : std::true_type {};

// What a codec needs to know while encoding.
// What the log form of a body shows in place of a secret member's value.
inline constexpr const char* kRedacted = "(redacted)";

struct EncodeOptions {
  bool forLog = false;     // kSecret fields shown as kRedacted
  bool asString = false;   // kString on the field
};

std::string jsonTypeName(const json& j);

template <class T, class = void>
struct JsonCodec;

template <>
struct JsonCodec<std::string> {
  static ojson encode(const std::string& v, const EncodeOptions&) { return v; }
  static bool decode(const json& j, std::string& out, std::string& err, bool) {
    if (j.is_null()) return true;
    if (!j.is_string()) {
      err = "cannot unmarshal " + jsonTypeName(j) + " into a string";
      return false;
    }
    out = j.get_ref<const std::string&>();
    return true;
  }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct JsonCodec<bool> {
  static ojson encode(bool v, const EncodeOptions&) { return v; }
  static bool decode(const json& j, bool& out, std::string& err, bool) {
    if (j.is_null()) return true;
    if (!j.is_boolean()) {
      err = "cannot unmarshal " + jsonTypeName(j) + " into a bool";
      return false;
    }
    out = j.get<bool>();
    return true;
  }
  static bool empty(bool v) { return !v; }
};

bool decodeInt64(const json& j, int64_t& out, std::string& err, bool asString);
bool decodeDouble(const json& j, double& out, std::string& err, bool asString);

template <>
struct JsonCodec<int64_t> {
  static ojson encode(int64_t v, const EncodeOptions& o) {
    if (o.asString) return std::to_string(v);
    return v;
  }
  static bool decode(const json& j, int64_t& out, std::string& err, bool asString) {
    return decodeInt64(j, out, err, asString);
  }
  static bool empty(int64_t v) { return v == 0; }
};

template <>
struct JsonCodec<double> {
  static ojson encode(double v, const EncodeOptions&) { return v; }
  static bool decode(const json& j, double& out, std::string& err, bool asString) {
    return decodeDouble(j, out, err, asString);
  }
  static bool empty(double v) { return v == 0; }
};

// Raw JSON, kept as it came.
template <>
struct JsonCodec<json> {
  static ojson encode(const json& v, const EncodeOptions&) {
    return ojson::parse(v.dump(-1, ' ', false, json::error_handler_t::replace), nullptr, false);
  }
  static bool decode(const json& j, json& out, std::string&, bool) {
    out = j;
    return true;
  }
  static bool empty(const json& v) { return v.is_null() || (v.is_structured() && v.empty()); }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static ojson encode(const std::optional<T>& v, const EncodeOptions& o) {
    if (!v) return nullptr;
    return JsonCodec<T>::encode(*v, o);
  }
  static bool decode(const json& j, std::optional<T>& out, std::string& err, bool asString) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    T inner{};
    if (!JsonCodec<T>::decode(j, inner, err, asString)) return false;
    out = std::move(inner);
    return true;
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static ojson encode(const std::vector<T>& v, const EncodeOptions& o) {
    ojson a = ojson::array();
    for (const T& x : v) a.push_back(JsonCodec<T>::encode(x, o));
    return a;
  }
  static bool decode(const json& j, std::vector<T>& out, std::string& err, bool asString) {
    out.clear();
    if (j.is_null()) return true;
    if (!j.is_array()) {
      err = "cannot unmarshal " + jsonTypeName(j) + " into a list";
      return false;
    }
    out.reserve(j.size());
    for (const json& e : j) {
      T x{};
      if (!JsonCodec<T>::decode(e, x, err, asString)) return false;
      out.push_back(std::move(x));
    }
    return true;
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static ojson encode(const std::map<std::string, T>& v, const EncodeOptions& o) {
    ojson m = ojson::object();
    for (const auto& [k, x] : v) m[k] = JsonCodec<T>::encode(x, o);
    return m;
  }
  static bool decode(const json& j, std::map<std::string, T>& out, std::string& err, bool asString) {
    out.clear();
    if (j.is_null()) return true;
    if (!j.is_object()) {
      err = "cannot unmarshal " + jsonTypeName(j) + " into a map";
      return false;
    }
    for (const auto& [k, e] : j.items()) {
      T x{};
      if (!JsonCodec<T>::decode(e, x, err, asString)) return false;
      out.emplace(k, std::move(x));
    }
    return true;
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <class R>
struct JsonCodec<R, std::enable_if_t<HasRecord<R>::value>> {
  static ojson encode(const R& v, const EncodeOptions& o) { return RecordOf<R>::get().encode(v, o.forLog); }
  static bool decode(const json& j, R& out, std::string& err, bool) {
    if (j.is_null()) return true;
    return RecordOf<R>::get().decode(j, out, err);
  }
  static bool empty(const R&) { return false; }
};

// Finds a key exactly or, failing that, without regard to case.
const json* findKey(const json& obj, const std::string& key);

template <class R>
class Record {
 public:
  struct Field {
    std::string key;
    unsigned flags;
    std::function<bool(const R&)> empty;
    std::function<ojson(const R&, const EncodeOptions&)> encode;
    std::function<bool(const json&, R&, std::string&)> decode;
  };

  template <class M>
  Record&& field(std::string key, M R::*member, unsigned flags = kNone) && {
    const bool asString = (flags & kString) != 0;
    fields_.push_back(Field{
        key, flags, [member](const R& r) { return JsonCodec<M>::empty(r.*member); },
        [member, asString](const R& r, const EncodeOptions& o) {
          EncodeOptions inner = o;
          inner.asString = asString;
          return JsonCodec<M>::encode(r.*member, inner);
        },
        [member, asString](const json& j, R& r, std::string& err) {
          return JsonCodec<M>::decode(j, r.*member, err, asString);
        }});
    return std::move(*this);
  }

  ojson encode(const R& r, bool forLog = false) const {
    ojson out = ojson::object();
    EncodeOptions o;
    o.forLog = forLog;
    for (const Field& f : fields_) {
      if (f.flags & kNotSent) continue;
      if ((f.flags & kOmitEmpty) && f.empty(r)) continue;
      out[f.key] = f.encode(r, o);
      // A secret shows in a log as sent, without its value.
      if (forLog && (f.flags & kSecret) && !out[f.key].is_null()) out[f.key] = kRedacted;
    }
    return out;
  }

  bool decode(const json& j, R& out, std::string& err) const {
    if (!j.is_object()) {
      err = "cannot unmarshal " + jsonTypeName(j) + " into an object";
      return false;
    }
    for (const Field& f : fields_) {
      if (f.flags & kNotSent) continue;
      const json* v = findKey(j, f.key);
      if (!v) continue;
      std::string inner;
      if (!f.decode(*v, out, inner)) {
        err = "field \"" + f.key + "\": " + inner;
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<Field> fields_;
};

// The body text of a request record.
// Text that is not valid UTF-8 is written with replacement characters
// instead of failing.
template <class T>
std::string toJSON(const T& v) {
  return JsonCodec<T>::encode(v, EncodeOptions{}).dump(-1, ' ', false, ojson::error_handler_t::replace);
}
// The body as it may appear in a log record: secret fields' values replaced
// by "(redacted)".
template <class T>
std::string toLogJSON(const T& v) {
  EncodeOptions o;
  o.forLog = true;
  return JsonCodec<T>::encode(v, o).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// An answer body as an error text may quote it: a JSON body with the values
// of secret-bearing members replaced by "(sensitive value)" (variable
// values, secrets, passwords, tokens, connection strings, deploy-hook URLs,
// bypass keys, trusted IPs), any other body as it came; either cut to at
// most `limit` bytes on a character boundary, with the length noted.
std::string quoteBody(std::string_view body, size_t limit = 4096);

// What an error may say of an answer that is not JSON (cut short, malformed,
// an error page): its status, content type and length, the byte at which
// parsing stopped and, for an HTML page, its title. Never the body itself,
// which may hold anything.
std::string describeUnparsed(long status, const std::string& contentType, std::string_view body);

// Documents nested deeper than this are refused by parseJSON.
inline constexpr int kMaxJSONDepth = 512;

// Parses text; fails on malformed JSON (an empty text included) or nesting
// deeper than kMaxJSONDepth. Never throws.
Result<json> parseJSON(std::string_view text);
// Parses text into a record, on top of `into` (a key the text lacks keeps its
// value there); fails on malformed JSON or wrong types.
template <class T>
Result<T> fromJSON(std::string_view text, T into = T{}) {
  auto j = parseJSON(text);
  if (!j.ok()) return j.error();
  std::string err;
  if (!JsonCodec<T>::decode(j.value(), into, err, false)) return Error::make(std::move(err));
  return into;
}

}  // namespace client

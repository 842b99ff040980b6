// Type JSON: "string", ["list",T], ["object",{...},[optional...]], ...
#include <nlohmann/json.hpp>

#include "host/value.h"

namespace host {

namespace {

using nlohmann::json;

// Translates types to and from their JSON text through two recursive walks that mirror each other.
// Writing builds a JSON tree from the type and then dumps it; reading parses the text first, then
// checks the tree while building types from the innermost outwards. A failure while reading
// travels up as a null type with its message in a shared string, which the entry point turns into
// an error result. The limit here bounds the reading recursion.
constexpr int kMaxTypeDepth = 256;

json toJSON(const Type& t) {
  switch (t.kind) {
    case TypeKind::String: return "string";
    case TypeKind::Number: return "number";
    case TypeKind::Bool: return "bool";
    case TypeKind::Dynamic: return "dynamic";
    case TypeKind::List: return json::array({"list", toJSON(*t.elem)});
    case TypeKind::Set: return json::array({"set", toJSON(*t.elem)});
    case TypeKind::Map: return json::array({"map", toJSON(*t.elem)});
    case TypeKind::Object: {
      json attrs = json::object();
      for (const auto& [name, at] : t.attrs) attrs[name] = toJSON(*at);
      json out = json::array({"object", std::move(attrs)});
      // The third element appears only when there are optional names: an object without any is
      // written as ["object",{"a":"string"}], and one where "a" is optional as
      // ["object",{"a":"string"},["a"]]. fromJSON accepts both lengths.
      if (!t.optionalAttrs.empty()) out.push_back(t.optionalAttrs);
      return out;
    }
    case TypeKind::Tuple: {
      json elems = json::array();
      for (const auto& e : t.elems) elems.push_back(toJSON(*e));
      return json::array({"tuple", std::move(elems)});
    }
  }
  return "dynamic";
}

// Returns null exactly when it has set err. The outermost type has depth 0 and each wrapper adds
// one, so a primitive inside 256 nested lists still passes and one inside 257 fails.
TypeRef fromJSON(const json& j, int depth, std::string& err) {
  if (depth > kMaxTypeDepth) {
    err = "type description is nested too deeply";
    return nullptr;
  }
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "string") return Type::string();
    if (s == "number") return Type::number();
    if (s == "bool") return Type::boolean();
    if (s == "dynamic") return Type::dynamic();
    err = "invalid primitive type name " + json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    return nullptr;
  }
  if (!j.is_array()) {
    err = "invalid type description: expected a string or an array";
    return nullptr;
  }
  // The empty test has to come first, because indexing a const JSON array past its end is
  // undefined.
  if (j.empty() || !j[0].is_string()) {
    err = "invalid type description: an array must start with a type kind name";
    return nullptr;
  }
  const auto& kind = j[0].get_ref<const std::string&>();
  if (kind == "list" || kind == "set" || kind == "map") {
    if (j.size() != 2) {
      err = "invalid " + kind + " type description: exactly one element type is required";
      return nullptr;
    }
    TypeRef e = fromJSON(j[1], depth + 1, err);
    // The nested call has already set err, so the message of the innermost failure reaches the
    // caller unchanged.
    if (!e) return nullptr;
    if (kind == "list") return Type::list(e);
    if (kind == "set") return Type::set(e);
    return Type::map(e);
  }
  if (kind == "object") {
    if (j.size() != 2 && j.size() != 3) {
      err = "invalid object type description: expected attribute types and optional attribute names";
      return nullptr;
    }
    if (!j[1].is_object()) {
      err = "invalid object type description: attribute types must be a JSON object";
      return nullptr;
    }
    std::vector<std::pair<std::string, TypeRef>> attrs;
    attrs.reserve(j[1].size());
    for (const auto& [name, at] : j[1].items()) {
      TypeRef t = fromJSON(at, depth + 1, err);
      if (!t) return nullptr;
      attrs.emplace_back(name, std::move(t));
    }
    std::vector<std::string> optional;
    if (j.size() == 3) {
      if (!j[2].is_array()) {
        err = "invalid object type description: optional attribute names must be a JSON array";
        return nullptr;
      }
      for (const auto& n : j[2]) {
        if (!n.is_string()) {
          err = "invalid object type description: optional attribute names must be strings";
          return nullptr;
        }
        const auto& name = n.get_ref<const std::string&>();
        // An optional name must also be a key of the attribute object: {"a":"string"} with ["b"]
        // is rejected.
        if (!j[1].contains(name)) {
          err = "invalid object type description: optional attribute " +
                json(name).dump(-1, ' ', false, json::error_handler_t::replace) + " is not declared";
          return nullptr;
        }
        optional.push_back(name);
      }
    }
    return Type::object(std::move(attrs), std::move(optional));
  }
  if (kind == "tuple") {
    // An empty array passes, so ["tuple",[]] gives a tuple with no elements.
    if (j.size() != 2 || !j[1].is_array()) {
      err = "invalid tuple type description: element types must be a JSON array";
      return nullptr;
    }
    std::vector<TypeRef> elems;
    elems.reserve(j[1].size());
    for (const auto& e : j[1]) {
      TypeRef t = fromJSON(e, depth + 1, err);
      if (!t) return nullptr;
      elems.push_back(std::move(t));
    }
    return Type::tuple(std::move(elems));
  }
  err = "invalid complex type kind name " + json(kind).dump(-1, ' ', false, json::error_handler_t::replace);
  return nullptr;
}

}  // namespace

// The replace handler substitutes invalid UTF-8 in attribute names, where the default handler
// would throw.
std::string typeToJSON(const Type& t) { return toJSON(t).dump(-1, ' ', false, json::error_handler_t::replace); }

runtime::Result<TypeRef> typeFromJSON(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which must be tested before the
  // tree is walked.
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return runtime::Error::make("invalid type description: malformed JSON");
  std::string err;
  TypeRef t = fromJSON(j, 0, err);
  if (!t) return runtime::Error::make(err);
  return t;
}

}  // namespace host

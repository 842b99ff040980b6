/*
 * Decodes the text of a builds.json into a Builds value, keeping the target and whether the build
 * or one of its steps carries an error. ReadBuildsJSON hands the file's text to parseBuilds, which
 * parses it with parseJSON and looks members up through member(). A null member counts as absent,
 * while any other value of the wrong type ends the decoding with a message naming both types.
 */
#include "file/builds.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "file/read.h"

namespace file {
namespace {

using json = nlohmann::json;

std::string kindOf(const json& j) {
  switch (j.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::null: return "null";
    // The library has separate types for signed, unsigned and floating-point values, so 1 and 1.5
    // both end up here.
    default: return "number";
  }
}

// "error" members: an object (its members are not read) or null.
bool readErrorMember(const json& obj, bool& present, std::string& err, const std::string& where) {
  const json* it = member(obj, "error");
  // `present` is left as it was, so callers pass a flag that starts out false.
  if (!it || it->is_null()) return true;
  if (!it->is_object()) {
    err = "cannot unmarshal " + kindOf(*it) + " into " + where + "error of type object";
    return false;
  }
  present = true;
  return true;
}

}  // namespace

const json* member(const json& obj, const std::string& key) {
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // Objects iterate in byte order of their keys, so with no exact match "ERROR" wins over "Error".
  // `obj` must be an object, since key() throws for other types.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    if (same) return &*it;
  }
  return nullptr;
}

bool parseJSON(const std::string& text, json& out, std::string& err) {
  try {
    out = json::parse(text);
    return true;
  } catch (const json::exception& e) {
    std::string what = e.what();
    // Cuts "[json.exception.parse_error.101] parse error at ..." down to "parse error at ...".
    const size_t close = what.find("] ");
    err = close == std::string::npos ? what : what.substr(close + 2);
    return false;
  }
}

bool Builds::failed() const {
  if (hasError) return true;
  for (const BuildStep& s : Steps)
    if (s.hasError) return true;
  return false;
}

bool parseBuilds(const std::string& text, Builds& out, std::string& err) {
  json j;
  if (!parseJSON(text, j, err)) return false;
  if (!j.is_object()) {
    err = "cannot unmarshal " + kindOf(j) + " into builds of type object";
    return false;
  }
  // A text that is not a JSON object leaves `out` untouched; a failure after this point leaves it
  // partly filled.
  out = Builds{};
  if (const json* t = member(j, "target"); t && !t->is_null()) {
    if (!t->is_string()) {
      err = "cannot unmarshal " + kindOf(*t) + " into target of type string";
      return false;
    }
    out.Target = t->get_ref<const std::string&>();
  }
  if (!readErrorMember(j, out.hasError, err, "")) return false;
  if (const json* b = member(j, "builds"); b && !b->is_null()) {
    if (!b->is_array()) {
      err = "cannot unmarshal " + kindOf(*b) + " into builds of type list";
      return false;
    }
    for (const json& step : *b) {
      BuildStep s;
      if (step.is_null()) {
        // A null element still becomes a step, one without an error, so Steps keeps one entry per
        // element.
        out.Steps.push_back(s);
        continue;
      }
      if (!step.is_object()) {
        err = "cannot unmarshal " + kindOf(step) + " into builds element of type object";
        return false;
      }
      if (!readErrorMember(step, s.hasError, err, "builds element ")) return false;
      out.Steps.push_back(s);
    }
  }
  return true;
}

Result<Builds> ReadBuildsJSON(const std::string& path) {
  Result<std::string> text = readFile(path);
  if (!text.ok()) return text.error();
  Builds out;
  std::string why;
  if (!parseBuilds(text.value(), out, why)) return Error::make("could not parse file " + path + ": " + why);
  return out;
}

}  // namespace file

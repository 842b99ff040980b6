/*
 * Converts environment variable elements between the host's values and the client's creation
 * request, and holds the string set helpers that this needs. Sets pass through stringsOf on the
 * way out and through stringSet or setOrNull on the way back. Problems with elements go to the
 * caller's diagnostics, except in knownStrings, which only answers whether there are usable
 * strings.
 */
#include "korvex/environment/environment_item.h"

#include <set>

#include "korvex/environment/variable_value.h"

namespace korvex {

const host::TypeRef& stringSetType() {
  static const host::TypeRef t = host::Type::set(host::Type::string());
  return t;
}

const host::TypeRef& environmentItemType() {
  static const host::TypeRef t = host::Type::object({
      {"id", host::Type::string()},
      {"key", host::Type::string()},
      {"value", host::Type::string()},
      {"target", stringSetType()},
      {"custom_environment_ids", stringSetType()},
      {"git_branch", host::Type::string()},
      {"sensitive", host::Type::boolean()},
      {"comment", host::Type::string()},
  });
  return t;
}

bool equal(const EnvironmentItem& a, const EnvironmentItem& b) {
  return a.Key.get() == b.Key.get() && a.Value.get() == b.Value.get() && a.Target.equals(b.Target) &&
         a.CustomEnvironmentIDs.equals(b.CustomEnvironmentIDs) && a.GitBranch.get() == b.GitBranch.get() &&
         a.Sensitive.get() == b.Sensitive.get() && a.Comment.get() == b.Comment.get();
}

// Goes on after a bad element so that each one is reported. For "production" plus an unknown
// element, `out` holds "production", one error is added and the result is false, so callers must
// check the result before they use the list.
bool stringsOf(const host::Value& set, std::vector<std::string>& out, host::Diagnostics& diags,
               const host::Path& path) {
  out.clear();
  if (!set.isKnown()) return true;
  bool ok = true;
  for (const host::Value& v : set.elements()) {
    if (!v.isKnown() || v.kind() != host::TypeKind::String) {
      diags.addAttributeError(path.elem(v), "Value Conversion Error",
                              "An unexpected error was encountered trying to convert a set element. This is "
                              "always an error in the provider. Please report the following to the provider "
                              "developer:\n\nthe element is null or unknown");
      ok = false;
      continue;
    }
    out.push_back(v.asString());
  }
  return ok;
}

host::Value stringSet(const std::vector<std::string>& xs) {
  return host::Conv<std::vector<std::string>>::write(xs, stringSetType());
}

host::Value setOrNull(const std::vector<std::string>& xs) {
  return xs.empty() ? host::Value::null(stringSetType()) : stringSet(xs);
}

// A set that fails to convert also gives nullopt, and its diagnostics are dropped.
std::optional<std::vector<std::string>> knownStrings(const host::Value& set) {
  host::Tri<std::vector<std::string>> strings;
  host::Diagnostics ignored;
  if (!host::Conv<host::Tri<std::vector<std::string>>>::read(set, strings, ignored, {}) || !strings.isKnown())
    return std::nullopt;
  return strings.get();
}

// Compares as sets, so a, b, a equals b, a.
bool sameStrings(std::vector<std::string> a, std::vector<std::string> b) {
  return std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end());
}

bool toEnvironmentVariableRequest(const EnvironmentItem& e, client::EnvironmentVariableRequest& out,
                                  host::Diagnostics& diags) {
  bool ok = stringsOf(e.Target, out.Target, diags, host::Path{}.attr("target"));
  // The &= does not short-circuit: both sets are converted, and bad elements in either are
  // reported together. The remaining fields are filled even when the result is false.
  ok &= stringsOf(e.CustomEnvironmentIDs, out.CustomEnvironmentIDs, diags, host::Path{}.attr("custom_environment_ids"));
  out.Key = e.Key.get();
  out.Value = e.Value.get();
  out.GitBranch = host::presentUnlessNull(e.GitBranch);
  out.Type = environmentVariableType(e.Sensitive);
  out.Comment = e.Comment.get();
  return ok;
}

}  // namespace korvex

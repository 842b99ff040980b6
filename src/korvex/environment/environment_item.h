// One environment variable inside a project's `environment` set (and inside
// the batch resource's `variables` set): the element model, its equality and
// its create request. Both sets bind their nested attributes to its fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/environment/environment_variable.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/value.h"

namespace korvex {

struct EnvironmentItem {
  host::Value Target;                // set of string
  host::Value CustomEnvironmentIDs;  // set of string
  host::String GitBranch;
  host::String Key;
  host::String Value;
  host::String ID;
  host::Bool Sensitive;
  host::String Comment;
};

// The object type of an element: id, key, value, target, custom_environment_ids,
// git_branch, sensitive, comment.
const host::TypeRef& environmentItemType();

// True when key, value, both sets, git branch text, sensitive flag and comment
// text are equal; the ID is not compared.
bool equal(const EnvironmentItem& a, const EnvironmentItem& b);

// The create request of one element: sets as lists, git branch when not null,
// type "sensitive" when `sensitive` is true and "encrypted" otherwise.
bool toEnvironmentVariableRequest(const EnvironmentItem& e, client::EnvironmentVariableRequest& out,
                                  host::Diagnostics& diags);

// ---------------------------------------------------------------- sets of strings

// The set type.
const host::TypeRef& stringSetType();
// The strings of a set value; a null or unknown set gives none. Unknown or
// null elements are reported at `path`.
bool stringsOf(const host::Value& set, std::vector<std::string>& out, host::Diagnostics& diags,
               const host::Path& path = {});
// A known set of the given strings.
host::Value stringSet(const std::vector<std::string>& xs);
// The same, or a null set when there are none: a variable's configuration
// never holds an empty target or custom environment set (each needs an
// element), and an empty set in state would never match a configured one.
host::Value setOrNull(const std::vector<std::string>& xs);
// The strings of a known set, or nullopt when it is null or unknown.
std::optional<std::vector<std::string>> knownStrings(const host::Value& set);
// Same strings, order and duplicates aside.
bool sameStrings(std::vector<std::string> a, std::vector<std::string> b);

}  // namespace korvex

// What the single project variable and the shared variable have alike: the
// value / value_wo pair, the variable type from the sensitive flag, the
// attributes and answer fields they share, and the team policy that forces
// every variable to be sensitive.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"
#include "korvex/common.h"

namespace korvex {

inline constexpr const char* kValueWODescription =
    "The value of the environment variable, write-only: sent to the platform but never stored in the plan or the "
    "state (Terraform 1.11 or later). Exactly one of value and value_wo is set. A changed value_wo alone is not "
    "seen by a plan: change value_wo_version to send it.";
inline constexpr const char* kValueWOVersionDescription =
    "Any number; a new number sends the current value_wo to the platform (the variable is updated in place).";

// "sensitive" when the flag is true, "encrypted" otherwise (false, null or unknown).
std::string environmentVariableType(const host::Bool& sensitive);

// The schema of a single variable of model M: its ID, the attributes of
// `scope` (whose variable it is), its key and value (or value_wo), those of
// `applies` (where it applies), its sensitive flag and its comment.
template <class M>
host::Schema variableSchema(std::string description, std::string idDescription, std::vector<host::Attribute> scope,
                            std::vector<host::Attribute> applies, bool commentKept) {
  std::vector<host::Attribute> attributes = {
      attrs::id(std::move(idDescription)).modify(planmod::requiresReplace()).bind(&M::ID)};
  attributes.insert(attributes.end(), scope.begin(), scope.end());
  attributes.insert(attributes.end(), {
      attr::string("key", Mode::Required)
          .describe("The name of the environment variable.")
          .modify(planmod::requiresReplace())
          .bind(&M::Key),
      attr::string("value", Mode::Optional)
          .describe("The value of the environment variable. Exactly one of value and value_wo is set.")
          .sensitive()
          .validate(validate::exactlyOneOf({"/value", "/value_wo"}))
          .bind(&M::Value),
      attrs::writeOnly("value_wo", kValueWODescription).bind(&M::ValueWO),
      attrs::writeOnlyVersion("value_wo_version", kValueWOVersionDescription).bind(&M::ValueWOVersion),
  });
  attributes.insert(attributes.end(), applies.begin(), applies.end());
  attributes.push_back(attr::boolean("sensitive", Mode::OptionalComputed)
                           .describe("Whether the variable is sensitive: its value can then never be read back.")
                           // Left out of the configuration, the flag stays what it is: only a
                           // configured change replaces the variable.
                           .modify(planmod::useStateForUnknown())
                           .modify(planmod::requiresReplace())
                           .bind(&M::Sensitive));
  host::AttrBuilder comment = attr::string("comment", Mode::OptionalComputed);
  comment.describe("A comment about the variable.").validate(validate::lengthBetween(0, 1000));
  // Left out of the configuration, a kept comment stays what it is (set
  // elsewhere, say) and an update sends it back unchanged.
  if (commentKept) comment.modify(planmod::useStateForUnknown());
  attributes.push_back(comment.bind(&M::Comment));
  return schemaOf(std::move(description), std::move(attributes));
}

// What an answer R gives every single variable M alike, as the state after a
// call made with `from` (the plan, the prior state, or none on import):
// `from`'s value is kept for a sensitive record, whose value the platform
// never returns, and a variable whose value is written through value_wo
// (`writeOnly`: its prior `value` is null) keeps `value` null, whatever the
// platform returns.
template <class M, class R>
M variableFromAnswer(const M& from, const R& r, bool writeOnly) {
  const bool sensitive = r.Type == "sensitive";
  M m;
  m.Target = r.Target;
  m.Key = r.Key;
  m.Value = writeOnly ? host::String() : sensitive ? from.Value : host::String(r.Value);
  m.ValueWOVersion = from.ValueWOVersion;
  m.TeamID = host::stringOrNull(r.TeamID);
  m.ID = r.ID;
  m.Sensitive = sensitive;
  m.Comment = r.Comment;
  return m;
}

inline constexpr const char* kSensitivePolicyDetail =
    "This team has a policy that forces all environment variables to be sensitive. Please remove the `sensitive` "
    "field or set the `sensitive` field to `true` in your configuration.";

// Variables planned with `sensitive = false` (at the paths `at`) in a team
// whose policy makes every variable sensitive are refused, each under
// `invalidSummary` with `policyDetail`; a failure to read the configured team
// is reported in the words `onError`. The provider's team needs no call.
void checkSensitivePolicy(host::Context& ctx, client::Client& c, const std::string& teamID, const OpWords& onError,
                          const std::string& invalidSummary, const std::string& policyDetail,
                          const std::vector<host::Path>& at, host::Diagnostics& diags);

}  // namespace korvex

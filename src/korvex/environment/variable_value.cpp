/*
 * Maps the sensitive flag to a variable's type string, and turns a team's sensitive-only policy
 * into one attribute error per offending path.
 */
#include "korvex/environment/variable_value.h"

#include "korvex/common.h"

namespace korvex {

std::string environmentVariableType(const host::Bool& sensitive) {
  return sensitive.isKnown() && sensitive.get() ? "sensitive" : "encrypted";
}

void checkSensitivePolicy(host::Context& ctx, client::Client& c, const std::string& teamID, const OpWords& onError,
                          const std::string& invalidSummary, const std::string& policyDetail,
                          const std::vector<host::Path>& at, host::Diagnostics& diags) {
  // A failed read adds only its own error; a policy other than exactly "on" adds nothing.
  auto team = client::TeamOf(c, ctx, teamID);
  if (!team.ok())
    addOpError(diags, onError, team.error());
  else if (team->SensitiveEnvironmentVariablePolicy == "on")
    for (const host::Path& p : at) diags.addAttributeError(p, invalidSummary, policyDetail);
}

}  // namespace korvex

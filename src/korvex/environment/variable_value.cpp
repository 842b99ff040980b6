#include "korvex/environment/variable_value.h"

#include "client/projects/project.h"
#include "korvex/common.h"

namespace korvex {

std::string environmentVariableType(const host::Bool& sensitive) {
  return sensitive.isKnown() && sensitive.get() ? "sensitive" : "encrypted";
}

bool projectFound(host::Context& ctx, client::Client& c, const std::string& projectID, const std::string& teamID,
                  const std::string& summary, host::Diagnostics& diags) {
  if (!client::GetProject(c, ctx, projectID, teamID).isNotFound()) return true;
  diags.addError(summary,
                 "Could not find project, please make sure both the project_id and team_id match the project and "
                 "team you wish to deploy to.");
  return false;
}

void checkSensitivePolicy(host::Context& ctx, client::Client& c, const std::string& teamID, const OpWords& onError,
                          const std::string& invalidSummary, const std::string& policyDetail,
                          const std::vector<host::Path>& at, host::Diagnostics& diags) {
  auto team = client::TeamOf(c, ctx, teamID);
  if (!team.ok())
    addOpError(diags, onError, team.error());
  else if (team->SensitiveEnvironmentVariablePolicy == "on")
    for (const host::Path& p : at) diags.addAttributeError(p, invalidSummary, policyDetail);
}

}  // namespace korvex

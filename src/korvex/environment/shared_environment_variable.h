// korvex_shared_environment_variable: a team-wide environment variable linked
// to any number of the team's projects, as a resource and as a data source.
#pragma once

#include <string>
#include <vector>

#include "client/environment/environment_variable.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct SharedEnvironmentVariable {
  host::Tri<std::vector<std::string>> Target;
  host::String Key;
  host::String Value;
  host::String ValueWO;  // write-only: known in Create and Update only
  host::Int64 ValueWOVersion;
  host::String TeamID;
  host::Tri<std::vector<std::string>> ProjectIDs;
  host::String ID;
  host::Bool Sensitive;
  host::String Comment;
};

// Both fail (ok false, diagnostics added) when `target` or `project_ids` is null or unknown.
bool toCreateSharedEnvironmentVariableRequest(const SharedEnvironmentVariable& m, host::Diagnostics& diags,
                                              client::CreateSharedEnvironmentVariableRequest& out);
bool toUpdateSharedEnvironmentVariableRequest(const SharedEnvironmentVariable& m, host::Diagnostics& diags,
                                              client::UpdateSharedEnvironmentVariableRequest& out);
// The answer as the state after a call made with `from`, whose value is kept
// for a sensitive record (see variableFromAnswer).
SharedEnvironmentVariable convertResponseToSharedEnvironmentVariable(
    const SharedEnvironmentVariable& from, const client::SharedEnvironmentVariableResponse& r, bool writeOnly = false);

const host::Schema& sharedEnvironmentVariableSchema();
const host::Schema& sharedEnvironmentVariableDataSourceSchema();

}  // namespace korvex

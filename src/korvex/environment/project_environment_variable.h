// korvex_project_environment_variable: one environment variable of a project.
#pragma once

#include <string>
#include <vector>

#include "client/environment/environment_variable.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

using StringSet = host::Tri<std::vector<std::string>>;

struct ProjectEnvironmentVariable {
  StringSet Target;
  StringSet CustomEnvironmentIDs;
  host::String GitBranch;
  host::String Key;
  host::String Value;
  host::String ValueWO;  // write-only: known in Create and Update only
  host::Int64 ValueWOVersion;
  host::String TeamID;
  host::String ProjectID;
  host::String ID;
  host::Bool Sensitive;
  host::String Comment;
};

// The sent value is `value_wo` when configured, else `value`.
client::CreateEnvironmentVariableRequest toCreateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m);
client::UpdateEnvironmentVariableRequest toUpdateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m);
// The answer as the state after a call made with `from`, whose project and
// value (for a sensitive record) are kept (see variableFromAnswer).
ProjectEnvironmentVariable convertResponseToProjectEnvironmentVariable(const ProjectEnvironmentVariable& from,
                                                                     const client::EnvironmentVariable& r,
                                                                     bool writeOnly = false);

const host::Schema& projectEnvironmentVariableSchema();

}  // namespace korvex

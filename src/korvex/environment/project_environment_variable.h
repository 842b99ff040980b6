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

client::CreateEnvironmentVariableRequest toCreateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m);
client::UpdateEnvironmentVariableRequest toUpdateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m);
// `value` is kept as given for a sensitive record, whose value the platform
// never returns. The sent value is `value_wo` when configured, else `value`.
ProjectEnvironmentVariable convertResponseToProjectEnvironmentVariable(const host::String& projectID,
                                                                     const host::String& value,
                                                                     const client::EnvironmentVariable& r);

const host::Schema& projectEnvironmentVariableSchema();

}  // namespace korvex

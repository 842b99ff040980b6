// korvex_project_environment_variables: a set of a project's environment
// variables managed as one resource.
#pragma once

#include <vector>

#include "client/environment/environment_variable.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"
#include "korvex/environment/environment_item.h"

namespace korvex {

struct ProjectEnvironmentVariables {
  host::String TeamID;
  host::String ProjectID;
  host::Value Variables;  // set of EnvironmentItem objects
};

// One element per record (a record whose ID was already taken is skipped),
// then the extra elements unchanged. A record without targets or custom
// environments gets a null set there: such an element can only have been
// configured without that attribute.
bool convertResponseToProjectEnvironmentVariables(const std::vector<client::EnvironmentVariable>& records,
                                                  const std::vector<EnvironmentItem>& extra,
                                                  const ProjectEnvironmentVariables& model,
                                                  ProjectEnvironmentVariables& out, host::Diagnostics& diags);

const host::Schema& projectEnvironmentVariablesSchema();

}  // namespace korvex

// korvex_custom_environment: a named pre-production environment of a
// project, as a resource and as a data source.
#pragma once

#include <optional>

#include "client/projects/custom_environment.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct BranchTracking {
  host::String Pattern;
  host::String Type;
};

struct CustomEnvironment {
  host::String ID;
  host::String TeamID;
  host::String ProjectID;
  host::String Name;
  host::String Description;
  host::Tri<korvex::BranchTracking> BranchTracking;
};

// The requests never fail (`ok` is set true).
client::CreateCustomEnvironmentRequest toCreateRequest(const CustomEnvironment& m, host::Diagnostics& diags,
                                                       bool& ok);
client::UpdateCustomEnvironmentRequest toUpdateRequest(const CustomEnvironment& plan, const std::string& oldSlug,
                                                       host::Diagnostics& diags, bool& ok);
// team_id is written as a known value even when empty.
CustomEnvironment convertResponseToModel(const client::CustomEnvironmentResponse& r);

}  // namespace korvex

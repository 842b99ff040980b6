// korvex_alias: another host name for a deployment, as a resource and as a
// data source.
#pragma once

#include "client/deployments/alias.h"
#include "host/model.h"

namespace korvex {

struct Alias {
  host::String AliasName;  // "alias"
  host::String ID;
  host::String DeploymentID;
  host::String TeamID;
};

// The answer as state: `alias` is kept as the plan, state or configuration
// has it (the platform may spell the host name differently).
Alias convertResponseToAlias(const client::AliasResponse& r, const host::String& alias);

}  // namespace korvex

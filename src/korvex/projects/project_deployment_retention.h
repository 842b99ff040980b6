// korvex_project_deployment_retention: how long a project's deployments are
// kept, as a resource and as a data source.
#pragma once

#include "client/projects/deployment_retention.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct ProjectDeploymentRetention {
  host::String ExpirationPreview;
  host::String ExpirationProduction;
  host::String ExpirationCanceled;
  host::String ExpirationErrored;
  host::String ProjectID;
  host::String TeamID;
  host::String ID;  // the data source's only: the project ID
};

// The four labels of a model, as the platform takes them.
client::DeploymentRetentionRequest toDeploymentRetentionRequest(const ProjectDeploymentRetention& m);
// The labels of day counts (each known, "" for a count not in the table),
// with the project and team given.
ProjectDeploymentRetention convertResponseToDeploymentRetention(const client::DeploymentExpiration& days,
                                                               host::String projectID, host::String teamID);

const host::Schema& projectDeploymentRetentionSchema();

}  // namespace korvex

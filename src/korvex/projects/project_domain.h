// korvex_project_domain: one domain name attached to a project.
#pragma once

#include <memory>

#include "client/projects/project_domain.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct ProjectDomain {
  host::String Domain;
  host::String GitBranch;
  host::String CustomEnvironmentID;
  host::String ID;
  host::String ProjectID;
  host::String Redirect;
  host::Int64 RedirectStatusCode;
  host::String TeamID;
};

ProjectDomain convertResponseToProjectDomain(const client::ProjectDomainResponse& r);
// Every field is present when its planned value is not null.
client::UpdateProjectDomainRequest toUpdateProjectDomainRequest(const ProjectDomain& plan);

const host::Schema& projectDomainSchema();

}  // namespace korvex

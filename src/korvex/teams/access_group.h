// korvex_access_group and korvex_access_group_project: an access group of a
// team, and the role it gives on one project. Each is a resource and a data
// source over the same model, and both read it with the same step.
#pragma once

#include <string>
#include <vector>

#include "client/teams/access_group.h"
#include "host/model.h"
#include "host/schema.h"
#include "korvex/common.h"

namespace korvex {

struct AccessGroup {
  host::String ID;
  host::String TeamID;
  host::String Name;
};

struct AccessGroupProject {
  host::String AccessGroupID;
  host::String TeamID;
  host::String ProjectID;
  host::String Role;
};

inline const std::vector<std::string>& accessGroupProjectRoles() {
  static const std::vector<std::string> roles{"ADMIN", "PROJECT_DEVELOPER", "PROJECT_VIEWER"};
  return roles;
}

// Reads the group `id` of the team into the state, logged with its team, its
// ID (under `idKey`) and its name.
void readAccessGroup(host::Context& ctx, client::Client& c, host::StateResponse& resp, const std::string& teamID,
                     const std::string& id, OnNotFound notFound, const OpWords& words,
                     const std::string& idKey = "id");

// Reads the role of the group on the project (the team, group and project of
// `key`) into the state, logged with the fields of `logged` when given, else
// with those of the answer.
void readAccessGroupProject(host::Context& ctx, client::Client& c, host::StateResponse& resp,
                            const AccessGroupProject& key, OnNotFound notFound, const OpWords& words,
                            const AccessGroupProject* logged = nullptr);

}  // namespace korvex

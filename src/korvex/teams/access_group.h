// korvex_access_group and korvex_access_group_project: an access group of a
// team, and the role it gives on one project. Each is a resource and a data
// source over the same model.
#pragma once

#include "client/teams/access_group.h"
#include "host/model.h"
#include "host/schema.h"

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

// All known; an empty team becomes null.
AccessGroup convertResponseToAccessGroup(const client::AccessGroup& r);
AccessGroupProject convertResponseToAccessGroupProject(const client::AccessGroupProject& r);

inline const std::vector<std::string>& accessGroupProjectRoles() {
  static const std::vector<std::string> roles{"ADMIN", "PROJECT_DEVELOPER", "PROJECT_VIEWER"};
  return roles;
}

}  // namespace korvex

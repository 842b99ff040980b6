// Access groups: named sets of team members, and the roles they give on
// projects. Every call carries the team query (the given team, else the
// client's default team).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"

namespace client {

struct AccessGroup {
  std::string AccessGroupID;  // "accessGroupId"
  std::string TeamID;         // "teamId"
  std::string Name;           // "name"
  std::optional<int64_t> CreatedAt;  // "createdAt", milliseconds since the epoch
};

struct AccessGroupProject {
  std::string TeamID;         // "teamId"
  std::string AccessGroupID;  // "accessGroupId"
  std::string ProjectID;      // "projectId"
  std::string Role;           // "role"
};

template <> struct RecordOf<AccessGroup> { static const Record<AccessGroup>& get(); };
template <> struct RecordOf<AccessGroupProject> { static const Record<AccessGroupProject>& get(); };

// The answers of these calls carry the team used as TeamID, whatever the platform said.
Result<AccessGroup> GetAccessGroup(Client& c, runtime::Context& ctx, const std::string& accessGroupID,
                                   const std::string& teamID);
Result<AccessGroup> CreateAccessGroup(Client& c, runtime::Context& ctx, const std::string& teamID,
                                      const std::string& name);
// A rename is a POST to the group's path.
Result<AccessGroup> UpdateAccessGroup(Client& c, runtime::Context& ctx, const std::string& accessGroupID,
                                      const std::string& teamID, const std::string& name);
Error DeleteAccessGroup(Client& c, runtime::Context& ctx, const std::string& accessGroupID, const std::string& teamID);

Result<AccessGroupProject> CreateAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                    const std::string& accessGroupID, const std::string& projectID,
                                                    const std::string& role);
// Keeps the team the platform reports.
Result<AccessGroupProject> GetAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                 const std::string& accessGroupID, const std::string& projectID);
Result<AccessGroupProject> UpdateAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                    const std::string& accessGroupID, const std::string& projectID,
                                                    const std::string& role);
Error DeleteAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                               const std::string& accessGroupID, const std::string& projectID);

}  // namespace client

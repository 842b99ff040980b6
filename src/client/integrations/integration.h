// An integration configuration's access to single projects of a team:
// granted, revoked and read one project at a time.
#pragma once

#include <string>

#include "client/client.h"

namespace client {

struct IntegrationProjectAccess {
  bool Allowed = false;
  std::string TeamID;  // the team used
};

// The fixed bodies of the grant and revoke calls.
inline constexpr const char* kGrantAccessBody = "{ \"allowed\": true }";
inline constexpr const char* kRevokeAccessBody = "{ \"allowed\": false }";

Result<IntegrationProjectAccess> GetIntegrationProjectAccess(Client& c, runtime::Context& ctx,
                                                             const std::string& integrationID,
                                                             const std::string& projectID, const std::string& teamID);
Result<IntegrationProjectAccess> GrantIntegrationProjectAccess(Client& c, runtime::Context& ctx,
                                                               const std::string& integrationID,
                                                               const std::string& projectID,
                                                               const std::string& teamID);
Result<IntegrationProjectAccess> RevokeIntegrationProjectAccess(Client& c, runtime::Context& ctx,
                                                                const std::string& integrationID,
                                                                const std::string& projectID,
                                                                const std::string& teamID);

}  // namespace client

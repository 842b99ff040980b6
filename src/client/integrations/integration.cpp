/*
 * Reads, grants and revokes one project's access under an integration configuration. Reading
 * decodes the platform's answer through a small private record; granting and revoking share one
 * helper that posts a fixed body to the same URL. Each call returns early with the client's error,
 * and otherwise pairs the access flag with the team that the client resolves.
 */
#include "client/integrations/integration.h"

namespace client {

namespace {

// Holds the part of the answer to a read that is used here; a default of false means no access.
struct AccessResponse {
  bool Allowed = false;
};

}  // namespace

// This specialisation must stand in namespace client, outside the unnamed one, and before the
// first request<AccessResponse> that needs it.
template <>
struct RecordOf<AccessResponse> {
  static const Record<AccessResponse>& get() {
    static const auto r = Record<AccessResponse>().field("allowed", &AccessResponse::Allowed);
    return r;
  }
};

namespace {

// Reading and writing use this one address, so only the method and the body tell them apart.
std::string accessURL(Client& c, const std::string& integrationID, const std::string& projectID,
                      const std::string& teamID) {
  return c.url("/v1/integrations/configuration/{}/project/{}", {integrationID, projectID}, teamID);
}

Result<IntegrationProjectAccess> setAccess(Client& c, runtime::Context& ctx, const std::string& integrationID,
                                           const std::string& projectID, const std::string& teamID, bool allowed) {
  const std::string url = accessURL(c, integrationID, projectID, teamID);
  ctx.log().info("getting integration project access", {{"url", url}});
  // An Error tests true when the call failed, so the result below is built only after success.
  if (Error e = c.doRequest(clientRequest{&ctx, "POST", url, allowed ? kGrantAccessBody : kRevokeAccessBody, false}))
    return e;
  // The flag is the one asked for, since doRequest hands back no decoded answer.
  return IntegrationProjectAccess{allowed, c.teamID(teamID)};
}

}  // namespace

Result<IntegrationProjectAccess> GetIntegrationProjectAccess(Client& c, runtime::Context& ctx,
                                                             const std::string& integrationID,
                                                             const std::string& projectID, const std::string& teamID) {
  const std::string url = accessURL(c, integrationID, projectID, teamID);
  ctx.log().info("getting integration project access", {{"url", url}});
  auto out = c.request<AccessResponse>(clientRequest{&ctx, "GET", url, "", false});
  if (!out.ok()) return out.error();
  // Here the flag comes from the platform's answer.
  return IntegrationProjectAccess{out->Allowed, c.teamID(teamID)};
}

Result<IntegrationProjectAccess> GrantIntegrationProjectAccess(Client& c, runtime::Context& ctx,
                                                               const std::string& integrationID,
                                                               const std::string& projectID,
                                                               const std::string& teamID) {
  return setAccess(c, ctx, integrationID, projectID, teamID, true);
}

Result<IntegrationProjectAccess> RevokeIntegrationProjectAccess(Client& c, runtime::Context& ctx,
                                                                const std::string& integrationID,
                                                                const std::string& projectID,
                                                                const std::string& teamID) {
  return setAccess(c, ctx, integrationID, projectID, teamID, false);
}

}  // namespace client

/*
 * Creates, reads and deletes deployment aliases over HTTP. Each call builds its address with the
 * team, logs it, sends one request through Client and gives back either a record or the error. The
 * RecordOf tables at the top tie struct members to JSON keys, and the calls depend on them to
 * encode the request and decode the answers.
 */
#include "client/deployments/alias.h"

#include <fmt/format.h>

namespace client {

// The table is a function-local static: C++ builds it once, on the first call, even when first
// calls race, and the returned reference outlives the call.
const Record<CreateAliasRequest>& RecordOf<CreateAliasRequest>::get() {
  static const auto r = Record<CreateAliasRequest>().field("alias", &CreateAliasRequest::Alias);
  return r;
}

const Record<createAliasResponse>& RecordOf<createAliasResponse>::get() {
  using R = createAliasResponse;
  static const auto r =
      Record<R>().field("uid", &R::UID).field("alias", &R::Alias).field("teamId", &R::TeamID, kNotSent);
  return r;
}

const Record<AliasResponse>& RecordOf<AliasResponse>::get() {
  using R = AliasResponse;
  static const auto r = Record<R>()
                            .field("uid", &R::UID)
                            .field("alias", &R::Alias)
                            .field("deploymentId", &R::DeploymentID)
                            .field("teamId", &R::TeamID, kNotSent);
  return r;
}

const Record<DeleteAliasResponse>& RecordOf<DeleteAliasResponse>::get() {
  static const auto r = Record<DeleteAliasResponse>().field("status", &DeleteAliasResponse::Status);
  return r;
}

Result<AliasResponse> CreateAlias(Client& c, runtime::Context& ctx, const CreateAliasRequest& req,
                                  const std::string& deploymentID, const std::string& teamID) {
  const std::string url =
      c.url("/v2/deployments/{}/aliases", {deploymentID}, teamID);
  const std::string payload = toJSON(req);
  ctx.log().info("creating alias", {{"url", url}, {"payload", toLogJSON(req)}});
  createAliasResponse created;
  if (Error e = c.doRequest(clientRequest{&ctx, "POST", url, payload, false}, &created)) return e;
  // createAliasResponse has no deployment member, so the result is put together here from the
  // answer, the caller's deploymentID and the team that Client::teamID gives.
  AliasResponse out;
  out.UID = created.UID;
  out.Alias = created.Alias;
  out.DeploymentID = deploymentID;
  out.TeamID = c.teamID(teamID);
  return out;
}

Result<AliasResponse> GetAlias(Client& c, runtime::Context& ctx, const std::string& alias, const std::string& teamID) {
  const std::string url = c.url("/v4/aliases/{}", {alias}, teamID);
  ctx.log().info("getting alias", {{"url", url}});
  Result<AliasResponse> r = c.request<AliasResponse>(clientRequest{&ctx, "GET", url, "", false});
  // The team is filled in by hand because teamId is marked kNotSent and does not come from the
  // answer.
  if (r.ok()) r->TeamID = c.teamID(teamID);
  return r;
}

Result<DeleteAliasResponse> DeleteAlias(Client& c, runtime::Context& ctx, const std::string& aliasID,
                                        const std::string& teamID) {
  const std::string url = c.url("/v2/aliases/{}", {aliasID}, teamID);
  ctx.log().info("deleting alias", {{"url", url}});
  DeleteAliasResponse out;
  if (Error e = c.doRequest(clientRequest{&ctx, "DELETE", url, "", false}, &out)) return e;
  return out;
}

}  // namespace client

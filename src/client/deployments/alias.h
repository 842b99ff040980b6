// Aliases: another host name for a deployment.
#pragma once

#include <string>

#include "client/client.h"
#include "client/error.h"
#include "client/record.h"
#include "runtime/context.h"

namespace client {

struct CreateAliasRequest {
  std::string Alias;  // "alias"
};

struct createAliasResponse {
  std::string UID;     // "uid"
  std::string Alias;   // "alias"
  std::string TeamID;  // not from JSON
};

struct AliasResponse {
  std::string UID;           // "uid"
  std::string Alias;         // "alias"
  std::string DeploymentID;  // "deploymentId"
  std::string TeamID;        // not from JSON: the effective team
};

struct DeleteAliasResponse {
  std::string Status;  // "status"
};

template <>
struct RecordOf<CreateAliasRequest> {
  static const Record<CreateAliasRequest>& get();
};
template <>
struct RecordOf<createAliasResponse> {
  static const Record<createAliasResponse>& get();
};
template <>
struct RecordOf<AliasResponse> {
  static const Record<AliasResponse>& get();
};
template <>
struct RecordOf<DeleteAliasResponse> {
  static const Record<DeleteAliasResponse>& get();
};

// POST "/v2/deployments/%s/aliases". On success the answer's deployment is
// the one passed in; on failure the record is empty.
Result<AliasResponse> CreateAlias(Client& c, runtime::Context& ctx, const CreateAliasRequest& req,
                                  const std::string& deploymentID, const std::string& teamID);
// GET "/v4/aliases/%s" by name or ID; `TeamID` is set also on failure.
Result<AliasResponse> GetAlias(Client& c, runtime::Context& ctx, const std::string& alias, const std::string& teamID);
// DELETE "/v2/aliases/%s".
Result<DeleteAliasResponse> DeleteAlias(Client& c, runtime::Context& ctx, const std::string& aliasID,
                                        const std::string& teamID);

}  // namespace client

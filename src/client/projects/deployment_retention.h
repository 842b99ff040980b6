// Deployment retention of a project: how long preview, production, canceled
// and errored deployments are kept. The platform stores days and takes labels.
#pragma once

#include <cstdint>
#include <string>

#include "client/client.h"
#include "client/projects/project.h"

namespace client {

// Label of a day count ("1m" for 30), or "" for a count not in the table.
std::string retentionLabel(int64_t days);
// Day count of a label (30 for "1m"), or 0 for a label not in the table.
int64_t retentionDays(const std::string& label);

struct DeploymentRetentionRequest {
  std::string ExpirationPreview;     // "expiration"
  std::string ExpirationProduction;  // "expirationProduction"
  std::string ExpirationCanceled;    // "expirationCanceled"
  std::string ExpirationErrored;     // "expirationErrored"
};

struct UpdateDeploymentRetentionRequest {
  DeploymentRetentionRequest DeploymentRetention;
  std::string ProjectID;  // not sent
  std::string TeamID;     // not sent
};

template <>
struct RecordOf<DeploymentRetentionRequest> {
  static const Record<DeploymentRetentionRequest>& get();
};

// The project's retention in days; all four 36500 when the project has none.
Result<DeploymentExpiration> GetDeploymentRetention(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                    const std::string& teamID);
// Sets the labels; the answer's labels come back as days.
Result<DeploymentExpiration> UpdateDeploymentRetention(Client& c, runtime::Context& ctx,
                                                       const UpdateDeploymentRetentionRequest& req);
// Sets all four periods back to "unlimited".
Error DeleteDeploymentRetention(Client& c, runtime::Context& ctx, const std::string& projectID,
                                const std::string& teamID);

}  // namespace client

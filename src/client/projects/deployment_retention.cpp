#include "client/projects/deployment_retention.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace client {

namespace {

constexpr int64_t kUnlimitedDays = 36500;

const std::array<std::pair<int64_t, const char*>, 8>& periods() {
  static const std::array<std::pair<int64_t, const char*>, 8> table{{
      {1, "1d"},
      {7, "1w"},
      {30, "1m"},
      {60, "2m"},
      {90, "3m"},
      {180, "6m"},
      {365, "1y"},
      {kUnlimitedDays, "unlimited"},
  }};
  return table;
}

// The project answer, reduced to what retention needs.
struct RetentionProject {
  std::optional<DeploymentExpiration> Expiration;
};

// The update answer: labels under "deploymentExpiration".
struct RetentionUpdateResponse {
  std::optional<DeploymentRetentionRequest> Expiration;
};

}  // namespace

template <>
struct RecordOf<RetentionProject> {
  static const Record<RetentionProject>& get() {
    static const auto r = Record<RetentionProject>().field("deploymentExpiration", &RetentionProject::Expiration);
    return r;
  }
};
template <>
struct RecordOf<RetentionUpdateResponse> {
  static const Record<RetentionUpdateResponse>& get() {
    static const auto r =
        Record<RetentionUpdateResponse>().field("deploymentExpiration", &RetentionUpdateResponse::Expiration);
    return r;
  }
};

const Record<DeploymentRetentionRequest>& RecordOf<DeploymentRetentionRequest>::get() {
  using R = DeploymentRetentionRequest;
  static const auto r = Record<R>()
                            .field("expiration", &R::ExpirationPreview, kOmitEmpty)
                            .field("expirationProduction", &R::ExpirationProduction, kOmitEmpty)
                            .field("expirationCanceled", &R::ExpirationCanceled, kOmitEmpty)
                            .field("expirationErrored", &R::ExpirationErrored, kOmitEmpty);
  return r;
}

std::string retentionLabel(int64_t days) {
  for (const auto& [d, label] : periods())
    if (d == days) return label;
  return "";
}

int64_t retentionDays(const std::string& label) {
  const auto& table = periods();
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (label == it->second) return it->first;
  return 0;
}

Result<DeploymentExpiration> GetDeploymentRetention(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                    const std::string& teamID) {
  const std::string url = c.url("/v2/projects/{}", {projectID}, teamID);
  ctx.log().info("getting deployment retention", {{"url", url}});
  RetentionProject project;
  if (Error e = c.doRequest(clientRequest{&ctx, "GET", url, "", false}, &project)) return e;
  if (!project.Expiration) {
    DeploymentExpiration unlimited;
    unlimited.ExpirationPreview = kUnlimitedDays;
    unlimited.ExpirationProduction = kUnlimitedDays;
    unlimited.ExpirationCanceled = kUnlimitedDays;
    unlimited.ExpirationErrored = kUnlimitedDays;
    return unlimited;
  }
  return *project.Expiration;
}

namespace {

Result<RetentionUpdateResponse> patchRetention(Client& c, runtime::Context& ctx, const std::string& projectID,
                                               const std::string& teamID, const DeploymentRetentionRequest& body) {
  const std::string url =
      c.url("/v9/projects/{}/deployment-expiration", {projectID}, teamID);
  const std::string payload = toJSON(body);
  ctx.log().info("updating deployment expiration", {{"url", url}, {"payload", payload}});
  RetentionUpdateResponse out;
  if (Error e = c.doRequest(clientRequest{&ctx, "PATCH", url, payload, false}, &out)) return e;
  return out;
}

}  // namespace

Result<DeploymentExpiration> UpdateDeploymentRetention(Client& c, runtime::Context& ctx,
                                                       const UpdateDeploymentRetentionRequest& req) {
  auto r = patchRetention(c, ctx, req.ProjectID, req.TeamID, req.DeploymentRetention);
  if (!r.ok()) return r.error();
  DeploymentExpiration days;
  if (r.value().Expiration) {
    const DeploymentRetentionRequest& labels = *r.value().Expiration;
    days.ExpirationPreview = retentionDays(labels.ExpirationPreview);
    days.ExpirationProduction = retentionDays(labels.ExpirationProduction);
    days.ExpirationCanceled = retentionDays(labels.ExpirationCanceled);
    days.ExpirationErrored = retentionDays(labels.ExpirationErrored);
  }
  return days;
}

Error DeleteDeploymentRetention(Client& c, runtime::Context& ctx, const std::string& projectID,
                                const std::string& teamID) {
  DeploymentRetentionRequest unlimited{"unlimited", "unlimited", "unlimited", "unlimited"};
  return patchRetention(c, ctx, projectID, teamID, unlimited).error();
}

}  // namespace client

// Custom environments: named pre-production environments of a project,
// addressed by project and slug, optionally tracking git branches.
#pragma once

#include <optional>
#include <string>

#include "client/client.h"

namespace client {

struct BranchMatcher {
  std::string Pattern;
  std::string Type;
};

struct CreateCustomEnvironmentRequest {
  std::string TeamID;     // not sent
  std::string ProjectID;  // not sent
  std::string Slug;
  std::string Description;
  std::optional<client::BranchMatcher> BranchMatcher;  // omitted when absent
};

struct UpdateCustomEnvironmentRequest {
  std::string TeamID;     // not sent
  std::string ProjectID;  // not sent
  std::string OldSlug;    // not sent: the path names the environment by its current slug
  std::string Slug;
  std::string Description;
  std::optional<client::BranchMatcher> BranchMatcher;  // null when absent
};

struct GetCustomEnvironmentRequest {
  std::string TeamID;
  std::string ProjectID;
  std::string Slug;
};
using DeleteCustomEnvironmentRequest = GetCustomEnvironmentRequest;

struct CustomEnvironmentResponse {
  std::string ID;
  std::string Description;
  std::string Slug;
  std::optional<client::BranchMatcher> BranchMatcher;
  std::string TeamID;     // the effective team, set on success
  std::string ProjectID;  // the project asked for, set on success
  std::optional<int64_t> CreatedAt;  // "createdAt", milliseconds since the epoch
};

template <>
struct RecordOf<BranchMatcher> {
  static const Record<BranchMatcher>& get();
};
template <>
struct RecordOf<CreateCustomEnvironmentRequest> {
  static const Record<CreateCustomEnvironmentRequest>& get();
};
template <>
struct RecordOf<UpdateCustomEnvironmentRequest> {
  static const Record<UpdateCustomEnvironmentRequest>& get();
};
template <>
struct RecordOf<CustomEnvironmentResponse> {
  static const Record<CustomEnvironmentResponse>& get();
};

// The body that also deletes the variables assigned to this environment alone.
inline constexpr const char* kDeleteCustomEnvironmentBody = "{ \"deleteUnassignedEnvironmentVariables\": true }";

Result<CustomEnvironmentResponse> CreateCustomEnvironment(Client& c, runtime::Context& ctx,
                                                          const CreateCustomEnvironmentRequest& req);
Result<CustomEnvironmentResponse> GetCustomEnvironment(Client& c, runtime::Context& ctx,
                                                       const GetCustomEnvironmentRequest& req);
Result<CustomEnvironmentResponse> UpdateCustomEnvironment(Client& c, runtime::Context& ctx,
                                                          const UpdateCustomEnvironmentRequest& req);
Error DeleteCustomEnvironment(Client& c, runtime::Context& ctx, const DeleteCustomEnvironmentRequest& req);

}  // namespace client

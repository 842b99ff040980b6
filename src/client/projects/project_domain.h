// Project domains: a domain name attached to a project, optionally limited to
// a git branch or a custom environment, or redirecting to another domain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"

namespace client {

struct CreateProjectDomainRequest {
  std::string Name;
  std::string GitBranch;
  std::string CustomEnvironmentID;
  std::string Redirect;
  int64_t RedirectStatusCode = 0;
};

struct UpdateProjectDomainRequest {
  std::optional<std::string> GitBranch;
  std::optional<std::string> CustomEnvironmentID;
  std::optional<std::string> Redirect;
  std::optional<int64_t> RedirectStatusCode;
};

struct ProjectDomainResponse {
  std::string Name;
  std::string ProjectID;
  std::string TeamID;  // the effective team, not part of the JSON
  std::optional<std::string> Redirect;
  std::optional<int64_t> RedirectStatusCode;
  std::optional<std::string> GitBranch;
  std::optional<std::string> CustomEnvironmentID;
  std::optional<int64_t> CreatedAt;  // "createdAt", milliseconds since the epoch
};

template <>
struct RecordOf<CreateProjectDomainRequest> {
  static const Record<CreateProjectDomainRequest>& get();
};
template <>
struct RecordOf<UpdateProjectDomainRequest> {
  static const Record<UpdateProjectDomainRequest>& get();
};
template <>
struct RecordOf<ProjectDomainResponse> {
  static const Record<ProjectDomainResponse>& get();
};

// The answer's TeamID holds the effective team also when the call failed.
Result<ProjectDomainResponse> CreateProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                  const std::string& teamID,
                                                  const CreateProjectDomainRequest& req);
Result<ProjectDomainResponse> GetProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID,
                                               const std::string& domain, const std::string& teamID);
Result<ProjectDomainResponse> UpdateProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                  const std::string& domain, const std::string& teamID,
                                                  const UpdateProjectDomainRequest& req);
Error DeleteProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID, const std::string& domain,
                          const std::string& teamID);

}  // namespace client

#include "client/projects/project_domain.h"

#include <fmt/format.h>

namespace client {

const Record<CreateProjectDomainRequest>& RecordOf<CreateProjectDomainRequest>::get() {
  static const auto r = Record<CreateProjectDomainRequest>()
                            .field("name", &CreateProjectDomainRequest::Name)
                            .field("gitBranch", &CreateProjectDomainRequest::GitBranch, kOmitEmpty)
                            .field("customEnvironmentId", &CreateProjectDomainRequest::CustomEnvironmentID, kOmitEmpty)
                            .field("redirect", &CreateProjectDomainRequest::Redirect, kOmitEmpty)
                            .field("redirectStatusCode", &CreateProjectDomainRequest::RedirectStatusCode, kOmitEmpty);
  return r;
}

const Record<UpdateProjectDomainRequest>& RecordOf<UpdateProjectDomainRequest>::get() {
  static const auto r = Record<UpdateProjectDomainRequest>()
                            .field("gitBranch", &UpdateProjectDomainRequest::GitBranch)
                            .field("customEnvironmentId", &UpdateProjectDomainRequest::CustomEnvironmentID, kOmitEmpty)
                            .field("redirect", &UpdateProjectDomainRequest::Redirect)
                            .field("redirectStatusCode", &UpdateProjectDomainRequest::RedirectStatusCode);
  return r;
}

const Record<ProjectDomainResponse>& RecordOf<ProjectDomainResponse>::get() {
  static const auto r = Record<ProjectDomainResponse>()
                            .field("name", &ProjectDomainResponse::Name)
                            .field("projectId", &ProjectDomainResponse::ProjectID)
                            .field("teamId", &ProjectDomainResponse::TeamID, kNotSent)
                            .field("redirect", &ProjectDomainResponse::Redirect)
                            .field("redirectStatusCode", &ProjectDomainResponse::RedirectStatusCode)
                            .field("gitBranch", &ProjectDomainResponse::GitBranch)
                            .field("customEnvironmentId", &ProjectDomainResponse::CustomEnvironmentID)
                            .field("createdAt", &ProjectDomainResponse::CreatedAt, kOmitEmpty);
  return r;
}

namespace {

std::string domainURL(Client& c, const std::string& projectID, const std::string& domain, const std::string& teamID) {
  return c.url("/v8/projects/{}/domains/{}", {projectID, domain}, teamID);
}

// Decodes into a fresh answer whose TeamID is the effective team, whatever
// the outcome.
Result<ProjectDomainResponse> send(Client& c, runtime::Context& ctx, const std::string& method, const std::string& url,
                                   std::string body, const std::string& teamID) {
  Result<ProjectDomainResponse> out = c.request<ProjectDomainResponse>(clientRequest{&ctx, method, url, std::move(body), false});
  if (out.ok()) out->TeamID = c.teamID(teamID);
  return out;
}

}  // namespace

Result<ProjectDomainResponse> CreateProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                  const std::string& teamID,
                                                  const CreateProjectDomainRequest& req) {
  const std::string url = c.url("/v10/projects/{}/domains", {projectID}, teamID);
  const std::string payload = toJSON(req);
  ctx.log().info("creating project domain", {{"url", url}, {"payload", payload}});
  return send(c, ctx, "POST", url, payload, teamID);
}

Result<ProjectDomainResponse> GetProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID,
                                               const std::string& domain, const std::string& teamID) {
  const std::string url = domainURL(c, projectID, domain, teamID);
  ctx.log().info("getting project domain", {{"url", url}});
  return send(c, ctx, "GET", url, "", teamID);
}

Result<ProjectDomainResponse> UpdateProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                  const std::string& domain, const std::string& teamID,
                                                  const UpdateProjectDomainRequest& req) {
  const std::string url = domainURL(c, projectID, domain, teamID);
  const std::string payload = toJSON(req);
  ctx.log().info("updating project domain", {{"url", url}, {"payload", payload}});
  return send(c, ctx, "PATCH", url, payload, teamID);
}

Error DeleteProjectDomain(Client& c, runtime::Context& ctx, const std::string& projectID, const std::string& domain,
                          const std::string& teamID) {
  const std::string url = domainURL(c, projectID, domain, teamID);
  ctx.log().info("deleting project domain", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

}  // namespace client

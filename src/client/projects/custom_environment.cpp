#include "client/projects/custom_environment.h"

#include <fmt/format.h>

namespace client {

const Record<BranchMatcher>& RecordOf<BranchMatcher>::get() {
  static const auto r = Record<BranchMatcher>()
                            .field("pattern", &BranchMatcher::Pattern)
                            .field("type", &BranchMatcher::Type);
  return r;
}

const Record<CreateCustomEnvironmentRequest>& RecordOf<CreateCustomEnvironmentRequest>::get() {
  using R = CreateCustomEnvironmentRequest;
  static const auto r = Record<R>()
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("slug", &R::Slug)
                            .field("description", &R::Description)
                            .field("branchMatcher", &R::BranchMatcher, kOmitEmpty);
  return r;
}

const Record<UpdateCustomEnvironmentRequest>& RecordOf<UpdateCustomEnvironmentRequest>::get() {
  using R = UpdateCustomEnvironmentRequest;
  static const auto r = Record<R>()
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("oldSlug", &R::OldSlug, kNotSent)
                            .field("slug", &R::Slug)
                            .field("description", &R::Description)
                            .field("branchMatcher", &R::BranchMatcher);
  return r;
}

const Record<CustomEnvironmentResponse>& RecordOf<CustomEnvironmentResponse>::get() {
  using R = CustomEnvironmentResponse;
  static const auto r = Record<R>()
                            .field("id", &R::ID)
                            .field("description", &R::Description)
                            .field("slug", &R::Slug)
                            .field("branchMatcher", &R::BranchMatcher)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("createdAt", &R::CreatedAt, kOmitEmpty);
  return r;
}

namespace {

Result<CustomEnvironmentResponse> send(Client& c, runtime::Context& ctx, const char* method, const std::string& url,
                                       std::string body, const std::string& teamID, const std::string& projectID) {
  CustomEnvironmentResponse out;
  if (Error e = c.doRequest(clientRequest{&ctx, method, url, std::move(body), false}, &out)) return e;
  out.TeamID = c.teamID(teamID);
  out.ProjectID = projectID;
  return out;
}

}  // namespace

Result<CustomEnvironmentResponse> CreateCustomEnvironment(Client& c, runtime::Context& ctx,
                                                          const CreateCustomEnvironmentRequest& req) {
  const std::string url = c.url("/v1/projects/{}/custom-environments", {req.ProjectID}, req.TeamID);
  const std::string payload = toJSON(req);
  ctx.log().info("creating custom environment", {{"url", url}, {"payload", payload}});
  return send(c, ctx, "POST", url, payload, req.TeamID, req.ProjectID);
}

Result<CustomEnvironmentResponse> GetCustomEnvironment(Client& c, runtime::Context& ctx,
                                                       const GetCustomEnvironmentRequest& req) {
  const std::string url = c.url("/v1/projects/{}/custom-environments/{}", {req.ProjectID, req.Slug}, req.TeamID);
  ctx.log().info("getting custom environment", {{"url", url}});
  return send(c, ctx, "GET", url, "", req.TeamID, req.ProjectID);
}

Result<CustomEnvironmentResponse> UpdateCustomEnvironment(Client& c, runtime::Context& ctx,
                                                          const UpdateCustomEnvironmentRequest& req) {
  const std::string url = c.url("/v1/projects/{}/custom-environments/{}", {req.ProjectID, req.OldSlug}, req.TeamID);
  const std::string payload = toJSON(req);
  ctx.log().info("updating custom environment", {{"url", url}, {"payload", payload}});
  return send(c, ctx, "PATCH", url, payload, req.TeamID, req.ProjectID);
}

Error DeleteCustomEnvironment(Client& c, runtime::Context& ctx, const DeleteCustomEnvironmentRequest& req) {
  const std::string url = c.url("/v1/projects/{}/custom-environments/{}", {req.ProjectID, req.Slug}, req.TeamID);
  ctx.log().info("deleting custom environment", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, kDeleteCustomEnvironmentBody, false});
}

}  // namespace client

#include "korvex/projects/project_domain.h"

#include <fmt/format.h>

#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

host::LogFields domainFields(const ProjectDomain& d) {
  return {{"project_id", d.ProjectID.get()}, {"domain", d.Domain.get()}, {"team_id", d.TeamID.get()}};
}

// The rest of an operation whose answer is the domain, in its words.
void setDomainState(host::Context& ctx, host::StateResponse& resp,
                    const client::Result<client::ProjectDomainResponse>& out, OnNotFound notFound,
                    const OpWords& words) {
  setStateFrom(ctx, resp, out, notFound, words, convertResponseToProjectDomain, domainFields);
}

// "Could not <verb> domain D for project P".
std::string couldNot(const std::string& verb, const std::string& domain, const std::string& projectID) {
  return fmt::format("Could not {} domain {} for project {}", verb, domain, projectID);
}

}  // namespace

ProjectDomain convertResponseToProjectDomain(const client::ProjectDomainResponse& r) {
  ProjectDomain d;
  d.Domain = r.Name;
  d.ID = r.Name;
  d.ProjectID = r.ProjectID;
  d.GitBranch = host::fromOptional(r.GitBranch);
  d.CustomEnvironmentID = host::fromOptional(r.CustomEnvironmentID);
  d.Redirect = host::fromOptional(r.Redirect);
  d.RedirectStatusCode = host::fromOptional(r.RedirectStatusCode);
  d.TeamID = host::stringOrNull(r.TeamID);
  return d;
}

client::UpdateProjectDomainRequest toUpdateProjectDomainRequest(const ProjectDomain& plan) {
  client::UpdateProjectDomainRequest req;
  req.GitBranch = host::presentUnlessNull(plan.GitBranch);
  req.CustomEnvironmentID = host::presentUnlessNull(plan.CustomEnvironmentID);
  req.Redirect = host::presentUnlessNull(plan.Redirect);
  req.RedirectStatusCode = host::presentUnlessNull(plan.RedirectStatusCode);
  return req;
}

const host::Schema& projectDomainSchema() {
  static const host::Schema s = schemaOf("Provides a Project Domain resource: a domain name attached to a project.", {
      attrs::projectID("The project the domain belongs to.").bind(&ProjectDomain::ProjectID),
      attrs::teamID("The team that owns the project. Defaults to the provider's team.")
          .bind(&ProjectDomain::TeamID),
      attrs::id("The domain name.").bind(&ProjectDomain::ID),
      attr::string("domain", Mode::Required)
          .describe("The domain name to attach to the project.")
          .modify(planmod::requiresReplace())
          .bind(&ProjectDomain::Domain),
      attr::string("redirect", Mode::Optional)
          .describe("A domain to redirect this domain to.")
          .bind(&ProjectDomain::Redirect),
      attr::int64("redirect_status_code", Mode::Optional)
          .describe("The HTTP status of the redirect.")
          .validate(validate::int64OneOf({301, 302, 307, 308}))
          .bind(&ProjectDomain::RedirectStatusCode),
      attr::string("git_branch", Mode::Optional)
          .describe("The git branch whose deployments get this domain.")
          .validate(validate::conflictsWith({"custom_environment_id"}))
          .bind(&ProjectDomain::GitBranch),
      attr::string("custom_environment_id", Mode::Optional)
          .describe("The custom environment whose deployments get this domain.")
          .validate(validate::conflictsWith({"git_branch"}))
          .bind(&ProjectDomain::CustomEnvironmentID),
  });
  return s;
}

namespace {

class ProjectDomainResource : public ModelResource<ProjectDomain> {
 public:
  ProjectDomainResource() : ModelResource("_project_domain", projectDomainSchema) {}

  void create(host::Context& ctx, ProjectDomain& plan, host::StateResponse& resp) override {
    client::Client& c = client();

    auto project = client::GetProject(c, ctx, plan.ProjectID.get(), plan.TeamID.get());
    if (project.error().isNotFound()) {
      resp.diags.addError("Error creating project domain",
                          "Could not find project, please make sure both the project_id and team_id match the "
                          "project and team you wish to deploy to.");
      return;
    }
    // Any other failure of that read only skips the production branch check.
    if (project.ok() && !plan.GitBranch.get().empty() && project.value().Link &&
        project.value().Link->ProductionBranch && *project.value().Link->ProductionBranch == plan.GitBranch.get()) {
      resp.diags.addError(
          "Error adding domain to project",
          fmt::format("Could not add domain {} to project {}, the git_branch specified is the production branch. "
                      "If you want to use this domain as a production domain, please omit the git_branch field.",
                      plan.Domain.get(), plan.ProjectID.get()));
      return;
    }

    const client::CreateProjectDomainRequest body{plan.Domain.get(), plan.GitBranch.get(),
                                                  plan.CustomEnvironmentID.get(), plan.Redirect.get(),
                                                  plan.RedirectStatusCode.get()};
    const int64_t sentAt = nowMillis();
    auto out = client::CreateProjectDomain(c, ctx, plan.ProjectID.get(), plan.TeamID.get(), body);
    // A lost answer: the domain added since the request went out is the one it added.
    if (!out.ok() && out.error().outcomeUnknown()) {
      auto existing = client::GetProjectDomain(c, ctx, plan.ProjectID.get(), plan.Domain.get(), plan.TeamID.get());
      if (existing.ok() && createdSince(existing->CreatedAt, sentAt)) {
        addLostAnswerWarning(resp.diags, "project domain", plan.Domain.get(), plan.Domain.get(), out.error());
        out = std::move(existing);
      }
    }
    setDomainState(ctx, resp, out, OnNotFound::Report,
                   {"Error adding domain to project",
                    fmt::format("Could not add domain {} to project {}", plan.Domain.get(), plan.ProjectID.get()),
                    "added domain to project"});
  }

  void read(host::Context& ctx, ProjectDomain& state, host::StateResponse& resp) override {
    auto out = client::GetProjectDomain(client(), ctx, state.ProjectID.get(), state.Domain.get(), state.TeamID.get());
    setDomainState(ctx, resp, out, OnNotFound::RemoveState,
                   {"Error reading project domain", couldNot("get", state.Domain.get(), state.ProjectID.get()),
                    "read project domain"});
  }

  void update(host::Context& ctx, ProjectDomain& plan, const ProjectDomain&, host::StateResponse& resp) override {
    auto out = client::UpdateProjectDomain(client(), ctx, plan.ProjectID.get(), plan.Domain.get(), plan.TeamID.get(),
                                           toUpdateProjectDomainRequest(plan));
    setDomainState(ctx, resp, out, OnNotFound::Report,
                   {"Error updating project domain", couldNot("update", plan.Domain.get(), plan.ProjectID.get()),
                    "update project domain"});
  }

  void remove(host::Context& ctx, const ProjectDomain& state, host::StateResponse& resp) override {
    client::Error err =
        client::DeleteProjectDomain(client(), ctx, state.ProjectID.get(), state.Domain.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting project", couldNot("delete", state.Domain.get(), state.ProjectID.get()),
                "delete project domain"},
               domainFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing project domain", splitInto2Or3,
                             {"team_id/project_id/domain", "project_id/domain"});
    if (!parts) return;
    auto out = client::GetProjectDomain(client(), ctx, parts->first, parts->second, parts->teamID);
    setDomainState(ctx, resp, out, OnNotFound::Report,
                   {"Error reading project domain", couldNot("get", parts->second, parts->first),
                    "imported project domain"});
  }
};

}  // namespace

std::unique_ptr<host::Resource> newProjectDomainResource() { return std::make_unique<ProjectDomainResource>(); }

}  // namespace korvex

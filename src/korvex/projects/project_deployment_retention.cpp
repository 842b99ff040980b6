#include "korvex/projects/project_deployment_retention.h"

#include <fmt/format.h>

#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

constexpr const char* kNotFoundProject =
    "Could not find project, please make sure both the project_id and team_id match the project and team you wish "
    "to deploy to.";

host::LogFields fieldsOf(const ProjectDeploymentRetention& m) {
  return {{"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}};
}

host::Attribute expirationAttr(const std::string& name, const std::string& what,
                               host::String ProjectDeploymentRetention::*field) {
  return attr::string(name, Mode::OptionalComputed)
      .describe("How long " + what + " deployments are kept: 1m, 2m, 3m, 6m, 1y or unlimited.")
      .byDefault(host::Value::string("unlimited"))
      .validate(validate::oneOf({"1m", "2m", "3m", "6m", "1y", "unlimited"}))
      .bind(field);
}

// The data source's form: the label, read only.
host::Attribute expirationReadAttr(const std::string& name, const std::string& what,
                                   host::String ProjectDeploymentRetention::*field) {
  return attr::string(name, Mode::Computed).describe("How long " + what + " deployments are kept.").bind(field);
}

// The call that sets a plan's labels.
client::UpdateDeploymentRetentionRequest updateOf(const ProjectDeploymentRetention& plan) {
  return {toDeploymentRetentionRequest(plan), plan.ProjectID.get(), plan.TeamID.get()};
}

}  // namespace

client::DeploymentRetentionRequest toDeploymentRetentionRequest(const ProjectDeploymentRetention& m) {
  return client::DeploymentRetentionRequest{m.ExpirationPreview.get(), m.ExpirationProduction.get(),
                                            m.ExpirationCanceled.get(), m.ExpirationErrored.get()};
}

ProjectDeploymentRetention convertResponseToDeploymentRetention(const client::DeploymentExpiration& days,
                                                               host::String projectID, host::String teamID) {
  ProjectDeploymentRetention m;
  m.ExpirationPreview = client::retentionLabel(days.ExpirationPreview);
  m.ExpirationProduction = client::retentionLabel(days.ExpirationProduction);
  m.ExpirationCanceled = client::retentionLabel(days.ExpirationCanceled);
  m.ExpirationErrored = client::retentionLabel(days.ExpirationErrored);
  m.ProjectID = std::move(projectID);
  m.TeamID = std::move(teamID);
  return m;
}

const host::Schema& projectDeploymentRetentionSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Project Deployment Retention resource: how long deployments are kept.",
      {
        expirationAttr("expiration_preview", "preview", &ProjectDeploymentRetention::ExpirationPreview),
        expirationAttr("expiration_production", "production", &ProjectDeploymentRetention::ExpirationProduction),
        expirationAttr("expiration_canceled", "canceled", &ProjectDeploymentRetention::ExpirationCanceled),
        expirationAttr("expiration_errored", "errored", &ProjectDeploymentRetention::ExpirationErrored),
        attrs::projectID("The project whose retention is set.").bind(&ProjectDeploymentRetention::ProjectID),
        attrs::teamID("The team that owns the project. Defaults to the provider's team.")
            .bind(&ProjectDeploymentRetention::TeamID),
      });
  return s;
}

namespace {

const host::Schema& projectDeploymentRetentionDataSourceSchema() {
  using M = ProjectDeploymentRetention;
  static const host::Schema s = schemaOf(
      "Provides information about the deployment retention of an existing project.",
      {
        expirationReadAttr("expiration_preview", "preview", &M::ExpirationPreview),
        expirationReadAttr("expiration_production", "production", &M::ExpirationProduction),
        expirationReadAttr("expiration_canceled", "canceled", &M::ExpirationCanceled),
        expirationReadAttr("expiration_errored", "errored", &M::ExpirationErrored),
        attr::string("project_id", Mode::Required).describe("The project whose retention is read.").bind(&M::ProjectID),
        attrs::dataSourceTeamID("The team that owns the project. Defaults to the provider's team.").bind(&M::TeamID),
        attr::string("id", Mode::Computed).describe("The project ID.").bind(&M::ID),
      });
  return s;
}

class ProjectDeploymentRetentionResource : public ModelResource<ProjectDeploymentRetention> {
 public:
  ProjectDeploymentRetentionResource()
      : ModelResource("_project_deployment_retention", projectDeploymentRetentionSchema) {}

  void create(host::Context& ctx, ProjectDeploymentRetention& plan, host::StateResponse& resp) override {
    client::Client& c = client();
    auto project = client::GetProject(c, ctx, plan.ProjectID.get(), plan.TeamID.get());
    if (!project.ok()) {
      resp.diags.addError("Error creating project deployment retention",
                          project.error().isNotFound()
                              ? std::string(kNotFoundProject)
                              : "Error reading project information, unexpected error: " + project.error().text());
      return;
    }
    auto out = client::UpdateDeploymentRetention(c, ctx, updateOf(plan));
    // The endpoints never tell the effective team: an unknown team stays null.
    host::String team = plan.TeamID.isUnknown() ? host::String() : plan.TeamID;
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error creating project deployment retention", "Could not create project deployment retention",
         "created project deployment retention"},
        [&](const auto& r) { return convertResponseToDeploymentRetention(r, plan.ProjectID, team); }, fieldsOf);
  }

  void read(host::Context& ctx, ProjectDeploymentRetention& state, host::StateResponse& resp) override {
    auto out = client::GetDeploymentRetention(client(), ctx, state.ProjectID.get(), state.TeamID.get());
    setStateFrom(
        ctx, resp, out, OnNotFound::RemoveState,
        {"Error reading project deployment retention",
         fmt::format("Could not get project deployment retention {} {}", state.ProjectID.get(), state.TeamID.get()),
         "read project deployment retention"},
        [&](const auto& r) { return convertResponseToDeploymentRetention(r, state.ProjectID, state.TeamID); },
        fieldsOf);
  }

  void update(host::Context& ctx, ProjectDeploymentRetention& plan, const ProjectDeploymentRetention&,
              host::StateResponse& resp) override {
    auto out = client::UpdateDeploymentRetention(client(), ctx, updateOf(plan));
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error updating project deployment retention", "Could not update project deployment retention",
         "updated project deployment retention"},
        [&](const auto& r) { return convertResponseToDeploymentRetention(r, plan.ProjectID, plan.TeamID); }, fieldsOf);
  }

  void remove(host::Context& ctx, const ProjectDeploymentRetention& state, host::StateResponse& resp) override {
    client::Error err = client::DeleteDeploymentRetention(client(), ctx, state.ProjectID.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting project deployment retention",
                fmt::format("Could not delete project deployment retention {}", state.ProjectID.get()),
                "deleted project deployment retention"},
               fieldsOf(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing project deployment retention", splitInto1Or2,
                             {"team_id/project_id", "project_id"});
    if (!parts) return;
    auto out = client::GetDeploymentRetention(client(), ctx, parts->first, parts->teamID);
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading project deployment retention",
         fmt::format("Could not get project deployment retention {} {}", parts->teamID, parts->first),
         "imported project deployment retention"},
        [&](const auto& r) {
          return convertResponseToDeploymentRetention(r, host::String(parts->first), host::String(parts->teamID));
        },
        fieldsOf);
  }
};

class ProjectDeploymentRetentionDataSource : public ModelDataSource<ProjectDeploymentRetention> {
 public:
  ProjectDeploymentRetentionDataSource()
      : ModelDataSource("_project_deployment_retention", projectDeploymentRetentionDataSourceSchema) {}

  void read(host::Context& ctx, ProjectDeploymentRetention& config, host::StateResponse& resp) override {
    auto out = client::GetDeploymentRetention(client(), ctx, config.ProjectID.get(), config.TeamID.get());
    if (!out.ok()) {
      resp.diags.addError("Error reading project deployment retention",
                          fmt::format("Could not get project deployment retention {} {}, unexpected error: {}",
                                      config.ProjectID.get(), config.TeamID.get(),
                                      withSearchedTeam(out.error(), client(), config.TeamID.get())));
      return;
    }
    auto result = convertResponseToDeploymentRetention(out.value(), config.ProjectID, config.TeamID);
    result.ID = config.ProjectID;
    resp.setState(result);
    ctx.log().info("read project deployment retention", fieldsOf(result));
  }

 protected:
  std::string configureSummary() const override { return "Unexpected DataSource Configure Type"; }
};

}  // namespace

std::unique_ptr<host::Resource> newProjectDeploymentRetentionResource() {
  return std::make_unique<ProjectDeploymentRetentionResource>();
}
std::unique_ptr<host::DataSource> newProjectDeploymentRetentionDataSource() {
  return std::make_unique<ProjectDeploymentRetentionDataSource>();
}

}  // namespace korvex

#include "korvex/environment/project_environment_variable.h"

#include <fmt/format.h>

#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {


constexpr const char* kValueWODescription =
    "The value of the environment variable, write-only: sent to the platform but never stored in the plan or the "
    "state (Terraform 1.11 or later). Exactly one of value and value_wo is set. A changed value_wo alone is not "
    "seen by a plan: change value_wo_version to send it.";
constexpr const char* kValueWOVersionDescription =
    "Any number; a new number sends the current value_wo to the platform (the variable is updated in place).";

constexpr const char* kPolicyDetail =
    "This team has a policy that forces all environment variables to be sensitive. Please remove the `sensitive` "
    "field or set the `sensitive` field to `true` in your configuration.";

std::optional<std::string> branchOf(const host::String& b) {
  if (b.isNull()) return std::nullopt;
  return b.get();
}

// A variable whose value is written through value_wo keeps `value` null in
// the state (its prior `value` is null), whatever the platform returns.
void keepWriteOnly(ProjectEnvironmentVariable& result, const ProjectEnvironmentVariable& from, bool writeOnly) {
  result.ValueWOVersion = from.ValueWOVersion;
  if (writeOnly) result.Value = host::String();
}

host::LogFields variableFields(const ProjectEnvironmentVariable& m) {
  return {{"id", m.ID.get()}, {"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}};
}

}  // namespace

std::string environmentVariableType(const host::Bool& sensitive) {
  return sensitive.isKnown() && sensitive.get() ? "sensitive" : "encrypted";
}

client::CreateEnvironmentVariableRequest toCreateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m) {
  client::CreateEnvironmentVariableRequest req;
  client::EnvironmentVariableRequest& v = req.EnvironmentVariable;
  v.Key = m.Key.get();
  v.Value = writeOnlyOr(m.ValueWO, m.Value);
  v.Target = m.Target.get();
  v.CustomEnvironmentIDs = m.CustomEnvironmentIDs.get();
  v.GitBranch = branchOf(m.GitBranch);
  v.Type = environmentVariableType(m.Sensitive);
  v.Comment = m.Comment.get();
  req.ProjectID = m.ProjectID.get();
  req.TeamID = m.TeamID.get();
  return req;
}

client::UpdateEnvironmentVariableRequest toUpdateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m) {
  client::UpdateEnvironmentVariableRequest req;
  req.Value = writeOnlyOr(m.ValueWO, m.Value);
  req.Target = m.Target.get();
  req.CustomEnvironmentIDs = m.CustomEnvironmentIDs.get();
  req.GitBranch = branchOf(m.GitBranch);
  req.Type = environmentVariableType(m.Sensitive);
  req.Comment = m.Comment.get();
  req.ProjectID = m.ProjectID.get();
  req.TeamID = m.TeamID.get();
  req.EnvID = m.ID.get();
  return req;
}

ProjectEnvironmentVariable convertResponseToProjectEnvironmentVariable(const host::String& projectID,
                                                                     const host::String& value,
                                                                     const client::EnvironmentVariable& r) {
  const bool sensitive = r.Type == "sensitive";
  ProjectEnvironmentVariable m;
  m.Target = r.Target;
  // No custom environments reads as null: the configuration can hold no
  // empty set here (its validator asks for one element at least).
  if (!r.CustomEnvironmentIDs.empty()) m.CustomEnvironmentIDs = r.CustomEnvironmentIDs;
  m.GitBranch = r.GitBranch ? host::String(*r.GitBranch) : host::String();
  m.Key = r.Key;
  m.Value = sensitive ? value : host::String(r.Value);
  m.TeamID = host::stringOrNull(r.TeamID);
  m.ProjectID = projectID;
  m.ID = r.ID;
  m.Sensitive = sensitive;
  m.Comment = r.Comment;
  return m;
}

const host::Schema& projectEnvironmentVariableSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Project Environment Variable resource: one environment variable of a "
      "project.",
      {
        attr::string("id", Mode::Computed)
            .describe("The ID of the environment variable.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplace())
            .bind(&ProjectEnvironmentVariable::ID),
        attrs::teamID("The team that owns the project. Defaults to the provider's team.")
            .bind(&ProjectEnvironmentVariable::TeamID),
        attrs::projectID("The project the variable belongs to.").bind(&ProjectEnvironmentVariable::ProjectID),
        attr::string("key", Mode::Required)
            .describe("The name of the environment variable.")
            .modify(planmod::requiresReplace())
            .bind(&ProjectEnvironmentVariable::Key),
        attr::string("value", Mode::Optional)
            .describe("The value of the environment variable. Exactly one of value and value_wo is set.")
            .sensitive()
            .validate(validate::exactlyOneOf({"/value", "/value_wo"}))
            .bind(&ProjectEnvironmentVariable::Value),
        attrs::writeOnly("value_wo", kValueWODescription).bind(&ProjectEnvironmentVariable::ValueWO),
        attrs::writeOnlyVersion("value_wo_version", kValueWOVersionDescription)
            .bind(&ProjectEnvironmentVariable::ValueWOVersion),
        attr::set("target", host::Type::string(), Mode::OptionalComputed)
            .describe("The environments the variable applies to: production, preview and/or development.")
            .validate(validate::eachValue({validate::oneOf({"production", "preview", "development"})}))
            .validate(validate::atLeastOneOf({"custom_environment_ids"}))
            .modify(planmod::useStateForUnknown())
            .bind(&ProjectEnvironmentVariable::Target),
        attr::set("custom_environment_ids", host::Type::string(), Mode::OptionalComputed)
            .describe("The IDs of the custom environments the variable applies to.")
            .validate(validate::sizeAtLeast(1))
            .validate(validate::atLeastOneOf({"target"}))
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplace())
            .bind(&ProjectEnvironmentVariable::CustomEnvironmentIDs),
        attr::string("git_branch", Mode::Optional)
            .describe("The git branch a preview variable is restricted to.")
            .bind(&ProjectEnvironmentVariable::GitBranch),
        attr::boolean("sensitive", Mode::OptionalComputed)
            .describe("Whether the variable is sensitive: its value can then never be read back.")
            // Left out of the configuration, the flag stays what it is: only a
            // configured change replaces the variable.
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplace())
            .bind(&ProjectEnvironmentVariable::Sensitive),
        attr::string("comment", Mode::OptionalComputed)
            .describe("A comment about the variable.")
            .validate(validate::lengthBetween(0, 1000))
            // Left out of the configuration, the comment stays what it is
            // (set elsewhere, say) and an update sends it back unchanged.
            .modify(planmod::useStateForUnknown())
            .bind(&ProjectEnvironmentVariable::Comment),
      });
  return s;
}

namespace {

class ProjectEnvironmentVariableResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_project_environment_variable"; }
  host::Schema schema() const override { return projectEnvironmentVariableSchema(); }
  bool supportsImport() const override { return true; }

  void modifyPlan(host::Context& ctx, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    if (resp.plan.isNull()) return;
    ProjectEnvironmentVariable config;
    if (!req.config.get(config, resp.diags)) return;
    if (!config.Sensitive.isKnown() || config.Sensitive.get()) return;
    if (!hasClient()) return;  // nothing to check the policy against yet
    client::Team team = client().team();
    if (!config.TeamID.get().empty()) {
      auto got = client::GetTeam(client(), ctx, config.TeamID.get());
      if (!got.ok()) {
        resp.diags.addError("Error validating project environment variable",
                            "Could not validate project environment variable, unexpected error: " + got.error().text());
        return;
      }
      team = std::move(got.value());
    }
    if (team.SensitiveEnvironmentVariablePolicy && *team.SensitiveEnvironmentVariablePolicy == "on")
      resp.diags.addAttributeError(host::Path{}.attr("sensitive"), "Project Environment Variable Invalid",
                                   kPolicyDetail);
  }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    ProjectEnvironmentVariable plan;
    if (!req.plan.get(plan, resp.diags)) return;
    client::Client& c = client();
    auto project = client::GetProject(c, ctx, plan.ProjectID.get(), plan.TeamID.get());
    if (project.error().isNotFound()) {
      resp.diags.addError("Error creating project environment variable",
                          "Could not find project, please make sure both the project_id and team_id match the "
                          "project and team you wish to deploy to.");
      return;
    }
    auto out = client::CreateEnvironmentVariable(c, ctx, toCreateEnvironmentVariableRequest(plan));
    if (!out.ok()) {
      resp.diags.addError("Error creating project environment variable",
                          "Could not create project environment variable, unexpected error: " + out.error().text());
      return;
    }
    auto result = convertResponseToProjectEnvironmentVariable(plan.ProjectID, plan.Value, out.value());
    keepWriteOnly(result, plan, plan.ValueWO.isKnown());
    ctx.log().info("created project environment variable", variableFields(result));
    resp.setState(result);
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    ProjectEnvironmentVariable state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetEnvironmentVariable(client(), ctx, state.ProjectID.get(), state.TeamID.get(),
                                              state.ID.get());
    if (out.error().isNotFound()) {
      resp.removeState();
      return;
    }
    if (!out.ok()) {
      resp.diags.addError("Error reading project environment variable",
                          fmt::format("Could not get project environment variable {} {} {}, unexpected error: {}",
                                      state.ID.get(), state.ProjectID.get(), state.TeamID.get(), out.error().text()));
      return;
    }
    auto result = convertResponseToProjectEnvironmentVariable(state.ProjectID, state.Value, out.value());
    keepWriteOnly(result, state, state.Value.isNull());
    ctx.log().info("read project environment variable", variableFields(result));
    resp.setState(result);
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    ProjectEnvironmentVariable plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::UpdateEnvironmentVariable(client(), ctx, toUpdateEnvironmentVariableRequest(plan));
    if (!out.ok()) {
      resp.diags.addError("Error updating project environment variable",
                          "Could not update project environment variable, unexpected error: " + out.error().text());
      return;
    }
    auto result = convertResponseToProjectEnvironmentVariable(plan.ProjectID, plan.Value, out.value());
    keepWriteOnly(result, plan, plan.ValueWO.isKnown());
    ctx.log().info("updated project environment variable", variableFields(result));
    resp.setState(result);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    ProjectEnvironmentVariable state;
    if (!req.state.get(state, resp.diags)) return;
    client::Error err =
        client::DeleteEnvironmentVariable(client(), ctx, state.ProjectID.get(), state.TeamID.get(), state.ID.get());
    if (err.isNotFound()) return;
    if (err) {
      resp.diags.addError("Error deleting project environment variable",
                          fmt::format("Could not delete project environment variable {}, unexpected error: {}",
                                      state.ID.get(), err.text()));
      return;
    }
    ctx.log().info("deleted project environment variable", variableFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto2Or3(req.id);
    if (!parts) {
      resp.diags.addError("Error importing project environment variable",
                          invalidImportID(req.id, {"team_id/project_id/env_id", "project_id/env_id"}));
      return;
    }
    auto out = client::GetEnvironmentVariable(client(), ctx, parts->first, parts->teamID, parts->second);
    if (!out.ok()) {
      resp.diags.addError("Error reading project environment variable",
                          fmt::format("Could not get project environment variable {} {} {}, unexpected error: {}",
                                      parts->teamID, parts->first, parts->second, out.error().text()));
      return;
    }
    auto result = convertResponseToProjectEnvironmentVariable(host::String(parts->first), host::String(), out.value());
    ctx.log().info("imported project environment variable",
                   {{"team_id", result.TeamID.get()}, {"project_id", result.ProjectID.get()}, {"env_id", result.ID.get()}});
    resp.setState(result);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newProjectEnvironmentVariableResource() {
  return std::make_unique<ProjectEnvironmentVariableResource>();
}

}  // namespace korvex

#include "korvex/environment/project_environment_variable.h"

#include <fmt/format.h>

#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/environment/variable_value.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

std::optional<std::string> branchOf(const host::String& b) {
  if (b.isNull()) return std::nullopt;
  return b.get();
}

host::LogFields variableFields(const ProjectEnvironmentVariable& m) {
  return {{"id", m.ID.get()}, {"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}};
}

// The answer as the state, the value taken from `from` (the plan or the prior state).
auto convertFrom(const ProjectEnvironmentVariable& from, bool writeOnly) {
  return [&from, writeOnly](const client::EnvironmentVariable& r) {
    auto result = convertResponseToProjectEnvironmentVariable(from.ProjectID, from.Value, r);
    keepWriteOnly(result, from, writeOnly);
    return result;
  };
}

}  // namespace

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
    checkSensitivePolicy(ctx, client(), config.TeamID.get(),
                         {"Error validating project environment variable",
                          "Could not validate project environment variable", ""},
                         "Project Environment Variable Invalid", kSensitivePolicyDetail,
                         {host::Path{}.attr("sensitive")}, resp.diags);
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
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating project environment variable", "Could not create project environment variable",
                  "created project environment variable"},
                 convertFrom(plan, plan.ValueWO.isKnown()), variableFields);
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    ProjectEnvironmentVariable state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetEnvironmentVariable(client(), ctx, state.ProjectID.get(), state.TeamID.get(),
                                              state.ID.get());
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading project environment variable",
                  fmt::format("Could not get project environment variable {} {} {}", state.ID.get(),
                              state.ProjectID.get(), state.TeamID.get()),
                  "read project environment variable"},
                 convertFrom(state, state.Value.isNull()), variableFields);
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    ProjectEnvironmentVariable plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::UpdateEnvironmentVariable(client(), ctx, toUpdateEnvironmentVariableRequest(plan));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating project environment variable", "Could not update project environment variable",
                  "updated project environment variable"},
                 convertFrom(plan, plan.ValueWO.isKnown()), variableFields);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    ProjectEnvironmentVariable state;
    if (!req.state.get(state, resp.diags)) return;
    client::Error err =
        client::DeleteEnvironmentVariable(client(), ctx, state.ProjectID.get(), state.TeamID.get(), state.ID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting project environment variable",
                fmt::format("Could not delete project environment variable {}", state.ID.get()),
                "deleted project environment variable"},
               variableFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto2Or3(req.id);
    if (!parts) {
      resp.diags.addError("Error importing project environment variable",
                          invalidImportID(req.id, {"team_id/project_id/env_id", "project_id/env_id"}));
      return;
    }
    auto out = client::GetEnvironmentVariable(client(), ctx, parts->first, parts->teamID, parts->second);
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading project environment variable",
         fmt::format("Could not get project environment variable {} {} {}", parts->teamID, parts->first,
                     parts->second),
         "imported project environment variable"},
        [&](const client::EnvironmentVariable& r) {
          return convertResponseToProjectEnvironmentVariable(host::String(parts->first), host::String(), r);
        },
        [](const ProjectEnvironmentVariable& m) {
          return host::LogFields{
              {"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}, {"env_id", m.ID.get()}};
        });
  }
};

}  // namespace

std::unique_ptr<host::Resource> newProjectEnvironmentVariableResource() {
  return std::make_unique<ProjectEnvironmentVariableResource>();
}

}  // namespace korvex

/*
 * Manages a single environment variable of a project as a Terraform resource. Creating and
 * updating build their requests through setSent, and the answers to creating, reading, updating
 * and importing all become state through convertResponseToProjectEnvironmentVariable. That
 * conversion starts from a model the caller already holds, since the project is taken from there
 * and not from the answer. A flag travels with it to say whether the value was given as
 * write-only; each operation works the flag out in its own way. Planning adds a check of the
 * team's policy on sensitive variables.
 */
#include "korvex/environment/project_environment_variable.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/environment/variable_value.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

host::LogFields variableFields(const ProjectEnvironmentVariable& m) {
  return {{"id", m.ID.get()}, {"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}};
}

// The answer as the state, after a call made with `from` (the plan or the prior state).
auto convertFrom(const ProjectEnvironmentVariable& from, bool writeOnly) {
  // The model is captured by reference, so it must outlive the returned function. The callers here
  // pass a parameter or a local that lives until setStateFrom returns.
  return [&from, writeOnly](const client::EnvironmentVariable& r) {
    return convertResponseToProjectEnvironmentVariable(from, r, writeOnly);
  };
}

// What a creation and an update send alike.
template <class Request>
void setSent(Request& r, const ProjectEnvironmentVariable& m) {
  // The write-only value and the ordinary one share a single request field, so the platform is not
  // told which attribute supplied it.
  r.Value = writeOnlyOr(m.ValueWO, m.Value);
  r.Target = m.Target.get();
  r.CustomEnvironmentIDs = m.CustomEnvironmentIDs.get();
  r.GitBranch = host::presentUnlessNull(m.GitBranch);
  r.Type = environmentVariableType(m.Sensitive);
  r.Comment = m.Comment.get();
}

class ProjectEnvironmentVariableResource : public ModelResource<ProjectEnvironmentVariable> {
 public:
  ProjectEnvironmentVariableResource()
      : ModelResource("_project_environment_variable", projectEnvironmentVariableSchema) {}

  // Checks the policy while planning, so that a variable the team does not allow is refused before
  // anything is changed.
  void modifyPlan(host::Context& ctx, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    // A null plan means the resource is being destroyed, and there is no configuration left to
    // check.
    if (resp.plan.isNull()) return;
    ProjectEnvironmentVariable config;
    if (!req.config.get(config, resp.diags)) return;
    // Only an explicit `sensitive = false` goes on to the policy check. When it is true there is
    // nothing to object to, and when it is omitted or still unknown there is no choice to judge
    // yet.
    if (!config.Sensitive.isKnown() || config.Sensitive.get()) return;
    if (!hasClient()) return;  // nothing to check the policy against yet
    checkSensitivePolicy(ctx, client(), config.TeamID.get(),
                         {"Error validating project environment variable",
                          "Could not validate project environment variable", ""},
                         "Project Environment Variable Invalid", kSensitivePolicyDetail,
                         {host::Path{}.attr("sensitive")}, resp.diags);
  }

  // Looks up the project first, so a wrong project ID ends here under the creation error and no
  // variable is sent.
  void create(host::Context& ctx, ProjectEnvironmentVariable& plan, host::StateResponse& resp) override {
    if (!projectFound(ctx, client(), plan.ProjectID.get(), plan.TeamID.get(),
                      "Error creating project environment variable", resp.diags))
      return;
    auto out = client::CreateEnvironmentVariable(client(), ctx, toCreateEnvironmentVariableRequest(plan));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating project environment variable", "Could not create project environment variable",
                  "created project environment variable"},
                 convertFrom(plan, plan.ValueWO.isKnown()), variableFields);
  }

  // There is no plan to ask here, so a null value in state is taken to mean that the value was
  // given as write-only. With a stored value the flag is false and the answer is treated as an
  // ordinary one. A variable that is not found is removed from state.
  void read(host::Context& ctx, ProjectEnvironmentVariable& state, host::StateResponse& resp) override {
    auto out = client::GetEnvironmentVariable(client(), ctx, state.ProjectID.get(), state.TeamID.get(),
                                              state.ID.get());
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading project environment variable",
                  fmt::format("Could not get project environment variable {} {} {}", state.ID.get(),
                              state.ProjectID.get(), state.TeamID.get()),
                  "read project environment variable"},
                 convertFrom(state, state.Value.isNull()), variableFields);
  }

  // The prior state is not used: the request takes the variable's ID from the plan, so the plan
  // must already carry the known ID.
  void update(host::Context& ctx, ProjectEnvironmentVariable& plan, const ProjectEnvironmentVariable&,
              host::StateResponse& resp) override {
    auto out = client::UpdateEnvironmentVariable(client(), ctx, toUpdateEnvironmentVariableRequest(plan));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating project environment variable", "Could not update project environment variable",
                  "updated project environment variable"},
                 convertFrom(plan, plan.ValueWO.isKnown()), variableFields);
  }

  void remove(host::Context& ctx, const ProjectEnvironmentVariable& state, host::StateResponse& resp) override {
    client::Error err =
        client::DeleteEnvironmentVariable(client(), ctx, state.ProjectID.get(), state.TeamID.get(), state.ID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting project environment variable",
                fmt::format("Could not delete project environment variable {}", state.ID.get()),
                "deleted project environment variable"},
               variableFields(state));
  }

  // Takes project and variable ID, with an optional team in front. After the split, `first` is the
  // project and `second` the variable in both forms.
  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing project environment variable", splitInto2Or3,
                             {"team_id/project_id/env_id", "project_id/env_id"});
    if (!parts) return;
    auto out = client::GetEnvironmentVariable(client(), ctx, parts->first, parts->teamID, parts->second);
    ProjectEnvironmentVariable imported;  // all it knows yet is its project
    // The conversion copies the project from this model, so without this line the imported state
    // would have no project.
    imported.ProjectID = parts->first;
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading project environment variable",
         fmt::format("Could not get project environment variable {} {} {}", parts->teamID, parts->first,
                     parts->second),
         "imported project environment variable"},
        convertFrom(imported, false),
        [](const ProjectEnvironmentVariable& m) {
          // Logs the variable's ID as `env_id`, matching the import format, where variableFields
          // calls it `id`.
          return host::LogFields{
              {"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}, {"env_id", m.ID.get()}};
        });
  }
};

}  // namespace

// The variable's own fields sit in a nested object, while the project and team stand beside it.
// The key has to be set here, because setSent does not cover it.
client::CreateEnvironmentVariableRequest toCreateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m) {
  client::CreateEnvironmentVariableRequest req;
  req.EnvironmentVariable.Key = m.Key.get();
  setSent(req.EnvironmentVariable, m);
  req.ProjectID = m.ProjectID.get();
  req.TeamID = m.TeamID.get();
  return req;
}

// Here the shared fields are directly on the request, and EnvID selects the variable to change.
// The key is not part of the request, so a new key cannot be applied through this call.
client::UpdateEnvironmentVariableRequest toUpdateEnvironmentVariableRequest(const ProjectEnvironmentVariable& m) {
  client::UpdateEnvironmentVariableRequest req;
  setSent(req, m);
  req.ProjectID = m.ProjectID.get();
  req.TeamID = m.TeamID.get();
  req.EnvID = m.ID.get();
  return req;
}

// variableFromAnswer does the part that is common to variables; the fields particular to a project
// variable are added afterwards. An answer with no custom environments leaves that field as
// variableFromAnswer returned it.
ProjectEnvironmentVariable convertResponseToProjectEnvironmentVariable(const ProjectEnvironmentVariable& from,
                                                                     const client::EnvironmentVariable& r,
                                                                     bool writeOnly) {
  auto m = variableFromAnswer(from, r, writeOnly);
  // No custom environments reads as null: the configuration can hold no
  // empty set here (its validator asks for one element at least).
  if (!r.CustomEnvironmentIDs.empty()) m.CustomEnvironmentIDs = r.CustomEnvironmentIDs;
  m.GitBranch = host::fromOptional(r.GitBranch);
  m.ProjectID = from.ProjectID;
  return m;
}

const host::Schema& projectEnvironmentVariableSchema() {
  using M = ProjectEnvironmentVariable;
  // Built once, on first use. `target` and `custom_environment_ids` each name the other in
  // atLeastOneOf, so either alone is enough but leaving out both is an error. A change of target
  // is applied in place, while a change of custom environments replaces the variable. For the
  // latter, useStateForUnknown is listed ahead of requiresReplace so that an omitted set takes its
  // prior value and does not look like a change; keep that order.
  static const host::Schema s = variableSchema<M>(
      "Provides a Project Environment Variable resource: one environment variable of a project.",
      "The ID of the environment variable.",
      {
          attrs::teamID("The team that owns the project. Defaults to the provider's team.").bind(&M::TeamID),
          attrs::projectID("The project the variable belongs to.").bind(&M::ProjectID),
      },
      {
          attr::set("target", host::Type::string(), Mode::OptionalComputed)
              .describe("The environments the variable applies to: production, preview and/or development.")
              .validate(validate::eachValue({validate::oneOf({"production", "preview", "development"})}))
              .validate(validate::atLeastOneOf({"custom_environment_ids"}))
              .modify(planmod::useStateForUnknown())
              .bind(&M::Target),
          attr::set("custom_environment_ids", host::Type::string(), Mode::OptionalComputed)
              .describe("The IDs of the custom environments the variable applies to.")
              .validate(validate::sizeAtLeast(1))
              .validate(validate::atLeastOneOf({"target"}))
              .modify(planmod::useStateForUnknown())
              .modify(planmod::requiresReplace())
              .bind(&M::CustomEnvironmentIDs),
          attr::string("git_branch", Mode::Optional)
              .describe("The git branch a preview variable is restricted to.")
              .bind(&M::GitBranch),
      },
      /*commentKept=*/true);
  return s;
}

// The class is local to this file, so this is how other code obtains the resource.
std::unique_ptr<host::Resource> newProjectEnvironmentVariableResource() {
  return std::make_unique<ProjectEnvironmentVariableResource>();
}

}  // namespace korvex

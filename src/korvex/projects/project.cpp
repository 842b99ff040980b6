// The korvex_project resource: plan check, create, read, update, delete and
// import.
#include "korvex/projects/project.h"

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "client/environment/environment_variable.h"
#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

const char* const kPolicyDetail =
    "This team has a policy that forces all environment variables to be sensitive. Please remove the `sensitive` "
    "field for your environment variables or set the `sensitive` field to `true` in your configuration.";

constexpr const char* kFromPlan = "Error parsing project environment variables";
constexpr const char* kFromState = "Error parsing project environment variables from state";

// The `environment` elements of a plan or a state; a failure is reported under `summary`.
std::optional<std::vector<EnvironmentItem>> environmentOf(const Project& m, const char* summary,
                                                          host::Diagnostics& diags) {
  auto env = environment(m);
  if (!env.ok()) {
    addOpError(diags, {summary, "Could not read environment variables", ""}, env.error());
    return std::nullopt;
  }
  return std::move(env.value());
}

// Deploy hooks of a git repository; none when it has none.
bool hooksOf(const host::Tri<GitRepository>& repo, std::vector<DeployHook>& out, host::Diagnostics& diags) {
  out.clear();
  return !repo.isKnown() || readElements({"git_repository", "deploy_hooks"}, repo->DeployHooks, out, diags);
}

// Prior elements (environment variables, deploy hooks) matched to planned
// ones by ID, the same null, unknown or known ID: those left without a match
// are dropped, planned ones without a prior match are added.
template <class T>
struct ByID {
  std::vector<T> dropped;
  std::vector<T> added;
};

template <class T>
ByID<T> diffByID(const std::vector<T>& prior, const std::vector<T>& planned) {
  auto without = [](const std::vector<T>& xs, const std::vector<T>& others) {
    std::vector<T> out;
    for (const T& x : xs)
      if (std::none_of(others.begin(), others.end(), [&](const T& o) { return o.ID == x.ID; })) out.push_back(x);
    return out;
  };
  return {without(prior, planned), without(planned, prior)};
}

// A value that is neither null nor unknown.
bool present(const host::Value* v) { return v && v->isKnown() && !v->isNull(); }

// Deploy hooks belong to the repository link: linking another repository
// (or another git provider) drops them on the platform, so the plan shows
// their IDs and URLs as new ones to come, and Update creates them again.
host::Value renewHooksOfANewRepository(const host::Value& state, const host::Value& plan) {
  if (!present(&state)) return plan;
  const host::Value* prior = state.attr("git_repository");
  const host::Value* planned = plan.attr("git_repository");
  if (!present(prior) || !present(planned)) return plan;
  const host::Value* hooks = planned->attr("deploy_hooks");
  if (!present(hooks)) return plan;
  auto same = [&](const char* name) {
    const host::Value* a = prior->attr(name);
    const host::Value* b = planned->attr(name);
    return a && b && a->equals(*b);
  };
  if (same("type") && same("repo")) return plan;
  host::ValueList renewed;
  for (const host::Value& h : hooks->elements()) {
    const host::Value unknown = host::Value::unknown(host::Type::string());
    renewed.push_back(h.withAttr("id", unknown).withAttr("url", unknown));
  }
  const host::Value newHooks = host::Value::set(hooks->type()->elem, std::move(renewed));
  return plan.withAttr("git_repository", planned->withAttr("deploy_hooks", newHooks));
}

// The automation secret left out of the configuration is unknown in a plan
// only while the bypass is being enabled (the platform generates it then),
// and null once it is disabled (the secret is revoked); otherwise it keeps
// its prior value, null included.
host::Value settleBypassSecret(const host::Value& config, const host::Value& state, const host::Value& plan) {
  const host::Value* configured = config.isKnown() ? config.attr("protection_bypass_for_automation_secret") : nullptr;
  const host::Value* planned = plan.attr("protection_bypass_for_automation_secret");
  if (!configured || !configured->isNull() || !planned || !planned->isUnknown()) return plan;
  auto isTrue = [](const host::Value* v) { return present(v) && v->asBool(); };
  const bool hasState = present(&state);
  const bool priorOn = hasState && isTrue(state.attr("protection_bypass_for_automation"));
  const bool planOn = isTrue(plan.attr("protection_bypass_for_automation"));
  if (planOn && !priorOn) return plan;
  // Disabling revokes the secret.
  if (priorOn && !planOn)
    return plan.withAttr("protection_bypass_for_automation_secret", host::Value::null(host::Type::string()));
  const host::Value* prior = hasState ? state.attr("protection_bypass_for_automation_secret") : nullptr;
  return plan.withAttr("protection_bypass_for_automation_secret",
                       prior ? *prior : host::Value::null(host::Type::string()));
}

// The IDs of the variables `environment` holds.
std::set<std::string> heldIDs(const std::vector<EnvironmentItem>& items) {
  std::set<std::string> out;
  for (const EnvironmentItem& e : items)
    if (e.ID.isKnown() && !e.ID.get().empty()) out.insert(e.ID.get());
  return out;
}

// The project's variables that `environment` holds: those of a separate
// variable resource, or made outside Terraform, are neither shown nor deleted.
std::vector<client::EnvironmentVariable> heldVariables(std::vector<client::EnvironmentVariable> all,
                                                       const std::set<std::string>& ids) {
  std::erase_if(all, [&](const client::EnvironmentVariable& v) { return !ids.count(v.ID); });
  return all;
}

// The previous model of an import: no environment (the project's variables
// may belong to other resources), and the git comments and deploy hooks the
// platform holds, so that the imported configuration keeps them.
Project importedPrevious(const client::ProjectResponse& r) {
  Project previous = withGitCommentsOf(r);
  if (client::repositoryOf(r)) {
    GitRepository g;
    g.DeployHooks = host::Value::set(projectAttr({"git_repository", "deploy_hooks"}).valueType()->elem, {});
    previous.GitRepository = std::move(g);
  }
  return previous;
}

// Creates the deploy hooks of a project; a failure is reported as one of
// `verb` ("create", "update") and stops. Each hook made is handed to `made`.
bool createHooks(host::Context& ctx, client::Client& c, const std::string& projectID, const std::string& teamID,
                 const std::vector<DeployHook>& hooks, const char* verb, host::Diagnostics& diags,
                 const std::function<void(const client::DeployHook&)>& made = {}) {
  for (const DeployHook& h : hooks) {
    auto hook = client::CreateDeployHook(c, ctx, client::CreateDeployHookRequest{projectID, teamID, h.Name.get(),
                                                                                  h.Ref.get()});
    if (!hook.ok()) {
      diags.addError("Error creating deploy hook",
                     fmt::format("Could not {} project, unexpected error: {}", verb, hook.error().text()));
      return false;
    }
    if (made) made(hook.value());
  }
  return true;
}

class ProjectResource : public ModelResource<Project> {
 public:
  ProjectResource() : ModelResource("_project", projectSchema) {}

  void modifyPlan(host::Context& ctx, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    if (resp.plan.isNull()) return;  // destroy
    resp.plan = renewHooksOfANewRepository(req.state, resp.plan);
    resp.plan = settleBypassSecret(req.config, req.state, resp.plan);
    Project plan;
    if (!resp.getPlan(plan)) return;
    auto env = environmentOf(plan, kFromPlan, resp.diags);
    if (!env) return;
    // New elements that ask for a non-sensitive variable.
    std::vector<host::Path> paths;
    const host::ValueList& elems = plan.Environment.isKnown() ? plan.Environment.elements() : host::ValueList{};
    for (size_t i = 0; i < env.value().size() && i < elems.size(); ++i) {
      const EnvironmentItem& e = env.value()[i];
      if (!e.ID.get().empty() || !e.Sensitive.isKnown() || e.Sensitive.get()) continue;
      paths.push_back(host::Path{}.attr("environment").elem(elems[i]).attr("sensitive"));
    }
    if (paths.empty()) return;
    auto team = client::TeamOf(client(), ctx, plan.TeamID.get());
    if (!team.ok()) {
      resp.diags.addError("Error validating project environment variable",
                          "Could not validate project environment variable, unexpected error: " + team.error().text());
      return;
    }
    if (team.value().SensitiveEnvironmentVariablePolicy != "on") return;
    for (const host::Path& p : paths) resp.diags.addAttributeError(p, "Project Invalid", kPolicyDetail);
  }

  void create(host::Context& ctx, Project& plan, host::StateResponse& resp) override {
    auto env = environmentOf(plan, kFromPlan, resp.diags);
    if (!env) return;
    client::CreateProjectRequest request;
    if (!toCreateProjectRequest(ctx, plan, env.value(), request, resp.diags)) return;
    client::Client& c = client();

    const int64_t sentAt = nowMillis();
    auto created = client::CreateProject(c, ctx, plan.TeamID.get(), request);
    // The project in the way is found by its name, which the platform takes as an ID.
    auto byName = [&]() -> std::optional<client::ProjectResponse> {
      auto existing = client::GetProject(c, ctx, plan.Name.get(), plan.TeamID.get());
      if (!existing.ok() || existing->ID.empty()) return std::nullopt;
      return std::move(existing.value());
    };
    if (!createdOrReported(created, resp.diags, "project", "korvex_project", plan.Name.get(), sentAt, byName,
                           [](const client::ProjectResponse& p) { return p.ID; }))
      return;
    client::ProjectResponse answer = std::move(created.value());
    const std::string projectID = answer.ID;
    const std::string teamID = answer.TeamID;
    // The project exists from here on: it is recorded (the plan with its ID
    // and team) before any further call, so that a failure below leaves it in
    // state (Terraform keeps it tainted and replaces it) instead of on the
    // platform alone.
    Project made = plan;
    made.ID = projectID;
    made.TeamID = teamIDValue(teamID);
    resp.setState(made);

    auto envs = client::GetEnvironmentVariables(c, ctx, projectID, teamID);
    if (!envs.ok()) {
      addOpError(resp.diags, variablesWords("create", ""), envs.error());
      return;
    }
    // The answer of each step is converted, logged (unless `log` is empty)
    // and recorded at once, so that a failure of a later step leaves the
    // project in state.
    Project result;
    auto record = [&](const client::ProjectResponse& r, const std::string& log) {
      auto converted = convertedFor("create", convertResponseToProject(ctx, r, plan, envs.value()));
      if (!converted.ok()) {
        resp.diags.addError("Error converting project response to model", converted.error().text());
        return false;
      }
      result = std::move(converted.value());
      if (!log.empty()) ctx.log().info(log, teamProjectFields(teamID, projectID));
      resp.setState(result);
      return true;
    };
    if (!record(answer, "created project")) return;

    if (plan.GitRepository.isKnown() && plan.GitRepository->DeployHooks.isKnown()) {
      std::vector<DeployHook> hooks;
      if (!hooksOf(plan.GitRepository, hooks, resp.diags)) return;
      if (!createHooks(ctx, c, projectID, teamID, hooks, "create", resp.diags, [&](const client::DeployHook& hook) {
            if (answer.Link) answer.Link->DeployHooks.push_back(hook);
          }))
        return;
      if (!record(answer, "")) return;
    }

    if (RequiresUpdateAfterCreation(plan)) {
      client::UpdateProjectRequest update;
      if (!toUpdateProjectRequest(ctx, plan, plan.Name.get(), update, resp.diags)) return;
      auto updated = client::UpdateProject(c, ctx, projectID, plan.TeamID.get(), update);
      if (!updated.ok()) {
        resp.diags.addError("Error updating project as part of creating project",
                            "Could not update project, unexpected error: " + updated.error().text());
        return;
      }
      if (!record(updated.value(), "updated newly created project")) return;
    }

    if (plan.ProtectionBypassForAutomation.isKnown() && plan.ProtectionBypassForAutomation.get()) {
      auto secret = client::UpdateProtectionBypassForAutomation(c, ctx, teamID, projectID, true,
                                                                plan.ProtectionBypassForAutomationSecret.get());
      if (!secret.ok()) {
        resp.diags.addError("Error adding protection bypass for automation",
                            "Failed to create project, an error occurred adding Protection Bypass For Automation: " +
                                secret.error().text());
        return;
      }
      result.ProtectionBypassForAutomationSecret = secret.value();
      result.ProtectionBypassForAutomation = true;
      resp.setState(result);
    }

    if (plan.GitRepository.isKnown() && plan.GitRepository->ProductionBranch.isKnown()) {
      auto branched = client::UpdateProductionBranch(
          c, ctx,
          client::UpdateProductionBranchRequest{plan.TeamID.get(), projectID, plan.GitRepository->ProductionBranch.get()});
      if (!branched.ok()) {
        resp.diags.addError("Error creating project",
                            "Failed to create project, an error occurred setting the production branch: " +
                                branched.error().text());
        return;
      }
      record(branched.value(), "updated project production branch");
    }
  }

  void read(host::Context& ctx, Project& prior, host::StateResponse& resp) override {
    client::Client& c = client();
    auto got = client::GetProject(c, ctx, prior.ID.get(), prior.TeamID.get());
    if (got.error().isNotFound()) {
      resp.removeState();
      return;
    }
    if (!got.ok()) {
      addOpError(resp.diags,
                 {"Error reading project",
                  fmt::format("Could not read project {} {}", prior.TeamID.get(), prior.ID.get()), ""},
                 got.error());
      return;
    }
    auto envs = client::GetEnvironmentVariables(c, ctx, got.value().ID, got.value().TeamID);
    if (!envs.ok()) {
      addOpError(resp.diags, variablesWords("read", ""), envs.error());
      return;
    }
    auto priorEnv = environmentOf(prior, kFromState, resp.diags);
    if (!priorEnv) return;
    setStateFrom(ctx, resp, envs, OnNotFound::Report, variablesWords("read", "read project"),
                 [&](const auto& vars) {
                   return convertResponseToProject(ctx, got.value(), prior, heldVariables(vars, heldIDs(*priorEnv)));
                 },
                 projectIDs);
  }

  void update(host::Context& ctx, Project& plan, const Project& prior, host::StateResponse& resp) override {
    auto planEnv = environmentOf(plan, kFromPlan, resp.diags);
    if (!planEnv) return;
    auto priorEnv = environmentOf(prior, kFromState, resp.diags);
    if (!priorEnv) return;
    client::Client& c = client();
    const std::string priorTeam = prior.TeamID.get();
    const std::string priorID = prior.ID.get();
    const std::string planTeam = plan.TeamID.get();
    const std::string planID = plan.ID.get();

    // A failure of the update proper, of the project's link or of its branch.
    auto updateFailed = [&](const std::string& what, const std::string& after, const client::Error& err) {
      resp.diags.addError("Error updating project",
                          fmt::format("Could not update project{} {} {}{}, unexpected error: {}", what, priorTeam,
                                      priorID, after, err.text()));
    };

    const ByID<EnvironmentItem> env = diffByID(priorEnv.value(), planEnv.value());
    for (const EnvironmentItem& e : env.dropped) {
      client::Error err = client::DeleteEnvironmentVariable(c, ctx, priorID, priorTeam, e.ID.get());
      if (err) {
        resp.diags.addError("Error updating project",
                            fmt::format("Could not remove environment variable {} ({}), unexpected error: {}",
                                        e.Key.get(), e.ID.get(), err.text()));
        return;
      }
      ctx.log().info("deleted environment variable",
                     {{"team_id", planTeam}, {"project_id", planID}, {"environment_id", e.ID.get()}});
    }
    std::vector<client::EnvironmentVariableRequest> requests;
    for (const EnvironmentItem& e : env.added) {
      client::EnvironmentVariableRequest r;
      if (!toEnvironmentVariableRequest(e, r, resp.diags)) return;
      requests.push_back(std::move(r));
    }
    // What `environment` holds afterwards: the planned variables it kept and
    // those it makes now.
    std::set<std::string> held = heldIDs(planEnv.value());
    if (!requests.empty()) {
      auto upserted = client::CreateEnvironmentVariables(
          c, ctx, client::CreateEnvironmentVariablesRequest{std::move(requests), planID, planTeam});
      if (!upserted.ok()) {
        resp.diags.addError("Error updating project",
                            fmt::format("Could not upsert environment variables for project {}, unexpected error: {}",
                                        planID, upserted.failure.text()));
        return;
      }
      for (const client::EnvironmentVariable& v : upserted.created) held.insert(v.ID);
      // A planned variable the project already has (with the same key and
      // targets, say after an import) is taken over, as an upsert does.
      for (const client::BatchConflict& conflict : upserted.conflicts)
        if (!conflict.EnvID.empty()) held.insert(conflict.EnvID);
      ctx.log().info("upserted environment variables", teamProjectFields(planTeam, planID));
    }

    const bool enable = plan.ProtectionBypassForAutomation.isKnown() && plan.ProtectionBypassForAutomation.get();
    // The planned secret: empty when null or unknown.
    const std::string& planSecret = plan.ProtectionBypassForAutomationSecret.get();
    // A new secret while the bypass stays on replaces the old one: the
    // platform keeps one automation secret per project.
    const bool newSecret = enable && prior.ProtectionBypassForAutomation == plan.ProtectionBypassForAutomation &&
                           !planSecret.empty() &&
                           plan.ProtectionBypassForAutomationSecret != prior.ProtectionBypassForAutomationSecret;
    // Disabling revokes the prior secret: with none there is nothing to call.
    const bool revokes = !enable && !prior.ProtectionBypassForAutomationSecret.get().empty();
    if ((plan.ProtectionBypassForAutomation != prior.ProtectionBypassForAutomation || newSecret) &&
        (enable || revokes)) {
      auto bypass = client::UpdateProtectionBypassForAutomation(
          c, ctx, planTeam, planID, enable,
          enable && !planSecret.empty() ? planSecret : prior.ProtectionBypassForAutomationSecret.get());
      // A secret that is already gone counts as revoked.
      if (!enable && bypass.error().isNotFound()) bypass = std::string();
      if (!bypass.ok()) {
        resp.diags.addError("Error updating project",
                            fmt::format("Could not update project {} {}, unexpected error setting Protection Bypass "
                                        "For Automation: {}",
                                        priorTeam, priorID, bypass.error().text()));
        return;
      }
    }

    client::UpdateProjectRequest update;
    if (!toUpdateProjectRequest(ctx, plan, prior.Name.get(), update, resp.diags)) return;
    auto updated = client::UpdateProject(c, ctx, priorID, priorTeam, update);
    if (!updated.ok()) return updateFailed("", "", updated.error());
    client::ProjectResponse latest = std::move(updated.value());

    const bool planRepo = plan.GitRepository.isKnown();
    const bool priorRepo = prior.GitRepository.isKnown();
    if (!planRepo && priorRepo) {
      auto unlinked = client::UnlinkGitRepoFromProject(c, ctx, planID, planTeam);
      if (!unlinked.ok()) return updateFailed("", "", unlinked.error());
      latest = std::move(unlinked.value());
    }
    const bool repoChanged =
        planRepo != priorRepo || (planRepo && (plan.GitRepository->Repo.get() != prior.GitRepository->Repo.get() ||
                                               plan.GitRepository->Type.get() != prior.GitRepository->Type.get()));
    if (repoChanged) {
      if (priorRepo) {
        auto unlinked = client::UnlinkGitRepoFromProject(c, ctx, planID, planTeam);
        if (!unlinked.ok()) return updateFailed(" unlinking git repo", "", unlinked.error());
      }
      if (planRepo) {
        auto linked = client::LinkGitRepoToProject(
            c, ctx,
            client::LinkGitRepoToProjectRequest{planID, planTeam, plan.GitRepository->Type.get(),
                                                plan.GitRepository->Repo.get()});
        if (!linked.ok()) return updateFailed(" git repo", "", linked.error());
        latest = std::move(linked.value());
      }
    }
    if (planRepo && plan.GitRepository->ProductionBranch.isKnown()) {
      const std::string& branch = plan.GitRepository->ProductionBranch.get();
      if (!priorRepo || repoChanged || prior.GitRepository->ProductionBranch.get() != branch) {
        auto branched =
            client::UpdateProductionBranch(c, ctx, client::UpdateProductionBranchRequest{planTeam, planID, branch});
        if (!branched.ok()) return updateFailed(" production branch", " to '" + branch + "'", branched.error());
        latest = std::move(branched.value());
      }
    }

    std::vector<DeployHook> plannedHooks, priorHooks;
    if (!hooksOf(plan.GitRepository, plannedHooks, resp.diags) || !hooksOf(prior.GitRepository, priorHooks, resp.diags))
      return;
    const ByID<DeployHook> hooks = diffByID(priorHooks, plannedHooks);
    for (const DeployHook& h : hooks.dropped) {
      client::Error err = client::DeleteDeployHook(c, ctx, client::DeleteDeployHookRequest{planID, planTeam, h.ID.get()});
      // Unlinking the repository above may already have taken the hook away.
      if (err.isNotFound()) continue;
      if (err) {
        resp.diags.addError("Error deleting deploy hook", "Could not update project, unexpected error: " + err.text());
        return;
      }
    }
    if (!createHooks(ctx, c, planID, planTeam, hooks.added, "update", resp.diags)) return;
    if (!hooks.dropped.empty() || !hooks.added.empty()) {
      auto got = client::GetProject(c, ctx, planID, planTeam);
      if (!got.ok()) {
        resp.diags.addError("Error reading project", "Could not update project, unexpected error: " + got.error().text());
        return;
      }
      latest = std::move(got.value());
    }

    auto envs = client::GetEnvironmentVariables(c, ctx, latest.ID, latest.TeamID);
    setStateFrom(ctx, resp, envs, OnNotFound::Report, variablesWords("update", "updated project"),
                 [&](const auto& vars) {
                   auto result = convertResponseToProject(ctx, latest, plan, heldVariables(vars, held));
                   return convertedFor("update", std::move(result));
                 },
                 projectIDs);
  }

  void remove(host::Context& ctx, const Project& prior, host::StateResponse& resp) override {
    client::Error err = client::DeleteProject(client(), ctx, prior.ID.get(), prior.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting project",
                fmt::format("Could not delete project {} {}", prior.TeamID.get(), prior.ID.get()), "deleted project"},
               projectIDs(prior));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts =
        importParts(req.id, resp.diags, "Error importing project", splitInto1Or2, {"team_id/project_id", "project_id"});
    if (!parts) return;
    client::Client& c = client();
    auto got = client::GetProject(c, ctx, parts->first, parts->teamID);
    if (!got.ok()) {
      addOpError(resp.diags,
                 {"Error reading project", fmt::format("Could not get project {} {}", parts->teamID, parts->first), ""},
                 got.error());
      return;
    }
    auto envs = client::GetEnvironmentVariables(c, ctx, got.value().ID, got.value().TeamID);
    setStateFrom(ctx, resp, envs, OnNotFound::Report, variablesWords("import", "imported project"),
                 [&](const auto& vars) {
                   auto result = convertResponseToProject(ctx, got.value(), importedPrevious(got.value()), vars);
                   return convertedFor("import", std::move(result));
                 },
                 projectIDs);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newProjectResource() { return std::make_unique<ProjectResource>(); }

}  // namespace korvex

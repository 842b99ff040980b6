#include "korvex/environment/project_environment_variables.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/environment/environment_variable.h"
#include "korvex/common.h"
#include "korvex/environment/variable_value.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

constexpr const char* kPolicyDetail =
    "This team has a policy that forces all environment variables to be sensitive. Please remove the `sensitive` "
    "field for your environment variables or set the `sensitive` field to `true` in your configuration.";

const host::Attribute& variablesAttr() { return *projectEnvironmentVariablesSchema().block.attribute("variables"); }

std::vector<std::string> stringsOrNone(const host::Value& set) {
  return knownStrings(set).value_or(std::vector<std::string>{});
}

// The first of the strings of `a` that `b` holds too; none when either set
// is not known.
std::string firstShared(const host::Value& a, const host::Value& b) {
  const auto xs = knownStrings(a);
  const auto ys = knownStrings(b);
  if (!xs || !ys) return "";
  auto both = std::ranges::find_first_of(*xs, *ys);
  return both == xs->end() ? "" : *both;
}

// The log form of records, requests and elements: everything but the values.
template <class Record>
nlohmann::json withoutValue(const Record& r) {
  nlohmann::json j = nlohmann::json::parse(client::toJSON(r));
  j.erase("value");
  return j;
}
nlohmann::json withoutValue(const EnvironmentItem& e) {
  nlohmann::json j = {{"id", e.ID.get()}, {"key", e.Key.get()}, {"target", stringsOrNone(e.Target)},
                      {"custom_environment_ids", stringsOrNone(e.CustomEnvironmentIDs)},
                      {"sensitive", e.Sensitive.get()}, {"comment", e.Comment.get()}};
  if (!e.GitBranch.isNull()) j["git_branch"] = e.GitBranch.get();
  return j;
}
template <class Record>
nlohmann::json withoutValues(const std::vector<Record>& records) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : records) out.push_back(withoutValue(r));
  return out;
}

bool sameVariable(const client::EnvironmentVariableRequest& want, const client::EnvironmentVariable& r) {
  return r.Key == want.Key && sameStrings(r.Target, want.Target) &&
         sameStrings(r.CustomEnvironmentIDs, want.CustomEnvironmentIDs) && r.GitBranch == want.GitBranch;
}

// The batch creation passes over variables whose key already exists for the
// targets. Those the creation did not answer for are looked up: one that is
// exactly as planned (value included, so never a sensitive one, whose value
// cannot be read back) is taken over, as when an earlier apply made it and
// lost the answer; any other is an error naming it. Taken-over variables are
// added to `created`.
client::Error adoptExisting(host::Context& ctx, client::Client& c, const client::CreateEnvironmentVariablesRequest& req,
                            std::vector<client::EnvironmentVariable>& created) {
  std::vector<client::EnvironmentVariableRequest> missing;
  std::ranges::copy_if(req.EnvironmentVariables, std::back_inserter(missing), [&](const auto& want) {
    return std::ranges::none_of(created, [&](const auto& r) { return sameVariable(want, r); });
  });
  if (missing.empty()) return client::Error();
  auto existing = client::GetEnvironmentVariables(c, ctx, req.ProjectID, req.TeamID);
  if (!existing.ok())
    return client::Error::wrap("unable to read the project's variables that already exist: ", existing.error());
  std::vector<std::string> refused;
  for (const client::EnvironmentVariableRequest& want : missing) {
    auto found = std::ranges::find_if(*existing, [&](const auto& r) { return sameVariable(want, r); });
    if (found != existing->end() && found->Type == want.Type && found->Type != "sensitive" && found->Decrypted &&
        found->Value == want.Value && found->Comment == want.Comment) {
      ctx.log().info("took over existing environment variable",
                     {{"project_id", req.ProjectID}, {"key", want.Key}, {"environment_id", found->ID}});
      created.push_back(*found);
      continue;
    }
    refused.push_back(found != existing->end() ? want.Key + " (ID " + found->ID + ")" : want.Key);
  }
  if (refused.empty()) return client::Error();
  return client::Error::make(fmt::format("these variables already exist on the project for the same targets with "
                                         "other settings, or as sensitive variables: {}",
                                         fmt::join(refused, ", ")));
}

// The elements of `variables` in the set's order; a null set gives none.
bool environment(const ProjectEnvironmentVariables& m, std::vector<EnvironmentItem>& out, host::Diagnostics& diags) {
  out.clear();
  if (!m.Variables.isKnown()) return true;
  const host::Path base = host::Path{}.attr("variables");
  bool ok = true;
  for (const host::Value& v : m.Variables.elements()) {
    EnvironmentItem item;
    if (!host::readNested(variablesAttr(), v, item, diags, base.elem(v))) ok = false;
    out.push_back(std::move(item));
  }
  return ok;
}

// A variable an update meant to add whose key the platform already holds for
// an overlapping target: an error naming the key, and the import ID of the
// variable in the way when it was found. Conflicts with variables this
// resource keeps are expected: the batch re-sends them. (Create takes over
// variables that are exactly as planned instead: see adoptExisting.)
void reportConflicts(const client::BatchCreated& batch, const std::vector<EnvironmentItem>& kept,
                     host::Diagnostics& diags) {
  for (const client::BatchConflict& c : batch.conflicts) {
    const bool owned = std::ranges::any_of(kept, [&](const EnvironmentItem& e) {
      return c.EnvID.empty() ? e.Key.get() == c.Key : e.ID.get() == c.EnvID;
    });
    if (owned) continue;
    std::string detail = "Could not create environment variable " + c.Key +
                         ": a variable with this key already exists for an overlapping target.";
    if (!c.ImportID.empty())
      detail += " Remove it from the project, or manage it on its own with korvex_project_environment_variable: "
                "terraform import korvex_project_environment_variable.<name> " + c.ImportID;
    diags.addError("Error updating project environment variables", detail);
  }
}

bool toCreateEnvironmentVariablesRequest(const ProjectEnvironmentVariables& m,
                                         client::CreateEnvironmentVariablesRequest& out, host::Diagnostics& diags) {
  std::vector<EnvironmentItem> items;
  if (!environment(m, items, diags)) return false;
  out = {.EnvironmentVariables = {}, .ProjectID = m.ProjectID.get(), .TeamID = m.TeamID.get()};
  for (const EnvironmentItem& e : items)
    if (!toEnvironmentVariableRequest(e, out.EnvironmentVariables.emplace_back(), diags)) return false;
  return true;
}

class ProjectEnvironmentVariablesResource : public ModelResource<ProjectEnvironmentVariables> {
 public:
  ProjectEnvironmentVariablesResource()
      : ModelResource("_project_environment_variables", projectEnvironmentVariablesSchema, /*imports=*/false) {}

  // Two entries of one key that would apply to the same environment (and git
  // branch) are one variable given twice: the platform refuses the second.
  void validateConfig(host::Context&, const host::Value& config, host::Diagnostics& diags) override {
    ProjectEnvironmentVariables m;
    host::Diagnostics readDiags;
    if (!host::readObject(projectEnvironmentVariablesSchema().block, config, m, readDiags)) return;
    std::vector<EnvironmentItem> items;
    if (!environment(m, items, readDiags)) return;
    std::set<std::string> reported;
    for (auto a = items.begin(); a != items.end(); ++a) {
      for (auto b = a + 1; b != items.end(); ++b) {
        if (!a->Key.isKnown() || a->Key != b->Key) continue;
        if (a->GitBranch.isUnknown() || b->GitBranch.isUnknown() || a->GitBranch.get() != b->GitBranch.get()) continue;
        std::string shared = firstShared(a->Target, b->Target);
        if (shared.empty()) shared = firstShared(a->CustomEnvironmentIDs, b->CustomEnvironmentIDs);
        if (shared.empty() || !reported.insert(a->Key.get()).second) continue;
        diags.addAttributeError(host::Path{}.attr("variables"), "Duplicate environment variable",
                                fmt::format("variables (key \"{}\"): the key is given more than once for the "
                                            "environment {}{}. A key may apply to each environment once: merge the "
                                            "entries, or give them targets that do not overlap.",
                                            a->Key.get(), shared,
                                            a->GitBranch.get().empty() ? "" : " and git branch " + a->GitBranch.get()));
      }
    }
  }

  void modifyPlan(host::Context& ctx, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    if (resp.plan.isNull()) return;
    ProjectEnvironmentVariables config;
    if (!req.config.get(config, resp.diags)) return;
    std::vector<EnvironmentItem> items;
    if (!environment(config, items, resp.diags)) return;
    std::vector<host::Path> paths;
    const host::Path base = host::Path{}.attr("variables");
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].Sensitive.isKnown() && !items[i].Sensitive.get())
        paths.push_back(base.elem(config.Variables.elements()[i]).attr("sensitive"));
    }
    if (paths.empty()) return;
    if (!hasClient()) return;  // nothing to check the policy against yet
    checkSensitivePolicy(ctx, client(), config.TeamID.get(),
                         {"Error validating project environment variables",
                          "Could not validate project environment variable", ""},
                         "Project Environment Variables Invalid", kPolicyDetail, paths, resp.diags);
  }

  void create(host::Context& ctx, ProjectEnvironmentVariables& plan, host::StateResponse& resp) override {
    if (!projectFound(ctx, client(), plan.ProjectID.get(), plan.TeamID.get(),
                      "Error creating project environment variables", resp.diags))
      return;
    client::CreateEnvironmentVariablesRequest body;
    if (!toCreateEnvironmentVariablesRequest(plan, body, resp.diags)) return;
    auto created = client::CreateEnvironmentVariables(client(), ctx, body);
    // Planned variables the platform passed over (or, for a batch of one,
    // refused) as already there.
    if (created.ok() || (body.EnvironmentVariables.size() == 1 && client::conflictingEnvVar(created.failure).isConflict)) {
      client::Error err = adoptExisting(ctx, client(), body, created.created);
      // A refused batch of one keeps its own error, which names the conflict.
      if (created.ok() || !err) created.failure = err;
    }
    if (!created.ok())
      resp.diags.addError("Error creating project environment variables",
                          "Could not create project environment variables, unexpected error: " + created.failure.text());
    // Whatever was created is recorded, also next to an error.
    setVariables(ctx, resp, created.created, {}, plan, "created project environment variables",
                 {{"variables", withoutValues(created.created)}});
  }

  void read(host::Context& ctx, ProjectEnvironmentVariables& state, host::StateResponse& resp) override {
    std::vector<EnvironmentItem> items;
    if (!environment(state, items, resp.diags)) return;
    std::set<std::string> ids;
    for (const EnvironmentItem& e : items)
      if (!e.ID.get().empty()) ids.insert(e.ID.get());
    if (ids.empty()) return;
    auto listed = client::ListEnvironmentVariables(client(), ctx, state.TeamID.get(), state.ProjectID.get());
    if (listed.error().isNotFound()) {
      resp.removeState();
      return;
    }
    if (!listed.ok()) {
      addOpError(resp.diags,
                 {"Error reading project environment variables", "Could not read environment variables", ""},
                 listed.error());
      return;
    }
    std::erase_if(listed.value(), [&](const client::EnvironmentVariable& v) { return !ids.count(v.ID); });
    setVariables(ctx, resp, listed.value(), {}, state, "read project environment variables");
  }

  void update(host::Context& ctx, ProjectEnvironmentVariables& plan, const ProjectEnvironmentVariables& state,
              host::StateResponse& resp) override {
    std::vector<EnvironmentItem> planned, prior;
    if (!environment(plan, planned, resp.diags) || !environment(state, prior, resp.diags)) return;

    std::vector<EnvironmentItem> toAdd, toRemove, kept;
    for (const EnvironmentItem& e : planned)
      if (!e.ID.isKnown() || e.ID.get().empty()) toAdd.push_back(e);
    // A variable the plan keeps alike stays; any other is removed, and made
    // again when the plan changes it.
    for (const EnvironmentItem& s : prior) {
      auto it = std::find_if(planned.begin(), planned.end(),
                             [&](const EnvironmentItem& e) { return !s.ID.get().empty() && e.ID == s.ID; });
      const bool same = it != planned.end() && equal(*it, s);
      (same ? kept : toRemove).push_back(s);
      if (it != planned.end() && !same) toAdd.push_back(*it);
    }
    ctx.log().info("Removing environment variables", {{"to_remove", withoutValues(toRemove)}});
    ctx.log().info("Adding environment variables", {{"to_add", withoutValues(toAdd)}});

    if (!deleteItems(ctx, state, toRemove, plan, resp.diags)) return;

    std::vector<client::EnvironmentVariable> created;
    if (!toAdd.empty()) {
      // Every planned variable is sent: those that still exist are refused as
      // conflicts, which a batch creation passes over.
      client::CreateEnvironmentVariablesRequest body;
      if (!toCreateEnvironmentVariablesRequest(plan, body, resp.diags)) return;
      ctx.log().info("create request", {{"request", withoutValues(body.EnvironmentVariables)}});
      auto out = client::CreateEnvironmentVariables(client(), ctx, body);
      if (!out.ok())
        resp.diags.addError("Error updating project environment variables",
                            "Could not update project environment variable, unexpected error: " + out.failure.text());
      reportConflicts(out, kept, resp.diags);
      // On an error the state still records what exists: the kept variables
      // and those created, not the ones removed above.
      created = std::move(out.created);
    }
    ctx.log().info("project env var response", {{"response", withoutValues(created)}});
    setVariables(ctx, resp, created, kept, plan, "updated project environment variables");
  }

  void remove(host::Context& ctx, const ProjectEnvironmentVariables& state, host::StateResponse& resp) override {
    std::vector<EnvironmentItem> items;
    if (environment(state, items, resp.diags)) deleteItems(ctx, state, items, state, resp.diags);
  }

 private:
  // Records the variables as the state: one element per record, then `kept`
  // unchanged; logged under `log` with the team, the project and `more`.
  void setVariables(host::Context& ctx, host::StateResponse& resp,
                    const std::vector<client::EnvironmentVariable>& records, const std::vector<EnvironmentItem>& kept,
                    const ProjectEnvironmentVariables& model, const std::string& log, host::LogFields more = {}) {
    ProjectEnvironmentVariables result;
    if (!convertResponseToProjectEnvironmentVariables(records, kept, model, result, resp.diags)) return;
    result.TeamID = teamIDValue(client().teamID(model.TeamID.get()));  // the team the calls were scoped to
    more.insert(more.begin(), {{"team_id", result.TeamID.get()}, {"project_id", result.ProjectID.get()}});
    ctx.log().info(log, more);
    resp.setState(result);
  }

  // Deletes variables of the set's prior state one by one (one already gone
  // counts as deleted: removed is what was wanted), each logged with the IDs
  // of `logged`; stops with false after reporting a failure.
  bool deleteItems(host::Context& ctx, const ProjectEnvironmentVariables& state,
                   const std::vector<EnvironmentItem>& items, const ProjectEnvironmentVariables& logged,
                   host::Diagnostics& diags) {
    for (const EnvironmentItem& e : items) {
      client::Error err =
          client::DeleteEnvironmentVariable(client(), ctx, state.ProjectID.get(), state.TeamID.get(), e.ID.get());
      if (err && !err.isNotFound()) {
        addOpError(diags,
                   {"Error updating Project Environment Variables",
                    fmt::format("Could not remove environment variable {} ({})", e.Key.get(), e.ID.get()), ""},
                   err);
        return false;
      }
      ctx.log().info("deleted environment variable", {{"team_id", logged.TeamID.get()},
                                                      {"project_id", logged.ProjectID.get()},
                                                      {"environment_id", e.ID.get()}});
    }
    return true;
  }
};

}  // namespace

bool convertResponseToProjectEnvironmentVariables(const std::vector<client::EnvironmentVariable>& records,
                                                  const std::vector<EnvironmentItem>& extra,
                                                  const ProjectEnvironmentVariables& model,
                                                  ProjectEnvironmentVariables& out, host::Diagnostics& diags) {
  std::vector<EnvironmentItem> known;
  if (!environment(model, known, diags)) return false;

  host::ValueList elements;
  std::set<std::string> taken;
  for (const client::EnvironmentVariable& r : records) {
    if (!taken.insert(r.ID).second) continue;
    const bool sensitive = r.Type == "sensitive";
    EnvironmentItem e;
    e.Target = setOrNull(r.Target);
    e.CustomEnvironmentIDs = setOrNull(r.CustomEnvironmentIDs);
    // A value not given in plain text is the one the model holds for the
    // same key and targets, when it holds one.
    auto match = known.end();
    if (!r.Decrypted || sensitive) {
      match = std::ranges::find_if(known, [&](const EnvironmentItem& k) {
        return k.Key.get() == r.Key && sameStrings(stringsOrNone(k.Target), r.Target) &&
               sameStrings(stringsOrNone(k.CustomEnvironmentIDs), r.CustomEnvironmentIDs);
      });
    }
    e.Value = match != known.end() ? match->Value : sensitive ? host::String() : host::String(r.Value);
    e.Key = r.Key;
    e.ID = r.ID;
    e.Comment = r.Comment;
    e.GitBranch = host::fromOptional(r.GitBranch);
    e.Sensitive = sensitive;
    elements.push_back(host::writeNested(variablesAttr(), e));
  }
  for (const EnvironmentItem& e : extra) elements.push_back(host::writeNested(variablesAttr(), e));

  out.TeamID = host::stringOrNull(model.TeamID.get());
  out.ProjectID = model.ProjectID;
  out.Variables = host::Value::set(variablesAttr().valueType()->elem, std::move(elements));
  return true;
}

const host::Schema& projectEnvironmentVariablesSchema() {
  static const host::Schema s = [] {
    const std::vector<host::Attribute> variable = {
        // Elements are told apart by their IDs: an element the plan keeps
        // must keep its ID while the other elements change.
        attrs::id("The ID of the environment variable.").bind(&EnvironmentItem::ID),
        attr::string("key", Mode::Required).describe("The name of the environment variable.")
            .bind(&EnvironmentItem::Key),
        attr::string("value", Mode::Required).describe("The value of the environment variable.").sensitive()
            .bind(&EnvironmentItem::Value),
        attr::set("target", host::Type::string(), Mode::OptionalComputed)
            .describe("The environments the variable applies to: production, preview and/or development.")
            .validate(validate::eachValue({validate::oneOf({"production", "preview", "development"})}))
            .validate(validate::sizeAtLeast(1))
            .validate(validate::atLeastOneOf({"target", "custom_environment_ids"}))
            .modify(planmod::useStateForUnknown())
            .bind(&EnvironmentItem::Target),
        attr::set("custom_environment_ids", host::Type::string(), Mode::OptionalComputed)
            .describe("The IDs of the custom environments the variable applies to.")
            .validate(validate::sizeAtLeast(1))
            .validate(validate::atLeastOneOf({"target", "custom_environment_ids"}))
            .modify(planmod::useStateForUnknown())
            .bind(&EnvironmentItem::CustomEnvironmentIDs),
        attr::string("git_branch", Mode::Optional).describe("The git branch a preview variable is restricted to.")
            .bind(&EnvironmentItem::GitBranch),
        attr::boolean("sensitive", Mode::OptionalComputed)
            .describe("Whether the variable is sensitive: its value can then never be read back.")
            .modify(planmod::useStateForUnknown())
            .bind(&EnvironmentItem::Sensitive),
        attr::string("comment", Mode::OptionalComputed)
            .describe("A comment about the variable.")
            .validate(validate::lengthBetween(0, 1000))
            .bind(&EnvironmentItem::Comment),
    };
    return schemaOf(
        "Provides a Project Environment Variables resource: a set of a project's environment variables managed "
        "together.",
        {
            attrs::projectID("The project the variables belong to.").bind(&ProjectEnvironmentVariables::ProjectID),
            attrs::teamID("The team that owns the project. Defaults to the provider's team.")
                .bind(&ProjectEnvironmentVariables::TeamID),
            attr::setNested("variables", variable, Mode::Required)
                .describe("The environment variables.")
                .bind(&ProjectEnvironmentVariables::Variables),
        });
  }();
  return s;
}

std::unique_ptr<host::Resource> newProjectEnvironmentVariablesResource() {
  return std::make_unique<ProjectEnvironmentVariablesResource>();
}

}  // namespace korvex

/*
 * Manages team-wide environment variables as a resource and looks up existing ones as a data
 * source, both through one model, SharedEnvironmentVariable. A create or update builds its request
 * from the plan, sends it and turns the answer into state with the plan at hand, since an answer
 * may lack a sensitive value. A resource read does the same with the prior state, while import and
 * the data source convert the answer alone. Reading problems gather in the diagnostics, and a
 * request that could not be built is not sent.
 */
#include "korvex/environment/shared_environment_variable.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvex/common.h"
#include "korvex/environment/environment_item.h"
#include "korvex/environment/variable_value.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// Title shared by the three errors of the data source's validateConfig.
const char* const kInvalid = "Shared Environment Variable invalid";
// A set read as a list; null and unknown are reading errors.
bool readList(const host::Tri<std::vector<std::string>>& v, const char* name, host::Diagnostics& diags,
              std::vector<std::string>& out) {
  // An empty set is known and passes as an empty list; only null and unknown fail, and then `out`
  // is left as it was.
  if (!v.isKnown()) {
    host::conversionError(diags, host::Path{}.attr(name),
                          v.isNull() ? "Received null value, however the target type cannot handle null values."
                                     : "Received unknown value, however the target type cannot handle unknown values.");
    return false;
  }
  out = v.get();
  return true;
}

// The fields logged with the resource's calls: IDs only, so that the variable's value stays out of
// the log.
host::LogFields sharedFields(const SharedEnvironmentVariable& m) {
  return {{"id", m.ID.get()}, {"team_id", m.TeamID.get()}};
}

// An answer without a value of its own (a sensitive one) as the state.
SharedEnvironmentVariable unvalued(const client::SharedEnvironmentVariableResponse& r) {
  return convertResponseToSharedEnvironmentVariable({}, r);
}

// The answer as the state, after a call made with `from` (the plan or the prior state).
auto convertFrom(const SharedEnvironmentVariable& from, bool writeOnly) {
  // `from` is captured by reference, so the returned function must not outlive it. The callers
  // here hand it straight to setStateFrom while the plan or state is still alive.
  return [&from, writeOnly](const client::SharedEnvironmentVariableResponse& r) {
    return convertResponseToSharedEnvironmentVariable(from, r, writeOnly);
  };
}

class SharedEnvironmentVariableResource : public ModelResource<SharedEnvironmentVariable> {
 public:
  // The base gets the schema function itself, not a built schema. The `imports` argument keeps its
  // default here, and importState below does the work.
  SharedEnvironmentVariableResource()
      : ModelResource("_shared_environment_variable", sharedEnvironmentVariableSchema) {}

  // The team's policy that forces sensitive variables, checked when a variable is created.
  void modifyPlan(host::Context& ctx, const host::ModifyPlanRequest&, host::ModifyPlanResponse& resp) override {
    // A null plan means the variable is being removed, so there is no `sensitive` setting to
    // check.
    if (resp.plan.isNull()) return;
    SharedEnvironmentVariable plan;
    if (!resp.getPlan(plan)) return;
    // A plan that already carries an ID is for an existing variable.
    if (!plan.ID.get().empty()) return;
    // Only a known `false` goes on to the policy check. With `true` there is nothing to object to,
    // and an unknown value may still turn out to be `true`.
    if (!plan.Sensitive.isKnown() || plan.Sensitive.get()) return;
    if (!hasClient()) return;  // nothing to check the policy against yet
    checkSensitivePolicy(ctx, client(), plan.TeamID.get(),
                         {"Error validating shared environment variable",
                          "Could not validate shared environment variable", ""},
                         "Shared Environment Variable Invalid", kSensitivePolicyDetail,
                         {host::Path{}.attr("sensitive")}, resp.diags);
  }

  void create(host::Context& ctx, SharedEnvironmentVariable& plan, host::StateResponse& resp) override {
    write(ctx, plan, resp, toCreateSharedEnvironmentVariableRequest, client::CreateSharedEnvironmentVariable,
          {"Error creating shared environment variable", "Could not create shared environment variable",
           "created shared environment variable"});
  }

  void read(host::Context& ctx, SharedEnvironmentVariable& state, host::StateResponse& resp) override {
    auto out = client::GetSharedEnvironmentVariable(client(), ctx, state.TeamID.get(), state.ID.get());
    // A variable that is gone is dropped from the state instead of failing the read. A write-only
    // value is not stored, so a null `value` in the state is the sign that the variable was
    // written that way, and the conversion is told so.
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading shared environment variable",
                  fmt::format("Could not get shared environment variable {} {}", state.TeamID.get(), state.ID.get()),
                  "read shared environment variable"},
                 convertFrom(state, state.Value.isNull()), sharedFields);
  }

  // The prior state is not needed: the request is built from the plan alone, which must therefore
  // carry the variable's ID.
  void update(host::Context& ctx, SharedEnvironmentVariable& plan, const SharedEnvironmentVariable&,
              host::StateResponse& resp) override {
    write(ctx, plan, resp, toUpdateSharedEnvironmentVariableRequest, client::UpdateSharedEnvironmentVariable,
          {"Error updating shared environment variable", "Could not update shared environment variable",
           "updated shared environment variable"});
  }

  void remove(host::Context& ctx, const SharedEnvironmentVariable& state, host::StateResponse& resp) override {
    client::Error err = client::DeleteSharedEnvironmentVariable(client(), ctx, state.TeamID.get(), state.ID.get());
    // The deletion gives back only an error, so the logged IDs come from the prior state.
    deleteDone(ctx, resp.diags, err,
               {"Error deleting shared environment variable",
                fmt::format("Could not delete shared environment variable {}", state.ID.get()),
                "deleted shared environment variable"},
               sharedFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing shared environment variable", splitInto1Or2,
                             {"team_id/env_id"});
    // Without usable parts there is no ID to ask for, so nothing is fetched and no state is set.
    if (!parts) return;
    auto out = client::GetSharedEnvironmentVariable(client(), ctx, parts->teamID, parts->first);
    // Unlike in read, a missing variable is an error here, as there is no state yet to remove. No
    // plan or state can supply a value either, hence `unvalued`.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error reading shared environment variable",
                  fmt::format("Could not get shared environment variable {} {}", parts->teamID, parts->first),
                  "imported shared environment variable"},
                 unvalued, [](const SharedEnvironmentVariable& m) {
                   return host::LogFields{{"team_id", m.TeamID.get()}, {"env_id", m.ID.get()}};
                 });
  }

 private:
  // A Create or an Update: the plan's request (unless the plan makes none) is
  // sent and the answer is the state, its value taken from the plan.
  template <class Request, class Answer>
  void write(host::Context& ctx, const SharedEnvironmentVariable& plan, host::StateResponse& resp,
             bool (*toRequest)(const SharedEnvironmentVariable&, host::Diagnostics&, Request&),
             client::Result<Answer> (*send)(client::Client&, runtime::Context&, const Request&), const OpWords& words) {
    // Request is deduced from both function pointers, so a builder and a client call that disagree
    // on the request type do not compile.
    Request body;
    // A false result means a set was null or unknown; the builder has already reported it, and
    // returning here keeps a half-filled request from being sent.
    if (!toRequest(plan, resp.diags, body)) return;
    // Here a known `value_wo` in the plan marks the value as write-only; read has to infer the
    // same from the state.
    setStateFrom(ctx, resp, send(client(), ctx, body), OnNotFound::Report, words,
                 convertFrom(plan, plan.ValueWO.isKnown()), sharedFields);
  }
};

class SharedEnvironmentVariableDataSource : public ModelDataSource<SharedEnvironmentVariable> {
 public:
  SharedEnvironmentVariableDataSource()
      : ModelDataSource("_shared_environment_variable", sharedEnvironmentVariableDataSourceSchema) {}

  void validateConfig(host::Context&, const host::Value& config, host::Diagnostics& diags) override {
    SharedEnvironmentVariable m;
    if (!host::readObject(sharedEnvironmentVariableDataSourceSchema().block, config, m, diags)) return;
    // An unknown ID or key counts as set, since only null means it was left out of the
    // configuration.
    const bool idSet = !m.ID.isNull();
    const bool keySet = !m.Key.isNull();
    // An unknown target counts as having no elements here, so an ID next to a target not yet known
    // passes.
    const bool targetHasElements = m.Target.isKnown() && !m.Target.get().empty();
    // The cases in order: a target alone fails here, as it names no variable; an ID with a key, or
    // with a target such as {"production"}, fails in the second; a key whose target is null or
    // empty fails in the third. A key with an unknown target passes, because its elements may
    // still arrive.
    if (!idSet && !keySet) {
      diags.addError(kInvalid, "Shared Environment Variable must have either a key and target, or an ID");
    } else if (idSet && (keySet || targetHasElements)) {
      diags.addError(kInvalid,
                     "Shared Environment Variable can only specify either an ID or a key and target, not both");
    } else if (keySet && !m.Target.isUnknown() && !targetHasElements) {
      diags.addError(kInvalid, "Shared Environment Variable must specify at least one `target` when specifying a key");
    }
  }

  void read(host::Context& ctx, SharedEnvironmentVariable& config, host::StateResponse& resp) override {
    std::string id = config.ID.get();
    // Without an ID, the key and targets are first resolved to one through the team's list. Both
    // ways then meet in the same fetch by ID, whose answer becomes the state.
    if (id.empty()) {
      auto listed = client::ListSharedEnvironmentVariables(client(), ctx, config.TeamID.get());
      if (!listed.ok()) {
        addOpError(resp.diags,
                   {"Error finding shared environment variable",
                    fmt::format("Could not list shared environment variables for team {}", config.TeamID.get()), ""},
                   listed.error());
        return;
      }
      ctx.log().info("list shared environment variable", {{"team_id", config.TeamID.get()}});
      std::vector<std::string> targets;
      // The lookup needs actual targets, so a null or unknown set ends the read with an error.
      if (!readList(config.Target, "target", resp.diags, targets)) return;
      // The variable of the key whose targets are all of those given (a set: no two alike), and no others.
      auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& v) {
        // The size test rules out wider matches: given production and preview, a variable for
        // production, preview and development has 3 targets against 2 and is passed over. If
        // several variables fit, the first listed wins.
        return v.Key == config.Key.get() && v.Target.size() == targets.size() && sameStrings(v.Target, targets);
      });
      if (found != listed->end()) id = found->ID;
      if (id.empty()) {
        resp.diags.addError(
            "Error reading shared environment variable",
            fmt::format("Could not read shared environment variable {}, unexpected error: the shared environment "
                        "variable with key {} and target {} was not found. Please ensure the full `targets` are "
                        "specified and that it exists",
                        config.Key.get(), config.Key.get(), fmt::join(targets, ",")));
        return;
      }
    }
    auto out = client::GetSharedEnvironmentVariable(client(), ctx, config.TeamID.get(), id);
    // A data source has no earlier state to drop, so a missing variable is reported as an error.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 searchingTeam({"Error reading shared environment variable",
                                fmt::format("Could not read shared environment variable {} {}", config.TeamID.get(),
                                            config.ID.get()),
                                "read shared environment variable"},
                               client(), config.TeamID.get()),
                 unvalued, [](const SharedEnvironmentVariable& m) {
                   return host::LogFields{{"team_id", m.TeamID.get()}, {"project_id", m.ID.get()}};
                 });
  }
};

}  // namespace

bool toCreateSharedEnvironmentVariableRequest(const SharedEnvironmentVariable& m, host::Diagnostics& diags,
                                              client::CreateSharedEnvironmentVariableRequest& out) {
  // An alias into `out`: filling `body` fills the request itself. The team is set on the outer
  // request instead.
  client::SharedEnvironmentVariableRequest& body = out.EnvironmentVariable;
  bool ok = readList(m.Target, "target", diags, body.Target);
  // readList stands before `&& ok` so that it runs even after a bad target; both problems are then
  // reported in one go.
  ok = readList(m.ProjectIDs, "project_ids", diags, body.ProjectIDs) && ok;
  body.Type = environmentVariableType(m.Sensitive);
  // The request takes a list of variables; this resource sends one, so the type, targets and
  // projects set above belong to it alone.
  body.EnvironmentVariables = {client::SharedEnvVarRequest{m.Key.get(), writeOnlyOr(m.ValueWO, m.Value), m.Comment.get()}};
  out.TeamID = m.TeamID.get();
  return ok;
}

bool toUpdateSharedEnvironmentVariableRequest(const SharedEnvironmentVariable& m, host::Diagnostics& diags,
                                              client::UpdateSharedEnvironmentVariableRequest& out) {
  bool ok = readList(m.Target, "target", diags, out.Target);
  // The list is always sent, and the comment when known, so that emptying
  // either one reaches the platform.
  ok = readList(m.ProjectIDs, "project_ids", diags, out.ProjectIDs.emplace()) && ok;
  // Set from the plan with no comparison to the prior value, which this function does not get.
  out.Value = writeOnlyOr(m.ValueWO, m.Value);
  out.Type = environmentVariableType(m.Sensitive);
  out.Comment = host::presentWhenKnown(m.Comment);
  out.TeamID = m.TeamID.get();
  out.EnvID = m.ID.get();
  return ok;
}

SharedEnvironmentVariable convertResponseToSharedEnvironmentVariable(
    const SharedEnvironmentVariable& from, const client::SharedEnvironmentVariableResponse& r, bool writeOnly) {
  // The part common to the variable models is done by variableFromAnswer; the project list is this
  // model's own and is taken from the answer, not from `from`.
  auto m = variableFromAnswer(from, r, writeOnly);
  m.ProjectIDs = r.ProjectIDs;
  return m;
}

const host::Schema& sharedEnvironmentVariableSchema() {
  using M = SharedEnvironmentVariable;
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. `target` needs at least one element, while `project_ids` has no such check: an
  // empty set is accepted and unlinks the variable from its projects on update.
  static const host::Schema s = variableSchema<M>(
      "Provides a Shared Environment Variable resource: a team-wide variable linked to some of its projects.",
      "The ID of the shared environment variable.",
      {attrs::teamID("The team that owns the variable. Defaults to the provider's team.").bind(&M::TeamID)},
      {
          attr::set("target", host::Type::string(), Mode::Required)
              .describe("The environments the variable applies to: production, preview and/or development.")
              .validate(validate::eachValue({validate::oneOf({"production", "preview", "development"})}))
              .validate(validate::sizeAtLeast(1))
              .bind(&M::Target),
          attr::set("project_ids", host::Type::string(), Mode::Required)
              .describe("The IDs of the projects the variable is linked to.")
              .bind(&M::ProjectIDs),
      },
      /*commentKept=*/false);
  return s;
}

const host::Schema& sharedEnvironmentVariableDataSourceSchema() {
  // No attribute is required, because a variable is found either by ID or by key and target;
  // validateConfig enforces the valid combinations. Those three are optional and computed, so the
  // ones left out are filled from the answer. The model's write-only members have no attribute
  // here.
  static const host::Schema s = schemaOf(
      "Provides information about an existing Shared Environment Variable, found by ID or by key and targets.",
      {
        attr::string("id", Mode::OptionalComputed).describe("The ID of the shared environment variable.")
            .bind(&SharedEnvironmentVariable::ID),
        attrs::dataSourceTeamID("The team that owns the variable. Defaults to the provider's team.")
            .bind(&SharedEnvironmentVariable::TeamID),
        attr::string("key", Mode::OptionalComputed).describe("The name of the environment variable.")
            .bind(&SharedEnvironmentVariable::Key),
        attr::set("target", host::Type::string(), Mode::OptionalComputed)
            .describe("The environments the variable applies to; all of them must be given.")
            .validate(validate::eachValue({validate::oneOf({"production", "preview", "development"})}))
            .validate(validate::sizeAtLeast(1))
            .bind(&SharedEnvironmentVariable::Target),
        attr::string("value", Mode::Computed).describe("The value of the environment variable.").sensitive()
            .bind(&SharedEnvironmentVariable::Value),
        attr::set("project_ids", host::Type::string(), Mode::Computed)
            .describe("The IDs of the projects the variable is linked to.")
            .bind(&SharedEnvironmentVariable::ProjectIDs),
        attr::boolean("sensitive", Mode::Computed).describe("Whether the variable is sensitive.")
            .bind(&SharedEnvironmentVariable::Sensitive),
        attr::string("comment", Mode::Computed).describe("A comment about the variable.")
            .bind(&SharedEnvironmentVariable::Comment),
      });
  return s;
}

// The classes sit in an unnamed namespace, so other sources can create them only through these two
// factories; the caller owns the result.
std::unique_ptr<host::Resource> newSharedEnvironmentVariableResource() {
  return std::make_unique<SharedEnvironmentVariableResource>();
}
std::unique_ptr<host::DataSource> newSharedEnvironmentVariableDataSource() {
  return std::make_unique<SharedEnvironmentVariableDataSource>();
}

}  // namespace korvex

/*
 * Manages the custom environments of a project as a resource and looks them up as a data source.
 * Both work on the same CustomEnvironment record: small converters turn it into client requests,
 * and convertResponseToModel turns each answer back into the record that becomes the state. An
 * environment is addressed by team, project and name, not by its ID, so the name in the state must
 * be the current one for later calls to find it. A rename therefore sends the old name from the
 * state along with the new one from the plan.
 */
#include "korvex/projects/custom_environment.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/projects/project.h"

namespace korvex {

namespace {

// Read, import and the data source pass this on for their log entries, so those carry the same
// three keys that create writes by hand.
host::LogFields environmentFields(const CustomEnvironment& m) {
  return {{"team_id", m.TeamID.get()}, {"project_id", m.ProjectID.get()}, {"custom_environment_id", m.ID.get()}};
}

// The branch matcher of a known branch_tracking; none when null or unknown.
std::optional<client::BranchMatcher> toBranchMatcher(const CustomEnvironment& m) {
  // This test has to precede the dereferences below. Pattern and type are both required in the
  // schema, so a known block supplies both.
  if (!m.BranchTracking.isKnown()) return std::nullopt;
  return client::BranchMatcher{m.BranchTracking->Pattern.get(), m.BranchTracking->Type.get()};
}

// The environment a model names: its team, project and name.
client::GetCustomEnvironmentRequest named(const CustomEnvironment& m) {
  // The last field is the name, not the ID. Read, delete, the data source and the lookup after a
  // failed create all go through here, so they address an environment in the same way.
  return {m.TeamID.get(), m.ProjectID.get(), m.Name.get()};
}

}  // namespace

// The fields are copied by position, so their order must follow the request type. Nothing is
// checked here, which is why ok is true in all cases.
client::CreateCustomEnvironmentRequest toCreateRequest(const CustomEnvironment& m, host::Diagnostics&, bool& ok) {
  ok = true;
  return {m.TeamID.get(), m.ProjectID.get(), m.Name.get(), m.Description.get(), toBranchMatcher(m)};
}

// The old slug finds the environment and plan.Name is what it will be called. Renaming staging to
// qa sends staging as the slug and qa as the name; using the planned name for both would look for
// an environment that does not exist yet.
client::UpdateCustomEnvironmentRequest toUpdateRequest(const CustomEnvironment& plan, const std::string& oldSlug,
                                                       host::Diagnostics&, bool& ok) {
  ok = true;
  return {plan.TeamID.get(), plan.ProjectID.get(), oldSlug, plan.Name.get(), plan.Description.get(),
          toBranchMatcher(plan)};
}

// The slug of the answer becomes the record's name. Without a branch matcher in the answer,
// tracking keeps its default-constructed value.
CustomEnvironment convertResponseToModel(const client::CustomEnvironmentResponse& r) {
  host::Tri<BranchTracking> tracking;
  if (r.BranchMatcher) tracking = BranchTracking{r.BranchMatcher->Pattern, r.BranchMatcher->Type};
  return {r.ID, r.TeamID, r.ProjectID, r.Slug, r.Description, tracking};
}

namespace {

// Each attribute is bound to its record member right where it is defined, so there is no separate
// model to keep in step. The name pattern alone would accept an empty name, as it allows 0 to 32
// characters; the length check sets the minimum of 1.
const host::Schema& customEnvironmentSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Custom Environment resource: a named pre-production environment of a project.",
      {
        attrs::id("The ID of the environment.").bind(&CustomEnvironment::ID),
        attrs::teamID("The team that owns the project. Defaults to the provider's team.")
            .bind(&CustomEnvironment::TeamID),
        attrs::projectID("The project the environment belongs to.").bind(&CustomEnvironment::ProjectID),
        attr::string("name", Mode::Required)
            .describe("The name (slug) of the environment. A change renames it.")
            .validate(validate::lengthBetween(1, 32))
            .validate(validate::regexMatches(
                "^[a-z0-9\\-]{0,32}$",
                "The name of a Custom Environment can only contain up to 32 alphanumeric lowercase characters and "
                "hyphens"))
            .bind(&CustomEnvironment::Name),
        attr::string("description", Mode::OptionalComputed)
            .describe("A description of the environment.")
            .byDefault(host::Value::string(""))
            .modify(planmod::useStateForUnknown())
            .bind(&CustomEnvironment::Description),
        attr::single("branch_tracking",
                     {
                         attr::string("pattern", Mode::Required)
                             .describe("The branch name pattern.")
                             .validate(validate::lengthBetween(1, 100))
                             .bind(&BranchTracking::Pattern),
                         attr::string("type", Mode::Required)
                             .describe("How the pattern matches branch names.")
                             .validate(validate::oneOf({"startsWith", "endsWith", "equals"}))
                             .bind(&BranchTracking::Type),
                     },
                     Mode::OptionalComputed)
            .describe("Which git branches deploy to this environment.")
            .modify(planmod::useStateForUnknown())
            .bind(&CustomEnvironment::BranchTracking),
      });
  return s;
}

// The attributes that are only reported are taken from the resource schema, so their definitions
// stay in one place, and the names looked up here must exist there. Project and name are declared
// anew because they are required inputs of the lookup.
const host::Schema& customEnvironmentDataSourceSchema() {
  const host::Block& resource = customEnvironmentSchema().block;
  static const host::Schema s = schemaOf("Provides information about an existing Custom Environment of a project.", {
      readOnly(*resource.attribute("id")),
      attrs::dataSourceTeamID("The team that owns the project. Defaults to the provider's team.")
          .bind(&CustomEnvironment::TeamID),
      attr::string("project_id", Mode::Required)
          .describe("The project the environment belongs to.")
          .bind(&CustomEnvironment::ProjectID),
      attr::string("name", Mode::Required)
          .describe("The name (slug) of the environment.")
          .bind(&CustomEnvironment::Name),
      readOnly(*resource.attribute("description")),
      readOnly(*resource.attribute("branch_tracking")),
  });
  return s;
}

class CustomEnvironmentResource : public ModelResource<CustomEnvironment> {
 public:
  CustomEnvironmentResource() : ModelResource("_custom_environment", customEnvironmentSchema) {}

  void create(host::Context& ctx, CustomEnvironment& plan, host::StateResponse& resp) override {
    bool ok = true;  // the request never fails
    auto body = toCreateRequest(plan, resp.diags, ok);
    // Taken before the request goes out, so the time does not include the wait for the answer.
    const int64_t sentAt = nowMillis();
    auto out = client::CreateCustomEnvironment(client(), ctx, body);
    // The environment in the way has the planned name; an earlier apply may
    // have made it and lost the answer.
    auto byName = [&]() -> std::optional<client::CustomEnvironmentResponse> {
      auto existing = client::GetCustomEnvironment(client(), ctx, named(plan));
      // A failed lookup and an answer without a slug both count as nothing found.
      if (!existing.ok() || existing->Slug.empty()) return std::nullopt;
      return std::move(existing.value());
    };
    // On false, create ends without setting a state. On true, out holds an environment and is read
    // below. The last argument builds an ID such as my-project/staging, which is the two-part form
    // importState accepts.
    if (!createdOrReported(out, resp.diags, "custom environment", "korvex_custom_environment", plan.Name.get(), sentAt,
                           byName, [](const auto& e) { return e.ProjectID + "/" + e.Slug; }))
      return;
    // The answer is parsed back from its JSON text so that it is logged as a structured object and
    // not as one long string.
    ctx.log().info("created custom environment", {{"team_id", plan.TeamID.get()},
                                                  {"project_id", plan.ProjectID.get()},
                                                  {"custom_environment_id", out.value().ID},
                                                  {"total_res", nlohmann::json::parse(client::toJSON(out.value()))}});
    resp.setState(convertResponseToModel(out.value()));
  }

  void read(host::Context& ctx, CustomEnvironment& state, host::StateResponse& resp) override {
    // An environment that no longer exists is dropped from the state, so the next plan can create
    // it again. The other lookups in this file report it as an error.
    setStateFrom(ctx, resp, client::GetCustomEnvironment(client(), ctx, named(state)), OnNotFound::RemoveState,
                 {"Error reading custom environment", "Could not read custom environment", "read custom environment",
                  host::LogLevel::Trace},
                 convertResponseToModel, environmentFields);
  }

  void update(host::Context& ctx, CustomEnvironment& plan, const CustomEnvironment& state,
              host::StateResponse& resp) override {
    bool ok = true;  // the request never fails
    // The name comes from the state and everything else from the plan, since the platform still
    // knows the environment by its old name.
    auto out = client::UpdateCustomEnvironment(client(), ctx, toUpdateRequest(plan, state.Name.get(), resp.diags, ok));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating custom environment", "Could not update custom environment", ""},
                 convertResponseToModel);
  }

  void remove(host::Context& ctx, const CustomEnvironment& state, host::StateResponse& resp) override {
    client::Error err = client::DeleteCustomEnvironment(client(), ctx, named(state));
    // An environment that is already gone counts as removed, so repeating a delete succeeds.
    if (err && !err.isNotFound())
      resp.diags.addError("Error removing custom environment", "Could not remove custom environment: " + err.text());
  }

  // Accepts my-team/my-project/staging or, without the team, my-project/staging. The request is
  // built from the parts directly, as there is no record yet to pass to named.
  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing Custom Environment", splitInto2Or3,
                             {"team_id/project_id/custom_environment_name", "project_id/custom_environment_name"});
    if (!parts) return;
    auto out = client::GetCustomEnvironment(
        client(), ctx, client::GetCustomEnvironmentRequest{parts->teamID, parts->first, parts->second});
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error reading custom environment", "Could not read custom environment", "import custom environment",
                  host::LogLevel::Trace},
                 convertResponseToModel, environmentFields);
  }
};

class CustomEnvironmentDataSource : public ModelDataSource<CustomEnvironment> {
 public:
  CustomEnvironmentDataSource() : ModelDataSource("_custom_environment", customEnvironmentDataSourceSchema) {}

  void read(host::Context& ctx, CustomEnvironment& config, host::StateResponse& resp) override {
    // Not found is an error here, because a data source has to return something that exists. The
    // message repeats the configured team, project and name to show what was looked up.
    setStateFrom(ctx, resp, client::GetCustomEnvironment(client(), ctx, named(config)), OnNotFound::Report,
                 searchingTeam({"Error reading custom environment",
                                fmt::format("Could not read custom environment {} {} {}", config.TeamID.get(),
                                            config.ProjectID.get(), config.Name.get()),
                                "read custom environment", host::LogLevel::Trace},
                               client(), config.TeamID.get()),
                 convertResponseToModel, environmentFields);
  }
};

}  // namespace

// The classes are local to this file, so these two functions are how other code obtains them; the
// caller owns the returned object.
std::unique_ptr<host::Resource> newCustomEnvironmentResource() {
  return std::make_unique<CustomEnvironmentResource>();
}
std::unique_ptr<host::DataSource> newCustomEnvironmentDataSource() {
  return std::make_unique<CustomEnvironmentDataSource>();
}

}  // namespace korvex

/*
 * Keeps a group of projects and its default app in step with the platform, where the two are
 * separate calls: one for the group, one for the default app's membership. Creation makes the
 * group first, then the membership that needs its ID; deletion goes the other way round. Update
 * sends a rename, a new default route or both, while another default project forces a replacement.
 * Answers pass through one converter, and the resource and the data source share one read helper.
 */
#include "korvex/microfrontends/microfrontend_group.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

// DefaultApp is set even when the group has none, in which case its texts are empty. Code below
// relies on that: it reads `DefaultApp->ProjectID` from converted groups without checking, and
// remove tells a missing default app by the empty project ID.
MicrofrontendGroup convertResponseToMicrofrontendGroup(const client::MicrofrontendGroup& g) {
  return {.TeamID = g.TeamID,
          .ID = g.ID,
          .Name = g.Name,
          .Slug = g.Slug,
          .DefaultApp = MicrofrontendGroupDefaultApp{g.DefaultApp.ProjectID, g.DefaultApp.DefaultRoute}};
}

namespace {

// The name has no replace modifier, so a new name goes through update. The slug has no
// useStateForUnknown because a rename may change it; modifyPlan carries it over where that is
// right. The default_route does have it: a route left out of the configuration keeps its state
// value, and at creation, with no state, it stays unknown.
const host::Schema& microfrontendGroupSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Microfrontend Group resource: projects of a team served together behind one default app. The "
      "group is created with its default app, renamed in place, and deleted after its default app leaves it.",
      {
        attrs::id("The ID of the group.").bind(&MicrofrontendGroup::ID),
        attr::string("name", Mode::Required).describe("The name of the group.").bind(&MicrofrontendGroup::Name),
        attr::string("slug", Mode::Computed)
            .describe("The slug of the group, derived from its name.")
            .bind(&MicrofrontendGroup::Slug),
        attrs::teamID("The team of the group. Defaults to the provider's team.").bind(&MicrofrontendGroup::TeamID),
        attr::single("default_app",
                     {
                         attr::string("project_id", Mode::Required)
                             .describe("The project of the default app.")
                             .modify(planmod::requiresReplace())
                             .bind(&MicrofrontendGroupDefaultApp::ProjectID),
                         attr::string("default_route", Mode::OptionalComputed)
                             .describe("The default route of the default app.")
                             .modify(planmod::useStateForUnknown())
                             .bind(&MicrofrontendGroupDefaultApp::DefaultRoute),
                     },
                     Mode::Required)
            .describe("The entry project of the group.")
            .bind(&MicrofrontendGroup::DefaultApp),
      });
  return s;
}

host::LogFields groupFields(const MicrofrontendGroup& g) {
  return {{"defaultApp", g.DefaultApp->ProjectID.get()},
          {"team_id", g.TeamID.get()},
          {"group_id", g.ID.get()},
          {"slug", g.Slug.get()},
          {"name", g.Name.get()}};
}

// Read (a group that is gone leaves the state) and the data source's Read.
template <class Fields>
void readGroup(client::Client& c, host::Context& ctx, host::StateResponse& resp, const MicrofrontendGroup& m,
               OnNotFound notFound, Fields fields) {
  // Of the model passed in, just the ID and the team are read, so the data source can hand over a
  // configuration in which the rest is not set yet. The callers differ in `notFound` and the log
  // fields: the resource drops its state, the data source reports an error.
  setStateFrom(ctx, resp, client::GetMicrofrontendGroup(c, ctx, m.ID.get(), m.TeamID.get()), notFound,
               {"Error reading microfrontend group",
                fmt::format("Could not get microfrontend group {} {}", m.TeamID.get(), m.ID.get()),
                "read microfrontend group"},
               convertResponseToMicrofrontendGroup, fields);
}

// The default app's membership: route observability stays with it.
client::MicrofrontendGroupMembership defaultAppMembership(const std::string& groupID, const std::string& teamID,
                                                          const MicrofrontendGroupDefaultApp& app) {
  // Both flags are fixed here: `true` marks the membership as the default app's, and the explicit
  // false keeps toMembershipRequest from filling in its default of true. Create, update and remove
  // build their request through this function, so the three describe the membership alike. The
  // designators must follow the declaration order of MicrofrontendGroupMembership.
  return toMembershipRequest({.ProjectID = app.ProjectID,
                              .MicrofrontendGroupID = groupID,
                              .TeamID = teamID,
                              .DefaultRoute = app.DefaultRoute,
                              .RouteObservabilityToThisProject = false},
                             true);
}

class MicrofrontendGroupResource : public ModelResource<MicrofrontendGroup> {
 public:
  MicrofrontendGroupResource() : ModelResource("_microfrontend_group", microfrontendGroupSchema) {}

  // The slug follows the name: it stays as it is while the name does.
  void modifyPlan(host::Context&, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    // A null prior state means creation, and a null configuration or plan means deletion; neither
    // has both an old slug and a plan to carry it into.
    if (req.state.isNull() || req.config.isNull() || resp.plan.isNull()) return;
    MicrofrontendGroup plan, state;
    if (!resp.getPlan(plan)) return;
    if (!req.state.get(state, resp.diags)) return;
    // Example: with the name still "shop" and a new default_route, the state's slug is put in the
    // plan and no change of slug is shown. With "shop" renamed to "store" the slug stays unknown,
    // and update fills it from the answer.
    if (plan.Slug.isUnknown() && plan.Name == state.Name) {
      plan.Slug = state.Slug;
      resp.setPlan(plan);
    }
  }

  void create(host::Context& ctx, MicrofrontendGroup& plan, host::StateResponse& resp) override {
    ctx.log().info("creating microfrontend group", {{"team_id", plan.TeamID.get()}, {"name", plan.Name.get()}});
    // The group comes first because the membership call below needs the ID answered here. If this
    // call fails, the error is added and no state is set.
    auto group = client::CreateMicrofrontendGroup(client(), ctx, plan.TeamID.get(), plan.Name.get());
    if (!group.ok()) {
      addOpError(resp.diags, {"Error creating microfrontend group", "Could not create microfrontend group", ""},
                 group.error());
      return;
    }
    ctx.log().info("creating default group membership", {{"team_id", plan.TeamID.get()},
                                                          {"name", plan.Name.get()},
                                                          {"default_app", plan.DefaultApp->ProjectID.get()}});
    auto app = client::AddOrUpdateMicrofrontendGroupMembership(
        client(), ctx, defaultAppMembership(group->ID, plan.TeamID.get(), plan.DefaultApp.get()));
    if (!app.ok()) {
      // A group without its default app would only be in the way of the
      // next attempt: take it away again.
      client::Error cleanup = client::DeleteMicrofrontendGroup(client(), ctx, group.value());
      // Three outcomes follow. If the cleanup worked, no state is set. If it answered not found,
      // its text is added to the message but there is again no state, since no group is left. With
      // another error the group is written to the state, so it stays tracked. The membership error
      // leads the message in all three.
      std::string detail = "Could not create microfrontend default app group membership, unexpected error: " +
                           app.error().text();
      if (cleanup) detail += fmt::format(" (the new group {} could not be deleted: {})", group->ID, cleanup.text());
      resp.diags.addError("Error creating microfrontend default app group membership", detail);
      // A group that is still there is recorded (without a default app), so
      // the next apply replaces it instead of meeting its name.
      if (cleanup && !cleanup.isNotFound()) resp.setState(convertResponseToMicrofrontendGroup(group.value()));
      return;
    }
    // The group was answered before its default app joined, so the membership answer is put in its
    // place before converting. That also gives the state the route the platform settled on when
    // the plan left it unknown.
    client::MicrofrontendGroup created = group.value();
    created.DefaultApp = app.value();
    MicrofrontendGroup result = convertResponseToMicrofrontendGroup(created);
    ctx.log().info("created microfrontend group", {{"team_id", result.TeamID.get()},
                                                   {"group_id", result.ID.get()},
                                                   {"slug", result.Slug.get()},
                                                   {"name", result.Name.get()},
                                                   {"default_app", result.DefaultApp->ProjectID.get()}});
    resp.setState(result);
  }

  void read(host::Context& ctx, MicrofrontendGroup& state, host::StateResponse& resp) override {
    readGroup(client(), ctx, resp, state, OnNotFound::RemoveState, groupFields);
  }

  void update(host::Context& ctx, MicrofrontendGroup& plan, const MicrofrontendGroup& state,
              host::StateResponse& resp) override {
    const std::string group = state.TeamID.get() + " " + state.ID.get();
    // The result starts as the prior state and takes over answers for the parts that were sent.
    // After a change of route alone the name, slug and team are thus the old ones, which matches
    // the slug modifyPlan put in the plan.
    MicrofrontendGroup result = state;
    if (plan.Name != state.Name) {
      client::MicrofrontendGroup rename;
      rename.ID = state.ID.get();
      rename.Name = plan.Name.get();
      rename.TeamID = state.TeamID.get();
      auto out = client::UpdateMicrofrontendGroup(client(), ctx, rename);
      if (!out.ok()) {
        addOpError(resp.diags,
                   {"Error updating microfrontend group", "Could not update microfrontend group " + group, ""},
                   out.error());
        return;
      }
      // The slug is taken from the answer because modifyPlan leaves it unknown when the name
      // changes.
      result.Name = out->Name;
      result.Slug = out->Slug;
      result.TeamID = out->TeamID;
    }
    // A new default route is the default app's membership, written anew.
    const MicrofrontendGroupDefaultApp& planned = plan.DefaultApp.get();
    // An unknown planned route is not sent. Example: state "/shop" and plan "/store" lead to a
    // call; plan "/shop" leads to none. The project in `planned` is the one in the state, since
    // another project would have forced a replacement.
    if (planned.DefaultRoute.isKnown() && planned.DefaultRoute != state.DefaultApp->DefaultRoute) {
      auto app = client::AddOrUpdateMicrofrontendGroupMembership(
          client(), ctx, defaultAppMembership(state.ID.get(), state.TeamID.get(), planned));
      if (!app.ok()) {
        addOpError(resp.diags,
                   {"Error updating microfrontend group",
                    "Could not update the default app of microfrontend group " + group, ""},
                   app.error());
        return;
      }
      result.DefaultApp = MicrofrontendGroupDefaultApp{app->ProjectID, app->DefaultRoute};
    }
    ctx.log().info("updated microfrontend group", {{"team_id", result.TeamID.get()},
                                                   {"group_id", result.ID.get()},
                                                   {"name", result.Name.get()},
                                                   {"slug", result.Slug.get()}});
    resp.setState(result);
  }

  void remove(host::Context& ctx, const MicrofrontendGroup& state, host::StateResponse& resp) override {
    const std::string project = state.DefaultApp->ProjectID.get();
    ctx.log().info("deleting microfrontend default app group membership",
                   {{"group_id", state.ID.get()}, {"project_id", project}, {"team_id", state.TeamID.get()}});
    // The project is empty when create recorded a group whose default app could not join; then
    // there is no membership to remove, and the group alone is deleted.
    if (!project.empty()) {
      auto out = client::RemoveMicrofrontendGroupMembership(
          client(), ctx, defaultAppMembership(state.ID.get(), state.TeamID.get(), state.DefaultApp.get()));
      // A project that is gone has left the group with it.
      if (!deleteDone(ctx, resp.diags, out.error(),
                      {"Error deleting microfrontend default app group membership",
                       fmt::format("Could not delete microfrontend default app group membership {} {}",
                                   state.ID.get(), project),
                       ""})) {
        // The group is left in place when its default app could not be removed, because the group
        // is to be deleted after the default app has left it.
        return;
      }
    }
    ctx.log().info("deleting microfrontend group", {{"group_id", state.ID.get()}});
    client::MicrofrontendGroup group;
    group.ID = state.ID.get();
    group.TeamID = state.TeamID.get();
    client::Error err = client::DeleteMicrofrontendGroup(client(), ctx, group);
    deleteDone(ctx, resp.diags, err,
               {"Error deleting microfrontend group",
                fmt::format("Could not delete microfrontend group {}", state.ID.get()), "deleted microfrontendGroup"},
               {{"group_id", state.ID.get()}});
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // Accepts "team_1/mfe_2" or just "mfe_2": `first` is the group ID in both forms, and the team
    // travels in `teamID`. An ID of another shape gives no result, which ends the import with the
    // error left in the diagnostics.
    auto parts = importParts(req.id, resp.diags, "Error importing Microfrontend Group", splitInto1Or2,
                             {"team_id/microfrontend_id", "microfrontend_id"});
    if (!parts) return;
    auto out = client::GetMicrofrontendGroup(client(), ctx, parts->first, parts->teamID);
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error importing microfrontend group",
                  fmt::format("Could not import microfrontend group {} {}", parts->teamID, parts->first),
                  "import microfrontend group"},
                 convertResponseToMicrofrontendGroup, groupFields);
  }
};

// The korvex_microfrontend_group data source: an existing group with its
// default app.
const host::Schema& microfrontendGroupDataSourceSchema() {
  // The same MicrofrontendGroup model as the resource's is bound here, which is what lets both use
  // readGroup and one converter. The name, slug and default app are Computed, so they come from
  // the answer.
  static const host::Schema s = schemaOf("Provides information about an existing Microfrontend Group.", {
      attr::string("id", Mode::Required).describe("The ID of the group.").bind(&MicrofrontendGroup::ID),
      attr::string("name", Mode::Computed).describe("The name of the group.").bind(&MicrofrontendGroup::Name),
      attr::string("slug", Mode::Computed).describe("The slug of the group.").bind(&MicrofrontendGroup::Slug),
      attrs::dataSourceTeamID("The team of the group. Defaults to the provider's team.")
          .bind(&MicrofrontendGroup::TeamID),
      attr::single("default_app",
                   {
                       attr::string("project_id", Mode::Computed)
                           .describe("The project of the default app.")
                           .bind(&MicrofrontendGroupDefaultApp::ProjectID),
                       attr::string("default_route", Mode::Computed)
                           .describe("The default route of the default app.")
                           .bind(&MicrofrontendGroupDefaultApp::DefaultRoute),
                   },
                   Mode::Computed)
          .describe("The entry project of the group.")
          .bind(&MicrofrontendGroup::DefaultApp),
  });
  return s;
}

class MicrofrontendGroupDataSource : public ModelDataSource<MicrofrontendGroup> {
 public:
  MicrofrontendGroupDataSource() : ModelDataSource("_microfrontend_group", microfrontendGroupDataSourceSchema) {}

  void read(host::Context& ctx, MicrofrontendGroup& config, host::StateResponse& resp) override {
    ctx.log().info("Reading microfrontend group");
    // These fields are nested under one "result" key, unlike those of groupFields, so a lambda is
    // passed instead. It gets the converted answer, not `config`, whose DefaultApp may hold no
    // value.
    readGroup(client(), ctx, resp, config, OnNotFound::Report, [](const MicrofrontendGroup& result) -> host::LogFields {
      return {{"result",
               {{"id", result.ID.get()},
                {"name", result.Name.get()},
                {"slug", result.Slug.get()},
                {"team_id", result.TeamID.get()},
                {"default_app", result.DefaultApp->ProjectID.get()}}}};
    });
  }
};

}  // namespace

std::unique_ptr<host::Resource> newMicrofrontendGroupResource() {
  return std::make_unique<MicrofrontendGroupResource>();
}
std::unique_ptr<host::DataSource> newMicrofrontendGroupDataSource() {
  return std::make_unique<MicrofrontendGroupDataSource>();
}

}  // namespace korvex

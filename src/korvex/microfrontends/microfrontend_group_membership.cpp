// korvex_microfrontend_group_membership: one more project of a team in a
// microfrontend group (the project's microfrontends setting), as a resource
// and as a data source.
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/microfrontends/microfrontend_group.h"

namespace korvex {

// The answer fills all five fields, so a state written from it holds the route and the
// observability flag the platform settled on, not the planned ones. The designators follow the
// declaration order of the struct, as C++20 requires.
MicrofrontendGroupMembership convertResponseToMicrofrontendGroupMembership(
    const client::MicrofrontendGroupMembership& m) {
  return {.ProjectID = m.ProjectID,
          .MicrofrontendGroupID = m.MicrofrontendGroupID,
          .TeamID = teamIDValue(m.TeamID),
          .DefaultRoute = m.DefaultRoute,
          .RouteObservabilityToThisProject = m.RouteObservabilityToThisProject};
}

// `valueOr(true)` gives true when the flag has no value and passes an explicit false on. The group
// resource depends on that second case: it sets false for its default app and passes
// `isDefaultApp` as true. Callers in this file leave that parameter at its default of false, so
// they describe an ordinary member, in removal as well.
client::MicrofrontendGroupMembership toMembershipRequest(const MicrofrontendGroupMembership& plan, bool isDefaultApp) {
  return {.MicrofrontendGroupID = plan.MicrofrontendGroupID.get(),
          .IsDefaultApp = isDefaultApp,
          .DefaultRoute = plan.DefaultRoute.get(),
          .RouteObservabilityToThisProject = plan.RouteObservabilityToThisProject.valueOr(true),
          .ProjectID = plan.ProjectID.get(),
          .TeamID = plan.TeamID.get()};
}

namespace {

const host::Schema& microfrontendGroupMembershipSchema() {
  // A change of group replaces the membership, while the route and the flag are changed in place
  // through update. A route left out of the configuration keeps its state value; at creation it
  // stays unknown and the platform chooses. The flag differs: left out, it is planned as true by
  // its default, so taking `false` out of the configuration switches it back to true.
  static const host::Schema s = schemaOf(
      "Provides a Microfrontend Group Membership resource: a project of the team in a microfrontend group, "
      "besides its default app.",
      {
        attrs::projectID("The member project.").bind(&MicrofrontendGroupMembership::ProjectID),
        attr::string("default_route", Mode::OptionalComputed)
            .describe("The default route of the project.")
            .modify(planmod::useStateForUnknown())
            .bind(&MicrofrontendGroupMembership::DefaultRoute),
        attr::string("microfrontend_group_id", Mode::Required)
            .describe("The ID of the group.")
            .modify(planmod::requiresReplace())
            .bind(&MicrofrontendGroupMembership::MicrofrontendGroupID),
        attrs::teamID("The team of the group. Defaults to the provider's team.")
            .bind(&MicrofrontendGroupMembership::TeamID),
        attr::boolean("route_observability_to_this_project", Mode::OptionalComputed)
            .describe("Whether route observability goes to this project (when false, to the default app). "
                      "Defaults to true.")
            .byDefault(host::Value::boolean(true))
            .modify(planmod::useStateForUnknown())
            .bind(&MicrofrontendGroupMembership::RouteObservabilityToThisProject),
      });
  return s;
}

const host::Schema& microfrontendGroupMembershipDataSourceSchema() {
  // Project and group are both required, since a membership is looked up by the pair. The same
  // model as the resource's is bound, so readMembership and the converter serve both.
  static const host::Schema s = schemaOf(
      "Provides information about a project's membership in a Microfrontend Group.",
      {
        attr::string("project_id", Mode::Required)
            .describe("The member project.")
            .bind(&MicrofrontendGroupMembership::ProjectID),
        attr::string("default_route", Mode::Computed)
            .describe("The default route of the project.")
            .bind(&MicrofrontendGroupMembership::DefaultRoute),
        attr::string("microfrontend_group_id", Mode::Required)
            .describe("The ID of the group.")
            .bind(&MicrofrontendGroupMembership::MicrofrontendGroupID),
        attrs::dataSourceTeamID("The team of the group. Defaults to the provider's team.")
            .bind(&MicrofrontendGroupMembership::TeamID),
        attr::boolean("route_observability_to_this_project", Mode::Computed)
            .describe("Whether route observability goes to this project.")
            .bind(&MicrofrontendGroupMembership::RouteObservabilityToThisProject),
      });
  return s;
}

// Used for reads and imports; create and update log their own sets of fields, under partly
// different keys ("microfrontend_group_id" in update).
host::LogFields memberFields(const MicrofrontendGroupMembership& m) {
  return {{"team_id", m.TeamID.get()},
          {"group_id", m.MicrofrontendGroupID.get()},
          {"project_id", m.ProjectID.get()}};
}

// Read (a membership that is gone leaves the state) and the data source's Read.
void readMembership(client::Client& c, host::Context& ctx, host::StateResponse& resp,
                    const MicrofrontendGroupMembership& m, OnNotFound notFound, std::string detail) {
  // The client call takes team, group and project in this order. All three come from the same
  // String type, so a swap would compile and ask for the wrong membership.
  auto out = client::GetMicrofrontendGroupMembership(c, ctx, m.TeamID.get(), m.MicrofrontendGroupID.get(),
                                                     m.ProjectID.get());
  // The callers differ in `notFound` and `detail`. `detail` is taken by value and moved on, as the
  // message is not needed here afterwards.
  setStateFrom(
      ctx, resp, out, notFound,
      {"Error reading microfrontend group membership", std::move(detail), "read microfrontend group membership"},
      convertResponseToMicrofrontendGroupMembership, memberFields);
}

class MicrofrontendGroupMembershipResource : public ModelResource<MicrofrontendGroupMembership> {
 public:
  MicrofrontendGroupMembershipResource()
      : ModelResource("_microfrontend_group_membership", microfrontendGroupMembershipSchema) {}

  void create(host::Context& ctx, MicrofrontendGroupMembership& plan, host::StateResponse& resp) override {
    ctx.log().info("creating microfrontend group membership",
                   {{"project_id", plan.ProjectID.get()}, {"group_id", plan.MicrofrontendGroupID.get()}});
    // Create and update send the same call, built from the plan. Not found is an error in both,
    // whereas the resource's read takes it as the sign to drop the state.
    auto out = client::AddOrUpdateMicrofrontendGroupMembership(client(), ctx, toMembershipRequest(plan));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating microfrontend group membership", "Could not create microfrontend group",
                  "created microfrontend group membership"},
                 convertResponseToMicrofrontendGroupMembership, [&](const auto& result) -> host::LogFields {
                   return {{"project_id", result.ProjectID.get()}, {"group_id", result.MicrofrontendGroupID.get()}};
                 });
  }

  void read(host::Context& ctx, MicrofrontendGroupMembership& state, host::StateResponse& resp) override {
    // The membership is looked up by project and group, so with either one empty there is nothing
    // to ask for. The state is dropped without a call, and the next plan can create the membership
    // again.
    if (state.ProjectID.get().empty() || state.MicrofrontendGroupID.get().empty()) {
      resp.removeState();
      return;
    }
    // Gone: the group, or the project's place in it.
    readMembership(client(), ctx, resp, state, OnNotFound::RemoveState,
                   fmt::format("Could not get microfrontend group membership {} {}", state.ProjectID.get(),
                               state.MicrofrontendGroupID.get()));
  }

  void update(host::Context& ctx, MicrofrontendGroupMembership& plan, const MicrofrontendGroupMembership& state,
              host::StateResponse& resp) override {
    // The group is the one in the state, since another group would have forced a replacement. The
    // request is built from the plan, the error message from the state.
    auto out = client::AddOrUpdateMicrofrontendGroupMembership(client(), ctx, toMembershipRequest(plan));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating microfrontend group membership",
                  fmt::format("Could not update microfrontend group membership {} {} {}", state.TeamID.get(),
                              state.MicrofrontendGroupID.get(), state.ProjectID.get()),
                  "updated microfrontend group membership"},
                 convertResponseToMicrofrontendGroupMembership, [&](const auto& result) -> host::LogFields {
                   return {{"team_id", result.TeamID.get()},
                           {"microfrontend_group_id", result.MicrofrontendGroupID.get()},
                           {"project_id", result.ProjectID.get()}};
                 });
  }

  void remove(host::Context& ctx, const MicrofrontendGroupMembership& state, host::StateResponse& resp) override {
    ctx.log().info("deleting microfrontend group membership",
                   {{"project_id", state.ProjectID.get()},
                    {"group_id", state.MicrofrontendGroupID.get()},
                    {"team_id", state.TeamID.get()}});
    // The request is the full membership from the state, not just its IDs. `out.error()` is passed
    // on whether or not the call failed; deleteDone tells success, a missing project and a real
    // failure apart.
    auto out = client::RemoveMicrofrontendGroupMembership(client(), ctx, toMembershipRequest(state));
    // A project that is gone is out of every group.
    deleteDone(ctx, resp.diags, out.error(),
               {"Error deleting microfrontend group membership",
                fmt::format("Could not delete microfrontend group membership {} {}", state.MicrofrontendGroupID.get(),
                            state.ProjectID.get()),
                "deleted microfrontend group membership"},
               {{"group_id", state.MicrofrontendGroupID.get()}, {"project_id", state.ProjectID.get()}});
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // Example: "team_1/mfe_2/prj_3" gives `teamID` "team_1", `first` "mfe_2" and `second` "prj_3";
    // "mfe_2/prj_3" gives the same `first` and `second`. An ID of another shape gives no result,
    // and the import ends with the error left in the diagnostics.
    auto parts = importParts(req.id, resp.diags, "Error importing Microfrontend Group Membership", splitInto2Or3,
                             {"team_id/microfrontend_id/project_id", "microfrontend_id/project_id"});
    if (!parts) return;
    auto out = client::GetMicrofrontendGroupMembership(client(), ctx, parts->teamID, parts->first, parts->second);
    // The converter is the one read uses, so an imported state has the same form as one written by
    // a later read.
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error importing microfrontend group membership",
                  fmt::format("Could not import microfrontend group membership {} {} {}", parts->teamID, parts->first,
                              parts->second),
                  "import microfrontend group"},
                 convertResponseToMicrofrontendGroupMembership, memberFields);
  }
};

class MicrofrontendGroupMembershipDataSource : public ModelDataSource<MicrofrontendGroupMembership> {
 public:
  MicrofrontendGroupMembershipDataSource()
      : ModelDataSource("_microfrontend_group_membership", microfrontendGroupMembershipDataSourceSchema) {}

  void read(host::Context& ctx, MicrofrontendGroupMembership& config, host::StateResponse& resp) override {
    // Not found is reported, unlike in the resource's read: there is no state to drop, and the
    // configuration counts on the membership being there.
    readMembership(client(), ctx, resp, config, OnNotFound::Report,
                   fmt::format("Could not get microfrontend group {} {}", config.TeamID.get(),
                               config.MicrofrontendGroupID.get()));
  }
};

}  // namespace

std::unique_ptr<host::Resource> newMicrofrontendGroupMembershipResource() {
  return std::make_unique<MicrofrontendGroupMembershipResource>();
}
std::unique_ptr<host::DataSource> newMicrofrontendGroupMembershipDataSource() {
  return std::make_unique<MicrofrontendGroupMembershipDataSource>();
}

}  // namespace korvex

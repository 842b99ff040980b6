// korvex_access_group: a named set of team members, as a resource (only the
// name changes in place) and as a data source (an existing group by its ID).
// Both read the group with the same step.
#include <fmt/format.h>

#include "client/teams/access_group.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// Manages a team's access groups through the platform client and turns each answer into Terraform
// state. Create and update send a request and convert what comes back, while refresh, import and
// the data source go through one shared lookup. setStateFrom receives the outcome of a call along
// with its wording, conversion and log fields, so success and failure are handled in one place.
// Callers differ in what a missing group means: refresh and import drop the state, the others
// report it.
struct AccessGroup {
  host::String ID;
  host::String TeamID;
  host::String Name;
};

// All known; an empty team becomes null.
AccessGroup convertResponseToAccessGroup(const client::AccessGroup& r) {
  // The values are positional, in the field order ID, TeamID, Name. The fields share one type, so
  // reordering the struct would swap values without a compile error.
  return AccessGroup{r.AccessGroupID, teamIDValue(r.TeamID), r.Name};
}

// Reads the group `id` of the team into the state, logged with its team, its
// ID (under `idKey`) and its name.
void readAccessGroup(host::Context& ctx, client::Client& c, host::StateResponse& resp, const std::string& teamID,
                     const std::string& id, OnNotFound notFound, const OpWords& words,
                     const std::string& idKey = "id") {
  // The client takes the group before the team, the reverse of this function's own parameters;
  // both are strings, so a swap would compile.
  auto out = client::GetAccessGroup(c, ctx, id, teamID);
  setStateFrom(ctx, resp, out, notFound, words, convertResponseToAccessGroup,
               [&](const AccessGroup& result) -> host::LogFields {
                 // The fields come from the converted group, not the request, so a lookup without
                 // a team logs the team the platform answered.
                 return {{"team_id", result.TeamID.get()}, {idKey, result.ID.get()}, {"name", result.Name.get()}};
               });
}

// Built on the first call and kept in a static, so the returned reference stays valid. The name
// carries no replace modifier, which sends a rename to update() instead of making a new group.
const host::Schema& accessGroupSchema() {
  static const host::Schema s = schemaOf(
      "Provides an Access Group resource: a named set of team members that can be "
      "given a role on projects.",
      {
        attrs::id("The ID of the access group.").bind(&AccessGroup::ID),
        attrs::teamID("The team of the access group. Defaults to the provider's team.").bind(&AccessGroup::TeamID),
        attr::string("name", Mode::Required).describe("The name of the access group.").bind(&AccessGroup::Name),
      });
  return s;
}

// The roles are the reverse of the resource's: the ID is required input and the name is what the
// lookup fills in.
const host::Schema& accessGroupDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing Access Group.", {
      attr::string("id", Mode::Required).describe("The ID of the access group.").bind(&AccessGroup::ID),
      attrs::dataSourceTeamID("The team of the access group. Defaults to the provider's team.")
          .bind(&AccessGroup::TeamID),
      attr::string("name", Mode::Computed).describe("The name of the access group.").bind(&AccessGroup::Name),
  });
  return s;
}

// Create and update pass this as a callback on the converted answer; remove calls it on the prior
// state, since a deletion brings back no group to log.
host::LogFields groupFields(const AccessGroup& g) {
  return {{"team_id", g.TeamID.get()}, {"id", g.ID.get()}};
}

class AccessGroupResource : public ModelResource<AccessGroup> {
 public:
  AccessGroupResource() : ModelResource("_access_group", accessGroupSchema) {}

  void create(host::Context& ctx, AccessGroup& plan, host::StateResponse& resp) override {
    // Taken before the request goes out, so that a group made by this request has the later time.
    // Read after the call, the mark could fall behind the group's own creation.
    const int64_t sentAt = nowMillis();
    auto out = client::CreateAccessGroup(client(), ctx, plan.TeamID.get(), plan.Name.get());
    const client::Error err = out.error();
    // The message callback at the end captures this string by reference, so an import hint added
    // below reaches the diagnostic.
    std::string text = err.text();
    // A name conflict, or a lost answer: the group of this name is the one
    // this request made when it was made since; otherwise an earlier apply
    // may have made it and lost the answer.
    if (err.statusCode() == 409 || err.outcomeUnknown()) {
      // The name goes where the other callers pass an ID, because a failed create leaves no ID to
      // look up.
      auto existing = client::GetAccessGroup(client(), ctx, plan.Name.get(), plan.TeamID.get());
      // When this lookup fails too, or answers without an ID, the original create error is
      // reported unchanged.
      if (existing.ok() && !existing->AccessGroupID.empty()) {
        // Both conditions are needed. After a lost answer, a group created since sentAt is
        // adopted; one created long before belongs to an earlier run and gets the hint. A plain
        // 409 is a definite refusal, so even a very recent group is not taken over.
        if (err.outcomeUnknown() && createdSince(existing->CreatedAt, sentAt)) {
          addLostAnswerWarning(resp.diags, "access group", plan.Name.get(), existing->AccessGroupID, err);
          // Replacing the failed outcome makes setStateFrom below store the found group as a
          // success. The warning must come first, since existing is moved from here.
          out = std::move(existing);
        } else {
          // The outcome stays a failure and only its text grows, with the team and ID needed to
          // import the group.
          text = withImportHint(text, "access group", "korvex_access_group", existing->TeamID,
                                existing->AccessGroupID);
        }
      }
    }
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Access Group", "Could not create Access Group", "created Access Group",
                  host::LogLevel::Info, "", [&](const client::Error&) { return text; }},
                 convertResponseToAccessGroup, groupFields);
  }

  // A group deleted outside Terraform leaves the state here, so the next plan proposes to create
  // it again.
  void read(host::Context& ctx, AccessGroup& state, host::StateResponse& resp) override {
    readAccessGroup(ctx, client(), resp, state.TeamID.get(), state.ID.get(), OnNotFound::RemoveState,
                    {"Error reading Access Group",
                     fmt::format("Could not get Access Group {} {}", state.TeamID.get(), state.ID.get()),
                     "read Access Group"});
  }

  // The prior state stays unnamed because no comparison is needed: the request carries the group's
  // ID, its team and the full new name.
  void update(host::Context& ctx, AccessGroup& plan, const AccessGroup&, host::StateResponse& resp) override {
    auto out = client::UpdateAccessGroup(client(), ctx, plan.ID.get(), plan.TeamID.get(), plan.Name.get());
    // Terraform accepts no empty state from an update: a group deleted
    // outside Terraform is reported, and the next refresh drops it.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating Acccess Group",
                  fmt::format("Could not update Access Group {} {}", plan.TeamID.get(), plan.ID.get()),
                  "update Access Group", host::LogLevel::Trace},
                 convertResponseToAccessGroup, groupFields);
  }

  void remove(host::Context& ctx, const AccessGroup& state, host::StateResponse& resp) override {
    client::Error err = client::DeleteAccessGroup(client(), ctx, state.ID.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Access Group",
                fmt::format("Could not delete Access Group {} {}", state.TeamID.get(), state.ID.get()),
                "deleted Access Group"},
               groupFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // Accepts "team/group" or just "group"; the group ID ends up in first and the team in teamID.
    auto parts = importParts(req.id, resp.diags, "Error importing Access Group", splitInto1Or2,
                             {"team_id/access_group_id", "access_group_id"});
    // An ID in neither form ends the import before a request is made, with the problem left to the
    // diagnostics handed to importParts.
    if (!parts) return;
    readAccessGroup(ctx, client(), resp, parts->teamID, parts->first, OnNotFound::RemoveState,
                    {"Error reading Access Group",
                     fmt::format("Could not get Accesss Group {} {}", parts->teamID, parts->first),
                     "import Access Group"});
  }
};

class AccessGroupDataSource : public ModelDataSource<AccessGroup> {
 public:
  AccessGroupDataSource() : ModelDataSource("_access_group", accessGroupDataSourceSchema) {}

  // A data source has no earlier state to drop, so a missing group is an error, worded with the
  // team that was searched.
  void read(host::Context& ctx, AccessGroup& config, host::StateResponse& resp) override {
    readAccessGroup(ctx, client(), resp, config.TeamID.get(), config.ID.get(), OnNotFound::Report,
                    searchingTeam({"Error reading Access Group",
                                   fmt::format("Could not get Access Group {} {}", config.TeamID.get(),
                                               config.ID.get()),
                                   "read Access Group"},
                                  client(), config.TeamID.get()),
                    "access_group_id");
  }
};

}  // namespace

// The classes sit in an unnamed namespace, so other source files can create them only through
// these factories.
std::unique_ptr<host::Resource> newAccessGroupResource() { return std::make_unique<AccessGroupResource>(); }

std::unique_ptr<host::DataSource> newAccessGroupDataSource() { return std::make_unique<AccessGroupDataSource>(); }

}  // namespace korvex

// The korvex_access_group resource: a named set of team members. Only the
// name changes in place.
#include "korvex/teams/access_group.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

AccessGroup convertResponseToAccessGroup(const client::AccessGroup& r) {
  AccessGroup g;
  g.ID = r.AccessGroupID;
  g.TeamID = teamIDValue(r.TeamID);
  g.Name = r.Name;
  return g;
}

namespace {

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

host::LogFields groupFields(const AccessGroup& g) {
  return {{"team_id", g.TeamID.get()}, {"id", g.ID.get()}};
}

class AccessGroupResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_access_group"; }
  host::Schema schema() const override { return accessGroupSchema(); }
  bool supportsImport() const override { return true; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    AccessGroup plan;
    if (!req.plan.get(plan, resp.diags)) return;
    const int64_t sentAt = nowMillis();
    auto out = client::CreateAccessGroup(client(), ctx, plan.TeamID.get(), plan.Name.get());
    if (!out.ok()) {
      const client::Error err = out.error();
      std::string text = err.text();
      // A name conflict, or a lost answer: the group of this name is the one
      // this request made when it was made since; otherwise an earlier apply
      // may have made it and lost the answer.
      if (err.statusCode() == 409 || err.outcomeUnknown()) {
        auto existing = client::GetAccessGroup(client(), ctx, plan.Name.get(), plan.TeamID.get());
        if (existing.ok() && !existing->AccessGroupID.empty()) {
          if (err.outcomeUnknown() && createdSince(existing->CreatedAt, sentAt)) {
            addLostAnswerWarning(resp.diags, "access group", plan.Name.get(), existing->AccessGroupID, err);
            out = std::move(existing);
          } else {
            text = withImportHint(text, "access group", "korvex_access_group", existing->TeamID,
                                  existing->AccessGroupID);
          }
        }
      }
      if (!out.ok()) {
        resp.diags.addError("Error creating Access Group", "Could not create Access Group, unexpected error: " + text);
        return;
      }
    }
    AccessGroup result = convertResponseToAccessGroup(out.value());
    ctx.log().info("created Access Group", groupFields(result));
    resp.setState(result);
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    AccessGroup state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetAccessGroup(client(), ctx, state.ID.get(), state.TeamID.get());
    setStateFrom(
        ctx, resp, out, OnNotFound::RemoveState,
        {"Error reading Access Group",
         fmt::format("Could not get Access Group {} {}", state.TeamID.get(), state.ID.get()), "read Access Group"},
        convertResponseToAccessGroup, [](const auto& result) -> host::LogFields {
          return {{"team_id", result.TeamID.get()}, {"id", result.ID.get()}, {"name", result.Name.get()}};
        });
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    AccessGroup plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::UpdateAccessGroup(client(), ctx, plan.ID.get(), plan.TeamID.get(), plan.Name.get());
    // Terraform accepts no empty state from an update: a group deleted
    // outside Terraform is reported, and the next refresh drops it.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating Acccess Group",
                  fmt::format("Could not update Access Group {} {}", plan.TeamID.get(), plan.ID.get()),
                  "update Access Group", host::LogLevel::Trace},
                 convertResponseToAccessGroup, groupFields);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    AccessGroup state;
    if (!req.state.get(state, resp.diags)) return;
    client::Error err = client::DeleteAccessGroup(client(), ctx, state.ID.get(), state.TeamID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Access Group",
                fmt::format("Could not delete Access Group {} {}", state.TeamID.get(), state.ID.get()),
                "deleted Access Group"},
               groupFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto1Or2(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Access Group",
                          invalidImportID(req.id, {"team_id/access_group_id", "access_group_id"}));
      return;
    }
    auto out = client::GetAccessGroup(client(), ctx, parts->first, parts->teamID);
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading Access Group",
                  fmt::format("Could not get Accesss Group {} {}", parts->teamID, parts->first), "import Access Group"},
                 convertResponseToAccessGroup, [](const auto& result) -> host::LogFields {
                   return {{"team_id", result.TeamID.get()}, {"id", result.ID.get()}, {"name", result.Name.get()}};
                 });
  }
};

}  // namespace

std::unique_ptr<host::Resource> newAccessGroupResource() { return std::make_unique<AccessGroupResource>(); }

}  // namespace korvex

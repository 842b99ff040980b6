// korvex_project_members: a set of users and their roles on one project. The
// resource manages only the members it names; members added outside
// Terraform, or not named by the configuration, are never touched. The data
// source lists every member of the project.
#include "korvex/teams/project_members.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

// Keeps a chosen set of users on a project in line with the configuration. Planning first copies
// known identities from the prior state into planned members, so that the later diff by user ID
// can tell a role change from a new member. Update sends that diff as removals, additions and role
// changes, then lists the project again. Listings pass through matchMembers, which keeps the
// members the resource names; the data source passes no names and gets the whole list.
client::ProjectMember toProjectMember(const ProjectMemberItem& m) {
  return client::ProjectMember{m.UserID.get(), m.Username.get(), m.Email.get(), m.Role.get()};
}

namespace {

// An empty reference matches nothing. Otherwise a member configured by e-mail, with an empty
// username, would match each listed user who has no username.
bool names(const host::String& reference, const std::string& listed) {
  return reference.isKnown() && !reference.get().empty() && reference.get() == listed;
}

// One matching identifier is enough, because a configuration sets just one of the three and the
// others may still be null or unknown.
bool sameMember(const ProjectMemberItem& ref, const client::ProjectMember& m) {
  return names(ref.UserID, m.UserID) || names(ref.Email, m.Email) || names(ref.Username, m.Username);
}

// Null counts as settled here; only a value still to be computed makes the identity unknown.
bool identityKnown(const ProjectMemberItem& m) {
  return !m.UserID.isUnknown() && !m.Email.isUnknown() && !m.Username.isUnknown();
}

}  // namespace

// The result follows the order of the listing. A reference that no listed member matches adds
// nothing, which is how members removed outside Terraform drop out of the state.
std::vector<ProjectMemberItem> matchMembers(const std::vector<client::ProjectMember>& listed,
                                            const std::vector<ProjectMemberItem>* reference) {
  std::vector<ProjectMemberItem> out;
  for (const client::ProjectMember& m : listed) {
    // A null reference keeps the whole listing, but an empty one keeps nothing, since any_of over
    // no elements is false.
    const bool named = !reference || std::ranges::any_of(*reference, [&](const auto& r) { return sameMember(r, m); });
    // As a state element: all four values known.
    if (named) out.push_back(ProjectMemberItem{m.UserID, m.Email, m.Username, m.Role});
  }
  return out;
}

// Compares by user ID, so state members need known IDs, and planned ones should have been through
// keepMemberIdentity first. For example, with state u1 MEMBER and u2 MEMBER, and plan u1
// PROJECT_VIEWER and a user known just by e-mail, u1 is updated, the e-mail user added and u2
// removed.
MemberDiff diffMembers(const std::vector<ProjectMemberItem>& state, const std::vector<ProjectMemberItem>& plan) {
  std::map<std::string, const ProjectMemberItem*> byUser;
  // The map points into the state vector, which must stay unchanged while the map is in use.
  for (const ProjectMemberItem& s : state) byUser[s.UserID.get()] = &s;
  MemberDiff d;
  std::set<std::string> kept;
  for (const ProjectMemberItem& p : plan) {
    // With an identifier still unknown there may be no user ID to look up, so the element counts
    // as an addition, even if the user is already a member.
    auto it = identityKnown(p) ? byUser.find(p.UserID.get()) : byUser.end();
    if (it == byUser.end()) {
      d.toAdd.push_back(p);
      continue;
    }
    // Marked as kept even when the role is unchanged; otherwise the loop below would remove a
    // member that needs no change.
    kept.insert(p.UserID.get());
    // The role is the only value compared, as it is the only one an update request can change.
    if (it->second->Role != p.Role) d.toUpdate.push_back(p);
  }
  for (const ProjectMemberItem& s : state) {
    if (!kept.count(s.UserID.get())) d.toRemove.push_back(s.UserID.get());
  }
  return d;
}

// Fills unknown identifiers of planned members from the state member they name. Set elements have
// no fixed index to pair them by, so a changed role alone could make an existing user look new, to
// be removed and added again.
std::vector<ProjectMemberItem> keepMemberIdentity(std::vector<ProjectMemberItem> plan,
                                                  const std::vector<ProjectMemberItem>& state) {
  // Lets a state member be claimed by one planned member at most, so two planned elements cannot
  // receive the same user ID.
  std::vector<bool> used(state.size(), false);
  for (ProjectMemberItem& p : plan) {
    if (identityKnown(p)) continue;
    for (size_t i = 0; i < state.size(); ++i) {
      const ProjectMemberItem& s = state[i];
      // A state member without a known user ID is passed over, as it could not supply the key that
      // diffMembers looks up.
      if (used[i] || !s.UserID.isKnown() || !sameMember(p, toProjectMember(s))) continue;
      used[i] = true;
      // Only unknown values are filled. A plan with e-mail E, unknown user ID and role
      // PROJECT_VIEWER, matched to state u1, gets ID u1 but keeps E and its new role.
      if (p.UserID.isUnknown()) p.UserID = s.UserID;
      if (p.Email.isUnknown()) p.Email = s.Email;
      if (p.Username.isUnknown()) p.Username = s.Username;
      break;
    }
  }
  return plan;
}

namespace {

// The three identifiers are optional and computed: the user sets one and the platform supplies the
// rest. The exactlyOneOf rule sits on user_id but covers all three. A different project forces a
// replacement, so update() works within one project.
const host::Schema& projectMembersSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Project Members resource: users of the team and their roles on one project. Only the members "
      "named here are managed; other members of the project are left alone.",
      {
        attrs::teamID("The team of the project. Defaults to the provider's team.").bind(&ProjectMembers::TeamID),
        attr::string("project_id", Mode::Required)
            .describe("The project.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplace())
            .bind(&ProjectMembers::ProjectID),
        attr::setNested(
            "members",
            {
                attr::string("user_id", Mode::OptionalComputed)
                    .describe("The user ID of the member. Exactly one of user_id, email and username is set.")
                    .modify(planmod::useStateForUnknown())
                    .validate(validate::exactlyOneOf({"email", "username"}))
                    .bind(&ProjectMemberItem::UserID),
                attr::string("email", Mode::OptionalComputed)
                    .describe("The e-mail address of the member.")
                    .modify(planmod::useStateForUnknown())
                    .bind(&ProjectMemberItem::Email),
                attr::string("username", Mode::OptionalComputed)
                    .describe("The username of the member.")
                    .modify(planmod::useStateForUnknown())
                    .bind(&ProjectMemberItem::Username),
                attr::string("role", Mode::Required)
                    .describe("The role of the member on the project: MEMBER, PROJECT_DEVELOPER or PROJECT_VIEWER.")
                    .validate(validate::oneOf({"MEMBER", "PROJECT_DEVELOPER", "PROJECT_VIEWER"}))
                    .bind(&ProjectMemberItem::Role),
            },
            Mode::Required)
            .describe("The members managed by this resource.")
            .bind(&ProjectMembers::Members),
      });
  return s;
}

nlohmann::json membersLog(const std::vector<ProjectMemberItem>& items) {
  // Made an array explicitly, because a default json value is null and an empty list would then be
  // logged as null instead of [].
  nlohmann::json out = nlohmann::json::array();
  for (const ProjectMemberItem& m : items)
    out.push_back({{"user_id", m.UserID.get()}, {"email", m.Email.get()}, {"role", m.Role.get()}});
  return out;
}

// Separate from membersLog because a listing holds the client's plain strings, not model values.
nlohmann::json listedLog(const std::vector<client::ProjectMember>& listed) {
  nlohmann::json out = nlohmann::json::array();
  for (const client::ProjectMember& m : listed) out.push_back({{"user_id", m.UserID}, {"role", m.Role}});
  return out;
}

// The request that adds `items` to the project of `at`.
client::AddProjectMembersRequest addRequest(const ProjectMembers& at, const std::vector<ProjectMemberItem>& items) {
  // The member list starts empty and is filled below, so one function serves both create, with the
  // whole plan, and update, with just the additions.
  client::AddProjectMembersRequest add{at.ProjectID.get(), at.TeamID.get(), {}};
  std::ranges::transform(items, std::back_inserter(add.Members), toProjectMember);
  return add;
}

// Reports a failed change of the members ("Error <doing> Project Members",
// "Could not <verb> Project Members: <error>"); true when it failed.
bool changeFailed(host::Diagnostics& diags, const runtime::Error& err, const char* doing, const char* verb) {
  // An error converts to true when something failed, so callers can pass a call's result directly
  // and return on true.
  if (!err) return false;
  diags.addError(fmt::format("Error {} Project Members", doing),
                 fmt::format("Could not {} Project Members: {}", verb, err.text()));
  return true;
}

// The words of reading the members, logged as `log` (when not empty).
OpWords listWords(std::string log = "", host::LogLevel level = host::LogLevel::Info) {
  return {"Error reading Project Members", "Could not read Project Members", std::move(log), level};
}

// Lists the members of the project (the team and project of `at`) into the
// state: `at` with the listed members that `named` names, or with every
// listed member when `named` is null; logged with the team, the project and
// the listing.
void readMembers(host::Context& ctx, client::Client& c, host::StateResponse& resp, ProjectMembers at,
                 const std::vector<ProjectMemberItem>* named, OnNotFound notFound, const OpWords& words) {
  auto listed = client::ListProjectMembers(c, ctx, {at.ProjectID.get(), at.TeamID.get()});
  setStateFrom(
      ctx, resp, listed, notFound, words,
      [&](const std::vector<client::ProjectMember>& l) {
        // at is this function's own copy, so the caller's model is untouched. Team and project
        // stay as passed in, and only the members are taken from the listing.
        at.Members = matchMembers(l, named);
        return at;
      },
      [&](const ProjectMembers& result) -> host::LogFields {
        // Reading listed.value() relies on this callback running only after a listing that
        // succeeded.
        return {{"team_id", result.TeamID.get()},
                {"project_id", result.ProjectID.get()},
                {"members", listedLog(listed.value())}};
      });
}

// Members are computed throughout, so the identity rules and role check of the resource have no
// place here.
const host::Schema& projectMembersDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides the members of a project.", {
      attr::string("team_id", Mode::Optional)
          .describe("The team of the project. Defaults to the provider's team.")
          .bind(&ProjectMembers::TeamID),
      attr::string("project_id", Mode::Required).describe("The project.").bind(&ProjectMembers::ProjectID),
      attr::setNested("members",
                      {
                          attr::string("user_id", Mode::Computed)
                              .describe("The ID of the user.")
                              .bind(&ProjectMemberItem::UserID),
                          attr::string("email", Mode::Computed)
                              .describe("The email address of the user.")
                              .bind(&ProjectMemberItem::Email),
                          attr::string("username", Mode::Computed)
                              .describe("The username of the user.")
                              .bind(&ProjectMemberItem::Username),
                          attr::string("role", Mode::Computed)
                              .describe("The role of the member on the project: MEMBER, PROJECT_DEVELOPER or "
                                        "PROJECT_VIEWER.")
                              .bind(&ProjectMemberItem::Role),
                      },
                      Mode::Computed)
          .describe("Every member of the project.")
          .bind(&ProjectMembers::Members),
  });
  return s;
}

class ProjectMembersResource : public ModelResource<ProjectMembers> {
 public:
  ProjectMembersResource() : ModelResource("_project_members", projectMembersSchema, false) {}

  void modifyPlan(host::Context&, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    // A null plan means the resource is being destroyed and a null state that it is being created;
    // neither has a pair of member sets to match.
    if (resp.plan.isNull() || req.state.isNull()) return;
    ProjectMembers plan, state;
    if (!resp.getPlan(plan) || !req.state.get(state, resp.diags)) return;
    // The whole set may be unknown while it depends on another resource; there are no elements to
    // match then.
    if (!plan.Members.isKnown()) return;
    // Runs at plan time so that the planned user IDs are settled before update() compares them
    // with the state.
    plan.Members = keepMemberIdentity(plan.Members.get(), state.Members.get());
    resp.setPlan(plan);
  }

  void create(host::Context& ctx, ProjectMembers& plan, host::StateResponse& resp) override {
    client::Client& c = client();
    // A failed request returns before any state is set, so Terraform does not record members that
    // may not exist.
    if (runtime::Error err = client::AddProjectMembers(c, ctx, addRequest(plan, plan.Members.get()))) {
      addOpError(resp.diags, {"Error adding Project Members", "Could not add Project Members", ""}, err);
      return;
    }
    // The members are added from here on: recorded as planned, so that a
    // failed read-back leaves them in state (tainted) rather than unmanaged.
    ProjectMembers added = plan;
    // Stores the team the client resolved, not the possibly empty configured one, since the
    // read-back copies team and project from this model.
    added.TeamID = teamIDValue(c.teamID(plan.TeamID.get()));
    resp.setState(added);
    // Matching uses the planned members, which may hold a single known identifier; the listing
    // then supplies the remaining values.
    readMembers(ctx, c, resp, added, &plan.Members.get(), OnNotFound::Report,
                listWords("read project members", host::LogLevel::Trace));
  }

  // The state's own members are the filter: one that has left the project drops out and is planned
  // again, while users added by others stay invisible to the resource.
  void read(host::Context& ctx, ProjectMembers& state, host::StateResponse& resp) override {
    readMembers(ctx, client(), resp, state, &state.Members.get(), OnNotFound::RemoveState, listWords());
  }

  void update(host::Context& ctx, ProjectMembers& plan, const ProjectMembers& state,
              host::StateResponse& resp) override {
    client::Client& c = client();
    auto current = client::ListProjectMembers(c, ctx, {plan.ProjectID.get(), plan.TeamID.get()});
    // A project that cannot be listed ends the update here, before a change has been sent.
    if (changeFailed(resp.diags, current.error(), "reading current", "read current")) return;
    // The diff is between state and plan, not the listing, so a member added outside Terraform
    // cannot land in toRemove.
    MemberDiff d = diffMembers(state.Members.get(), plan.Members.get());
    ctx.log().info("update project members", {{"toAdd", membersLog(d.toAdd)},
                                              {"toRemove", d.toRemove},
                                              {"toUpdate", membersLog(d.toUpdate)}});

    // Removals first, then additions, then role changes; the first failure ends the update.
    const client::RemoveProjectMembersRequest rm{plan.ProjectID.get(), plan.TeamID.get(), d.toRemove};
    // The empty check comes first, so no request goes out without members. Removal must precede
    // addition: a user whose identity stayed unknown can be in both lists, and removing last would
    // undo the addition.
    if (!d.toRemove.empty() && changeFailed(resp.diags, client::RemoveProjectMembers(c, ctx, rm), "removing", "remove"))
      return;
    if (!d.toAdd.empty() &&
        changeFailed(resp.diags, client::AddProjectMembers(c, ctx, addRequest(plan, d.toAdd)), "adding", "add"))
      return;
    client::UpdateProjectMembersRequest upd{plan.ProjectID.get(), plan.TeamID.get(), {}};
    // Role changes are addressed by user ID. diffMembers puts an element in toUpdate only after
    // finding its ID in the state, so the ID is present.
    for (const ProjectMemberItem& m : d.toUpdate) upd.Members.push_back({m.UserID.get(), m.Role.get()});
    if (!d.toUpdate.empty() &&
        changeFailed(resp.diags, client::UpdateProjectMembers(c, ctx, upd), "updating", "update"))
      return;
    // Team and project come from the prior state but the filter from the plan, so new members
    // enter the state and removed ones leave it.
    readMembers(ctx, c, resp, state, &plan.Members.get(), OnNotFound::Report, listWords("read project members"));
  }

  void remove(host::Context& ctx, const ProjectMembers& state, host::StateResponse& resp) override {
    client::RemoveProjectMembersRequest rm{state.ProjectID.get(), state.TeamID.get(), {}};
    for (const ProjectMemberItem& m : state.Members.get()) rm.Members.push_back(m.UserID.get());
    // With no members recorded there is nothing to take away, so no request is sent.
    if (rm.Members.empty()) return;
    runtime::Error err = client::RemoveProjectMembers(client(), ctx, rm);
    // A not-found answer counts as done, because members of a project that is gone need no
    // removal; other errors are reported.
    if (!err.isNotFound()) changeFailed(resp.diags, err, "removing", "remove");
  }
};

class ProjectMembersDataSource : public ModelDataSource<ProjectMembers> {
 public:
  ProjectMembersDataSource() : ModelDataSource("_project_members", projectMembersDataSourceSchema) {}

  void read(host::Context& ctx, ProjectMembers& config, host::StateResponse& resp) override {
    // The null filter keeps the whole listing. A project that is not found is an error here,
    // worded with the team searched.
    readMembers(ctx, client(), resp, config, nullptr, OnNotFound::Report,
                searchingTeam(listWords(), client(), config.TeamID.get()));
  }
};

}  // namespace

// The two classes are local to this source file, so the rest of the program reaches them through
// these factories.
std::unique_ptr<host::Resource> newProjectMembersResource() { return std::make_unique<ProjectMembersResource>(); }

std::unique_ptr<host::DataSource> newProjectMembersDataSource() {
  return std::make_unique<ProjectMembersDataSource>();
}

}  // namespace korvex

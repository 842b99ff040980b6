// korvex_team_member. The platform applies membership changes with a delay,
// so the resource's Create and Update read the member back until the team
// role, access groups and project roles match the plan (a bounded Retry).
// A member who has not accepted the invitation yet keeps the configured
// project roles and access groups in state. The data source reads one member.
#include "korvex/teams/team_member.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// The elements of a known list, else none.
template <class T>
std::vector<T> elementsOf(const host::Tri<std::vector<T>>& v) {
  // Null and unknown lists both come out empty, so callers can loop and compare without checking
  // first. A caller that must tell "not set" from "set to nothing" has to test isKnown() itself,
  // as modifyPlan does.
  return v.isKnown() ? v.get() : std::vector<T>{};
}

// The elements of `a` that `b` lacks.
template <class T>
std::vector<T> missingFrom(const std::vector<T>& a, const std::vector<T>& b) {
  // Keeps the order of `a`, and its duplicates too. The search is linear for every element, which
  // suits the short lists of one member. Example: a = {x, y, z} and b = {y} give {x, z}.
  std::vector<T> out;
  std::ranges::copy_if(a, std::back_inserter(out), [&](const T& x) { return std::ranges::find(b, x) == b.end(); });
  return out;
}

// Compares as sets: order and repeats do not count, so {x, x, y} equals {y, x}. Callers that care
// about repeats must compare the sizes as well.
template <class T>
bool sameElements(const std::vector<T>& a, const std::vector<T>& b) {
  // Both directions are needed: with a = {x} and b = {x, y} the first test alone finds nothing
  // missing.
  return missingFrom(a, b).empty() && missingFrom(b, a).empty();
}

// Shared by the invitation and the update, so both send planned project roles in the same form. A
// plan without known projects gives an empty list.
std::vector<client::ProjectRole> projectRoles(const TeamMember& plan) {
  std::vector<client::ProjectRole> roles;
  // client::ProjectRole takes the project ID first and the role second, the reverse of
  // TeamMemberProject. Both are texts, so a swap would still compile.
  for (const TeamMemberProject& p : elementsOf(plan.Projects)) roles.push_back({p.ProjectID.get(), p.Role.get()});
  return roles;
}

}  // namespace

// The private data of an imported member until its first read.
constexpr const char* kImportedByUserID = R"({"imported_by":"user_id"})";

// Builds state from the platform's answer, with `given` filling in what the answer lacks. The plan
// is passed after a write, the prior state on a refresh, the configuration in the data source, and
// a value holding just the team ID on import.
TeamMember convertResponseToTeamMember(const client::TeamMember& r, const TeamMember& given) {
  // Positional initialization: the order must follow the members of TeamMember, several of which
  // share a type, so a reordering there would mix up values without an error. Projects and
  // AccessGroups start at their defaults and are filled below.
  TeamMember m{r.UserID, r.Email, given.TeamID, r.Role, {}, {}, r.Confirmed, given.ID};
  // Returns before looking at the answer's own lists, so whatever they hold for a pending member
  // is ignored. Unknown values in `given` become null because state saved after an apply may not
  // contain unknowns.
  if (!r.Confirmed) {
    m.Projects = host::knownOrNull(given.Projects);
    m.AccessGroups = host::knownOrNull(given.AccessGroups);
    return m;
  }
  // An empty answer leaves Projects at its default and does not turn it into a known empty set;
  // access groups below work the same way.
  if (!r.Projects.empty()) {
    std::vector<TeamMemberProject> projects;
    // Role comes first here, the reverse of client::ProjectRole. A project the platform reports
    // without a role gets an empty text.
    for (const client::ProjectRole& p : r.Projects) projects.push_back({p.Role.value_or(""), p.ProjectID});
    m.Projects = std::move(projects);
  }
  if (!r.AccessGroups.empty()) {
    std::vector<std::string> groups;
    for (const client::TeamMemberAccessGroup& g : r.AccessGroups) groups.push_back(g.ID);
    m.AccessGroups = std::move(groups);
  }
  return m;
}

client::TeamMemberInviteRequest toInviteTeamMemberRequest(const TeamMember& plan) {
  // Also positional: team, user, email, role, projects, access groups. The schema lets the user
  // set just one of user_id and email.
  return {plan.TeamID.get(), plan.UserID.get(), plan.Email.get(), plan.Role.get(), projectRoles(plan),
          elementsOf(plan.AccessGroups)};
}

client::TeamMemberUpdateRequest toTeamMemberUpdateRequest(const TeamMember& plan, const TeamMember& state) {
  // Names the two sides of the access group difference. With {a, b} planned and {b, c} in state,
  // the request carries {a} as the groups to gain and {c} as the groups to lose; b is in both and
  // is not sent.
  const std::vector<std::string> want = elementsOf(plan.AccessGroups), have = elementsOf(state.AccessGroups);
  // Project roles are sent in full, changed or not, while access groups are sent as differences.
  // The order of the last two arguments gives them their meaning: first what the plan adds, then
  // what it drops.
  client::TeamMemberUpdateRequest req{plan.UserID.get(), plan.TeamID.get(), plan.Role.get(), projectRoles(plan),
                                      missingFrom(want, have), missingFrom(have, want)};
  const std::vector<TeamMemberProject> planned = elementsOf(plan.Projects);
  // Matches by project ID alone, not by the whole entry. If p1 goes from ADMIN to PROJECT_VIEWER,
  // it is already in the request with its new role, and comparing whole entries would add a second
  // p1 entry that takes the role away. With p1 and p2 in state and p1 planned, just p2 gets the
  // null role.
  for (const TeamMemberProject& p : elementsOf(state.Projects)) {
    if (std::ranges::none_of(planned, [&](const TeamMemberProject& q) { return q.ProjectID == p.ProjectID; }))
      req.Projects.push_back({p.ProjectID.get(), std::nullopt});
  }
  return req;
}

// Checks in a fixed order and reports the first mismatch, so the error names one thing at a time.
// readBack compares these texts to choose its log line; change them in both places together.
runtime::Error checkPropagated(const TeamMember& got, const TeamMember& plan) {
  if (got.Role != plan.Role) return runtime::Error::make("role has not yet propagated");
  // An attribute the plan leaves out counts as empty, so a member who still has access groups does
  // not match a plan without any.
  if (!sameElements(elementsOf(got.AccessGroups), elementsOf(plan.AccessGroups)))
    return runtime::Error::make("access groups have not yet propagated");
  const std::vector<TeamMemberProject> a = elementsOf(got.Projects), b = elementsOf(plan.Projects);
  // The size test catches repeated entries, which sameElements ignores. Entries are equal when
  // both project and role agree, so a project still showing its old role counts as not propagated.
  if (a.size() != b.size() || !sameElements(a, b)) return runtime::Error::make("projects have not yet propagated");
  return runtime::Error();
}

namespace {

// The attributes the resource and the data source share, in `mode` (their
// checks apply where the attribute is configured): the team role, and a
// project and the member's role on it.
host::AttrBuilder teamRole(Mode mode) {
  // Carries no plan modifier, so a changed role goes through update and does not replace the
  // member.
  return std::move(attr::string("role", mode)
                       .describe("The team role of the member.")
                       .validate(validate::oneOf({"MEMBER", "OWNER", "VIEWER", "DEVELOPER", "BILLING", "CONTRIBUTOR"}))
                       .bind(&TeamMember::Role));
}

// `mode` applies to both nested attributes: Required in the resource, where a project entry needs
// its role, and Computed in the data source.
std::vector<host::Attribute> projectRole(Mode mode) {
  return {
      attr::string("project_id", mode).describe("The project.").bind(&TeamMemberProject::ProjectID),
      attr::string("role", mode)
          .describe("The member's role on the project: ADMIN, PROJECT_VIEWER or PROJECT_DEVELOPER.")
          .validate(validate::oneOf({"ADMIN", "PROJECT_VIEWER", "PROJECT_DEVELOPER"}))
          .bind(&TeamMemberProject::Role),
  };
}

// Decides which changes replace the member. A new team_id does; user_id and email do so only when
// configured, because the one the user left out is filled in by the platform. Computed values keep
// their prior value in the plan, which lets update rely on a known user ID. Role, projects and
// access groups are updated in place, apart from the case modifyPlan adds. An empty access_groups
// set is rejected, so having no groups is written by omitting the attribute.
const host::Schema& teamMemberSchema() {
  // Built once, on first use, and shared by later calls.
  static const host::Schema s = schemaOf(
      "Provides a Team Member resource: a user invited into a team, with a team role, project roles and access "
      "groups.",
      {
        attr::string("team_id", Mode::Required)
            .describe("The team the user is a member of.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplace())
            .bind(&TeamMember::TeamID),
        attr::string("user_id", Mode::OptionalComputed)
            .describe("The ID of the user. Exactly one of user_id and email is set.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplaceIfConfigured())
            .validate(validate::exactlyOneOf({"email"}))
            .bind(&TeamMember::UserID),
        attr::string("email", Mode::OptionalComputed)
            .describe("The e-mail address of the user. Exactly one of user_id and email is set.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplaceIfConfigured())
            .bind(&TeamMember::Email),
        teamRole(Mode::Required),
        attr::setNested("projects", projectRole(Mode::Required), Mode::Optional)
            .describe("The member's roles on projects. Can only update projects on confirmed team members: for a "
                      "member who has not accepted yet, a change invites the user again.")
            .bind(&TeamMember::Projects),
        attr::set("access_groups", host::Type::string(), Mode::Optional)
            .describe("The access groups the member belongs to.")
            .validate(validate::sizeAtLeast(1))
            .bind(&TeamMember::AccessGroups),
        attr::boolean("confirmed", Mode::Computed)
            .describe("Whether the user has accepted the invitation.")
            .modify(planmod::useStateForUnknown())
            .bind(&TeamMember::Confirmed),
      });
  return s;
}

// Here team_id and user_id are the required inputs and the rest is output. `id` is bound in this
// schema but not in the resource's, which is why the resource code never fills it in with a value
// of its own.
const host::Schema& teamMemberDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about a member of a team.", {
      attr::string("id", Mode::Computed)
          .describe("The ID of the membership, \"team_id/user_id\".")
          .bind(&TeamMember::ID),
      attr::string("team_id", Mode::Required).describe("The team.").bind(&TeamMember::TeamID),
      attr::string("user_id", Mode::Required).describe("The ID of the user.").bind(&TeamMember::UserID),
      attr::string("email", Mode::Computed).describe("The e-mail address of the user.").bind(&TeamMember::Email),
      teamRole(Mode::Computed),
      attr::setNested("projects", projectRole(Mode::Computed), Mode::Computed)
          .describe("The member's roles on projects.")
          .bind(&TeamMember::Projects),
      attr::set("access_groups", host::Type::string(), Mode::Computed)
          .describe("The access groups the member belongs to.")
          .bind(&TeamMember::AccessGroups),
  });
  return s;
}

// Used for the log entry at the start of an update. Lists that are not known are logged as empty
// arrays.
nlohmann::json memberJSON(const TeamMember& m) {
  // Created as an array explicitly: a default json value is null, and a member without projects
  // would be logged as null instead of [].
  nlohmann::json projects = nlohmann::json::array();
  for (const TeamMemberProject& p : elementsOf(m.Projects))
    projects.push_back({{"project_id", p.ProjectID.get()}, {"role", p.Role.get()}});
  return {{"team_id", m.TeamID.get()},   {"user_id", m.UserID.get()},     {"email", m.Email.get()},
          {"role", m.Role.get()},        {"projects", projects},          {"access_groups", elementsOf(m.AccessGroups)},
          {"confirmed", m.Confirmed.get()}};
}

// Shared by the read-backs, the refresh, the import and the data source, so a failed read is
// worded the same wherever it happens.
const OpWords kReadWords{"Error reading Team Member", "Could not read Team Member", ""};

// Create and update send the change and then wait in readBack until the platform shows it. Refresh
// and import read the member without comparing it to a plan. State is built by
// convertResponseToTeamMember throughout, so the rule for pending members holds on each path.
class TeamMemberResource : public ModelResource<TeamMember> {
 public:
  explicit TeamMemberResource(runtime::Retry::Sleeper sleep = nullptr)
      : ModelResource("_team_member", teamMemberSchema), sleep_(std::move(sleep)) {}

  // Project roles of a member who has not accepted the invitation cannot be
  // changed: a changed, non-empty set invites the user again.
  void modifyPlan(host::Context&, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    // The plan is null when the member is being destroyed and the state is null when it is being
    // created; neither has a prior and a planned value to compare.
    if (resp.plan.isNull() || req.state.isNull()) return;
    TeamMember plan, state;
    if (!resp.getPlan(plan) || !req.state.get(state, resp.diags)) return;
    // Projects that are unset or not yet computed never force a replacement, so removing the
    // attribute from the configuration goes through update.
    if (!plan.Projects.isKnown()) return;
    // Reordering entries is not a change. The extra test on the state matters when it holds no
    // known set: a known planned set then goes on to the confirmation check even if both sides
    // have no elements.
    if (sameElements(elementsOf(plan.Projects), elementsOf(state.Projects)) && state.Projects.isKnown()) return;
    // `confirmed` keeps its prior value while unknown.
    const host::Bool confirmed = plan.Confirmed.isUnknown() ? state.Confirmed : plan.Confirmed;
    // A confirmed member's project roles can be changed in place by update. A missing value counts
    // as not confirmed.
    if (confirmed.valueOr(false)) return;
    // Marks this one attribute as the cause of replacement; Terraform then removes the member and
    // creates it again, which sends a new invitation.
    resp.requiresReplace.push_back(host::Path().attr("projects"));
  }

  // Invites, waits for the change to show, and records the member even when the wait fails. Only a
  // failed invitation leaves the state unset.
  void create(host::Context& ctx, TeamMember& plan, host::StateResponse& resp) override {
    auto invited = client::InviteTeamMember(client(), ctx, toInviteTeamMemberRequest(plan));
    if (!invited.ok()) {
      addOpError(resp.diags, {"Error inviting Team Member", "Could not invite Team Member", ""}, invited.error());
      return;
    }
    ctx.log().info("Invited Team Member", {{"team_id", plan.TeamID.get()}, {"user_id", plan.UserID.get()}});

    std::optional<client::TeamMember> latest;
    // Uses the user ID from the invitation's answer because the plan has none to look up when the
    // user was invited by e-mail.
    runtime::Error err = readBack(ctx, plan, invited->UserID, latest, false);
    ctx.log().debug("Read team member after inviting",
                    {{"team_id", plan.TeamID.get()}, {"user_id", plan.UserID.get()}, {"err", err.text()}});
    // No return here, unlike after a failed invitation: the error is added and the steps below
    // still record the member.
    if (err) addOpError(resp.diags, kReadWords, err);
    // A failed read-back leaves the invitation standing: the member is
    // recorded (Terraform keeps it tainted and replaces it on the next apply)
    // rather than left unmanaged, as last read or else as invited.
    if (!latest) latest = client::TeamMember{false, invited->Role, invited->UserID, invited->Email, {}, {}};
    resp.setState(convertResponseToTeamMember(*latest, plan));
  }

  // The read takes the request's private data: it tells the read that
  // completes an import.
  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    // The prior state supplies the two IDs to look up, and also the project roles and access
    // groups to keep while the invitation is pending.
    TeamMember state;
    if (!req.state.get(state, resp.diags)) return;
    const char* acc = std::getenv("TF_ACC");
    // Waits only when TF_ACC is exactly "true"; a value of "1" reads at once. The result of the
    // sleep is dropped on purpose, so the read is attempted even if the wait ends early.
    if (acc && std::string(acc) == "true") (void)ctx.sleepFor(std::chrono::seconds(5));
    auto out = client::GetTeamMember(client(), ctx, state.TeamID.get(), state.UserID.get());
    ctx.log().info("Read team member",
                   {{"team_id", state.TeamID.get()},
                    {"user_id", state.UserID.get()},
                    {"err", out.ok() ? "" : out.error().text()},
                    {"response", out.ok() ? nlohmann::json::parse(client::toJSON(out.value())) : nlohmann::json()}});
    // RemoveState handles a member who is gone: Terraform forgets the resource and plans to create
    // it again, where the data source reports an error.
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState, kReadWords, [&](const client::TeamMember& r) {
      TeamMember result = convertResponseToTeamMember(r, state);
      // The read that completes an import keeps only the user ID the import ID
      // named, so that a configuration generated from it validates; the next
      // refresh fills in the e-mail address again.
      if (req.privateData == kImportedByUserID) result.Email = host::String();
      // Drops the import marker, so this special case applies to one successful read. Left in
      // place, it would blank the e-mail address on every later refresh.
      resp.privateData.clear();
      return result;
    });
  }
  // The overload above does the work because it needs the private data, which this signature does
  // not carry. This one leaves the response untouched.
  void read(host::Context&, TeamMember&, host::StateResponse&) override {}

  // Sends the difference between plan and state, then waits for it to show. On either failure it
  // returns without setting a new state, while create still records the member it invited.
  void update(host::Context& ctx, TeamMember& plan, const TeamMember& state, host::StateResponse& resp) override {
    ctx.log().info("updating team member", {{"state", memberJSON(state)}, {"plan", memberJSON(plan)}});
    const client::TeamMemberUpdateRequest body = toTeamMemberUpdateRequest(plan, state);
    if (runtime::Error err = client::UpdateTeamMember(client(), ctx, body)) {
      addOpError(resp.diags, {"Error updating Team Member", "Could not update Team Member", ""}, err);
      return;
    }
    std::optional<client::TeamMember> latest;
    // The plan's user ID is known here, since the schema carries the prior value over when it is
    // not configured.
    if (runtime::Error err = readBack(ctx, plan, plan.UserID.get(), latest, true)) {
      addOpError(resp.diags, kReadWords, err);
      return;
    }
    ctx.log().info("updated Team member", {{"team_id", body.TeamID}, {"user_id", body.UserID}});
    // `latest` is set at this point: readBack succeeds only after storing a member that matched.
    TeamMember result = convertResponseToTeamMember(*latest, plan);
    // Acceptance is the user's doing: the plan kept the prior value, and a
    // later read records the change.
    if (plan.Confirmed.isKnown()) result.Confirmed = plan.Confirmed;
    resp.setState(result);
  }

  void remove(host::Context& ctx, const TeamMember& state, host::StateResponse& resp) override {
    ctx.log().info("Removing team member", {{"team_id", state.TeamID.get()}, {"user_id", state.UserID.get()}});
    runtime::Error err = client::RemoveTeamMember(client(), ctx, state.TeamID.get(), state.UserID.get());
    // The outcome is passed on whether or not the removal failed; deleteDone decides what to
    // report.
    deleteDone(ctx, resp.diags, err, {"Error removing Team Member", "Could not remove Team Member", ""});
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // Expects two parts, as in "team_1/user_2": the team ID becomes `first` and the user ID
    // `second`. A malformed ID is reported in the diagnostics and ends the import.
    auto parts = importParts(req.id, resp.diags, "Error importing Team Member", splitInto2, {"team_id/user_id"});
    if (!parts) return;
    std::optional<client::TeamMember> found;
    // Retries only while the member is not found; another kind of failure, such as a refused
    // request, ends the loop at once. readBack is broader and retries after any failed read.
    runtime::Error err = retry(ctx, kTeamMemberImportAttempts).Do([&](int) {
      auto out = client::GetTeamMember(client(), ctx, parts->first, parts->second);
      if (out.ok()) found = out.value();
      return runtime::Attempt{out.isNotFound(), out.ok() ? runtime::Error() : out.error()};
    });
    if (err) {
      addOpError(resp.diags, kReadWords, err);
      return;
    }
    // Holds nothing but the team ID, so a member whose invitation is pending is imported with null
    // project roles and access groups.
    TeamMember given;
    given.TeamID = parts->first;
    // Only the user ID the import ID names: user_id and email are exclusive
    // in a configuration, and the imported one must validate.
    TeamMember result = convertResponseToTeamMember(*found, given);
    result.Email = host::String();
    // Terraform refreshes a resource right after importing it. The marker tells that read to leave
    // the e-mail address out as well; otherwise it would return before the configuration is
    // generated.
    resp.privateData = kImportedByUserID;
    resp.setState(result);
  }

 private:
  // Makes a new Retry for each call, with the number of attempts chosen by the caller. Without an
  // injected sleeper the waits are tied to the operation's context.
  runtime::Retry retry(const host::Context& ctx, int attempts) const {
    return runtime::Retry(kTeamMemberRetryBase, attempts, sleep_ ? sleep_ : runtime::Retry::onContext(ctx));
  }

  // Reads the member until it matches the plan; `latest` is the last member read.
  runtime::Error readBack(host::Context& ctx, const TeamMember& plan, const std::string& userID,
                          std::optional<client::TeamMember>& latest, bool updating) {
    // Runs the lambda up to seven times. The first field of an Attempt asks for another try, the
    // second is the error to return if there is none left.
    return retry(ctx, kTeamMemberWriteAttempts).Do([&](int) {
      auto out = client::GetTeamMember(client(), ctx, plan.TeamID.get(), userID);
      // A member not listed yet is retried, and so is any other failure of the
      // read (reported as itself if it lasts).
      if (!out.ok()) return runtime::Attempt{true, out.error()};
      // Stored before the comparison, so a member that never matches is still available to create.
      // A later failed read leaves the earlier value in place.
      latest = out.value();
      if (updating)
        ctx.log().debug("Fetched team member", {{"team_id", plan.TeamID.get()},
                                                {"user_id", plan.UserID.get()},
                                                {"role", out->Role}});
      // Passing the plan as `given` means a pending member's project roles and access groups are
      // copied from the plan and match by construction. For such a member only the role is really
      // compared, so the loop does not wait for an acceptance that may take days.
      runtime::Error mismatch = checkPropagated(convertResponseToTeamMember(out.value(), plan), plan);
      if (!mismatch) return runtime::Attempt{false, runtime::Error()};
      const std::string what = mismatch.text();
      // Picks the log line by comparing the error text from checkPropagated; a text it does not
      // recognise falls through to the projects message.
      ctx.log().debug(what == "role has not yet propagated"            ? "Role has not yet propagated"
                      : what == "access groups have not yet propagated" ? "AGs have not yet propagated"
                                                                        : "Projects have not yet propagated");
      return runtime::Attempt{true, mismatch};
    });
  }

  // Null in normal use, which selects waits on the context; set when the caller supplies its own
  // sleeper.
  runtime::Retry::Sleeper sleep_;
};

// Reads one member, once and without retries, through the same conversion as the resource.
class TeamMemberDataSource : public ModelDataSource<TeamMember> {
 public:
  TeamMemberDataSource() : ModelDataSource("_team_member", teamMemberDataSourceSchema) {}
  std::string configureSummary() const override { return "Unexpected DataSource Configure Type"; }

  void read(host::Context& ctx, TeamMember& config, host::StateResponse& resp) override {
    auto out = client::GetTeamMember(client(), ctx, config.TeamID.get(), config.UserID.get());
    setStateFrom(ctx, resp, out, OnNotFound::Report, kReadWords, [&](const client::TeamMember& r) {
      // For a pending member the project roles and access groups come from `config`, where
      // computed attributes are null, so they are null in the result too.
      TeamMember result = convertResponseToTeamMember(r, config);
      // Set after the conversion, which merely copies the ID from `config`. Team "t1" and user
      // "u1" give "t1/u1", the same form the resource's import takes.
      result.ID = config.TeamID.get() + "/" + config.UserID.get();
      return result;
    });
  }
};

}  // namespace

std::unique_ptr<host::Resource> newTeamMemberResource() { return std::make_unique<TeamMemberResource>(); }

// Lets a caller replace the delays between attempts; the number of attempts stays the same.
std::unique_ptr<host::Resource> newTeamMemberResourceWithSleeper(runtime::Retry::Sleeper sleep) {
  return std::make_unique<TeamMemberResource>(std::move(sleep));
}

std::unique_ptr<host::DataSource> newTeamMemberDataSource() { return std::make_unique<TeamMemberDataSource>(); }

}  // namespace korvex

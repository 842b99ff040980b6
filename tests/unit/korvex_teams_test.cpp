// Teams and access: the bounded Retry, team member conversions and the
// read-back against a platform that applies changes late, the project member
// matching and diff, and the team settings request and answer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/teams/project_member.h"
#include "client/teams/team.h"
#include "client/teams/team_member.h"
#include "client_fake_server.h"
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/teams/project_members.h"
#include "korvex/teams/team_config.h"
#include "korvex/teams/team_member.h"
#include "runtime/retry.h"
#include "support/json_decode.h"

using testing_support::FakeServer;
using namespace std::chrono_literals;

namespace {

// The handlers in these tests answer without looking at the token, so its value matters only to
// the client built with it.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

// Takes the body by value so that literals and built strings can both be moved into the reply.
FakeServer::Reply json(int status, std::string body) {
  return FakeServer::Reply(status, std::move(body), {{"Content-Type", "application/json"}});
}

client::json parse(const std::string& s) { return client::json::parse(s); }

std::shared_ptr<client::Client> clientFor(FakeServer& srv) {
  auto c = std::make_shared<client::Client>(kToken, srv.url());
  // The client's own waits end at once, and false lets it carry on. The waits a test measures come
  // from the resource's separate sleeper.
  c->setSleeper([](const runtime::Context&, std::chrono::milliseconds) { return false; });
  return c;
}

runtime::Error fail(const std::string& text) { return runtime::Error::make(text); }

}  // namespace

// ---------------------------------------------------------------- Retry

TEST(Retry, WaitsDoubleAndStopAtTheBudget) {
  std::vector<std::chrono::nanoseconds> waits;
  // Seven attempts leave six gaps, and the wait doubles from 200ms: 200, 400, 800, 1600, 3200 and
  // 6400, which add up to 12600ms. The sleeper records the wait instead of sleeping; returning
  // false lets the retries go on.
  runtime::Retry retry(200ms, 7, [&](std::chrono::nanoseconds d) {
    waits.push_back(d);
    return false;
  });
  int calls = 0;
  runtime::Error err = retry.Do([&](int attempt) {
    // Attempt numbers start at 1, since calls is raised before the comparison.
    EXPECT_EQ(attempt, ++calls);
    // The first field says whether another attempt is worthwhile. It stays true here, so the
    // budget is what ends the loop, and Do hands back the last error.
    return runtime::Attempt{true, fail("role has not yet propagated")};
  });
  EXPECT_EQ(calls, 7);
  EXPECT_EQ(err.text(), "role has not yet propagated");
  std::chrono::nanoseconds total{0};
  for (auto w : waits) total += w;
  // No wait follows the seventh attempt; a seventh entry here would mean time spent with nothing
  // left to try.
  EXPECT_EQ(waits.size(), 6u);
  EXPECT_EQ(waits.front(), 200ms);
  EXPECT_EQ(waits.back(), 6400ms);
  EXPECT_EQ(total, 12600ms);

  struct Case {
    // Handed out in call order. The budget below is 5 attempts, more than either list holds, so
    // the last answer must be one that stops the retries, or the index would run past the end.
    std::vector<runtime::Attempt> answers;
    int calls;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{{true, fail("a")}, {false, runtime::Error()}}, 2, ""},  // succeeds on the second attempt
      {{{false, fail("refused")}}, 1, "refused"},               // an error not worth retrying ends at once
  };
  for (const Case& c : cases) {
    int n = 0;
    runtime::Error e = runtime::Retry(1ns, 5, [](std::chrono::nanoseconds) { return false; }).Do([&](int) {
      return c.answers[n++];
    });
    EXPECT_EQ(n, c.calls);
    EXPECT_EQ(e.text(), c.err);
  }

  // A cancelled wait ends the retries with the last error.
  int tries = 0;
  // The sleeper's true means the wait was cut short. It happens in the first gap, so one of the
  // five attempts is used.
  runtime::Error cancelled = runtime::Retry(1s, 5, [](std::chrono::nanoseconds) { return true; }).Do([&](int) {
    ++tries;
    return runtime::Attempt{true, fail("not yet")};
  });
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(cancelled.text(), "not yet");
}

// ---------------------------------------------------------------- team members

namespace {

// A plan as create would receive it: what the user wrote is known, while the e-mail and the
// confirmed flag are unknown until the platform answers. The tests below compare platform answers
// against it, so changing a role, project or group here changes what counts as propagated.
korvex::TeamMember plannedMember() {
  korvex::TeamMember m;
  m.TeamID = std::string("team_1");
  m.UserID = std::string("usr_1");
  m.Email = host::String::unknown();
  m.Role = std::string("DEVELOPER");
  // The role comes first and the project ID second; the client's project entries further down take
  // them the other way round.
  m.Projects = std::vector<korvex::TeamMemberProject>{{std::string("ADMIN"), std::string("prj_1")}};
  m.AccessGroups = std::vector<std::string>{"ag_a", "ag_b"};
  m.Confirmed = host::Bool::unknown();
  return m;
}

}  // namespace

// Follows one member from invitation to acceptance. Each answer is converted with the plan as
// second argument, then checkPropagated compares the result with the plan. The request bodies
// built from the same plan come last.
TEST(TeamMember, ConversionsAndRequests) {
  const korvex::TeamMember plan = plannedMember();

  // Not accepted yet: the platform reports no project roles nor groups, the planned ones stay.
  client::TeamMember invited;
  invited.UserID = "usr_1";
  invited.Email = "a@example.com";
  invited.Role = "DEVELOPER";
  // The second argument supplies what an unconfirmed answer lacks: projects and access groups are
  // taken from it, so state doesn't lose what was asked for.
  korvex::TeamMember got = korvex::convertResponseToTeamMember(invited, plan);
  EXPECT_EQ(got.Projects, plan.Projects);
  EXPECT_EQ(got.AccessGroups, plan.AccessGroups);
  // An error that tests false means nothing is outstanding. The copied projects and groups equal
  // the plan by construction, so a pending invitation with the right role passes.
  EXPECT_FALSE(korvex::checkPropagated(got, plan));
  korvex::TeamMember imported;
  imported.TeamID = std::string("team_1");
  // There is no plan to fall back on here: projects are unknown and access groups are left at
  // their default. The unknown must come out as null, because a finished read can't leave unknown
  // values in state.
  imported.Projects = host::Tri<std::vector<korvex::TeamMemberProject>>::unknown();
  got = korvex::convertResponseToTeamMember(invited, imported);
  EXPECT_TRUE(got.Projects.isNull() && got.AccessGroups.isNull());

  // Accepted: the platform's values; none at all is null, not empty.
  client::TeamMember confirmed = invited;
  // From here on the answer speaks for itself. The planned lists are no longer copied over, so a
  // missing project or group shows up as a difference.
  confirmed.Confirmed = true;
  got = korvex::convertResponseToTeamMember(confirmed, plan);
  EXPECT_TRUE(got.Projects.isNull() && got.AccessGroups.isNull());
  // Projects are missing as well at this point, yet the access groups are named: they are checked
  // before the projects.
  EXPECT_EQ(korvex::checkPropagated(got, plan).text(), "access groups have not yet propagated");
  // The platform's order is b, a and the plan's is a, b. The error moves on to the projects, so
  // order doesn't count when groups are compared.
  confirmed.AccessGroups = {{"ag_b", "B"}, {"ag_a", "A"}};
  EXPECT_EQ(korvex::checkPropagated(korvex::convertResponseToTeamMember(confirmed, plan), plan).text(),
            "projects have not yet propagated");
  confirmed.Projects = {{"prj_1", std::string("ADMIN")}};
  EXPECT_FALSE(korvex::checkPropagated(korvex::convertResponseToTeamMember(confirmed, plan), plan));
  // Groups and projects match now, which leaves the role as the sole difference.
  confirmed.Role = "MEMBER";
  EXPECT_EQ(korvex::checkPropagated(korvex::convertResponseToTeamMember(confirmed, plan), plan).text(),
            "role has not yet propagated");

  // The update sends the access groups as a difference, and takes dropped project roles away.
  korvex::TeamMember prior = plan;
  // The plan has a and b, the prior state b and c. So a is added, c is removed, and b, which is in
  // both, is not mentioned.
  prior.AccessGroups = std::vector<std::string>{"ag_b", "ag_c"};
  // Projects are sent differently from groups: prj_1 goes out again although its role is
  // unchanged, and prj_2, gone from the plan, goes out with a null role, which takes the role
  // away.
  prior.Projects = std::vector<korvex::TeamMemberProject>{{std::string("ADMIN"), std::string("prj_1")},
                                                         {std::string("PROJECT_VIEWER"), std::string("prj_2")}};
  EXPECT_EQ(parse(client::toJSON(korvex::toTeamMemberUpdateRequest(plan, prior))),
            parse(R"({"role":"DEVELOPER","projects":[{"projectId":"prj_1","role":"ADMIN"},
                     {"projectId":"prj_2","role":null}],
                     "accessGroupsToAdd":["ag_a"],"accessGroupsToRemove":["ag_c"]})"));
  // With null projects in the plan, both prior projects must be sent with a null role; leaving the
  // list out would say nothing about them. The groups equal the prior ones, so neither group list
  // appears.
  korvex::TeamMember none = plan;
  none.Projects = host::Tri<std::vector<korvex::TeamMemberProject>>();
  none.AccessGroups = prior.AccessGroups;
  EXPECT_EQ(parse(client::toJSON(korvex::toTeamMemberUpdateRequest(none, prior))),
            parse(R"({"role":"DEVELOPER","projects":[{"projectId":"prj_1","role":null},
                     {"projectId":"prj_2","role":null}]})"));

  // An invitation names the user by whichever identity is known. The unknown user ID and the null
  // groups are left out of the body instead of being sent as null.
  korvex::TeamMember byEmail = plan;
  byEmail.UserID = host::String::unknown();
  byEmail.Email = std::string("a@example.com");
  byEmail.AccessGroups = host::Tri<std::vector<std::string>>();
  EXPECT_EQ(parse(client::toJSON(korvex::toInviteTeamMemberRequest(byEmail))),
            parse(R"({"email":"a@example.com","role":"DEVELOPER","projects":[{"projectId":"prj_1","role":"ADMIN"}]})"));
}

// Create sends the POST and then reads the member back until checkPropagated is satisfied. The
// handler changes its answer with the number of reads, so the third read is the first that can
// match the plan.
TEST(TeamMember, ReadsUntilTheChangeHasPropagated) {
  // Reads after the invitation: not there yet, then the old role, then as planned.
  int reads = 0;
  FakeServer srv;
  srv.setHandler([&](const FakeServer::Seen& s) {
    if (s.method == "POST") return json(200, R"({"uid":"usr_1","email":"a@example.com","role":"DEVELOPER"})");
    // The projects path also lies under the member's address, so it is picked out before the
    // counter. That keeps reads equal to the number of member list requests, one for each attempt.
    if (s.target.find("/projects") != std::string::npos)
      return json(200, R"({"projects":[{"projectId":"prj_1","role":"ADMIN"}],"pagination":{"next":null}})");
    ++reads;
    // An empty list makes the client report the member as not found. Right after an invitation
    // that has to be retried like a mismatch, or create would fail on a slow platform.
    if (reads == 1) return json(200, R"({"members":[]})");
    const char* role = reads == 2 ? "MEMBER" : "DEVELOPER";
    // The member is confirmed, so its groups and projects are compared with the plan too, and both
    // must be served correctly for the third read to pass.
    return json(200, std::string(R"({"members":[{"uid":"usr_1","email":"a@example.com","confirmed":true,"role":")") +
                         role + R"(","accessGroups":[{"id":"ag_a"},{"id":"ag_b"}]}]})");
  });
  std::vector<std::chrono::nanoseconds> waits;
  // Same resource, but with the waits between reads passed to the test, which makes the intervals
  // visible and keeps the test fast.
  auto r = korvex::newTeamMemberResourceWithSleeper([&](std::chrono::nanoseconds d) {
    waits.push_back(d);
    return false;
  });
  host::Diagnostics d;
  r->configure(host::ProviderData(korvex::ClientPtr(clientFor(srv))), d);
  const host::Schema schema = r->schema();
  host::Context ctx;
  host::StateResponse resp(schema.block, schema.valueType());
  r->create(ctx, host::CreateRequest{{}, host::ObjectValue(host::writeObject(schema.block, plannedMember()), &schema.block)},
            resp);
  // The streamed message is evaluated only when the assertion fails, so items()[0] is not touched
  // on an empty list.
  ASSERT_FALSE(resp.diags.hasError()) << resp.diags.items()[0].detail;
  EXPECT_EQ(reads, 3);
  // One wait after the missing member and one after the old role; the matching third read ends the
  // loop without a further wait.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{200ms, 400ms}));
  // The plan left confirmed and email unknown, so both values can only have come from the
  // platform.
  EXPECT_TRUE(resp.state.attr("confirmed")->asBool());
  EXPECT_EQ(resp.state.attr("email")->asString(), "a@example.com");
  // The member list is asked for the one user, with the IDs encoded.
  EXPECT_EQ(srv.seen()[1].target, "/v2/teams/team_1/members?limit=1&filterByUserIds=usr_1");
}

// Runs create against a platform that doesn't reach the planned state. The attempts must end after
// the budget, the diagnostic must carry the last reason, and the state must still hold the member,
// since the POST went through.
TEST(TeamMember, ReadBackThatNeverMatchesIsBoundedAndKeepsTheInvitation) {
  struct Case {
    int listStatus;
    const char* list;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {200, R"({"members":[{"uid":"usr_1","email":"a@example.com","confirmed":false,"role":"MEMBER"}]})",
       "role has not yet propagated"},
      // A read that keeps failing is reported as itself, not as a mismatch.
      {500, R"({"error":{"code":"internal","message":"down"}})", "internal - down"},
  };
  for (const Case& c : cases) {
    int reads = 0;
    FakeServer srv;
    srv.setHandler([&](const FakeServer::Seen& s) {
      if (s.method == "POST") return json(200, R"({"uid":"usr_1","email":"a@example.com","role":"DEVELOPER"})");
      // Counts whatever is not the POST. The member is unconfirmed in the first case and the list
      // fails in the second, so no projects are requested and one attempt is one request.
      ++reads;
      return json(c.listStatus, c.list);
    });
    std::chrono::nanoseconds waited{0};
    auto r = korvex::newTeamMemberResourceWithSleeper([&](std::chrono::nanoseconds d) {
      waited += d;
      return false;
    });
    host::Diagnostics d;
    r->configure(host::ProviderData(korvex::ClientPtr(clientFor(srv))), d);
    const host::Schema schema = r->schema();
    host::Context ctx;
    host::StateResponse resp(schema.block, schema.valueType());
    r->create(ctx,
              host::CreateRequest{{}, host::ObjectValue(host::writeObject(schema.block, plannedMember()), &schema.block)},
              resp);
    EXPECT_EQ(reads, 7);
    // The same budget as in the Retry test: seven reads with six waits from 200ms to 6400ms.
    EXPECT_EQ(waited, 12600ms);
    ASSERT_EQ(resp.diags.errorCount(), 1u);
    EXPECT_EQ(resp.diags.items()[0].summary, "Error reading Team Member");
    EXPECT_EQ(resp.diags.items()[0].detail, "Could not read Team Member, unexpected error: " + c.detail);
    // The invitation stands, so the member is recorded (Terraform keeps it tainted).
    ASSERT_FALSE(resp.state.isNull());
    EXPECT_EQ(resp.state.attr("user_id")->asString(), "usr_1");
  }
}

// Project roles take requests of their own, and GetTeamMember sends them for the confirmed
// CONTRIBUTOR but not for the confirmed MEMBER or the unconfirmed DEVELOPER. The request counts
// pin that choice.
TEST(TeamMember, ClientReadsOfOneMember) {
  struct Case {
    std::string list;
    // Requests in total: one for the member list, plus one for each page of projects. The value 3
    // also marks the case that has projects to check.
    size_t requests;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"members":[]})", 1, "not_found - Team member not found"},
      {R"({"members":[{"uid":"u/1","confirmed":true,"role":"CONTRIBUTOR"}]})", 3, ""},  // two pages of projects
      {R"({"members":[{"uid":"u/1","confirmed":false,"role":"DEVELOPER"}]})", 1, ""},
      {R"({"members":[{"uid":"u/1","confirmed":true,"role":"MEMBER"}]})", 1, ""},
  };
  for (const Case& c : cases) {
    FakeServer srv;
    srv.setHandler([&](const FakeServer::Seen& s) {
      if (s.target.find("/projects") == std::string::npos) return json(200, c.list);
      // The first page is asked for without until. Its next value of 100 must come back as
      // until=100, and the null next on the second page ends the loop.
      if (s.target.find("until=") == std::string::npos)
        return json(200, R"({"projects":[{"projectId":"prj_1","role":"ADMIN"}],"pagination":{"next":100}})");
      return json(200, R"({"projects":[{"projectId":"prj_2","role":"ADMIN"}],"pagination":{"next":null}})");
    });
    auto cl = clientFor(srv);
    host::Context ctx;
    // A space and a slash are used on purpose: they must become %20 and %2F, in the path as well
    // as in the query, or the slash would split the path.
    auto out = client::GetTeamMember(*cl, ctx, "team 1", "u/1");
    EXPECT_EQ(srv.seen().size(), c.requests) << c.list;
    EXPECT_EQ(srv.seen()[0].target, "/v2/teams/team%201/members?limit=1&filterByUserIds=u%2F1");
    if (!c.error.empty()) {
      EXPECT_EQ(out.error().text(), c.error);
      EXPECT_TRUE(out.isNotFound());
      continue;
    }
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->Projects.size(), c.requests == 3 ? 2u : 0u);
    if (c.requests == 3) {
      EXPECT_EQ(srv.seen()[2].target, "/v1/teams/team%201/members/u%2F1/projects?limit=100&until=100");
    }
  }
}

// ---------------------------------------------------------------- project members

namespace {

// The order is user ID, e-mail, username, role. The client's ProjectMember below puts the username
// before the e-mail.
korvex::ProjectMemberItem item(host::String uid, host::String email, host::String username, std::string role) {
  return korvex::ProjectMemberItem{std::move(uid), std::move(email), std::move(username), std::move(role)};
}

}  // namespace

// Runs the steps in the order they depend on each other: matchMembers picks the listed members
// that the reference names, keepMemberIdentity copies their IDs into a new plan, and diffMembers
// compares the two by those IDs.
TEST(ProjectMembers, MatchingAndDiff) {
  const host::String unknown = host::String::unknown();
  // A member without an e-mail is not named by a reference member without one.
  std::vector<client::ProjectMember> listed = {{"usr_a", "ann", "ann@example.com", "MEMBER"},
                                               {"usr_x", "bot", "", "MEMBER"},
                                               {"usr_b", "bob", "bob@example.com", "PROJECT_VIEWER"}};
  // One member is named by ID and one by e-mail. Unknown and null fields name nobody; if they
  // matched an empty e-mail, usr_x would be taken in and the size would be 3.
  std::vector<korvex::ProjectMemberItem> reference = {
      item(std::string("usr_a"), unknown, unknown, "MEMBER"),
      item(unknown, std::string("bob@example.com"), host::String(), "PROJECT_VIEWER")};
  std::vector<korvex::ProjectMemberItem> stored = korvex::matchMembers(listed, &reference);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].UserID.get(), "usr_b");
  EXPECT_EQ(stored[1].Username.get(), "bob");

  // A role change keeps the member: its identity comes from the prior member it names.
  std::vector<korvex::ProjectMemberItem> plan = {
      item(std::string("usr_a"), unknown, unknown, "MEMBER"),
      item(unknown, std::string("bob@example.com"), unknown, "MEMBER"),
      item(unknown, std::string("cid@example.com"), unknown, "MEMBER")};
  // The second planned member has just an e-mail; its ID comes from the stored usr_b. The third
  // matches nobody, so its ID stays unknown and the diff sees it as new.
  plan = korvex::keepMemberIdentity(plan, stored);
  EXPECT_EQ(plan[1].UserID.get(), "usr_b");
  EXPECT_TRUE(plan[2].UserID.isUnknown());
  // usr_a has the same role on both sides and appears nowhere. usr_b goes from PROJECT_VIEWER to
  // MEMBER and is updated in place, not removed and added again. cid is added.
  korvex::MemberDiff d = korvex::diffMembers(stored, plan);
  ASSERT_EQ(d.toUpdate.size(), 1u);
  EXPECT_EQ(d.toUpdate[0].UserID.get(), "usr_b");
  ASSERT_EQ(d.toAdd.size(), 1u);
  EXPECT_EQ(d.toAdd[0].Email.get(), "cid@example.com");
  EXPECT_TRUE(d.toRemove.empty());

  // Dropping a member removes only that member.
  d = korvex::diffMembers(stored, {plan[1]});
  // Removals are plain user IDs, not whole members, because the stored side already knows them.
  EXPECT_EQ(d.toRemove, std::vector<std::string>{"usr_a"});
  // The unknown ID and username are left out, so the e-mail alone identifies the new member.
  EXPECT_EQ(parse(client::toJSON(korvex::toProjectMember(plan[2]))),
            parse(R"({"email":"cid@example.com","role":"MEMBER"})"));
}

TEST(ProjectMembers, ListingFollowsEveryPage) {
  FakeServer srv;
  srv.setHandler([](const FakeServer::Seen& s) {
    // Two members come on the first page and one on the second, reached through until=2, so a
    // total of 3 proves that both pages were joined.
    if (s.target.find("until=2") == std::string::npos)
      return json(200, R"({"members":[{"uid":"a","role":"MEMBER"},{"uid":"b","role":"MEMBER"}],"pagination":{"next":2}})");
    return json(200, R"({"members":[{"uid":"c","role":"MEMBER"}],"pagination":{"next":null}})");
  });
  auto cl = clientFor(srv);
  host::Context ctx;
  auto out = client::ListProjectMembers(*cl, ctx, {"prj_1", ""});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->size(), 3u);
  EXPECT_EQ(srv.seen()[0].target, "/v1/projects/prj_1/members?limit=100");
}

// ---------------------------------------------------------------- team settings

TEST(TeamConfig, RequestAndAnswer) {
  korvex::TeamConfig plan;
  plan.ID = std::string("team_1");
  plan.Name = std::string("Team");
  plan.Slug = std::string("team");
  // Unknown and null strings are both left out of the body below. A known false such as
  // HideIPAddresses is sent, while the unknown flag for log drains is not.
  plan.Description = host::String::unknown();
  plan.EmailDomain = host::String();
  plan.HideIPAddresses = false;
  plan.HideIPAddressesInLogDrains = host::Bool::unknown();
  // An object whose enabled flag is unknown goes out as false; with a null flag, further down, it
  // goes out as null.
  plan.RemoteCaching = korvex::TeamRemoteCaching{host::Bool::unknown()};
  // An access group and a role map share the roles object of the request: the group is written
  // under the key accessGroupId, a map as its own entries.
  plan.Saml = korvex::TeamSaml{true, host::Tri<std::map<std::string, std::string>>(), std::string("ag_1")};
  // The last argument is the slug in use. It equals the planned one, so slug is left out; with
  // "old" in the next request, it is sent.
  EXPECT_EQ(parse(client::toJSON(korvex::toUpdateTeamRequest(plan, "abc", "team"))),
            parse(R"({"avatar":"abc","name":"Team","saml":{"enforced":true,"roles":{"accessGroupId":"ag_1"}},
                     "remoteCaching":{"enabled":false},"hideIpAddresses":false})"));
  plan.RemoteCaching = korvex::TeamRemoteCaching{host::Bool()};
  plan.Saml = korvex::TeamSaml{false, std::map<std::string, std::string>{{"eng", "DEVELOPER"}}, host::String()};
  EXPECT_EQ(parse(client::toJSON(korvex::toUpdateTeamRequest(plan, "", "old"))),
            parse(R"({"name":"Team","slug":"team","saml":{"enforced":false,"roles":{"eng":"DEVELOPER"}},
                     "remoteCaching":{"enabled":null},"hideIpAddresses":false})"));

  // The saml text is spliced into a whole team document. A null accessGroup means the role map is
  // expected instead, and roles is the number of entries in it.
  struct Case {
    const char* saml;
    bool isNull;
    const char* accessGroup;
    size_t roles;
  };
  // In the second case eng has a role string and ops an object, and just the string survives, so
  // one role is left. Without a roles object the whole block becomes null, even though enforced is
  // true.
  const std::vector<Case> cases = {
      {R"({"enforced":true,"roles":{"accessGroupId":"ag_1"}})", false, "ag_1", 0},
      {R"({"enforced":true,"roles":{"eng":"DEVELOPER","ops":{"accessGroupId":"ag_2"}}})", false, nullptr, 1},
      {R"({"enforced":true})", true, nullptr, 0},
      {"null", true, nullptr, 0},
  };
  for (const Case& c : cases) {
    client::Team team;
    std::string err;
    ASSERT_TRUE(
        testing_support::fromJSON(std::string(R"({"id":"t","name":"n","slug":"s","saml":)") + c.saml + "}", team, err))
        << err;
    korvex::TeamConfig got = korvex::convertResponseToTeamConfig(team, {});
    EXPECT_EQ(got.Saml.isNull(), c.isNull) << c.saml;
    // A null Saml has nothing to look into, so the checks below are skipped.
    if (c.isNull) continue;
    EXPECT_EQ(got.Saml->AccessGroupID.isNull(), c.accessGroup == nullptr);
    // Exactly one of the two is set: a group makes the roles null, and no group makes them
    // present.
    EXPECT_EQ(got.Saml->Roles.isNull(), c.accessGroup != nullptr);
    EXPECT_EQ(got.Saml->Roles.get().size(), c.roles);
  }
  client::Team bad;
  std::string err;
  // A role may be a string or an object; the number 7 is neither, so the whole team fails to
  // decode.
  EXPECT_FALSE(testing_support::fromJSON(R"({"id":"t","saml":{"roles":{"eng":7}}})", bad, err));
  EXPECT_NE(err.find("received json is neither Role string nor AccessGroupID map"), std::string::npos);

  // There must be exactly one tilde between size and digest: "12" has none and "1~2~3" has two.
  for (const char* value : {"12", "1~2~3", ""}) {
    host::Diagnostics d;
    EXPECT_FALSE(korvex::avatarDigest(value, "Error creating team config", d)) << value;
    EXPECT_EQ(d.items().at(0).detail,
              "Could not parse avatar, unexpected error: expected avatar to have format filename: size~sha, but "
              "could not parse");
  }
  host::Diagnostics d;
  // The part after the tilde is the result; value_or turns a refused value into a failed
  // comparison.
  EXPECT_EQ(korvex::avatarDigest("12~abc", "x", d).value_or(""), "abc");
}

// Log drains, webhooks, the endpoint verification code, integration project
// access and microfrontend groups and memberships: request bodies, what the
// log may show, conversions, and the group listing, against a scripted server.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/integrations/integration.h"
#include "client/integrations/log_drain.h"
#include "client/integrations/webhook.h"
#include "client/microfrontends/microfrontend_group.h"
#include "client_fake_server.h"
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/integrations/log_drain.h"
#include "korvex/integrations/webhook.h"
#include "korvex/microfrontends/microfrontend_group.h"
#include "support/json_decode.h"

using testing_support::FakeServer;

namespace {

// Handed to each client here. The route table matches on method and path only, so the token does
// not influence any answer.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

FakeServer::Reply json(int status, std::string body) {
  FakeServer::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// Keys are the method, a space and the path without its query. A request that matches no key gets
// a 404, which the tests also use to play objects that are gone. The table is moved into the
// handler, so it lives as long as the handler does.
FakeServer::Handler routes(std::map<std::string, FakeServer::Reply> table) {
  return [table = std::move(table)](const FakeServer::Seen& s) {
    // Without a query find returns npos, and substr then yields the whole target.
    std::string path = s.target.substr(0, s.target.find('?'));
    auto it = table.find(s.method + " " + path);
    if (it == table.end()) return json(404, R"({"error":{"code":"not_found","message":"no route"}})");
    return it->second;
  };
}

// Used where the content of a body matters and its whitespace does not. The integration access
// test compares raw text instead.
client::json parse(const std::string& s) { return client::json::parse(s); }

struct Server {
  // Must stay declared before the client: members are initialized in declaration order, and the
  // client's constructor argument asks this server for its URL.
  FakeServer srv;
  runtime::Context ctx;
  client::Client c;
  // The default team is used by calls that are given an empty team. Left empty, it leads to
  // requests without a team query, or to an error where a call cannot do without one.
  explicit Server(FakeServer::Handler h, const std::string& defaultTeam = "") : c(kToken, srv.url()) {
    srv.setHandler(std::move(h));
    client::Team team;
    team.ID = defaultTeam;
    c.setTeam(team);
  }
};

// The smallest drain a plan can hold. The team and the secret are unknown, as Terraform plans
// computed values before an apply, while headers, projects and sampling rate are null.
korvex::LogDrain plannedDrain() {
  korvex::LogDrain d;
  d.TeamID = host::String::unknown();
  d.DeliveryFormat = std::string("json");
  d.Environments = std::vector<std::string>{"production"};
  d.Sources = std::vector<std::string>{"edge"};
  d.Endpoint = std::string("https://logs.example.com");
  d.Secret = host::String::unknown();
  return d;
}

// ---------------------------------------------------------------- log drains

TEST(LogDrain, CreateBodyAndItsLogForm) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this pointer type. Each case applies its change to a
    // fresh plannedDrain, so no case sees the changes of another.
    void (*change)(korvex::LogDrain&);
    const char* body;
  };
  const Case cases[] = {
      {"nothing optional", [](korvex::LogDrain&) {},
       R"({"deliveryFormat":"json","environments":["production"],"sources":["edge"],"url":"https://logs.example.com"})"},
      // A configured rate of 0 is sent: left out, the platform would keep every line.
      {"sampling rate 0", [](korvex::LogDrain& d) { d.SamplingRate = 0.0; },
       R"({"deliveryFormat":"json","environments":["production"],"samplingRate":0,"sources":["edge"],
           "url":"https://logs.example.com"})"},
      {"everything",
       [](korvex::LogDrain& d) {
         d.Headers = std::map<std::string, std::string>{{"Authorization", "Bearer endpoint-credential"}};
         d.ProjectIDs = std::vector<std::string>{"prj_1"};
         d.SamplingRate = 0.25;
         d.Secret = std::string("a-configured-signing-secret-0123456789");
       },
       R"({"deliveryFormat":"json","environments":["production"],
           "headers":{"Authorization":"Bearer endpoint-credential"},"projectIds":["prj_1"],"samplingRate":0.25,
           "secret":"a-configured-signing-secret-0123456789","sources":["edge"],"url":"https://logs.example.com"})"},
  };
  for (const Case& c : cases) {
    korvex::LogDrain d = plannedDrain();
    c.change(d);
    // Unknown and null fields must leave no key behind. The first case shows it: its body has no
    // team, secret, headers, projects or sampling rate.
    client::CreateLogDrainRequest req = korvex::toCreateLogDrainRequest(d);
    EXPECT_EQ(parse(client::toJSON(req)), parse(c.body)) << c.name;
    const std::string logged = client::toLogJSON(req);
    // The first two markers are pieces of values that only the last case sets. The endpoint is
    // part of every case, so its absence from the log is tested each time.
    EXPECT_EQ(logged.find("signing-secret"), std::string::npos) << c.name;
    EXPECT_EQ(logged.find("endpoint-credential"), std::string::npos) << c.name;
    EXPECT_EQ(logged.find("logs.example.com"), std::string::npos) << c.name;
  }
}

TEST(LogDrain, ConversionKeepsTheStoredSecretAndConfiguredNones) {
  client::LogDrain r;
  std::string err;
  ASSERT_TRUE(
      testing_support::fromJSON(R"({"id":"ld_1","ownerId":"team_1","deliveryFormat":"json","environments":["preview"],
      "headers":{},"projectIds":[],"samplingRate":null,"secret":"platform-secret","sources":["edge"],
      "url":"https://logs.example.com"})",
                                r, err))
      << err;
  // The reference for the conversions below, with null headers, projects and rate and an unknown
  // secret.
  korvex::LogDrain plan = plannedDrain();

  // Create with the secret left to the platform: the answered one.
  auto created = korvex::convertResponseToLogDrain(r, plan.Secret, &plan);
  EXPECT_EQ(created.Secret.get(), "platform-secret");
  EXPECT_EQ(created.TeamID.get(), "team_1");
  EXPECT_TRUE(created.Headers.isNull());     // answered {} where none is configured
  EXPECT_TRUE(created.ProjectIDs.isNull());  // answered [] where none is configured
  EXPECT_TRUE(created.SamplingRate.isNull());

  // A read keeps the stored secret, whatever the platform answers.
  auto read = korvex::convertResponseToLogDrain(r, host::String("stored-secret"), &created);
  // The answer still holds "platform-secret", so this value can come only from the second
  // argument.
  EXPECT_EQ(read.Secret.get(), "stored-secret");

  // A configured empty list stays empty; no owner gives a null team.
  plan.ProjectIDs = std::vector<std::string>{};
  r.OwnerID.clear();
  auto kept = korvex::convertResponseToLogDrain(r, plan.Secret, &plan);
  // The answer has the same empty list that read as null above. For this field only the reference
  // has changed, from null to an empty list, and the result follows it.
  ASSERT_TRUE(kept.ProjectIDs.isKnown());
  EXPECT_TRUE(kept.ProjectIDs.get().empty());
  EXPECT_TRUE(kept.TeamID.isNull());
}

TEST(LogDrain, Endpoints) {
  Server s(routes({{"POST /v1/log-drains", json(200, R"({"id":"ld_1","secret":"generated-secret"})")},
                   {"GET /v1/log-drains/ld_1", json(200, R"({"id":"ld_1"})")},
                   {"DELETE /v1/log-drains/ld_1", FakeServer::Reply(204)}}),
           "team_default");
  // The planned team is unknown and reaches the request as no team, so the client's default is
  // used: the target recorded first ends in teamId=team_default.
  auto created = client::CreateLogDrain(s.c, s.ctx, korvex::toCreateLogDrainRequest(plannedDrain()));
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_EQ(created->Secret, "generated-secret");
  ASSERT_TRUE(client::GetLogDrain(s.c, s.ctx, "ld_1", "team_2").ok());
  // The slashes of the ID are escaped, so the path stays a single segment below log-drains,
  // matches no route and gets the 404.
  EXPECT_TRUE(client::GetLogDrain(s.c, s.ctx, "ld/../x", "").isNotFound());
  ASSERT_TRUE(client::DeleteLogDrain(s.c, s.ctx, "ld_1", "").ok());
  auto seen = s.srv.seen();
  // The call that ended in a 404 was sent too, which makes four requests.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/v1/log-drains?teamId=team_default");
  // A team passed to the call takes precedence over the client's default.
  EXPECT_EQ(seen[1].target, "/v1/log-drains/ld_1?teamId=team_2");
  EXPECT_EQ(seen[2].target, "/v1/log-drains/ld%2F..%2Fx?teamId=team_default");  // an ID never reroutes
  EXPECT_EQ(seen[3].method, "DELETE");
}

// ---------------------------------------------------------------- webhooks and verification

TEST(Webhook, BodyConversionAndVerificationCode) {
  korvex::Webhook plan;
  plan.Events = std::vector<std::string>{"deployment.created"};
  plan.Endpoint = std::string("https://hooks.example.com");
  EXPECT_EQ(parse(client::toJSON(korvex::toCreateWebhookRequest(plan))),
            parse(R"({"events":["deployment.created"],"url":"https://hooks.example.com"})"));
  // The log form keeps the key and replaces the URL with a fixed text, while the event names stay
  // readable.
  EXPECT_EQ(parse(client::toLogJSON(korvex::toCreateWebhookRequest(plan))), parse(R"x({"events":["deployment.created"],"url":"(redacted)"})x"));

  client::Webhook r;
  r.ID = "hook_1";
  r.URL = "https://hooks.example.com";
  r.OwnerID = "team_1";
  r.Events = std::vector<std::string>{"deployment.created"};
  // An empty list rather than a missing one. The plan has null here, so the state must read null
  // as well, or it would differ from what was planned.
  r.ProjectIDs = std::vector<std::string>{};
  r.Secret = "signing-secret";
  auto w = korvex::convertResponseToWebhook(r, &plan);
  EXPECT_EQ(w.Secret.get(), "signing-secret");
  EXPECT_EQ(w.Endpoint.get(), "https://hooks.example.com");
  EXPECT_TRUE(w.ProjectIDs.isNull());

  Server s(routes({{"GET /v1/verify-endpoint", json(200, R"({"verificationCode":"code-1"})")}}));
  auto code = client::GetEndpointVerificationCode(s.c, s.ctx, "");
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code.value(), "code-1");
  EXPECT_EQ(s.srv.seen()[0].target, "/v1/verify-endpoint");  // no team at all: no team query
}

// ---------------------------------------------------------------- integration project access

TEST(IntegrationProjectAccess, FixedBodiesAndTheTeamUsed) {
  // Granting and revoking are the same POST and differ only in their body, so this one route
  // answers "allowed": true to both.
  Server s(routes({{"POST /v1/integrations/configuration/icfg_1/project/prj_1", json(200, R"({"allowed":true})")},
                   {"GET /v1/integrations/configuration/icfg_1/project/prj_1", json(200, R"({"allowed":false})")}}),
           "team_default");
  auto granted = client::GrantIntegrationProjectAccess(s.c, s.ctx, "icfg_1", "prj_1", "");
  ASSERT_TRUE(granted.ok());
  EXPECT_TRUE(granted->Allowed);
  // The result names the team that was really used, with the default filled in for the empty
  // argument.
  EXPECT_EQ(granted->TeamID, "team_default");
  auto revoked = client::RevokeIntegrationProjectAccess(s.c, s.ctx, "icfg_1", "prj_1", "team_2");
  ASSERT_TRUE(revoked.ok());
  // The route answered true to this request as well, so the false shows that the result states
  // what was asked for and not what the answer said.
  EXPECT_FALSE(revoked->Allowed);
  EXPECT_EQ(revoked->TeamID, "team_2");
  auto read = client::GetIntegrationProjectAccess(s.c, s.ctx, "icfg_1", "prj_1", "");
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->Allowed);
  // No route exists for this project, so the 404 of the table must arrive as not found.
  EXPECT_TRUE(client::GetIntegrationProjectAccess(s.c, s.ctx, "icfg_1", "prj_gone", "").isNotFound());

  auto seen = s.srv.seen();
  // Compared as raw text, spaces included, so even a change in formatting fails here.
  EXPECT_EQ(seen[0].body, "{ \"allowed\": true }");
  EXPECT_EQ(seen[1].body, "{ \"allowed\": false }");
  EXPECT_EQ(seen[1].target, "/v1/integrations/configuration/icfg_1/project/prj_1?teamId=team_2");
}

// ---------------------------------------------------------------- microfrontend groups

constexpr const char* kListing = R"({"groups":[
  {"group":{"id":"mfe_other","name":"Other","slug":"other","team_id":"team_1","projects":{}},"projects":[]},
  {"group":{"id":"mfe_1","name":"Shop","slug":"shop","team_id":"team_1","projects":{}},"projects":[
    {"id":"prj_a","microfrontends":{"groupIds":["mfe_1"],"enabled":true,"isDefaultApp":true,"defaultRoute":"/"}},
    {"id":"prj_b","microfrontends":{"groupIds":["mfe_1"],"enabled":true,"isDefaultApp":false,"defaultRoute":"/docs",
                                    "routeObservabilityToThisProject":true}},
    {"id":"prj_c","microfrontends":{"groupIds":["mfe_1"],"enabled":true,"isDefaultApp":true,"defaultRoute":"/c"}}]}]})";

TEST(MicrofrontendGroup, AssembledFromTheListing) {
  client::MicrofrontendGroupsAPIResponse listing;
  std::string err;
  ASSERT_TRUE(testing_support::fromJSON(kListing, listing, err)) << err;
  // The lookup works on a listing that is already decoded and sends nothing. The team is passed
  // in, and an unknown group gives an empty result, as the last check shows.
  auto g = client::findMicrofrontendGroup(listing, "mfe_1", "team_1");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Projects.size(), 3u);
  EXPECT_EQ(g->DefaultApp.ProjectID, "prj_c");  // the later of two default apps
  EXPECT_TRUE(g->Projects["prj_b"].RouteObservabilityToThisProject);
  // The listing gives each project a list of group IDs, while the assembled membership holds a
  // single one.
  EXPECT_EQ(g->Projects["prj_b"].MicrofrontendGroupID, "mfe_1");
  auto m = korvex::convertResponseToMicrofrontendGroup(*g);
  EXPECT_EQ(m.DefaultApp->DefaultRoute.get(), "/c");
  EXPECT_EQ(m.TeamID.get(), "team_1");

  // A group without members is still found. Its default app then has an empty project ID instead
  // of being null, so the block can be read without a check.
  auto empty = client::findMicrofrontendGroup(listing, "mfe_other", "team_1");
  ASSERT_TRUE(empty);
  EXPECT_EQ(korvex::convertResponseToMicrofrontendGroup(*empty).DefaultApp->ProjectID.get(), "");
  EXPECT_FALSE(client::findMicrofrontendGroup(listing, "mfe_gone", "team_1"));
}

TEST(MicrofrontendGroup, GoneGroupsAndMembersAreNotFound) {
  // The listing is the only route. Groups and memberships are both looked up in it, so each not
  // found below is concluded from a successful answer and not from a 404.
  Server s(routes({{"GET /v1/microfrontends/groups", json(200, kListing)}}), "team_1");
  auto gone = client::GetMicrofrontendGroup(s.c, s.ctx, "mfe_gone", "");
  EXPECT_TRUE(gone.isNotFound());
  EXPECT_NE(gone.error().text().find("microfrontend group not found"), std::string::npos);
  // The group exists but has no such project, which must count as not found too.
  EXPECT_TRUE(client::GetMicrofrontendGroupMembership(s.c, s.ctx, "", "mfe_1", "prj_z").isNotFound());
  auto member = client::GetMicrofrontendGroupMembership(s.c, s.ctx, "", "mfe_1", "prj_b");
  ASSERT_TRUE(member.ok());
  EXPECT_EQ(member->DefaultRoute, "/docs");
  EXPECT_EQ(member->TeamID, "team_1");
  EXPECT_EQ(s.srv.seen()[0].target, "/v1/microfrontends/groups?teamId=team_1");

  // Without any team the group calls stop before sending anything.
  Server none(routes({}));
  // Neither the argument nor the client names a team. The server would have answered 404, so this
  // text can only come from a check made before the request.
  auto noTeam = client::GetMicrofrontendGroup(none.c, none.ctx, "mfe_1", "");
  EXPECT_EQ(noTeam.error().text(), "team_id is required");
  client::MicrofrontendGroup g;
  g.ID = "mfe_1";
  EXPECT_EQ(client::DeleteMicrofrontendGroup(none.c, none.ctx, g).text(), "team_id is required");
  EXPECT_TRUE(none.srv.seen().empty());
}

TEST(MicrofrontendGroup, MembershipBodies) {
  // Adding, updating and leaving all go to this one route, so the three requests can be told apart
  // only by their bodies.
  Server s(routes({{"PATCH /projects/prj_b/microfrontends",
                    json(200, R"({"id":"prj_b","microfrontends":{"enabled":true,"defaultRoute":"/docs",
                                  "routeObservabilityToThisProject":false}})")}}),
           "team_1");
  korvex::MicrofrontendGroupMembership plan;
  plan.ProjectID = std::string("prj_b");
  plan.MicrofrontendGroupID = std::string("mfe_1");
  // The two unknowns end differently in the first request: the route is left out of the body,
  // while observability is sent as true.
  plan.DefaultRoute = host::String::unknown();
  plan.RouteObservabilityToThisProject = host::Bool::unknown();
  // The unknown team becomes an empty string in the request. The body still carries it as
  // "team_id": "", and the query gets the client's default team.
  plan.TeamID = host::String::unknown();

  // Unset: observability true, the route left to the platform.
  auto added = client::AddOrUpdateMicrofrontendGroupMembership(s.c, s.ctx, korvex::toMembershipRequest(plan));
  ASSERT_TRUE(added.ok()) << added.error().text();
  // Set to false: the key is left out; the state takes what the platform answers.
  plan.RouteObservabilityToThisProject = false;
  plan.DefaultRoute = std::string("/docs");
  auto updated = client::AddOrUpdateMicrofrontendGroupMembership(s.c, s.ctx, korvex::toMembershipRequest(plan));
  ASSERT_TRUE(updated.ok());
  auto state = korvex::convertResponseToMicrofrontendGroupMembership(updated.value());
  EXPECT_EQ(state.DefaultRoute.get(), "/docs");
  EXPECT_FALSE(state.RouteObservabilityToThisProject.get());
  EXPECT_EQ(state.TeamID.get(), "team_1");
  // The scripted answer names neither the group nor the team, so both have to be carried over from
  // the request into the state.
  EXPECT_EQ(state.MicrofrontendGroupID.get(), "mfe_1");

  // Leaving sends only the project and enabled false, whatever the membership holds.
  client::MicrofrontendGroupMembership leave = korvex::toMembershipRequest(plan);
  // Set to show that it is not sent. The membership also still holds the group and the route
  // "/docs", and neither may appear in the third body.
  leave.IsDefaultApp = true;
  ASSERT_TRUE(client::RemoveMicrofrontendGroupMembership(s.c, s.ctx, leave).ok());

  auto seen = s.srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(parse(seen[0].body), parse(R"({"microfrontendsGroupId":"mfe_1","routeObservabilityToThisProject":true,
                                          "projectId":"prj_b","enabled":true,"team_id":""})"));
  EXPECT_EQ(parse(seen[1].body),
            parse(R"({"microfrontendsGroupId":"mfe_1","defaultRoute":"/docs","projectId":"prj_b","enabled":true,
                      "team_id":""})"));
  EXPECT_EQ(parse(seen[2].body), parse(R"({"projectId":"prj_b","enabled":false})"));
  EXPECT_EQ(seen[2].target, "/projects/prj_b/microfrontends?teamId=team_1");
}

TEST(MicrofrontendGroup, GroupCallsNameTheTeamInThePath) {
  // The answers wrap the group in different keys for a create and an update, and neither of them
  // contains a team or projects.
  Server s(routes({{"PATCH /teams/team_1/microfrontends",
                    json(200, R"({"newMicrofrontendsGroup":{"id":"mfe_1","name":"Shop","slug":"shop"}})")},
                   {"PATCH /teams/team_1/microfrontends/mfe_1",
                    json(200, R"({"updatedMicrofrontendsGroup":{"id":"mfe_1","name":"Shop 2","slug":"shop-2"}})")}}),
           "team_1");
  auto created = client::CreateMicrofrontendGroup(s.c, s.ctx, "", "Shop");
  ASSERT_TRUE(created.ok()) << created.error().text();
  // Not part of the answer: the team is the default one that the call used for the path.
  EXPECT_EQ(created->TeamID, "team_1");
  // Starts from the created group because the update takes the group ID and the team for its path
  // from this object.
  client::MicrofrontendGroup rename = created.value();
  rename.Name = "Shop 2";
  auto renamed = client::UpdateMicrofrontendGroup(s.c, s.ctx, rename);
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->Slug, "shop-2");
  EXPECT_TRUE(renamed->DefaultApp.ProjectID.empty());
  auto seen = s.srv.seen();
  EXPECT_EQ(seen[0].target, "/teams/team_1/microfrontends");  // no team query
  EXPECT_EQ(parse(seen[0].body), parse(R"({"newMicrofrontendsGroupName":"Shop"})"));
  // The ID and the team are in the path, so the body is the new name alone. The slug is not sent;
  // the platform answers with a new one.
  EXPECT_EQ(parse(seen[1].body), parse(R"({"name":"Shop 2"})"));
}

// ---------------------------------------------------------------- import IDs

TEST(IntegrationImport, MalformedIDsAreRefusedWithoutACall) {
  struct Case {
    // Each case builds its own resource through a factory pointer, so nothing is shared between
    // them.
    std::unique_ptr<host::Resource> (*factory)();
    const char* id;
    const char* summary;
    const char* forms;
  };
  // "a/b/c" has one part too many for the forms with an optional team, and "only" has one too few
  // for a membership, which needs at least a group and a project.
  const Case cases[] = {
      {korvex::newLogDrainResource, "a/b/c", "Error importing Log Drain", "\"team_id/log_drain_id\" or \"log_drain_id\""},
      {korvex::newMicrofrontendGroupResource, "a/b/c", "Error importing Microfrontend Group",
       "\"team_id/microfrontend_id\" or \"microfrontend_id\""},
      {korvex::newMicrofrontendGroupMembershipResource, "only", "Error importing Microfrontend Group Membership",
       "\"team_id/microfrontend_id/project_id\" or \"microfrontend_id/project_id\""},
  };
  for (const Case& c : cases) {
    // A new server for each case, so the check for no requests covers this import alone.
    FakeServer srv;
    srv.setHandler(routes({}));
    auto obj = c.factory();
    host::Diagnostics d;
    obj->configure(host::ProviderData(korvex::ClientPtr(std::make_shared<client::Client>(kToken, srv.url()))), d);
    runtime::Context ctx;
    host::StateResponse resp;
    obj->importState(ctx, host::ImportRequest{c.id}, resp);
    ASSERT_EQ(resp.diags.errorCount(), 1u) << c.summary;
    EXPECT_EQ(resp.diags.items()[0].summary, c.summary);
    EXPECT_EQ(resp.diags.items()[0].detail,
              std::string("Invalid id '") + c.id + "' specified. should be in format " + c.forms);
    EXPECT_TRUE(srv.seen().empty()) << c.summary;
  }
  EXPECT_FALSE(korvex::newWebhookResource()->supportsImport());
  EXPECT_FALSE(korvex::newIntegrationProjectAccessResource()->supportsImport());
}

}  // namespace

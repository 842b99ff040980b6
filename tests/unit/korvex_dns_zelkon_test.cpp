// DNS records and Zelkon stores: read-back conversions (SRV and MX values,
// the platform's final dot), request shapes, the cross-attribute checks,
// the compact form of schema definitions, and the client calls that turn a
// 204 into "not found" or must keep tokens out of logs and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/dns/dns_record.h"
#include "client/zelkon/zelkon.h"
#include "client_fake_server.h"
#include "korvex/common.h"
#include "korvex/dns/dns_record.h"
#include "korvex/factories.h"
#include "korvex/zelkon/zelkon.h"
#include "support/json_decode.h"

using testing_support::FakeServer;

namespace {

constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

client::json parse(const std::string& s) { return client::json::parse(s); }

client::DNSRecord answer(const std::string& type, const std::string& value, const std::string& team = "") {
  client::DNSRecord r;
  r.ID = "rec_1";
  r.Domain = "example.com";
  r.Name = "www";
  r.TTL = 60;
  r.RecordType = type;
  r.Value = value;
  r.TeamID = team;
  return r;
}

korvex::SRV srvOf(int64_t priority, int64_t weight, int64_t port, const std::string& target) {
  korvex::SRV s;
  s.Priority = priority;
  s.Weight = weight;
  s.Port = port;
  s.Target = target;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- DNS read-back

TEST(DNSRecord, ConversionSplitsAndKeepsTheConfiguredForm) {
  using korvex::convertResponseToDNSRecord;
  const host::Tri<korvex::SRV> noSRV;

  // SRV: four parts; the configured target without the final dot is kept.
  auto srv = convertResponseToDNSRecord(host::String(), srvOf(1, 1, 1, "sip.example.com"),
                                        answer("SRV", "10 5 5060 sip.example.com."));
  ASSERT_TRUE(srv.ok()) << srv.error().text();
  EXPECT_EQ(srv->SRV.get().Priority.get(), 10);
  EXPECT_EQ(srv->SRV.get().Weight.get(), 5);
  EXPECT_EQ(srv->SRV.get().Port.get(), 5060);
  EXPECT_EQ(srv->SRV.get().Target.get(), "sip.example.com");
  EXPECT_TRUE(srv->Value.isNull());
  EXPECT_TRUE(srv->MXPriority.isNull());
  // Three parts: no target. Without a configured srv (import) the answer stays as it is.
  auto three = convertResponseToDNSRecord(host::String(), noSRV, answer("SRV", "10 5 5060"));
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->SRV.get().Target.get(), "");
  auto imported = convertResponseToDNSRecord(host::String(), noSRV, answer("SRV", "1 2 3 t.example.com."));
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported->SRV.get().Target.get(), "t.example.com.");

  // MX: priority and host; the configured host is kept against the dot, another one is not.
  auto mx = convertResponseToDNSRecord(std::string("mail.example.com"), noSRV, answer("MX", "10 mail.example.com."));
  ASSERT_TRUE(mx.ok());
  EXPECT_EQ(mx->MXPriority.get(), 10);
  EXPECT_EQ(mx->Value.get(), "mail.example.com");
  auto moved = convertResponseToDNSRecord(std::string("mail.example.com"), noSRV, answer("MX", "0 mx.example.net."));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->MXPriority.get(), 0);
  EXPECT_EQ(moved->Value.get(), "mx.example.net.");

  // Other types: the value, with the same rule; after an import the dot stays.
  auto cname = convertResponseToDNSRecord(std::string("t.example.net"), noSRV, answer("CNAME", "t.example.net."));
  ASSERT_TRUE(cname.ok());
  EXPECT_EQ(cname->Value.get(), "t.example.net");
  EXPECT_TRUE(cname->SRV.isNull());
  EXPECT_TRUE(cname->TeamID.isNull());
  auto raw = convertResponseToDNSRecord(host::String(), noSRV, answer("CNAME", "t.example.net.", "team_1"));
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->Value.get(), "t.example.net.");
  EXPECT_EQ(raw->TeamID.get(), "team_1");
  EXPECT_EQ(raw->Type.get(), "CNAME");
  EXPECT_EQ(raw->Comment.get(), "");
  EXPECT_TRUE(raw->Comment.isKnown());
}

TEST(DNSRecord, ConversionFailuresQuoteTheOffendingText) {
  struct Case {
    const char* type;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"SRV", "10 5", "expected a 3 or 4 part value '{priority} {weight} {port} {target}', but got 10 5"},
      {"SRV", "10 5 5060 a. b.", "expected a 3 or 4 part value '{priority} {weight} {port} {target}', but got 10 5 "
                                 "5060 a. b."},
      {"SRV", "x 5 5060 a.", "expected SRV record priority to be an int, but got x"},
      {"SRV", "10 5.5 5060 a.", "expected SRV record weight to be an int, but got 5.5"},
      {"SRV", "10 5 http a.", "expected SRV record port to be an int, but got http"},
      {"SRV", "10  5 5060", "expected SRV record weight to be an int, but got "},  // two spaces: an empty part
      {"MX", "mail.example.com.", "expected a 2 part value '{priority} {value}', but got mail.example.com."},
      {"MX", "ten mail.example.com.", "expected MX priority to be an int, but got ten"},
  };
  for (const Case& c : cases) {
    auto r = korvex::convertResponseToDNSRecord(host::String(), host::Tri<korvex::SRV>(), answer(c.type, c.value));
    ASSERT_FALSE(r.ok()) << c.value;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// ---------------------------------------------------------------- DNS requests

TEST(DNSRecord, CreateRequestShape) {
  korvex::DNSRecord plan;
  plan.Domain = std::string("example.com");
  plan.Name = std::string("");
  plan.Type = std::string("MX");
  plan.Value = std::string("mail.example.com");
  plan.MXPriority = int64_t{0};
  plan.TTL = host::Int64::unknown();
  plan.Comment = std::string("");
  plan.SRV = srvOf(1, 2, 3, "ignored.");  // not an SRV record: left out
  // The zone apex is sent as "", a priority of 0 and an unknown TTL are left out.
  EXPECT_EQ(parse(client::toJSON(korvex::toCreateDNSRecordRequest(plan))),
            parse(R"({"name":"","type":"MX","value":"mail.example.com","comment":""})"));

  plan.Type = std::string("SRV");
  plan.Value = host::String();
  plan.MXPriority = host::Int64();
  plan.TTL = int64_t{300};
  EXPECT_EQ(parse(client::toJSON(korvex::toCreateDNSRecordRequest(plan))),
            parse(R"({"name":"","srv":{"port":3,"priority":1,"target":"ignored.","weight":2},"ttl":300,
                      "type":"SRV","comment":""})"));
}

TEST(DNSRecord, UpdateRequestNeverSendsAnUnknownTTL) {
  korvex::DNSRecord plan;
  plan.Name = std::string("");
  plan.Type = std::string("MX");
  plan.Value = std::string("mail.example.com");
  plan.MXPriority = int64_t{0};
  plan.Comment = std::string("");
  plan.TTL = host::Int64::unknown();
  EXPECT_EQ(parse(client::toJSON(korvex::toUpdateRequest(plan))),
            parse(R"({"mxPriority":0,"name":"","value":"mail.example.com","comment":""})"));
  plan.TTL = int64_t{60};
  EXPECT_EQ(parse(client::toJSON(korvex::toUpdateRequest(plan)))["ttl"], 60);

  // SRV members: present ones sent, a null one written as null.
  korvex::DNSRecord srv;
  korvex::SRV s = srvOf(10, 5, 5060, "sip.example.com");
  s.Weight = host::Int64();
  srv.SRV = s;
  srv.Comment = std::string("note");
  EXPECT_EQ(parse(client::toJSON(korvex::toUpdateRequest(srv))),
            parse(R"({"srv":{"port":5060,"priority":10,"target":"sip.example.com","weight":null},"comment":"note"})"));
}

TEST(DNSRecord, ConfigurationRulesAllAtOnce) {
  auto errors = [](const korvex::DNSRecord& m) {
    host::Diagnostics d;
    korvex::validateDNSRecord(m, d);
    std::vector<std::string> out;
    for (const auto& item : d.items()) {
      EXPECT_EQ(item.summary, "DNS Record Invalid");
      out.push_back(item.detail);
    }
    return out;
  };
  korvex::DNSRecord a;
  a.Type = std::string("A");
  a.SRV = srvOf(1, 1, 1, "x.");
  a.MXPriority = int64_t{5};
  EXPECT_EQ(errors(a), (std::vector<std::string>{
                           "The `value` attribute must be set on records of `type` 'A'",
                           "The `srv` attribute should only be set on records of `type` 'SRV'",
                           "The `mx_priority` attribute should only be set on records of `type` 'MX'"}));

  // An unknown value counts as set; an unknown type is not checked yet.
  korvex::DNSRecord mx;
  mx.Type = std::string("MX");
  mx.Value = host::String::unknown();
  mx.MXPriority = host::Int64::unknown();
  EXPECT_TRUE(errors(mx).empty());
  korvex::DNSRecord later;
  later.Type = host::String::unknown();
  later.SRV = srvOf(1, 1, 1, "x.");
  EXPECT_TRUE(errors(later).empty());
}

// ---------------------------------------------------------------- Zelkon

TEST(Zelkon, CompactDefinition) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({ "b": 1, "a": [true, null, "x"] })", R"({"a":[true,null,"x"],"b":1})"},
      {R"({"n": [20, 20.0, 0.5, -3, 1e21, 1e-7, 123456789012345678]})",
       R"({"n":[20,20,0.5,-3,1e+21,1e-7,123456789012345680]})"},
      {R"({"p": "<a> & \"b\"\n"})", R"({"p":"\u003ca\u003e \u0026 \"b\"\n"})"},
      {"42", "42"},
  };
  for (const Case& c : cases) {
    auto out = client::compactJSON(parse(c.in));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), c.out) << c.in;
  }
}

TEST(Zelkon, DefinitionAfterRead) {
  const std::string configured = "{\n  \"type\": \"object\",\n  \"maxProperties\": 10\n}";
  // The same document: the configured text stays.
  auto same = korvex::definitionAfterRead(configured, parse(R"({"maxProperties":10.0,"type":"object"})"));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), configured);
  // Changed on the platform: its compact form, so the plan shows the difference.
  auto changed = korvex::definitionAfterRead(configured, parse(R"({"type":"object","maxProperties":20})"));
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed.value(), R"({"maxProperties":20,"type":"object"})");
}

TEST(Zelkon, ConversionsKeepTheResolvedTeam) {
  // A personal store is owned by a user: the state keeps the team the call was made for.
  client::Zelkon z;
  std::string err;
  ASSERT_TRUE(testing_support::fromJSON(R"({"id":"zlk_1","slug":"s","ownerId":"usr_1"})", z, err)) << err;
  auto personal = korvex::convertResponseToZelkon(z);
  EXPECT_TRUE(personal.TeamID.isNull());
  EXPECT_EQ(personal.Name.get(), "s");
  z.TeamID = "team_1";
  EXPECT_EQ(korvex::convertResponseToZelkon(z).TeamID.get(), "team_1");

  // An item keeps an empty team as it came; a token writes it as null.
  auto item = korvex::convertResponseToZelkonItem({"", "k", "v", "zlk_1"});
  EXPECT_TRUE(item.TeamID.isKnown());
  EXPECT_EQ(item.TeamID.get(), "");

  client::ZelkonToken t;
  t.Token = "zk_a+b/c=";
  t.ZelkonID = "zlk_1";
  t.ID = "zkt_1";
  t.Label = "reader";
  auto token = korvex::responseToZelkonToken(t);
  EXPECT_TRUE(token.TeamID.isNull());
  // The token travels as an encoded query value.
  EXPECT_EQ(token.ConnectionString.get(), std::string(client::kZelkonEndpoint) + "/zlk_1?token=zk_a%2Bb%2Fc%3D");
}

TEST(Zelkon, ItemsAndTokensAreReplacedNeverUpdated) {
  // Every attribute a configuration can set forces a replacement, so no plan
  // reaches Update (which only reports an error).
  for (const host::Schema* s : {&korvex::zelkonItemSchema(), &korvex::zelkonTokenSchema()}) {
    for (const host::Attribute& a : s->block.attributes) {
      if (!a.optional() && !a.required()) continue;
      bool replaces = false;
      for (const auto& m : a.planModifiers) replaces |= m->description().find("destroy and recreate") != std::string::npos;
      EXPECT_TRUE(replaces) << a.name;
    }
  }
}

TEST(ZelkonClient, NoContentMeansNotFound) {
  FakeServer srv;
  srv.setHandler([](const FakeServer::Seen&) { return FakeServer::Reply(204); });
  client::Client c(kToken, srv.url());
  runtime::Context ctx;
  auto schema = client::GetZelkonSchema(c, ctx, "zlk_1", "team_1");
  ASSERT_FALSE(schema.ok());
  EXPECT_TRUE(schema.isNotFound());
  EXPECT_EQ(schema.error().text(), "not_found - Zelkon Schema not found");
  auto item = client::GetZelkonItem(c, ctx, {"zlk_1", "", "a key/1", ""});
  ASSERT_FALSE(item.ok());
  EXPECT_TRUE(item.isNotFound());
  EXPECT_EQ(item.error().text(), "not_found - Zelkon Item not found");
  // Keys travel as one encoded segment.
  EXPECT_EQ(srv.seen().back().target, "/v1/zelkon/zlk_1/item/a%20key%2F1");
}

TEST(ZelkonClient, TokensStayOutOfLogsAndErrors) {
  const std::string token = "zk_SecretTokenValue0123456789";
  FakeServer srv;
  srv.setHandler([&](const FakeServer::Seen& s) {
    if (s.method == "GET") return FakeServer::Reply(200, R"({"token":")" + token + R"(","label":7})");
    return FakeServer::Reply(200, "{}");
  });
  client::Client c(kToken, srv.url());
  runtime::Context ctx;
  testing::internal::CaptureStderr();
  auto got = client::GetZelkonToken(c, ctx, {"team_1", "zlk_1", token});
  auto deleted = client::DeleteZelkonToken(c, ctx, {"team_1", "zlk_1", token});
  const std::string logs = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.ok());  // "label" is no string
  EXPECT_EQ(got.error().text().find(token), std::string::npos) << got.error().text();
  EXPECT_TRUE(deleted.ok());
  EXPECT_EQ(logs.find(token), std::string::npos) << logs;
  EXPECT_NE(logs.find("getting zelkon token"), std::string::npos);
  EXPECT_NE(logs.find("deleting zelkon token"), std::string::npos);
  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/zelkon/zlk_1/token/" + token + "?teamId=team_1");
  EXPECT_EQ(parse(seen[1].body), parse(R"({"tokens":[")" + token + R"("]})"));
}
